#pragma once
// Output Settings (TForm5): the output file and the record method.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <functional>
#include <string>

#include "app/SettingsDialog.h"
#include "engine/mux/OutputType.h"

namespace tessaview::app {

class TForm5 final : public TSettingsDialog {
 public:
  explicit TForm5(QWidget* parent = nullptr);

  QCheckBox* chk1;  // "Auto Save Video Files"
  QLineEdit* edt1;  // the file name
  QPushButton* btnBrowse;
  QComboBox* cbb2;  // the file's type: "AVI", "MP4", "Matroska", "WebM" (the order of AllOutputTypes)
  QComboBox* cbb1;  // "No compressing", "Compress on the fly", "Compress after recording"

  // What the dialog says, by name.
  bool AutoSaveVideoFiles() const { return chk1->isChecked(); }
  std::string OutputFile() const { return edt1->text().toStdString(); }
  int RecordMethodIndex() const { return cbb1->currentIndex(); }  // the order of cbb1
  engine::mux::TOutputType ChosenType() const;
  // `name` with the ending of the chosen type (an AVI name stays as it is).
  std::string Typed(const std::string& name) const;

  // A fresh automatic name (the next free ScreenRecord<n>.avi).
  std::function<std::string()> FreshName;

  void FormShow();
  void chk1Click();
  // The type follows a name typed in; a type chosen changes the name's ending.
  void edt1Edited();
  void cbb2Change();

 protected:
  void Refresh() override { chk1Click(); }
  void showEvent(QShowEvent* e) override;
};

}  // namespace tessaview::app
