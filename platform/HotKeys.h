#pragma once
// System-wide hot keys.
#include <cstdint>
#include <functional>

namespace tessaview::platform {

// The keys a hot key can be made of.  F1 ... F12, A ... Z and Digit0 ...
// Digit9 are consecutive.
// clang-format off
enum class Key {
  Escape, Return, Pause, Backspace, Tab, Space, Insert, Delete, Home, End, PageUp, PageDown, Print, ScrollLock,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
};
// clang-format on
enum Modifier : uint32_t { ModNone = 0, ModShift = 1, ModControl = 2, ModAlt = 4, ModSuper = 8 };

class HotKeys {
 public:
  virtual ~HotKeys() = default;
  // Grabs the key chord for the whole desktop; `action` runs on the UI
  // thread when it is pressed.  Returns an identifier > 0, or 0 when the key
  // cannot be had (another client holds it): that key then never arrives.
  virtual int Register(uint32_t modifiers, Key key, std::function<void()> action) = 0;
  virtual void Unregister(int id) = 0;
  // True when keys may be registered and released at any time (X11 grabs),
  // so a program holds them only while it needs them; false when they are
  // bound once for the program's life (a desktop portal), and must all be
  // registered before that.
  virtual bool RegistersAnyTime() const { return true; }
};

}  // namespace tessaview::platform
