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

  void chk5Click();
  void CancelHandler() override;  // btn2Click
};

}  // namespace tessaview::app
