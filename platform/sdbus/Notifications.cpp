/*
 * Talks to the desktop notification service over an sd-bus connection that is only ever processed
 * and never blocked on. Connect builds a Connection holding the bus, the two signal subscriptions
 * and the list of pending Notify calls. Notify adds a Call whose slot routes the reply to OnReply.
 * Process drains the bus, and the three static handlers only queue closures into due_, so nothing
 * the caller supplied runs until RunDue. Finished Calls are dropped by Process after draining,
 * never from inside their own reply handler.
 */
#include "platform/sdbus/Notifications.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <list>

namespace tessaview::platform::sdbus {
namespace {

constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

}  // namespace

// A Notify awaiting the service's answer.
struct NotificationsClient::Call {
  // Lets the static OnReply reach the client's due_ queue, because the slot's userdata is the Call
  // itself, not the client.
  NotificationsClient* client = nullptr;
  Answer answered;
  // Owns the pending async call, so dropping the Call drops the slot; Calls are therefore removed
  // only by Process, after sd_bus_process has returned.
  SlotRef slot;
  bool done = false;
};

// One connection with the service's two signals subscribed.  The calls and
// the subscriptions go before the bus.
struct NotificationsClient::Connection {
  BusRef bus;
  SlotRef invoked, closed;
  // std::list keeps each Call's address fixed while others are added or removed, which the raw
  // &call given to sd_bus_call_async depends on.
  std::list<Call> calls;
  bool broken = false;
};

NotificationsClient::NotificationsClient(std::string address) : address_(std::move(address)) {}

NotificationsClient::~NotificationsClient() = default;

bool NotificationsClient::Connected() const { return bus_ && !bus_->broken; }

bool NotificationsClient::Connect() {
  if (Connected()) return true;
  // A broken bus ended each of its calls (sd-bus answers them with an error).
  bus_.reset();
  auto c = std::make_unique<Connection>();
  int r = 0;
  if (address_.empty()) {
    r = sd_bus_open_user(&c->bus.b);
  } else {
    r = sd_bus_new(&c->bus.b);
    if (r >= 0) r = sd_bus_set_address(c->bus.b, address_.c_str());
    // With an explicit address the connection is made as a bus client, not as a direct peer link.
    if (r >= 0) r = sd_bus_set_bus_client(c->bus.b, 1);
    if (r >= 0) r = sd_bus_start(c->bus.b);
  }
  // On failure c goes out of scope and releases any half-made bus; bus_ stays empty, so
  // Connected() is false.
  if (r < 0) return false;
  // The matches are sent before any Notify, so they are in force when the
  // service could answer it; only the service's own signals match.
  if (sd_bus_match_signal_async(c->bus.b, &c->invoked.s, kNotificationsService, kNotificationsPath,
                                kNotificationsService, "ActionInvoked", &OnAction, nullptr, this) < 0 ||
      sd_bus_match_signal_async(c->bus.b, &c->closed.s, kNotificationsService, kNotificationsPath,
                                kNotificationsService, "NotificationClosed", &OnClosed, nullptr, this) < 0 ||
      sd_bus_get_fd(c->bus.b) < 0)
    return false;
  bus_ = std::move(c);
  return true;
}

int NotificationsClient::Fd() const { return bus_ ? sd_bus_get_fd(bus_->bus.b) : -1; }

bool NotificationsClient::WantsWrite() const {
  if (!Connected()) return false;
  const int events = sd_bus_get_events(bus_->bus.b);
  // A negative events value is an sd-bus error and counts as not wanting to write.
  return events > 0 && (events & POLLOUT);
}

int NotificationsClient::TimeoutMs() const {
  uint64_t until = UINT64_MAX;
  if (!Connected() || sd_bus_get_timeout(bus_->bus.b, &until) < 0 || until == UINT64_MAX) return -1;
  const uint64_t now = NowMicroseconds();
  // Rounds up so Process is never due early: 1500 µs left gives (1500+999)/1000 = 2 ms, a deadline
  // already past gives 0, and a far one is capped at INT_MAX.
  return until <= now ? 0 : static_cast<int>(std::min<uint64_t>((until - now + 999) / 1000, INT_MAX));
}

bool NotificationsClient::Notify(const Notice& notice, Answer answered) {
  if (!Connected()) return false;
  sd_bus* b = bus_->bus.b;
  MessageRef m;
  int r = sd_bus_message_new_method_call(b, &m.m, kNotificationsService, kNotificationsPath, kNotificationsService,
                                         "Notify");
  if (r >= 0) r = sd_bus_message_set_auto_start(m.m, 0);  // a service that is not running is not started
  // Arguments in Notify's order: app name, replaces id 0 (a new notice), icon, summary and body;
  // the action array that follows is flattened as key, label, key, label.
  if (r >= 0)
    r = sd_bus_message_append(m.m, "susss", notice.appName.c_str(), 0u, notice.appIcon.c_str(), notice.summary.c_str(),
                              notice.body.c_str());
  if (r >= 0) r = sd_bus_message_open_container(m.m, 'a', "s");
  for (const auto& [key, label] : notice.actions)
    if (r >= 0) r = sd_bus_message_append(m.m, "ss", key.c_str(), label.c_str());
  if (r >= 0) r = sd_bus_message_close_container(m.m);
  // One hint, desktop-entry as a string variant, then an expire timeout of -1, which leaves the
  // duration to the service.
  if (r >= 0) r = sd_bus_message_append(m.m, "a{sv}i", 1, "desktop-entry", "s", notice.desktopEntry.c_str(), -1);
  if (r < 0) return false;
  // Added before sending so the pointer given to the reply handler is valid; popped again if the
  // send fails, so no Call is left waiting without a slot.
  Call& call = bus_->calls.emplace_back();
  call.client = this;
  call.answered = std::move(answered);
  if (sd_bus_call_async(b, &call.slot.s, m.m, &OnReply, &call, kNotifyMicroseconds) < 0) {
    bus_->calls.pop_back();
    return false;
  }
  return true;
}

bool NotificationsClient::Process() {
  // A nested call, made while the loop below is running, does nothing but report whether the bus
  // is still usable.
  if (!Connected() || processing_) return Connected();
  Connection& c = *bus_;
  processing_ = true;
  int r = 0;
  // sd_bus_process handles one message per call and returns a positive value while there may be
  // more; the loop stops at 0 (idle) or at a negative error.
  while ((r = sd_bus_process(c.bus.b, nullptr)) > 0) {
  }
  processing_ = false;
  // Gone or refused by the bus; the next Connect connects again.
  if (r < 0) c.broken = true;
  // Finished calls can be freed here because no reply handler is running now.
  c.calls.remove_if([](const Call& call) { return call.done; });
  return !c.broken;
}

void NotificationsClient::RunDue() {
  std::vector<std::function<void()>> due;
  // Swapping first means closures queued while these run, for example by a nested Process, wait
  // for the next RunDue and cannot invalidate this loop.
  due.swap(due_);
  for (auto& f : due) f();
}

int NotificationsClient::OnReply(sd_bus_message* m, void* data, sd_bus_error*) {
  Call& call = *static_cast<Call*>(data);
  call.done = true;
  uint32_t id = 0;
  // Error replies, including the one sd-bus makes itself when kNotifyMicroseconds pass without an
  // answer, give shown false with id 0.
  const bool shown = !sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "u", &id) >= 0;
  // The callback is moved out, so each Answer runs at most once.
  if (call.answered) call.client->due_.push_back([f = std::move(call.answered), shown, id] { f(shown, id); });
  return 0;
}

int NotificationsClient::OnAction(sd_bus_message* m, void* data, sd_bus_error*) {
  NotificationsClient& n = *static_cast<NotificationsClient*>(data);
  uint32_t id = 0;
  const char* key = nullptr;
  if (sd_bus_message_read(m, "us", &id, &key) < 0 || !key) return 0;
  // The key is copied because its characters belong to the message, which is not kept after this
  // handler returns.
  n.due_.push_back([&n, id, k = std::string(key)] {
    if (n.onAction) n.onAction(id, k);
  });
  return 0;
}

int NotificationsClient::OnClosed(sd_bus_message* m, void* data, sd_bus_error*) {
  NotificationsClient& n = *static_cast<NotificationsClient*>(data);
  uint32_t id = 0;
  // Only the notice id is read; the close reason that follows it is left unread.
  if (sd_bus_message_read(m, "u", &id) < 0) return 0;
  n.due_.push_back([&n, id] {
    if (n.onClosed) n.onClosed(id);
  });
  return 0;
}

}  // namespace tessaview::platform::sdbus
