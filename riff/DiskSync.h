#pragma once
// Pushes a file that is being written to the disk on a short cadence, from a
// thread of its own: the writer only hands its bytes to the system (no wait
// for the disk on its path), and a power cut loses at most the last cadence
// of them (plus the time one push takes).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tessaview::riff {

// The cadence of the temporary recording files.
inline constexpr std::chrono::milliseconds kDiskSyncInterval{250};

class DiskSync {
 public:
  // `fd` is duplicated (the caller keeps its own); `folder` is the file's
  // folder, pushed once at the first round so that the file's name is on
  // the disk too.  The first round comes one cadence after construction.
  DiskSync(int fd, std::string folder, std::chrono::milliseconds every);
  // Stops the thread (a round in progress ends first); no last round: the
  // file's owner pushes a finished file itself.
  ~DiskSync();
  DiskSync(const DiskSync&) = delete;
  DiskSync& operator=(const DiskSync&) = delete;

 private:
  void Run();
  int fd_;
  std::string folder_;
  std::chrono::milliseconds every_;
  std::mutex lock_;
  std::condition_variable stop_;
  bool stopping_ = false;  // guarded by lock_
  std::thread thread_;
};

}  // namespace tessaview::riff
