/*
 * Hot keys go through the GlobalShortcuts portal. Create opens a user-bus connection, checks that
 * the portal interface answers and opens a portal session. Register collects entries under the
 * keys_ lock until binding. Bind listens for Activated, sends every entry in one BindShortcuts
 * call, waits for the portal's response and only then starts the listener thread. That thread
 * pumps the bus so OnActivated can match each signal's shortcut id against the entries and post
 * their actions to the UI thread. The destructor sets stop_, wakes both threads through the
 * eventfd and joins them before closing the session and the bus.
 */
#include "platform/wayland/PortalHotKeys.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/wayland/PortalBus.h"

namespace tessaview::platform::wayland {
namespace {

using namespace portal;
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// The key's XKB name.
std::string KeyName(Key key) {
  const int k = static_cast<int>(key);
  // F1..F12, A..Z and Digit0..Digit9 are taken to be contiguous in Key; for example F5 gives 1 +
  // 4, "F5", and letters come out lower case, 'a'..'z'.
  if (key >= Key::F1 && key <= Key::F12) return "F" + std::to_string(1 + k - static_cast<int>(Key::F1));
  if (key >= Key::A && key <= Key::Z) return std::string(1, static_cast<char>('a' + k - static_cast<int>(Key::A)));
  if (key >= Key::Digit0 && key <= Key::Digit9)
    return std::string(1, static_cast<char>('0' + k - static_cast<int>(Key::Digit0)));
  switch (key) {
    case Key::Escape: return "Escape";
    case Key::Return: return "Return";
    case Key::Pause: return "Pause";
    case Key::Backspace: return "BackSpace";
    case Key::Tab: return "Tab";
    case Key::Space: return "space";
    case Key::Insert: return "Insert";
    case Key::Delete: return "Delete";
    case Key::Home: return "Home";
    case Key::End: return "End";
    case Key::PageUp: return "Prior";
    case Key::PageDown: return "Next";
    case Key::Print: return "Print";
    case Key::ScrollLock: return "Scroll_Lock";
    // Keys outside the table give "?", so two such keys with the same modifiers share one trigger
    // and one id.
    default: return "?";
  }
}

}  // namespace

// Modifiers are written in the fixed order CTRL, ALT, SHIFT, LOGO; for example ModControl|ModShift
// with Key::Return gives "CTRL+SHIFT+Return".
std::string ShortcutTrigger(uint32_t modifiers, Key key) {
  std::string s;
  if (modifiers & ModControl) s += "CTRL+";
  if (modifiers & ModAlt) s += "ALT+";
  if (modifiers & ModShift) s += "SHIFT+";
  if (modifiers & ModSuper) s += "LOGO+";
  return s + KeyName(key);
}

std::string ShortcutId(uint32_t modifiers, Key key) {
  std::string s;
  // Lowers the case and turns each '+' into '-', so "CTRL+SHIFT+Return" becomes
  // "ctrl-shift-return"; this id is what BindShortcuts sends and what OnActivated compares.
  for (char c : ShortcutTrigger(modifiers, key)) s += c == '+' ? '-' : static_cast<char>(std::tolower(c));
  return s;
}

std::unique_ptr<PortalHotKeys> PortalHotKeys::Create(UiThread& ui, std::string& error) {
  // Each early return drops h, whose destructor closes whatever was opened so far; wake_ is still
  // -1 there, so nothing is written to it or closed.
  std::unique_ptr<PortalHotKeys> h(new PortalHotKeys(ui));
  int r = sd_bus_open_user(&h->bus_);
  if (r < 0) {
    // Cleared so the destructor does not unref a connection that was never opened.
    h->bus_ = nullptr;
    error = std::string("the session D-Bus cannot be reached: ") + std::strerror(-r);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(h->bus_, kCallMicroseconds);
  {
    ErrorRef e;
    uint32_t version = 0;
    // A presence test only: a failed read means no portal interface, and the version value itself
    // is not checked.
    if (sd_bus_get_property_trivial(h->bus_, kPortal, kPortalPath, kShortcuts, "version", &e.e, 'u', &version) < 0) {
      error = "this desktop offers no GlobalShortcuts portal";
      return nullptr;
    }
  }
  Request req(h->bus_, "global-shortcuts", error);
  if (!error.empty()) return nullptr;
  ErrorRef e;
  MessageRef reply;
  // The session token is the request token with a suffix, so the two handle tokens differ.
  const std::string sessionToken = req.Token() + "_keys";
  r = sd_bus_call_method(h->bus_, kPortal, kPortalPath, kShortcuts, "CreateSession", &e.e, &reply.m, "a{sv}", 2,
                         "handle_token", "s", req.Token().c_str(), "session_handle_token", "s", sessionToken.c_str());
  if (r < 0) {
    error = std::string("the GlobalShortcuts portal refused a session: ") + (e.e.message ? e.e.message : "");
    return nullptr;
  }
  // A negative code returns with whatever Wait put in error; any other nonzero code is a refusal.
  const int code = req.Wait(kCallMicroseconds, "the session", error);
  if (code < 0) return nullptr;
  if (code != 0) {
    error = "the GlobalShortcuts portal refused a session";
    return nullptr;
  }
  ReadDict(req.Results(), [&](const std::string& key) {
    if (key != "session_handle") return false;
    const char* s = nullptr;
    // The handle is accepted typed either as a string or as an object path.
    if (ReadVariant(req.Results(), "s", &s) || ReadVariant(req.Results(), "o", &s)) h->session_ = s ? s : "";
    return true;
  });
  if (h->session_.empty()) {
    error = "the GlobalShortcuts portal gave no session";
    return nullptr;
  }
  h->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (h->wake_ < 0) {
    error = std::string("no event descriptor: ") + std::strerror(errno);
    return nullptr;
  }
  return h;
}

int PortalHotKeys::Register(uint32_t modifiers, Key key, std::function<void()> action) {
  // Once bound_ is set, 0 is returned and the action dropped; ids start at 1, so 0 never names an
  // entry.
  if (bound_.load()) return 0;
  auto k = keys_.Lock();
  const int id = k->next++;
  k->entries[id] = Entry{ShortcutId(modifiers, key), modifiers, key, std::move(action)};
  return id;
}

// Erasing an unknown id does nothing; after binding, the portal still holds the shortcut, but
// OnActivated no longer finds an entry for it.
void PortalHotKeys::Unregister(int id) { keys_.Lock()->entries.erase(id); }

bool PortalHotKeys::Bind(std::string& error, int dialogSeconds) {
  // A second call returns true without binding again, whatever the first call's outcome.
  if (bound_.exchange(true)) return true;
  // Activations are listened to before the binding: none is missed.
  int r = sd_bus_match_signal(bus_, &activated_, kPortal, kPortalPath, kShortcuts, "Activated",
                              &PortalHotKeys::OnActivated, this);
  if (r < 0) {
    error = "cannot listen to the GlobalShortcuts portal";
    return false;
  }
  Request req(bus_, "global-shortcuts", error);
  if (!error.empty()) return false;
  MessageRef call;
  // Built step by step because the shortcut array's length is known only at run time; once r is
  // negative every later step is skipped, so the first failure is the one reported.
  r = sd_bus_message_new_method_call(bus_, &call.m, kPortal, kPortalPath, kShortcuts, "BindShortcuts");
  if (r >= 0) r = sd_bus_message_append(call.m, "o", session_.c_str());
  if (r >= 0) r = sd_bus_message_open_container(call.m, 'a', "(sa{sv})");
  {
    // The lock is held while the entries are appended, so Register and Unregister on other threads
    // wait meanwhile.
    auto k = keys_.Lock();
    for (const auto& [id, entry] : k->entries) {
      const std::string trigger = ShortcutTrigger(entry.modifiers, entry.key);
      const std::string description = "Tessaview: " + trigger;
      if (r >= 0)
        r = sd_bus_message_append(call.m, "(sa{sv})", entry.shortcut.c_str(), 2, "description", "s",
                                  description.c_str(), "preferred_trigger", "s", trigger.c_str());
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(call.m);
  // The empty string is the parent-window argument.
  if (r >= 0) r = sd_bus_message_append(call.m, "sa{sv}", "", 1, "handle_token", "s", req.Token().c_str());
  ErrorRef e;
  MessageRef reply;
  if (r >= 0) r = sd_bus_call(bus_, call.m, kCallMicroseconds, &e.e, &reply.m);
  if (r < 0) {
    error = std::string("the GlobalShortcuts portal refused the keys: ") + (e.e.message ? e.e.message : "");
    return false;
  }
  // A non-positive dialogSeconds waits one second; 300 gives 300,000,000 microseconds. Passing
  // wake_ lets the destructor end this wait.
  const int code = req.Wait(uint64_t(dialogSeconds > 0 ? dialogSeconds : 1) * 1'000'000, "the keys", error, wake_);
  if (code < 0) return false;
  if (code != 0) {
    error = code == 1 ? "the keys' dialog was cancelled" : "the GlobalShortcuts portal refused the keys";
    return false;
  }
  // The listener starts only after a successful bind; after a failure no thread reads the bus.
  listener_ = std::thread([this] { Listen(); });
  return true;
}

void PortalHotKeys::BindAsync(std::function<void(bool, const std::string&)> done, int dialogSeconds) {
  // Does nothing when a binder already exists or binding is done; done then never runs.
  if (binder_.joinable() || bound_.load()) return;
  // The weak pointer lets the posted task see whether the destructor has reset alive_, in which
  // case done is skipped.
  std::weak_ptr<bool> alive = alive_;
  binder_ = std::thread([this, alive, dialogSeconds, done = std::move(done)] {
    std::string error;
    const bool ok = Bind(error, dialogSeconds);
    ui_.Post([alive, done, ok, error] {
      if (alive.lock()) done(ok, error);
    });
  });
}

int PortalHotKeys::OnActivated(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* h = static_cast<PortalHotKeys*>(self);
  const char *session = nullptr, *shortcut = nullptr;
  // The body is the session handle and the shortcut id; malformed signals and other sessions'
  // signals are ignored.
  if (sd_bus_message_read(m, "os", &session, &shortcut) < 0 || !session || !shortcut) return 0;
  if (h->session_ != session) return 0;
  // Actions are copied under the lock and posted after it is released; several entries with the
  // same id all run.
  std::vector<std::function<void()>> actions;
  {
    auto k = h->keys_.Lock();
    for (const auto& [id, entry] : k->entries)
      if (entry.shortcut == shortcut) actions.push_back(entry.action);
  }
  for (auto& a : actions) h->ui_.Post(std::move(a));
  return 0;
}

void PortalHotKeys::Listen() {
  while (!stop_.load()) {
    // A positive result means a message was handled and more may be queued, so the loop processes
    // again before polling.
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return;  // the bus is gone: no more keys
    if (r > 0) continue;
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
    uint64_t usec = 0;
    int timeout = -1;
    if (sd_bus_get_timeout(bus_, &usec) >= 0 && usec != UINT64_MAX) {
      const uint64_t now = NowMicroseconds();
      // Rounds the deadline up to whole milliseconds, capped at one second, e.g. 2,500 µs ahead
      // gives 3 ms; with no deadline, poll waits for the bus or wake_.
      timeout = usec <= now ? 0 : static_cast<int>(std::min<uint64_t>((usec - now + 999) / 1000, 1000));
    }
    // EINTR loops again; wake_ is never drained, so once the destructor writes to it every poll
    // returns at once and the loop ends on stop_.
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
  }
}

PortalHotKeys::~PortalHotKeys() {
  // alive_ is reset first so that a done posted by the binder is skipped.
  alive_.reset();
  stop_.store(true);
  if (wake_ >= 0) {
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }
  // The binder is joined first because it may start listener_ itself.
  if (binder_.joinable()) binder_.join();
  if (listener_.joinable()) listener_.join();
  // Unreffing the match slot after both threads end stops Activated from reaching this object.
  sd_bus_slot_unref(activated_);
  if (bus_ && !session_.empty()) {
    ErrorRef e;
    sd_bus_call_method(bus_, kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close", &e.e, nullptr, "");
  }
  if (bus_) sd_bus_flush_close_unref(bus_);
  if (wake_ >= 0) close(wake_);
}

}  // namespace tessaview::platform::wayland
