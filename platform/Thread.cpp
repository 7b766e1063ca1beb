/*
 * Maps a TThreadPriority to a nice value and a scheduling policy, and applies both to one kernel
 * thread id. SetThreadPriority reads the thread's nice and policy first, then sets the nice. It
 * changes the policy only when that differs, and puts the old nice back if the change is refused.
 */
#include "platform/Thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tessaview::platform {

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

int NiceValue(TThreadPriority priority) {
  switch (priority) {
    case TThreadPriority::tpIdle: return 19;
    case TThreadPriority::tpLowest: return 15;
    case TThreadPriority::tpLower: return 8;
    case TThreadPriority::tpNormal: return 0;
    case TThreadPriority::tpHigher: return -5;
    case TThreadPriority::tpHighest: return -10;
    case TThreadPriority::tpTimeCritical: return -15;
  }
  return 0;
}

bool SetThreadPriority(pid_t tid, TThreadPriority priority) {
  // getpriority can return -1 as a real nice value, so only an errno set by this call marks a
  // failure.
  errno = 0;
  int oldNice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (oldNice == -1 && errno != 0) return false;
  int oldPolicy = sched_getscheduler(tid);
  if (oldPolicy == -1) return false;

  int policy = priority == TThreadPriority::tpIdle ? SCHED_IDLE : SCHED_OTHER;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceValue(priority)) != 0) return false;
  if (oldPolicy != policy) {
    sched_param param{};
    // SCHED_OTHER and SCHED_IDLE take no static priority, so this must be 0.
    param.sched_priority = 0;
    if (sched_setscheduler(tid, policy, &param) != 0) {
      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), oldNice);
      return false;
    }
  }
  return true;
}

}  // namespace tessaview::platform
