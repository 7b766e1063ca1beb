#include "cli/CliRecover.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cli/StopSignals.h"
#include "engine/RunFolder.h"
#include "engine/codecs/scVfwCodec.h"

namespace tessaview::cli {

namespace {

constexpr int kExitSaved = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 3;
// How long a recovery has to end by itself once a signal asked it to.
constexpr auto kGrace = std::chrono::seconds(3);

void Say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Waits for SIGINT/SIGTERM/SIGHUP while the recovery runs: the first asks
// the save to end; a recovery still running kGrace later (a wait that
// cannot be ended otherwise) ends the program.
class RecoverySignals {
 public:
  RecoverySignals() : thread_([this] { Run(); }) {}
  ~RecoverySignals() {
    {
      std::lock_guard<std::mutex> l(lock_);
      done_ = true;
    }
    changed_.notify_all();
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  bool Cancelled() const { return cancelled_.load(); }

 private:
  void Run() {
    const sigset_t set = StopSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    std::unique_lock<std::mutex> l(lock_);
    if (done_) return;
    cancelled_.store(true);
    Say("stopping...");
    if (changed_.wait_for(l, kGrace, [this] { return done_; })) return;
    engine::DiscardUnfinishedReplacements();
    Say("tessaview-cli: cancelled; nothing was saved");
    _exit(kExitCancelled);
  }
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

}  // namespace

int RecoverFromCommandLine(const std::string& video, std::string output) {
  if (output.empty()) output = engine::LeftoverOutput(video);
  if (output.empty()) {
    Say("tessaview-cli: --recover " + video + " needs the output file to write (OUTPUT.avi)");
    return kExitUsage;
  }
  engine::vfw::InstallCompressors();
  engine::TRecovery r;
  {
    RecoverySignals signals;
    r = engine::RecoverLeftover(video, output, [&signals] { return signals.Cancelled(); });
  }
  if (r.cancelled) {
    Say("tessaview-cli: " + r.report);
    return kExitCancelled;
  }
  if (!r.saved) {
    Say("tessaview-cli: " + r.report);
    return kExitFailed;
  }
  Say(r.report);
  return r.partial ? kExitRecoveredInPart : kExitSaved;
}

}  // namespace tessaview::cli
