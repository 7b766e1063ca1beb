#pragma once
// What the clients of the desktop portals share: owned sd-bus references,
// a{sv} reading, and requests whose Response signal is awaited.
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "platform/sdbus/SdBusRefs.h"

namespace tessaview::platform::wayland::portal {

inline constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr uint64_t kCallMicroseconds = 10'000'000;  // a method's own reply

// Owned sd-bus references, and their clock.
using sdbus::ErrorRef;
using sdbus::MessageRef;
using sdbus::NowMicroseconds;
using sdbus::SlotRef;

// Reads an a{sv}, handing each key to `entry` positioned before its variant;
// `entry` reads the variant and returns true, or returns false to skip it.
inline int ReadDict(sd_bus_message* m, const std::function<bool(const std::string&)>& entry) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if (!entry(key) && (r = sd_bus_message_skip(m, "v")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Reads a variant holding `type` into `args`; false (nothing read) when it
// holds something else.
template <class... T>
bool ReadVariant(sd_bus_message* m, const char* type, T*... args) {
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents || std::strcmp(contents, type) != 0)
    return false;
  if (sd_bus_message_enter_container(m, 'v', type) < 0) return false;
  const bool ok = sd_bus_message_read(m, type, args...) >= 0;
  sd_bus_message_exit_container(m);
  return ok;
}

// A portal request: its Response awaited on the object path the portal makes
// from our name and a token of ours.
class Request {
 public:
  // `portal` names the portal in messages ("screen-cast").
  Request(sd_bus* bus, const std::string& portal, std::string& error) : bus_(bus), portal_(portal) {
    static std::atomic<int> counter{0};
    token_ = "tessaview" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique) {
      error = "Cannot read this program's name on the session D-Bus.";
      return;
    }
    std::string sender = unique[0] == ':' ? unique + 1 : unique;
    for (char& c : sender)
      if (c == '.') c = '_';
    path_ = std::string(kPortalPath) + "/request/" + sender + "/" + token_;
    // Subscribed before the call: the answer may come before its reply.
    if (sd_bus_match_signal(bus, &slot_.s, kPortal, path_.c_str(), "org.freedesktop.portal.Request", "Response",
                            &Request::OnResponse, this) < 0)
      error = "Cannot listen to the " + portal + " portal's answers on the session D-Bus.";
  }
  const std::string& Token() const { return token_; }

  // Waits for the Response; its code (0 granted, 1 cancelled, 2 otherwise
  // ended) and the results, or -1 with `error` set.  `cancelFd` (when not
  // -1) becomes readable when the caller gives up: then kCancelled, the
  // request closed (the compositor drops its dialog) and `error` set.
  static constexpr int kCancelled = -2;
  int Wait(uint64_t micros, const std::string& what, std::string& error, int cancelFd = -1) {
    const uint64_t until = NowMicroseconds() + micros;
    while (!response_.m) {
      int r = sd_bus_process(bus_, nullptr);
      if (r < 0) {
        error = "The session D-Bus connection broke while waiting for " + what + ": " + std::strerror(-r) + ".";
        return -1;
      }
      if (r > 0) continue;
      const uint64_t now = NowMicroseconds();
      if (now >= until) {
        error = "The " + portal_ + " portal did not answer " + what + " within " + std::to_string(micros / 1'000'000) +
                " s.";
        return -1;
      }
      uint64_t wake = until;
      uint64_t busTimeout = 0;
      if (sd_bus_get_timeout(bus_, &busTimeout) >= 0 && busTimeout != UINT64_MAX) wake = std::min(wake, busTimeout);
      const int ms = wake <= now ? 0 : static_cast<int>(std::min<uint64_t>((wake - now + 999) / 1000, 1000));
      const int events = sd_bus_get_events(bus_);
      pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events < 0 ? POLLIN : events), 0},
                       {cancelFd, POLLIN, 0}};
      r = poll(fds, cancelFd >= 0 ? 2 : 1, ms);
      if (r < 0 && errno != EINTR) {
        error = "The session D-Bus connection broke while waiting for " + what + ": " + std::strerror(errno) + ".";
        return -1;
      }
      if (cancelFd >= 0 && r > 0 && (fds[1].revents & POLLIN)) {
        Close();
        error = "Given up while waiting for " + what + ".";
        return kCancelled;
      }
    }
    uint32_t code = 2;
    if (sd_bus_message_read(response_.m, "u", &code) < 0) {
      error = "The " + portal_ + " portal's answer to " + what + " cannot be read.";
      return -1;
    }
    return static_cast<int>(code);
  }
  // Withdraws the request (the portal closes a dialog it shows for it).
  void Close() {
    ErrorRef e;
    sd_bus_call_method(bus_, kPortal, path_.c_str(), "org.freedesktop.portal.Request", "Close", &e.e, nullptr, "");
  }
  sd_bus_message* Results() { return response_.m; }

 private:
  static int OnResponse(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* r = static_cast<Request*>(self);
    if (!r->response_.m) r->response_.m = sd_bus_message_ref(m);
    return 0;
  }
  sd_bus* bus_;
  std::string portal_, token_, path_;
  SlotRef slot_;
  MessageRef response_;
};

}  // namespace tessaview::platform::wayland::portal
