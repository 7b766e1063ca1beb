#include <gtest/gtest.h>

#include <thread>

#include "platform/EventLoop.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeDialogs.h"

using namespace tessaview::platform;

TEST(EventLoop, InvokeFromAnotherThreadRunsOnTheLoopThreadInOrder) {
  EventLoop loop;
  std::vector<int> order;
  std::thread::id ranOn;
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
  std::thread([&] { result = loop.Invoke([] {}); }).join();
  EXPECT_FALSE(result);
}

TEST(FakeClock, SleepAdvancesAndHooksSeeReads) {
  fake::FakeClock clock(100);
  clock.SleepMs(20);
  EXPECT_EQ(clock.NowMs(), 120u);
  clock.SetOnRead([&](uint32_t now) {
    if (now == 120) clock.Advance(5);
  });
  EXPECT_EQ(clock.NowMs(), 125u);
}

TEST(FakeDialogs, AnswersFromTheQueueThenTheDefault) {
  fake::FakeDialogs d;
  d.QueueAnswers({true});
  EXPECT_TRUE(d.AskYesNo("Notice", "q1"));
  EXPECT_FALSE(d.AskYesNo("Notice", "q2"));
  d.Notice("Notice", "n");
  auto h = d.History();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[2].kind, "notice");
  EXPECT_EQ(h[1].text, "q2");
}
