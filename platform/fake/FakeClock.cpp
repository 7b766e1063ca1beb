/*
 * Fake clock reads; a read may first run a test hook, and sleeping only advances time.
 */
#include "platform/fake/FakeClock.h"

namespace tessaview::platform::fake {

uint32_t FakeClock::NowMs() {
  std::function<void(uint32_t)> hook = onRead_.With([](auto& h) { return h; });
  if (hook) hook(now_.load());
  // Read again so any Set or Advance the hook made shows in the result.
  return now_.load();
}

void FakeClock::SleepMs(uint32_t ms) { Advance(ms); }

void FakeClock::SetOnRead(std::function<void(uint32_t)> hook) { *onRead_.Lock() = std::move(hook); }

}  // namespace tessaview::platform::fake
