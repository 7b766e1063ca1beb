/*
 * Converts the start key between Qt's portable key text and the platform's key and modifier bits.
 * FromQt and ToQt map Qt key codes to platform keys by ranges for F1 to F12, letters and digits,
 * and by the kNamed table for the rest; ParseStartKey and StartKeyText use them in opposite
 * directions.
 */
#include "app/StartKey.h"

#include <QKeySequence>
#include <iterator>

namespace tessaview::app {

namespace {

using platform::Key;

struct Named {
  Qt::Key qt;
  Key key;
};
// Both Return and Enter read as Key::Return; written back, Key::Return becomes Qt::Key_Return, the
// first match.
constexpr Named kNamed[] = {
    {Qt::Key_Escape, Key::Escape},
    {Qt::Key_Return, Key::Return},
    {Qt::Key_Enter, Key::Return},
    {Qt::Key_Pause, Key::Pause},
    {Qt::Key_Backspace, Key::Backspace},
    {Qt::Key_Tab, Key::Tab},
    {Qt::Key_Space, Key::Space},
    {Qt::Key_Insert, Key::Insert},
    {Qt::Key_Delete, Key::Delete},
    {Qt::Key_Home, Key::Home},
    {Qt::Key_End, Key::End},
    {Qt::Key_PageUp, Key::PageUp},
    {Qt::Key_PageDown, Key::PageDown},
    {Qt::Key_Print, Key::Print},
    {Qt::Key_ScrollLock, Key::ScrollLock},
};

bool FromQt(int qt, Key& out) {
  auto offset = [](Key first, int i) { return static_cast<Key>(static_cast<int>(first) + i); };
  // The ranges treat Qt's codes and the platform keys as consecutive in the same order, so
  // Qt::Key_F3 becomes F1 plus 2.
  if (qt >= Qt::Key_F1 && qt <= Qt::Key_F12) return out = offset(Key::F1, qt - Qt::Key_F1), true;
  if (qt >= Qt::Key_A && qt <= Qt::Key_Z) return out = offset(Key::A, qt - Qt::Key_A), true;
  if (qt >= Qt::Key_0 && qt <= Qt::Key_9) return out = offset(Key::Digit0, qt - Qt::Key_0), true;
  for (const Named& n : kNamed)
    if (n.qt == qt) return out = n.key, true;
  return false;
}

int ToQt(Key key) {
  const int k = static_cast<int>(key);
  if (key >= Key::F1 && key <= Key::F12) return Qt::Key_F1 + (k - static_cast<int>(Key::F1));
  if (key >= Key::A && key <= Key::Z) return Qt::Key_A + (k - static_cast<int>(Key::A));
  if (key >= Key::Digit0 && key <= Key::Digit9) return Qt::Key_0 + (k - static_cast<int>(Key::Digit0));
  for (const Named& n : kNamed)
    if (n.key == key) return n.qt;
  // A key outside these ranges and the table gives 0.
  return 0;
}

}  // namespace

bool ParseStartKey(const QString& text, TStartKey& out) {
  if (text.trimmed().isEmpty()) {
    // The empty or blank text means off; the other fields are filled but unused while off.
    out = TStartKey{false, platform::ModNone, Key::Backspace};
    return true;
  }
  const QKeySequence seq = QKeySequence::fromString(text, QKeySequence::PortableText);
  // Only one combination is accepted: "Ctrl+A, B" is refused.
  if (seq.count() != 1) return false;
  const QKeyCombination combo = seq[0];
  const Qt::KeyboardModifiers qm = combo.keyboardModifiers();
  // The keypad flag is accepted but not kept in the modifier bits.
  if (qm & ~(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier))
    return false;
  uint32_t mods = platform::ModNone;
  if (qm & Qt::ShiftModifier) mods |= platform::ModShift;
  if (qm & Qt::ControlModifier) mods |= platform::ModControl;
  if (qm & Qt::AltModifier) mods |= platform::ModAlt;
  if (qm & Qt::MetaModifier) mods |= platform::ModSuper;
  // Shift alone or no modifier is refused: "Shift+F9" fails, while "Ctrl+Shift+F9" passes.
  if ((mods & ~platform::ModShift) == 0) return false;
  Key key;
  if (!FromQt(combo.key(), key)) return false;
  out = TStartKey{true, mods, key};
  return true;
}

QString StartKeyText(const TStartKey& key) {
  if (!key.on) return {};
  int mods = 0;
  if (key.modifiers & platform::ModShift) mods |= Qt::ShiftModifier;
  if (key.modifiers & platform::ModControl) mods |= Qt::ControlModifier;
  if (key.modifiers & platform::ModAlt) mods |= Qt::AltModifier;
  if (key.modifiers & platform::ModSuper) mods |= Qt::MetaModifier;
  // The modifier flags and the key code are combined into one QKeySequence key, so the text comes
  // out in Qt's own modifier order.
  return QKeySequence(mods | ToQt(key.key)).toString(QKeySequence::PortableText);
}

QString StartKeyLabel(const TStartKey& key) {
  // A default-constructed key is on, with Alt and Backspace.
  if (key == TStartKey{}) return "Alt+Bksp";
  return StartKeyText(key);
}

}  // namespace tessaview::app
