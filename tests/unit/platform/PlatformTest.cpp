/*
 * Tests the event loop's calls from another thread, the fake clock and dialogs, and RectList,
 * which clips changed places to a bounds rectangle and merges them once too many are added. In the
 * EventLoop tests, Run blocks the test thread while a worker thread posts calls, invokes them and
 * quits, so every call runs on the test thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/EventLoop.h"
#include "platform/Screen.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeDialogs.h"

using namespace tessaview::platform;

TEST(EventLoop, InvokeFromAnotherThreadRunsOnTheLoopThreadInOrder) {
  EventLoop loop;
  std::vector<int> order;
  std::thread::id ranOn;
  // Invoke returns only after its call has run, so Quit comes after both calls; Run then returns
  // and the join cannot hang.
  std::thread worker([&] {
    loop.Post([&] { order.push_back(1); });
    EXPECT_TRUE(loop.Invoke([&] {
      order.push_back(2);
      ranOn = std::this_thread::get_id();
    }));
    loop.Quit();
  });
  loop.Run();
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(EventLoop, InvokeAfterQuitReturnsFalseInsteadOfHanging) {
  EventLoop loop;
  loop.Quit();
  bool result = true;
  // Invoke on a loop that has already quit must return at once: if it waited for the loop, this
  // join would block forever.
  std::thread([&] { result = loop.Invoke([] {}); }).join();
  EXPECT_FALSE(result);
}

TEST(FakeClock, SleepAdvancesAndHooksSeeReads) {
  fake::FakeClock clock(100);
  clock.SleepMs(20);
  EXPECT_EQ(clock.NowMs(), 120u);
  // Only the read that sees 120 advances the clock, so the next read returns 125 and does not
  // advance it again.
  clock.SetOnRead([&](uint32_t now) {
    if (now == 120) clock.Advance(5);
  });
  EXPECT_EQ(clock.NowMs(), 125u);
}

TEST(FakeDialogs, AnswersFromTheQueueThenTheDefault) {
  fake::FakeDialogs d;
  // One queued answer: the first question gets true, and the second falls back to the default,
  // false.
  d.QueueAnswers({true});
  EXPECT_TRUE(d.AskYesNo("Notice", "q1"));
  EXPECT_FALSE(d.AskYesNo("Notice", "q2"));
  d.Notice("Notice", "n");
  auto h = d.History();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[2].kind, "notice");
  EXPECT_EQ(h[1].text, "q2");
}

// The list of changed places: each place clipped to the bounds; places
// already covered add nothing; past the list's size, one bounding box of
// every place.
TEST(RectList, CoversEveryPlaceWithinTheBounds) {
  // The bounds cover x 100 to 300 and y 50 to 150.
  const Rect bounds{100, 50, 200, 100};
  // Worked case "the ninth merges": the ninth place {180,140,300,2} clips to {180,140,120,2}, and
  // the box around all nine runs from 100,50 to 300,142, which gives {100,50,200,92}.
  struct Case {
    const char* name;
    std::vector<Rect> added;
    std::vector<Rect> expected;
  } cases[] = {
      {"inside", {{110, 60, 5, 5}}, {{110, 60, 5, 5}}},
      {"clipped at the corners", {{90, 40, 20, 20}, {290, 140, 30, 30}}, {{100, 50, 10, 10}, {290, 140, 10, 10}}},
      {"outside or empty", {{0, 0, 100, 50}, {300, 60, 5, 5}, {120, 60, 0, 5}, {120, 60, -3, 5}}, {}},
      {"covered", {{110, 60, 50, 50}, {120, 70, 5, 5}, {110, 60, 50, 50}}, {{110, 60, 50, 50}}},
      {"eight kept apart",
       {{100, 50, 1, 1},
        {110, 50, 1, 1},
        {120, 50, 1, 1},
        {130, 50, 1, 1},
        {140, 50, 1, 1},
        {150, 50, 1, 1},
        {160, 50, 1, 1},
        {170, 50, 1, 1}},
       {{100, 50, 1, 1},
        {110, 50, 1, 1},
        {120, 50, 1, 1},
        {130, 50, 1, 1},
        {140, 50, 1, 1},
        {150, 50, 1, 1},
        {160, 50, 1, 1},
        {170, 50, 1, 1}}},
      {"the ninth merges",
       {{100, 50, 1, 1},
        {110, 50, 1, 1},
        {120, 50, 1, 1},
        {130, 50, 1, 1},
        {140, 50, 1, 1},
        {150, 50, 1, 1},
        {160, 50, 1, 1},
        {170, 50, 1, 1},
        {180, 140, 300, 2}},
       {{100, 50, 200, 92}}},
      {"after a merge",
       {{100, 50, 1, 1},
        {110, 50, 1, 1},
        {120, 50, 1, 1},
        {130, 50, 1, 1},
        {140, 50, 1, 1},
        {150, 50, 1, 1},
        {160, 50, 1, 1},
        {170, 50, 1, 1},
        {180, 51, 1, 1},
        {105, 148, 3, 5}},
       {{100, 50, 81, 2}, {105, 148, 3, 2}}},
  };
  for (const auto& k : cases) {
    RectList list;
    for (const Rect& r : k.added) list.Add(r, bounds);
    // Only the first `count` entries of `rects` are in use.
    std::vector<Rect> got(list.rects.begin(), list.rects.begin() + list.count);
    EXPECT_EQ(got.size(), k.expected.size()) << k.name;
    for (size_t i = 0; i < std::min(got.size(), k.expected.size()); ++i) {
      EXPECT_EQ(got[i], k.expected[i]) << k.name << " #" << i << ": " << got[i].left << "," << got[i].top << " "
                                       << got[i].width << "x" << got[i].height;
    }
  }
  // Adding a list clips its places again.
  RectList a, b;
  a.Add(Rect{100, 50, 200, 100}, bounds);
  // The whole-bounds place in `a` is clipped again to b's smaller bounds, leaving {150,60,10,10}.
  b.Add(a, Rect{150, 60, 10, 10});
  ASSERT_EQ(b.count, 1);
  EXPECT_EQ(b.rects[0], (Rect{150, 60, 10, 10}));
}
