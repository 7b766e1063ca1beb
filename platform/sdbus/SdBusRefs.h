#pragma once
// Owned sd-bus references, for every client of a D-Bus connection through
// sd-bus (the desktop portals, the save notice).  Each releases what it holds
// when it goes; none is copied.
#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdint>

namespace tessaview::platform::sdbus {

// Now on CLOCK_MONOTONIC, the clock of sd-bus's time-outs.
inline uint64_t NowMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
}

struct MessageRef {
  sd_bus_message* m = nullptr;
  MessageRef() = default;
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
  ~MessageRef() { sd_bus_message_unref(m); }
};
struct SlotRef {
  sd_bus_slot* s = nullptr;
  SlotRef() = default;
  SlotRef(const SlotRef&) = delete;
  SlotRef& operator=(const SlotRef&) = delete;
  ~SlotRef() { sd_bus_slot_unref(s); }
};
struct ErrorRef {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ErrorRef() = default;
  ErrorRef(const ErrorRef&) = delete;
  ErrorRef& operator=(const ErrorRef&) = delete;
  ~ErrorRef() { sd_bus_error_free(&e); }
};
// A connection of our own: closed without waiting for what it has not yet
// written (a bus that stopped reading holds nobody up), and no callback of
// its runs after.
struct BusRef {
  sd_bus* b = nullptr;
  BusRef() = default;
  BusRef(const BusRef&) = delete;
  BusRef& operator=(const BusRef&) = delete;
  ~BusRef() { sd_bus_close_unref(b); }
};

}  // namespace tessaview::platform::sdbus
