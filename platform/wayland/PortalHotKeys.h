#pragma once
// platform::HotKeys through the freedesktop GlobalShortcuts portal: the keys
// registered are bound in one request (the portal binds a session's
// shortcuts once; the compositor may show its dialog and let the user pick
// other keys), and the portal's Activated signals run their actions on the
// UI thread.  A thread of its own listens on its own session D-Bus
// connection.
#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/Guarded.h"
#include "platform/HotKeys.h"
#include "platform/UiThread.h"

namespace tessaview::platform::wayland {

// The shortcut's id and its trigger in the XDG shortcuts notation
// ("SHIFT+Escape", "CTRL+Return", "Pause").
std::string ShortcutId(uint32_t modifiers, Key key);
std::string ShortcutTrigger(uint32_t modifiers, Key key);

class PortalHotKeys final : public HotKeys {
 public:
  // A session of the portal; null with `error` set when the desktop offers
  // no GlobalShortcuts portal.
  static std::unique_ptr<PortalHotKeys> Create(UiThread& ui, std::string& error);
  ~PortalHotKeys() override;
  PortalHotKeys(const PortalHotKeys&) = delete;
  PortalHotKeys& operator=(const PortalHotKeys&) = delete;

  // Before Bind only: a key registered later never arrives (0).
  int Register(uint32_t modifiers, Key key, std::function<void()> action) override;
  void Unregister(int id) override;
  bool RegistersAnyTime() const override { return false; }
  // Binds every key registered so far and starts listening; false with
  // `error` set when the portal refuses (the keys then never arrive).
  bool Bind(std::string& error, int dialogSeconds = 300);
  // Bind on a thread of its own (the compositor may show a dialog for the
  // keys): `done` runs on the UI thread with true, or false and the reason.
  // Giving the object up ends the wait and `done` never runs.
  void BindAsync(std::function<void(bool ok, const std::string& error)> done, int dialogSeconds = 300);

 private:
  struct Entry {
    std::string shortcut;
    uint32_t modifiers = 0;
    Key key = Key::Escape;
    std::function<void()> action;
  };
  PortalHotKeys(UiThread& ui) : ui_(ui) {}
  void Listen();
  static int OnActivated(sd_bus_message* m, void* self, sd_bus_error*);

  UiThread& ui_;
  sd_bus* bus_ = nullptr;  // the creating thread's until Bind, then the binder's and the listener's
  sd_bus_slot* activated_ = nullptr;
  std::string session_;
  int wake_ = -1;  // an eventfd that ends the binder's wait and the listener
  std::atomic<bool> stop_{false}, bound_{false};
  struct Keys {
    std::map<int, Entry> entries;
    int next = 1;
  };
  Guarded<Keys> keys_;
  std::thread binder_;    // BindAsync's; it starts the listener
  std::thread listener_;  // joined after the binder
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessaview::platform::wayland
