#pragma once
// The recording thread of one recording (internal to the recorder).
#include <atomic>
#include <thread>

#include "engine/ScrCamRecorder.h"

namespace tessaview::engine {

// Runs the recorder's Execute on its own thread with the given priority;
// its last call is TRecordEvents::RecordThreadEnded.  Joined by the
// recorder (JoinEndedThread, CancelAndJoin, or its destructor).
class TRecorder::TRecordAVIThread {
 public:
  TRecordAVIThread(TRecorder& recorder, platform::TThreadPriority priority);
  ~TRecordAVIThread() { Join(); }
  TRecordAVIThread(const TRecordAVIThread&) = delete;
  TRecordAVIThread& operator=(const TRecordAVIThread&) = delete;

  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // From any thread; applied once the thread runs.
  void SetPriority(platform::TThreadPriority priority);

 private:
  void Body(TRecorder& recorder);
  std::atomic<pid_t> tid_{0};
  std::atomic<platform::TThreadPriority> priority_;
  std::thread thread_;
};

}  // namespace tessaview::engine
