/*
 * Reads CLOCK_MONOTONIC for both the 32-bit millisecond clock and the fractional time line, and
 * sleeps in a way that survives signals; SystemClock hands out one shared SteadyClock.
 */
#include "platform/Clock.h"

#include <time.h>

#include <cerrno>

namespace tessaview::platform {

namespace {
timespec Monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}
}  // namespace

double MonotonicMs() {
  const timespec ts = Monotonic();
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

uint32_t SteadyClock::NowMs() {
  const timespec ts = Monotonic();
  // Summed in 64 bits, then cut to 32, so the value wraps after 2^32 ms (about 49.7 days);
  // differences taken in uint32_t stay right across the wrap.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SteadyClock::SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // On EINTR, nanosleep has written the time still left back into ts, so each retry sleeps only
  // the remainder; any other error ends the sleep early.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace tessaview::platform
