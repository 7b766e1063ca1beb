#pragma once
// General Settings (TForm6): cursor, region frame, window behaviour and the
// start/stop key.
#include <QCheckBox>
#include <QKeySequenceEdit>

#include "app/SettingsDialog.h"
#include "app/StartKey.h"

namespace tessaview::app {

class TForm6 final : public TSettingsDialog {
 public:
  explicit TForm6(QWidget* parent = nullptr);

  QCheckBox* chk1;              // "Record The Cursor"
  QCheckBox* chk5;              // "Draw Rectangle Around Capture Region"
  QCheckBox* chk2;              // "Drow Cross Rectangle Line"
  QCheckBox* chk3;              // "Minimize Tessaview On Start Recording"
  QCheckBox* chk4;              // "Auto Restore Tessaview On End Recording"
  QCheckBox* chk6;              // "Auto Open Target Folder After Recording"
  QCheckBox* chk7;              // "Start / Stop Hot Key:"
  QKeySequenceEdit* edtHotKey;  // the key, one combination

  // What the dialog says, by name.
  bool RecordCursor() const { return chk1->isChecked(); }
  bool DrawAreaCapture() const { return chk5->isChecked(); }
  bool LineRectClear() const { return chk2->isChecked(); }
  bool MinimizeOnStart() const { return chk3->isChecked(); }
  bool RestoreOnStop() const { return chk4->isChecked(); }
  bool OpenFolderAfterRecording() const { return chk6->isChecked(); }
  // Off when the box is clear (or the field holds no usable key).
  TStartKey StartKey() const;

  void chk5Click();

 protected:
  void Refresh() override;

 private:
  QString lastKey_ = kDefaultStartKey;  // the last usable combination typed
};

}  // namespace tessaview::app
