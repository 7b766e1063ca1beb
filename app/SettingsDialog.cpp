/*
 * Implements the shared settings frame: it builds the OK and Cancel buttons, places them on each
 * resize, and moves settings between the named child controls and a name-to-QVariant map. Values
 * reads the controls into a map; SetValuesOnce writes one back with checks, and SetValues, Load
 * and Revert wrap it around Refresh so that dependent ranges exist before values are judged.
 * Commit snapshots the controls into inForce_, which Save writes and Revert restores.
 */
#include "app/SettingsDialog.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QSpinBox>

namespace tessaview::app {

TSettingsDialog::TSettingsDialog(QWidget* parent, const QString& caption, int width, int height, bool resizable,
                                 bool minimizeBox)
    : QDialog(parent) {
  setWindowTitle(caption);
  Qt::WindowFlags flags =
      Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  setWindowFlags(flags);
  if (resizable) {
    resize(width, height);
    // A resizable dialog cannot be made smaller than its starting size.
    setMinimumSize(width, height);
  } else {
    setFixedSize(width, height);
  }
  QFont small = font();
  // The 11-pixel font is set on the dialog so every child control inherits it.
  small.setPixelSize(11);
  setFont(small);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(236, 240, 248));
  setPalette(pal);

  btn1 = new TGradientButton("OK", this);
  btn1->SetColors(QColor(0, 255, 0), QColor(0, 128, 0), Qt::white);
  btn1->setDefault(true);
  btn2 = new TGradientButton("Cancel", this);
  btn2->SetColors(QColor(192, 192, 192), QColor(0, 0, 0), Qt::white);
  connect(btn1, &QPushButton::clicked, this, &QDialog::accept);
  // Cancel runs CancelHandler before rejecting; Esc and the close box go straight to reject and
  // skip it.
  connect(btn2, &QPushButton::clicked, this, [this] {
    CancelHandler();
    reject();
  });
}

TSettingsDialog::TValues TSettingsDialog::Values() const {
  TValues v;
  for (QWidget* w : findChildren<QWidget*>()) {
    const QString name = w->objectName();
    // Unnamed controls and Qt's own inner widgets, whose names start with "qt_", are not settings.
    if (name.isEmpty() || name.startsWith("qt_")) continue;
    // Order matters: a checkable button is taken before the other kinds, and a line edit inside a
    // spin box is skipped so only the spin box's number is read.
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable())
      v[name] = b->isChecked();
    else if (auto* c = qobject_cast<QComboBox*>(w))
      v[name] = c->currentText();
    else if (auto* s = qobject_cast<QAbstractSlider*>(w))
      v[name] = s->value();
    else if (auto* n = qobject_cast<QSpinBox*>(w))
      v[name] = n->value();
    else if (auto* e = qobject_cast<QLineEdit*>(w); e && !qobject_cast<QSpinBox*>(w->parentWidget()))
      v[name] = e->text();
    else if (auto* k = qobject_cast<QKeySequenceEdit*>(w))
      v[name] = k->keySequence().toString(QKeySequence::PortableText);
  }
  return v;
}

QStringList TSettingsDialog::SetValuesOnce(const TValues& values, QStringList* refused) {
  QStringList missing;
  const auto refuse = [refused](const QString& name) {
    // Each name is added once even when several passes refuse it.
    if (refused && !refused->contains(name)) refused->append(name);
  };
  for (QWidget* w : findChildren<QWidget*>()) {
    auto it = values.find(w->objectName());
    // Controls with no entry in the map are left as they are.
    if (w->objectName().isEmpty() || it == values.end()) continue;
    const QVariant& value = *it;
    bool ok = false;
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
      // On or off as the configuration writes them; any other text is not
      // a box's value (QVariant would call it on).
      const QString text = value.toString();
      if (value.typeId() == QMetaType::Bool || text == "true" || text == "false")
        b->setChecked(text == "true");
      else
        refuse(w->objectName());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      const QString text = value.toString();
      // An empty text clears the selection (index -1); a text the list does not offer goes to the
      // returned list, not to refused.
      const int at = text.isEmpty() ? -1 : c->findText(text, Qt::MatchExactly);
      if (at >= 0 || text.isEmpty())
        c->setCurrentIndex(at);
      else
        missing << w->objectName();
    } else if (auto* s = qobject_cast<QAbstractSlider*>(w)) {
      const int i = value.toInt(&ok);
      // A value that is not an integer or lies outside the current minimum and maximum leaves the
      // slider unchanged; 150 for a 0 to 100 slider is refused.
      if (ok && i >= s->minimum() && i <= s->maximum())
        s->setValue(i);
      else
        refuse(w->objectName());
    } else if (auto* n = qobject_cast<QSpinBox*>(w)) {
      const int i = value.toInt(&ok);
      if (ok && i >= n->minimum() && i <= n->maximum())
        n->setValue(i);
      else
        refuse(w->objectName());
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      // Text fields take any value as text, without a check.
      e->setText(value.toString());
    } else if (auto* k = qobject_cast<QKeySequenceEdit*>(w)) {
      k->setKeySequence(QKeySequence::fromString(value.toString(), QKeySequence::PortableText));
    }
  }
  return missing;
}

void TSettingsDialog::SetValues(const TValues& values) {
  // Refresh() may reset ranges and values that follow a box (the video
  // frame timing): the values are set again after it.
  SetValuesOnce(values);
  // Neither pass here collects refusals.
  Refresh();
  SetValuesOnce(values);
}

void TSettingsDialog::Save(QSettings& settings) const {
  settings.beginGroup(objectName());
  // Writes the committed values, not what the controls show now, so edits made since the last
  // Commit are not saved.
  for (auto it = inForce_.begin(); it != inForce_.end(); ++it)
    if (!NotKept.contains(it.key())) settings.setValue(it.key(), it.value());
  settings.endGroup();
}

QStringList TSettingsDialog::Load(QSettings& settings, QStringList* refused) {
  settings.beginGroup(objectName());
  TValues stored;
  for (const QString& key : settings.childKeys())
    if (!NotKept.contains(key)) stored[key] = settings.value(key);
  settings.endGroup();
  // This first pass sets the boxes so Refresh can set the ranges that depend on them; its refusals
  // are not counted.
  SetValuesOnce(stored);
  Refresh();
  // The second pass is judged: the ranges that follow the boxes are set.
  QStringList names;
  const QStringList missing = SetValuesOnce(stored, &names);
  // Whatever the controls now hold, including defaults for refused values, becomes the set in
  // force.
  Commit();
  if (refused)
    for (const QString& name : names) refused->append(objectName() + "/" + name);
  return missing;
}

void TSettingsDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // OK sits 8 pixels from the left and Cancel 8 from the right, both 80 by 30 and 6 pixels above
  // the bottom edge.
  btn1->setGeometry(8, height() - 36, 80, 30);
  btn2->setGeometry(width() - 88, height() - 36, 80, 30);
}

}  // namespace tessaview::app
