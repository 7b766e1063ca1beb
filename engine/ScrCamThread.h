#pragma once
// The recording thread of one session (internal to the camera).
#include <atomic>
#include <thread>

#include "engine/ScrCam.h"

namespace tessaview::engine {

// Runs the camera's Execute on its own thread with the given priority; when
// Execute has returned it posts RecordThreadTerminated to the UI thread.
// Joined by the camera (RecordThreadTerminated, or the destructor).
class TScreenCamera::TRecordAVIThread {
 public:
  TRecordAVIThread(TScreenCamera& cam, TThreadPriority priority);
  ~TRecordAVIThread() { Join(); }
  TRecordAVIThread(const TRecordAVIThread&) = delete;
  TRecordAVIThread& operator=(const TRecordAVIThread&) = delete;

  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // From any thread; applied once the thread runs.
  void SetPriority(TThreadPriority priority);

 private:
  void Body(TScreenCamera& cam);
  std::atomic<pid_t> tid_{0};
  std::atomic<TThreadPriority> priority_;
  std::thread thread_;
};

}  // namespace tessaview::engine
