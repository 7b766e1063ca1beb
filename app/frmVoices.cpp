/*
 * Builds the Audio Settings dialog: a checkbox that turns audio recording on, a group holding the
 * format list, the input list and a 0 to 100 input volume slider, and a lamp below them. chk1Click
 * enables the group's three controls and sets the lamp to the checkbox state; it runs on each
 * click, once in the constructor and on every Refresh.
 */
#include "app/frmVoices.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace tessaview::app {

TForm4::TForm4(QWidget* parent) : TSettingsDialog(parent, "Audio Settings", 323, 201, true, true) {
  chk1 = new QCheckBox("Enable Audio Recording", this);
  chk1->move(10, 6);
  connect(chk1, &QCheckBox::clicked, this, [this] { chk1Click(); });

  auto* group = new QGroupBox("Select Audio Format:", this);
  group_ = group;
  auto* v = new QVBoxLayout(group);
  v->setSpacing(3);
  cbb1 = new QComboBox(group);
  v->addWidget(cbb1);
  v->addWidget(new QLabel("Audio Input:", group));
  cbb2 = new QComboBox(group);
  v->addWidget(cbb2);
  v->addWidget(new QLabel("Set Audio Input Volume:", group));
  trckbr1 = new QSlider(Qt::Horizontal, group);
  trckbr1->setRange(0, 100);
  trckbr1->setValue(0);
  v->addWidget(trckbr1);

  jvld1 = new TLed(this);
  // Run once so the controls and lamp match the checkbox, which starts unchecked, leaving them
  // disabled.
  chk1Click();
  setObjectName("Audio");
  chk1->setObjectName("chk1");
  cbb1->setObjectName("cbb1");
  cbb2->setObjectName("cbb2");
  trckbr1->setObjectName("trckbr1");
  // The input and its volume are the sound server's, which keeps them.
  NotKept = {"cbb2", "trckbr1"};
}

void TForm4::chk1Click() {
  const bool on = chk1->isChecked();
  cbb1->setEnabled(on);
  cbb2->setEnabled(on);
  trckbr1->setEnabled(on);
  jvld1->SetStatus(on);
}

void TForm4::resizeEvent(QResizeEvent* e) {
  TSettingsDialog::resizeEvent(e);
  // Laid out by hand on each resize: the group sits under the checkbox with 8-pixel side margins
  // and ends 44 pixels above the bottom, where the lamp is centred.
  group_->setGeometry(8, 28, width() - 16, height() - 72);
  jvld1->move(width() / 2 - jvld1->width() / 2, height() - 30);
}

}  // namespace tessaview::app
