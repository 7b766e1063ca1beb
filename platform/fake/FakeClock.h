#pragma once
// A clock that only moves when told: tests advance it by hand, and SleepMs
// advances it by the requested time instead of blocking, so loops driven by
// it run deterministically and at full speed.
#include <atomic>
#include <functional>

#include "platform/Clock.h"
#include "platform/Guarded.h"

namespace tessaview::platform::fake {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint32_t startMs = 0) : now_(startMs) {}

  uint32_t NowMs() override;
  void SleepMs(uint32_t ms) override;

  void Set(uint32_t ms) { now_.store(ms); }
  void Advance(uint32_t ms) { now_.fetch_add(ms); }
  // Called on every NowMs() with the value about to be returned; the hook
  // may Set/Advance the clock or change the test's world (scripted timelines).
  // Runs on the reading thread.
  void SetOnRead(std::function<void(uint32_t now)> hook);

 private:
  std::atomic<uint32_t> now_;
  Guarded<std::function<void(uint32_t)>> onRead_;
};

}  // namespace tessaview::platform::fake
