#pragma once
// What the clients of the desktop portals share: owned sd-bus references,
// a{sv} reading, and requests whose Response signal is awaited.
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace tessaview::platform::wayland::portal {

inline constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr uint64_t kCallMicroseconds = 10'000'000;  // a method's own reply

inline uint64_t NowMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
}

// Owned sd-bus references.
struct MessageRef {
  sd_bus_message* m = nullptr;
  ~MessageRef() { sd_bus_message_unref(m); }
};
struct SlotRef {
  sd_bus_slot* s = nullptr;
  ~SlotRef() { sd_bus_slot_unref(s); }
};
struct ErrorRef {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~ErrorRef() { sd_bus_error_free(&e); }
};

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
  // ended) and the results, or -1 with `error` set.
  int Wait(uint64_t micros, const std::string& what, std::string& error) {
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
      r = sd_bus_wait(bus_, until - now);
      if (r < 0) {
        error = "The session D-Bus connection broke while waiting for " + what + ": " + std::strerror(-r) + ".";
        return -1;
      }
    }
    uint32_t code = 2;
    if (sd_bus_message_read(response_.m, "u", &code) < 0) {
      error = "The " + portal_ + " portal's answer to " + what + " cannot be read.";
      return -1;
    }
    return static_cast<int>(code);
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
