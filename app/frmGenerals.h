#pragma once
// General Settings (TForm6): cursor, region frame and window behaviour.
#include <QCheckBox>

#include "app/SettingsDialog.h"

namespace tessaview::app {

class TForm6 final : public TSettingsDialog {
 public:
  explicit TForm6(QWidget* parent = nullptr);

  QCheckBox* chk1;  // "Record The Cursor"
  QCheckBox* chk5;  // "Draw Rectangle Around Capture Region"
  QCheckBox* chk2;  // "Drow Cross Rectangle Line"
  QCheckBox* chk3;  // "Minimize Tessaview On Start Recording"
  QCheckBox* chk4;  // "Auto Restore Tessaview On End Recording"
  QCheckBox* chk6;  // "Auto Open Target Folder After Recording"

  // What the dialog says, by name.
  bool RecordCursor() const { return chk1->isChecked(); }
  bool DrawAreaCapture() const { return chk5->isChecked(); }
  bool LineRectClear() const { return chk2->isChecked(); }
  bool MinimizeOnStart() const { return chk3->isChecked(); }
  bool RestoreOnStop() const { return chk4->isChecked(); }
  bool OpenFolderAfterRecording() const { return chk6->isChecked(); }

  void chk5Click();
  void CancelHandler() override;  // btn2Click
};

}  // namespace tessaview::app
