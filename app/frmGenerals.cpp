/*
 * Builds the General Settings dialog. A lambda stacks six option boxes 23 pixels apart, then the
 * start/stop key box and its key field go on the row after. The frame box enables the cross-line
 * box through chk5Click, and the key box enables the key field through Refresh. The key field only
 * keeps a combination that ParseStartKey accepts; that combination is held in lastKey_, and
 * StartKey reads the field back for the main window.
 */
#include "app/frmGenerals.h"

#include <QToolTip>

namespace tessaview::app {

TForm6::TForm6(QWidget* parent) : TSettingsDialog(parent, "General Settings", 314, 218, false, true) {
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
  chk7 = new QCheckBox("Start / Stop Hot Key:", this);
  chk7->setGeometry(12, y + 4, 140, 20);
  chk7->setChecked(true);
  edtHotKey = new QKeySequenceEdit(QKeySequence(kDefaultStartKey), this);
  edtHotKey->setGeometry(156, y + 2, 146, 24);
  edtHotKey->setToolTip("Press the key combination that starts and stops a recording");
  connect(chk5, &QCheckBox::clicked, this, [this] { chk5Click(); });
  connect(chk7, &QCheckBox::clicked, this, [this] { Refresh(); });
  // One combination with Ctrl, Alt or Super: anything else falls back to the
  // last usable one.
  connect(edtHotKey, &QKeySequenceEdit::editingFinished, this, [this] {
    QKeySequence seq = edtHotKey->keySequence();
    // A sequence of several chords is cut to its first, so Ctrl+K, Ctrl+S becomes Ctrl+K.
    if (seq.count() > 1) seq = QKeySequence(seq[0]);
    TStartKey key;
    const QString text = seq.toString(QKeySequence::PortableText);
    if (!text.isEmpty() && ParseStartKey(text, key)) {
      lastKey_ = text;
    } else {
      QToolTip::showText(edtHotKey->mapToGlobal(QPoint(0, edtHotKey->height())), "Use Ctrl, Alt or Super with the key",
                         edtHotKey);
    }
    // The field is always reset from lastKey_: a refused entry shows the last usable key again,
    // and an accepted one shows its single-chord form.
    edtHotKey->setKeySequence(QKeySequence::fromString(lastKey_, QKeySequence::PortableText));
  });
  setObjectName("General");
  // The main window's settings load checks groups by a dialog's object name and reports a refused
  // setting as object name/setting name.
  for (auto [w, name] : {std::pair<QWidget*, const char*>{chk1, "chk1"},
                         {chk5, "chk5"},
                         {chk2, "chk2"},
                         {chk3, "chk3"},
                         {chk4, "chk4"},
                         {chk6, "chk6"},
                         {chk7, "chk7"},
                         {edtHotKey, "edtHotKey"}})
    w->setObjectName(name);
}

void TForm6::chk5Click() { chk2->setEnabled(chk5->isChecked()); }

void TForm6::Refresh() {
  chk5Click();
  edtHotKey->setEnabled(chk7->isChecked());
}

TStartKey TForm6::StartKey() const {
  TStartKey key;
  const QString text = edtHotKey->keySequence().toString(QKeySequence::PortableText);
  // Off when the box is clear, the field is empty or its text does not parse.
  if (!chk7->isChecked() || text.isEmpty() || !ParseStartKey(text, key)) return TStartKey{false};
  return key;
}

}  // namespace tessaview::app
