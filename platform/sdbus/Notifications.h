#pragma once
// A client of the desktop's notification service
// (org.freedesktop.Notifications) on a bus connection of its own that is
// never waited for: the caller's event loop watches Fd() for reading (and
// for writing while WantsWrite()) and the time TimeoutMs() names, and calls
// Process, then RunDue, when either comes.  One thread, the caller's.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sdbus/SdBusRefs.h"

namespace tessaview::platform::sdbus {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";

class NotificationsClient {
 public:
  // What Notify shows: `actions` are (key, label) pairs, the key "default"
  // standing for a click on the notice itself.
  struct Notice {
    std::string appName, appIcon, summary, body, desktopEntry;
    std::vector<std::pair<std::string, std::string>> actions;
  };
  // `answered`: true and the service's id of the notice shown, or false
  // where the service refused or did not answer in time.
  using Answer = std::function<void(bool shown, uint32_t id)>;

  // `address` is the D-Bus address of the bus to use; empty: the user's
  // session bus.
  explicit NotificationsClient(std::string address = {});
  ~NotificationsClient();
  NotificationsClient(const NotificationsClient&) = delete;
  NotificationsClient& operator=(const NotificationsClient&) = delete;

  // Connects and subscribes to the service's signals, unless connected
  // already; a bus that broke is let go (its calls unanswered) and connected
  // again.  False when the bus cannot be reached.
  bool Connect();
  bool Connected() const;
  // Once connected: the descriptor to watch, whether to watch it for
  // writing too, and the milliseconds until Process is due without it (-1:
  // not before the descriptor).
  int Fd() const;
  bool WantsWrite() const;
  int TimeoutMs() const;

  // Asks the service to show `notice` (a service that is not running is not
  // started for it); `answered` runs from RunDue.  False at once, and no
  // `answered`, when the call cannot be sent.
  bool Notify(const Notice& notice, Answer answered);

  // The service's own signals, run from RunDue: an action of a notice (its
  // key), and a notice closed.
  std::function<void(uint32_t id, const std::string& key)> onAction;
  std::function<void(uint32_t id)> onClosed;

  // Runs what the bus has for us; false once the bus broke (the next
  // Connect connects again).  The answers and signals it brought wait for
  // RunDue, so that the caller can watch the bus again before any of them
  // runs (a handler may run an event loop of its own).
  bool Process();
  void RunDue();

  // How long the service's answer to Notify is awaited.
  static constexpr uint64_t kNotifyMicroseconds = 5'000'000;

 private:
  struct Connection;
  struct Call;
  static int OnReply(sd_bus_message* m, void* call, sd_bus_error*);
  static int OnAction(sd_bus_message* m, void* client, sd_bus_error*);
  static int OnClosed(sd_bus_message* m, void* client, sd_bus_error*);

  std::string address_;
  std::unique_ptr<Connection> bus_;
  bool processing_ = false;
  std::vector<std::function<void()>> due_;
};

}  // namespace tessaview::platform::sdbus
