/*
 * Runs one thread that, each `every` until destruction, calls fdatasync on its duplicate
 * descriptor and fsyncs the folder until that succeeds once; the destructor flags stopping_, wakes
 * the wait and joins before closing the duplicate.
 */
#include "riff/DiskSync.h"

#include <fcntl.h>
#include <unistd.h>

namespace tessaview::riff {

DiskSync::DiskSync(int fd, std::string folder, std::chrono::milliseconds every)
    : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 0)), folder_(std::move(folder)), every_(every), thread_([this] { Run(); }) {}

DiskSync::~DiskSync() {
  {
    std::lock_guard<std::mutex> l(lock_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
  if (fd_ >= 0) close(fd_);
}

void DiskSync::Run() {
  if (fd_ < 0) return;
  bool folderSynced = false;
  std::unique_lock<std::mutex> l(lock_);
  while (!stop_.wait_for(l, every_, [this] { return stopping_; })) {
    // Unlocked during the syncs, so the destructor's flag is never held up by a disk push.
    l.unlock();
    // What the writer has handed to the system so far (its size too).
    fdatasync(fd_);
    if (!folderSynced && !folder_.empty()) {
      const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        folderSynced = fsync(dir) == 0;
        close(dir);
      }
    }
    l.lock();
  }
}

}  // namespace tessaview::riff
