/*
 * Builds the Output Settings dialog and keeps its file name and file type in step: editing the
 * name selects the type its ending names, choosing a type rewrites the name's ending, and Browse
 * fills the name from a save dialog filtered to the chosen type. Each showing puts a fresh
 * automatic name in the box when auto save is on or the box is empty. While auto save is checked,
 * the name box and Browse are disabled.
 */
#include "app/frmOutPuts.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>

#include "app/OutputNames.h"

namespace tessaview::app {

// FreshName starts as NextRecordName but is a public std::function, so the owner can put another
// source of names in its place.
TForm5::TForm5(QWidget* parent)
    : TSettingsDialog(parent, "Output Settings", 279, 136, false, true), FreshName(NextRecordName) {
  auto* group = new QGroupBox("Set The Video File (avi):", this);
  group->setGeometry(4, 4, 271, 88);
  chk1 = new QCheckBox("Auto Save Video Files", group);
  QFont narrow = chk1->font();
  narrow.setPixelSize(10);
  chk1->setFont(narrow);
  chk1->adjustSize();  // its whole caption, at the group's top right
  // The box sits flush with the group's right edge, so its left depends on the caption's width
  // measured by adjustSize at the 10 px font.
  chk1->move(group->width() - chk1->width(), 0);
  chk1->setChecked(true);
  connect(chk1, &QCheckBox::clicked, this, [this] { chk1Click(); });
  edt1 = new QLineEdit(group);
  edt1->setGeometry(8, 20, 150, 24);
  connect(edt1, &QLineEdit::textEdited, this, [this] { edt1Edited(); });
  cbb2 = new QComboBox(group);
  cbb2->setGeometry(160, 20, 74, 24);
  for (engine::mux::TOutputType t : engine::mux::AllOutputTypes()) cbb2->addItem(engine::mux::TypeName(t));
  connect(cbb2, &QComboBox::activated, this, [this] { cbb2Change(); });
  btnBrowse = new QPushButton("...", group);
  btnBrowse->setGeometry(236, 20, 28, 24);
  connect(btnBrowse, &QPushButton::clicked, this, [this] {
    const bool avi = ChosenType() == engine::mux::TOutputType::Avi;
    QFileDialog d(
        this, "Save video as", edt1->text(),
        avi ? QString("AVIl files (*.avi)")
            : QString("%1 files (*%2)").arg(engine::mux::TypeName(ChosenType()), engine::mux::Extension(ChosenType())));
    d.setAcceptMode(QFileDialog::AcceptSave);
    // overwriting an existing file is confirmed by the dialog
    d.setDefaultSuffix(QString(engine::mux::Extension(ChosenType())).mid(1));
    if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) {
      edt1->setText(d.selectedFiles().first());
      // setText raises no textEdited, so the type is matched to the chosen file by hand.
      edt1Edited();
    }
  });
  auto* l = new QLabel("Select The Record Method:", group);
  l->setGeometry(8, 46, 160, 16);
  cbb1 = new QComboBox(group);
  cbb1->setGeometry(8, 60, 256, 24);
  cbb1->addItems({"No compressing", "Compress on the fly", "Compress after recording"});
  cbb1->setCurrentIndex(1);
  // Auto save starts checked, so this leaves the name box and Browse disabled from the outset.
  chk1Click();
  setObjectName("Output");
  chk1->setObjectName("chk1");
  edt1->setObjectName("edt1");
  cbb2->setObjectName("cbb2");
  cbb1->setObjectName("cbb1");
}

void TForm5::FormShow() {
  // With auto save on, every showing replaces the name, and the new name is given the chosen
  // type's ending through Typed.
  if (chk1->isChecked() || edt1->text().isEmpty()) edt1->setText(QString::fromStdString(Typed(FreshName())));
}

engine::mux::TOutputType TForm5::ChosenType() const {
  const auto& all = engine::mux::AllOutputTypes();
  const int i = cbb2->currentIndex();
  // An index outside the list, such as -1 for an empty combo, falls back to Avi.
  return i >= 0 && i < static_cast<int>(all.size()) ? all[static_cast<size_t>(i)] : engine::mux::TOutputType::Avi;
}

std::string TForm5::Typed(const std::string& name) const {
  const engine::mux::TOutputType type = ChosenType();
  // Whatever its ending, an AVI name comes back unchanged; any other type's ending replaces the
  // name's unless it already matches.
  if (type == engine::mux::TOutputType::Avi || engine::mux::OutputTypeOf(name) == type) return name;
  return engine::mux::WithExtension(name, type);
}

void TForm5::edt1Edited() {
  const engine::mux::TOutputType type = engine::mux::OutputTypeOf(OutputFile());
  const auto& all = engine::mux::AllOutputTypes();
  // The combo moves only when the name's type is one of AllOutputTypes; otherwise the earlier
  // choice stays.
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == type) cbb2->setCurrentIndex(static_cast<int>(i));
}

void TForm5::cbb2Change() {
  // An empty box stays empty, so choosing a type never invents a name.
  if (!edt1->text().isEmpty())
    edt1->setText(QString::fromStdString(engine::mux::WithExtension(OutputFile(), ChosenType())));
}

void TForm5::chk1Click() {
  edt1->setEnabled(!chk1->isChecked());
  btnBrowse->setEnabled(!chk1->isChecked());
}

void TForm5::showEvent(QShowEvent* e) {
  // The name is filled in before the base class shows the dialog.
  FormShow();
  TSettingsDialog::showEvent(e);
}

}  // namespace tessaview::app
