/*
 * Tests for THighTimer, a timer whose ticks are checked against a UI EventLoop that the tests pump
 * themselves. They cover the defaults and interval clamping, synchronized ticks delivered on the
 * UI thread, and unsynchronized ticks delivered off it. They also cover the non-thread mode, whose
 * ticks queue on the UI loop and must not re-enter a running handler, and check that queued ticks
 * left after destruction do nothing and that changing the timer inside its own tick keeps it
 * ticking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/EventLoop.h"
#include "timer/scHighTimer.h"

using namespace std::chrono_literals;
using tessaview::platform::EventLoop;
using tessaview::timer::THighTimer;

namespace {

// Runs the UI loop until `done` holds or a generous timeout passes.
template <class Pred>
bool PumpUntil(EventLoop& ui, Pred done) {
  // A 20 s deadline turns a timer that never fires into a false result, so the test fails instead
  // of hanging.
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // Synchronized ticks only run while the loop is pumped, so `done` is re-checked between 5 ms
    // slices.
    ui.ProcessFor(5ms);
  }
  return true;
}

}  // namespace

TEST(HighTimer, DefaultsAndIntervalClamp) {
  EventLoop ui;
  THighTimer t(ui);
  EXPECT_FALSE(t.Enabled());
  EXPECT_EQ(t.Interval(), 1000u);
  EXPECT_TRUE(t.Synchronize());
  EXPECT_TRUE(t.UseThread());
  EXPECT_EQ(t.ThreadPriority(), tessaview::platform::TThreadPriority::tpNormal);
  struct Case {
    uint32_t asked, stored;
  } cases[] = {{0, 1}, {1, 1}, {20, 20}, {1000000, 1000000}, {1000001, 1000000}, {0xFFFFFFFFu, 1000000}};
  for (auto c : cases) {
    t.SetInterval(c.asked);
    EXPECT_EQ(t.Interval(), c.stored) << c.asked;
  }
  EXPECT_EQ(t.MinInterval(), 1);
  EXPECT_EQ(t.MaxInterval(), 1000000);
}

TEST(HighTimer, SynchronizedTicksRunOnTheUiThreadAndStopWhenDisabled) {
  EventLoop ui;
  THighTimer t(ui, 1);
  int ticks = 0;
  bool allOnUi = true;
  t.SetOnTimer([&](THighTimer& sender) {
    allOnUi = allOnUi && ui.IsUiThread() && &sender == &t;
    if (++ticks == 3) sender.SetEnabled(false);
  });
  t.SetEnabled(true);
  ASSERT_TRUE(PumpUntil(ui, [&] { return ticks >= 3; }));
  EXPECT_TRUE(allOnUi);
  // Disabled from inside the third tick: the worker is gone, nothing follows.
  ui.ProcessFor(30ms);
  ui.ProcessFor(30ms);
  EXPECT_EQ(ticks, 3);
}

TEST(HighTimer, EnablingWithoutHandlerStartsNothingUntilOneIsAssigned) {
  EventLoop ui;
  THighTimer t(ui, 1);
  t.SetEnabled(true);
  // With no handler, pumping for 20 ms gives nothing to count; the ticks must begin only once a
  // handler is assigned.
  ui.ProcessFor(20ms);
  int ticks = 0;
  t.SetOnTimer([&](THighTimer&) { ++ticks; });
  ASSERT_TRUE(PumpUntil(ui, [&] { return ticks >= 2; }));
}

TEST(HighTimer, UnsynchronizedTicksRunOnTheWorker) {
  EventLoop ui;
  THighTimer t(ui, 1);
  t.SetSynchronize(false);
  std::atomic<int> ticks{0};
  std::atomic<bool> onUi{false};
  t.SetOnTimer([&](THighTimer&) {
    if (ui.IsUiThread()) onUi = true;
    ++ticks;
  });
  t.SetEnabled(true);
  auto until = std::chrono::steady_clock::now() + 20s;
  while (ticks < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  t.SetEnabled(false);
  EXPECT_GE(ticks.load(), 3);
  EXPECT_FALSE(onUi.load());
}

TEST(HighTimer, PeriodicModeQueuesTicksAndGuardsReentrance) {
  EventLoop ui;
  THighTimer t(ui, 1);
  t.SetUseThread(false);
  int depth = 0, maxDepth = 0, ticks = 0;
  t.SetOnTimer([&](THighTimer&) {
    ++ticks;
    maxDepth = std::max(maxDepth, ++depth);
    // A tick that pumps the UI queue: queued ticks must not re-enter it.
    if (ticks == 1) ui.ProcessFor(20ms);
    --depth;
  });
  t.SetEnabled(true);
  ASSERT_TRUE(PumpUntil(ui, [&] { return ticks >= 4; }));
  t.SetEnabled(false);
  // A depth of 1 shows that ticks queued during the first tick's nested ProcessFor did not enter
  // the handler while it was still running.
  EXPECT_EQ(maxDepth, 1);
  EXPECT_TRUE(ui.IsUiThread());
}

TEST(HighTimer, QueuedTicksAfterDestructionDoNothing) {
  EventLoop ui;
  int ticks = 0;
  {
    THighTimer t(ui, 1);
    t.SetUseThread(false);
    t.SetOnTimer([&](THighTimer&) { ++ticks; });
    t.SetEnabled(true);
    std::this_thread::sleep_for(20ms);  // let tick messages queue up unprocessed
  }
  // The pending tick messages are dispatched after the timer is gone, so ticks staying at 0 shows
  // they were ignored.
  ui.ProcessPending();
  EXPECT_EQ(ticks, 0);
}

TEST(HighTimer, ChangingTheTimerFromItsOwnTickRestartsIt) {
  EventLoop ui;
  THighTimer t(ui, 1);
  int ticks = 0;
  t.SetOnTimer([&](THighTimer& s) {
    ++ticks;
    s.SetInterval(ticks % 2 ? 2 : 1);  // each tick restarts the worker
  });
  t.SetEnabled(true);
  ASSERT_TRUE(PumpUntil(ui, [&] { return ticks >= 4; }));
}
