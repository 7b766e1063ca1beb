#include "app/frmOutPuts.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>

#include "app/OutputNames.h"

namespace tessaview::app {

TForm5::TForm5(QWidget* parent)
    : TSettingsDialog(parent, "Output Settings", 279, 136, false, true), FreshName(NextRecordName) {
  auto* group = new QGroupBox("Set The Video File (avi):", this);
  group->setGeometry(4, 4, 271, 88);
  chk1 = new QCheckBox("Auto Save Video Files", group);
  QFont narrow = chk1->font();
  narrow.setPixelSize(10);
  chk1->setFont(narrow);
  chk1->adjustSize();  // its whole caption, at the group's top right
  chk1->move(group->width() - chk1->width(), 0);
  chk1->setChecked(true);
  connect(chk1, &QCheckBox::clicked, this, [this] { chk1Click(); });
  edt1 = new QLineEdit(group);
  edt1->setGeometry(8, 20, 224, 24);
  btnBrowse = new QPushButton("...", group);
  btnBrowse->setGeometry(236, 20, 28, 24);
  connect(btnBrowse, &QPushButton::clicked, this, [this] {
    QFileDialog d(this, "Save video as", edt1->text(), "AVIl files (*.avi)");
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix("avi");  // overwriting an existing file is confirmed by the dialog
    if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) edt1->setText(d.selectedFiles().first());
  });
  auto* l = new QLabel("Select The Record Method:", group);
  l->setGeometry(8, 46, 160, 16);
  cbb1 = new QComboBox(group);
  cbb1->setGeometry(8, 60, 256, 24);
  cbb1->addItems({"No compressing", "Compress on the fly", "Compress after recording"});
  cbb1->setCurrentIndex(1);
  chk1Click();
  setObjectName("Output");
  chk1->setObjectName("chk1");
  edt1->setObjectName("edt1");
  cbb1->setObjectName("cbb1");
}

void TForm5::FormShow() {
  if (chk1->isChecked() || edt1->text().isEmpty()) edt1->setText(QString::fromStdString(FreshName()));
}

void TForm5::chk1Click() {
  edt1->setEnabled(!chk1->isChecked());
  btnBrowse->setEnabled(!chk1->isChecked());
}

void TForm5::showEvent(QShowEvent* e) {
  FormShow();
  TSettingsDialog::showEvent(e);
}

}  // namespace tessaview::app
