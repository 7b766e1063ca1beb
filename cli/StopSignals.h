#pragma once
// The signals that stop tessaview-cli: blocked in every thread from the start
// and taken by one thread's sigwait (the recording's or the recovery's).
#include <signal.h>

namespace tessaview::cli {

inline sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace tessaview::cli
