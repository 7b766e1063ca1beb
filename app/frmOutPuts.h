#pragma once
// Output Settings (TForm5): the output file and the record method.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <functional>
#include <string>

#include "app/SettingsDialog.h"

namespace tessaview::app {

class TForm5 final : public TSettingsDialog {
 public:
  explicit TForm5(QWidget* parent = nullptr);

  QCheckBox* chk1;  // "Auto Save Video Files"
  QLineEdit* edt1;  // the file name
  QPushButton* btnBrowse;
  QComboBox* cbb1;  // "No compressing", "Compress on the fly", "Compress after recording"

  // What the dialog says, by name.
  bool AutoSaveVideoFiles() const { return chk1->isChecked(); }
  std::string OutputFile() const { return edt1->text().toStdString(); }
  int RecordMethodIndex() const { return cbb1->currentIndex(); }  // the order of cbb1

  // A fresh automatic name (the next free ScreenRecord<n>.avi).
  std::function<std::string()> FreshName;

  void FormShow();
  void chk1Click();

 protected:
  void Refresh() override { chk1Click(); }
  void showEvent(QShowEvent* e) override;
};

}  // namespace tessaview::app
