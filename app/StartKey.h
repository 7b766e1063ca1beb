#pragma once
// The main window's start/stop key: read from and written as Qt's portable
// key text ("Alt+Backspace", "Ctrl+Shift+F9"), with the empty text for "no
// key".  Pure.
#include <QString>
#include <cstdint>

#include "platform/HotKeys.h"

namespace tessaview::app {

struct TStartKey {
  bool on = true;
  uint32_t modifiers = platform::ModAlt;  // platform::Modifier bits
  platform::Key key = platform::Key::Backspace;
  friend bool operator==(const TStartKey&, const TStartKey&) = default;
};

inline constexpr const char* kDefaultStartKey = "Alt+Backspace";

// The key of a portable key text.  The empty text is "off".  False for a text
// that is not one combination of a hot-key key with Shift, Ctrl, Alt or Meta
// (Super), and for a key with no modifier other than Shift (it would take a
// plain key from every other program).
bool ParseStartKey(const QString& text, TStartKey& out);
// The portable text of a key ("" when off).
QString StartKeyText(const TStartKey& key);
// The short name the recording frame and the status line give the key:
// "Alt+Bksp" for Alt+Backspace, else the portable text.
QString StartKeyLabel(const TStartKey& key);

}  // namespace tessaview::app
