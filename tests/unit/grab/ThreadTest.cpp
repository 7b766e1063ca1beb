#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <thread>

#include "platform/Thread.h"

using namespace tessaview::platform;

TEST(ThreadPriority, SetsNiceOrIdleOnAnotherThread) {
  pid_t tid = 0;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false, done = false;
  std::thread t([&] {
    std::unique_lock<std::mutex> l(m);
    tid = CurrentThreadId();
    ready = true;
    cv.notify_all();
    cv.wait(l, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return ready; });
  }
  // Lowering always works; whether a raise works depends on our rights.
  ASSERT_TRUE(SetThreadPriority(tid, TThreadPriority::tpLower));
  EXPECT_EQ(getpriority(PRIO_PROCESS, tid), 8);
  EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
  ASSERT_TRUE(SetThreadPriority(tid, TThreadPriority::tpIdle));
  EXPECT_EQ(sched_getscheduler(tid), SCHED_IDLE);
  EXPECT_NE(getpriority(PRIO_PROCESS, CurrentThreadId()), 19);  // the caller is untouched
  if (SetThreadPriority(tid, TThreadPriority::tpHigher)) {
    EXPECT_EQ(getpriority(PRIO_PROCESS, tid), -5);
    EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
  } else {
    EXPECT_EQ(sched_getscheduler(tid), SCHED_IDLE);  // refused: the old one stays
  }
  {
    std::lock_guard<std::mutex> l(m);
    done = true;
  }
  cv.notify_all();
  t.join();
  // The thread has ended.  Thread ids are shared by the whole machine and
  // soon used again (pid_max is often 32768): judged only while no other
  // thread has the id.
  if (kill(tid, 0) != 0 && errno == ESRCH) {
    EXPECT_FALSE(SetThreadPriority(tid, TThreadPriority::tpLowest));
  }
}
