#pragma once
// System-wide hot keys.
#include <cstdint>
#include <functional>

namespace tessaview::platform {

enum class Key { Escape, Return, Pause, Backspace };
enum Modifier : uint32_t { ModNone = 0, ModShift = 1, ModControl = 2, ModAlt = 4 };

class HotKeys {
 public:
  virtual ~HotKeys() = default;
  // Grabs the key chord for the whole desktop; `action` runs on the UI
  // thread when it is pressed.  Returns an identifier > 0, or 0 when the key
  // cannot be had (another client holds it): that key then never arrives.
  virtual int Register(uint32_t modifiers, Key key, std::function<void()> action) = 0;
  virtual void Unregister(int id) = 0;
};

}  // namespace tessaview::platform
