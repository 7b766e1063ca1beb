#pragma once
// platform::HotKeys on X11: key grabs on the root window, read by a small
// thread of its own on a connection of its own; the actions run on the UI
// thread.
#include <memory>
#include <string>
#include <thread>

#include "platform/HotKeys.h"
#include "platform/UiThread.h"

namespace tessaview::platform::x11 {

class X11HotKeys final : public HotKeys {
 public:
  // Connects to `display` (null: $DISPLAY).  Null with `error` set when there
  // is no usable X display.
  static std::unique_ptr<X11HotKeys> Create(UiThread& ui, std::string& error, const char* display = nullptr);
  // Stops the reader thread and releases every grab.
  ~X11HotKeys() override;

  // Grabs the chord with every NumLock/CapsLock combination.  0 when any of
  // them is held by another client (nothing is then kept).
  int Register(uint32_t modifiers, Key key, std::function<void()> action) override;
  void Unregister(int id) override;

 private:
  struct State;  // shared with the reader thread and with queued calls (weakly)
  X11HotKeys() = default;
  std::shared_ptr<State> state_;
  std::thread reader_;
};

}  // namespace tessaview::platform::x11
