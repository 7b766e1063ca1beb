#pragma once
// Thread priorities.  tpIdle runs the thread under SCHED_IDLE; the others are
// per-thread nice values (tpLowest 15, tpLower 8, tpNormal 0, tpHigher -5,
// tpHighest -10, tpTimeCritical -15) under SCHED_OTHER.
#include <sys/types.h>

#include <cstdint>

namespace tessaview::platform {

enum class TThreadPriority : uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The kernel's id of the calling thread (what SetThreadPriority takes).
pid_t CurrentThreadId();

// The nice value a priority stands for (tpIdle: 19, its nice under SCHED_IDLE).
int NiceValue(TThreadPriority priority);

// Sets the priority of thread `tid` (of this process) from any thread.
// False, with the old priority kept, when the system refuses (a raise
// without the right to raise, a thread that has ended).
bool SetThreadPriority(pid_t tid, TThreadPriority priority);

}  // namespace tessaview::platform
