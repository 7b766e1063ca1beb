/*
 * Builds the Region Settings dialog: five exclusive mode buttons with ids 0 to 4 and four spin
 * boxes for left, top, width and height. The chosen mode decides which numbers can be edited. The
 * desktop size, given or taken from the primary screen on showing, caps the numbers, and an
 * optional note grows the dialog below the choices.
 */
#include "app/frmRegions.h"

#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tessaview::app {

namespace {
// A label with a spin box 17 px below it, disabled until a mode enables it.
QSpinBox* Field(QWidget* parent, const QString& label, int x, int y, int value) {
  auto* l = new QLabel(label, parent);
  l->setGeometry(x, y, 60, 16);
  auto* f = new QSpinBox(parent);
  f->setGeometry(x, y + 17, 64, 24);
  f->setRange(0, 9999);  // at most 4 characters
  f->setValue(value);
  f->setEnabled(false);
  return f;
}
}  // namespace

TForm2::TForm2(QWidget* parent) : TSettingsDialog(parent, "Region Settings", 259, 198, false, false) {
  rg1 = new QGroupBox("Select Region Mode", this);
  rg1->setGeometry(8, 6, 150, 146);
  rg1Buttons = new QButtonGroup(this);
  auto* layout = new QVBoxLayout(rg1);
  layout->setSpacing(2);
  int id = 0;
  for (const char* mode :
       {"Full Screen", "Follow The Cursor", "Selected Windows", "Free Hand Selected", "Fixed User values"}) {
    auto* b = new QRadioButton(mode, rg1);
    b->setObjectName(QString("mode%1").arg(id));
    layout->addWidget(b);
    rg1Buttons->addButton(b, id++);
  }
  // Full Screen starts checked, so checkedId is 0 rather than -1 before any click.
  rg1Buttons->button(0)->setChecked(true);
  connect(rg1Buttons, &QButtonGroup::idClicked, this, [this](int) { rg1Click(); });

  edt1 = Field(this, "Left:", 170, 4, 0);
  edt2 = Field(this, "Top:", 170, 42, 0);
  edt3 = Field(this, "Width:", 170, 80, 320);
  edt4 = Field(this, "Height:", 170, 118, 320);
  setObjectName("Region");
  edt1->setObjectName("edt1");
  edt2->setObjectName("edt2");
  edt3->setObjectName("edt3");
  edt4->setObjectName("edt4");
}

void TForm2::SetNote(const QString& text) {
  if (!note_) {
    note_ = new QLabel(this);
    note_->setObjectName("note");
    note_->setWordWrap(true);
  }
  constexpr int kNoteHeight = 58;
  note_->setText(text);
  note_->setVisible(!text.isEmpty());
  // The dialog is 58 px taller only while a note is shown; empty text hides the note and returns
  // to 198 px.
  setFixedSize(259, 198 + (text.isEmpty() ? 0 : kNoteHeight));
  note_->setGeometry(8, 156, 243, kNoteHeight - 4);
}

void TForm2::SetItemIndex(int i) {
  if (auto* b = rg1Buttons->button(i)) b->setChecked(true);
  // Checking a button from code raises no idClicked, so the fields are set here.
  rg1Click();
}

void TForm2::rg1Click() {
  switch (ItemIndex()) {
    case 1:  // Follow The Cursor: only the size counts
      edt1->setValue(0);
      edt2->setValue(0);
      edt1->setEnabled(false);
      edt2->setEnabled(false);
      edt3->setEnabled(true);
      edt4->setEnabled(true);
      break;
    // Fixed User values: all four numbers can be edited.
    case 4:
      for (QSpinBox* f : {edt1, edt2, edt3, edt4}) f->setEnabled(true);
      break;
    // Full Screen, Selected Windows and Free Hand Selected, and no choice at all (-1), leave every
    // number disabled.
    default:
      for (QSpinBox* f : {edt1, edt2, edt3, edt4}) f->setEnabled(false);
      break;
  }
}

void TForm2::SetDesktopSize(int width, int height) {
  // A zero or negative size is ignored and the earlier bounds stay.
  if (width <= 0 || height <= 0) return;
  desktopWidth_ = width;
  desktopHeight_ = height;
  // Left and top stay inside the desktop; e.g. 1920x1080 allows left up to 1919 and width up to
  // 1920.
  edt1->setMaximum(width - 1);
  edt2->setMaximum(height - 1);
  edt3->setMaximum(width);
  edt4->setMaximum(height);
}

void TForm2::showEvent(QShowEvent* e) {
  edt1->setMinimum(0);
  edt2->setMinimum(0);
  if (desktopWidth_ > 0) {
    SetDesktopSize(desktopWidth_, desktopHeight_);
  } else if (QScreen* s = QGuiApplication::primaryScreen()) {
    // Device pixels: a 1280x720 logical screen at ratio 2 caps width at 2560 and height at 1440.
    QSize px = s->size() * s->devicePixelRatio();
    edt3->setMaximum(px.width());
    edt4->setMaximum(px.height());
  }
  TSettingsDialog::showEvent(e);
}

}  // namespace tessaview::app
