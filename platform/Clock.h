#pragma once
// The millisecond clock and the sleep that the engine's loops use.
#include <cstdint>

namespace tessaview::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds since an arbitrary origin (whole milliseconds,
  // like a system millisecond counter).  Callable from any thread.
  virtual uint32_t NowMs() = 0;
  // Blocks the calling thread for about `ms` milliseconds.
  virtual void SleepMs(uint32_t ms) = 0;
};

// The real clock: CLOCK_MONOTONIC.
class SteadyClock final : public Clock {
 public:
  uint32_t NowMs() override;
  void SleepMs(uint32_t ms) override;
};

// CLOCK_MONOTONIC in milliseconds with the fractions kept: the time line of
// SteadyClock::NowMs (which is its whole part, cut to 32 bits).
double MonotonicMs();

// The process-wide real clock.
Clock& SystemClock();

}  // namespace tessaview::platform
