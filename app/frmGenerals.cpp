#include "app/frmGenerals.h"

namespace tessaview::app {

TForm6::TForm6(QWidget* parent) : TSettingsDialog(parent, "General Settings", 314, 186, false, true) {
  int y = 8;
  auto box = [&](const char* caption, bool checked) {
    auto* c = new QCheckBox(caption, this);
    c->setGeometry(12, y, 290, 20);
    c->setChecked(checked);
    y += 23;
    return c;
  };
  chk1 = box("Record The Cursor", true);
  chk5 = box("Draw Rectangle Around Capture Region", true);
  chk2 = box("Drow Cross Rectangle Line", true);
  chk3 = box("Minimize Tessaview On Start Recording", true);
  chk4 = box("Auto Restore Tessaview On End Recording", true);
  chk6 = box("Auto Open Target Folder After Recording", false);
  connect(chk5, &QCheckBox::clicked, this, [this] { chk5Click(); });
}

void TForm6::chk5Click() { chk2->setEnabled(chk5->isChecked()); }

void TForm6::CancelHandler() {
  chk1->setChecked(true);
  chk5->setChecked(true);
  chk2->setChecked(true);
  chk3->setChecked(true);
  chk4->setChecked(true);
  chk6->setChecked(false);
  chk5Click();
}

}  // namespace tessaview::app
