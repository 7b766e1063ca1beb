#pragma once
// Helpers for tests against the test environment's sound server: play a
// tone into a sink, measure a recorded tone, run a private server that a
// test may kill.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/helpers/Shell.h"

extern char** environ;

namespace tessaview::soundtest {

using tessaview::testing::Shell;

// A child process started with posix_spawn; killed and reaped when dropped.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Its own process group, so a shell pipeline ends with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid_, args[0], nullptr, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
  }
  ~Child() { Kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void Kill() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Waits for a normal end.
  int Wait() {
    int status = 0;
    if (pid_ > 0) {
      waitpid(pid_, &status, 0);
      kill(-pid_, SIGKILL);  // anything the process left behind
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// Plays a sine tone into `sink` for `seconds` (44.1 kHz stereo), in the background.
inline std::unique_ptr<Child> PlayTone(double frequency, double seconds, const std::string& sink = "tv_null") {
  std::string cmd = "sox -q -n -t raw -r 44100 -c 2 -e signed -b 16 - synth " + std::to_string(seconds) + " sine " +
                    std::to_string(frequency) + " vol 0.5 | pacat --playback --device=" + sink +
                    " --rate=44100 --channels=2 --format=s16le --latency-msec=100";
  return std::make_unique<Child>(std::vector<std::string>{"sh", "-c", cmd});
}

struct ToneMeasure {
  double frequency = 0;  // median over the loud 100 ms windows, from zero crossings
  double rms = 0;        // 0 ... 1, median over the same windows
  double loudSeconds = 0;
};

// Measures the first channel of interleaved PCM samples (8-bit unsigned or
// 16-bit signed).  Medians over the windows nearly as loud as the
// loudest, so a gap in the played tone does not count.
inline ToneMeasure MeasureTone(const uint8_t* data, size_t size, int channels, int bits, int rate) {
  std::vector<double> s;
  size_t frame = static_cast<size_t>(channels * bits / 8);
  for (size_t at = 0; at + frame <= size; at += frame) {
    double v = bits == 8 ? (data[at] - 128) / 128.0 : static_cast<int16_t>(data[at] | data[at + 1] << 8) / 32768.0;
    s.push_back(v);
  }
  size_t window = static_cast<size_t>(rate / 10);
  std::vector<std::pair<double, double>> windows;  // rms, frequency
  double loudest = 0;
  for (size_t w = 0; w + window <= s.size(); w += window) {
    double e = 0;
    int c = 0;
    for (size_t i = w; i < w + window; ++i) {
      e += s[i] * s[i];
      if (i > 0 && (s[i - 1] < 0) != (s[i] < 0)) ++c;
    }
    double rms = std::sqrt(e / static_cast<double>(window));
    windows.push_back({rms, c * 5.0});
    loudest = std::max(loudest, rms);
  }
  ToneMeasure m;
  std::vector<double> f, r;
  for (auto [rms, freq] : windows) {
    if (rms >= 0.05 && rms >= loudest * 0.98) {
      f.push_back(freq);
      r.push_back(rms);
    }
  }
  if (f.empty()) return m;
  std::sort(f.begin(), f.end());
  std::sort(r.begin(), r.end());
  m.frequency = f[f.size() / 2];
  m.rms = r[r.size() / 2];
  m.loudSeconds = static_cast<double>(f.size()) / 10;
  return m;
}

// Keeps `sink` busy with a silent low-latency stream for its lifetime.  An
// idle null sink renders in blocks of seconds, so its monitor would deliver
// nothing for the first block; with a stream playing it renders every few
// milliseconds, as a sound card does.  Waits out the long block.
class BusySink {
 public:
  explicit BusySink(const std::string& sink = "tv_null")
      : player_(std::vector<std::string>{"pacat", "--playback", "--device=" + sink, "--latency-msec=20", "--rate=44100",
                                         "--channels=2", "--format=s16le", "/dev/zero"}) {
    usleep(2300 * 1000);
  }

 private:
  Child player_;
};

// A sound server of the test's own, on a private socket, that the test may
// kill.  Sets PULSE_SERVER for this process while it lives.
class PrivateSoundServer {
 public:
  PrivateSoundServer() {
    dir_ = std::filesystem::temp_directory_path() / ("tv-sound-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_ / "runtime");
    socket_ = (dir_ / "runtime" / "native").string();
    std::string config = (dir_ / "default.pa").string();
    if (FILE* f = fopen(config.c_str(), "w")) {
      fprintf(f,
              "load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
              "load-module module-null-sink sink_name=tv_private\n"
              "set-default-source tv_private.monitor\n",
              socket_.c_str());
      fclose(f);
    }
    const char* old = getenv("PULSE_SERVER");
    if (old) oldServer_ = old;
    hadServer_ = old != nullptr;
    const char* oldRuntime = getenv("PULSE_RUNTIME_PATH");
    std::string savedRuntime = oldRuntime ? oldRuntime : "";
    setenv("PULSE_RUNTIME_PATH", (dir_ / "runtime").c_str(), 1);
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--system=no", "-F", config, "--log-target=file:" + (dir_ / "pulse.log").string()});
    if (oldRuntime) {
      setenv("PULSE_RUNTIME_PATH", savedRuntime.c_str(), 1);
    } else {
      unsetenv("PULSE_RUNTIME_PATH");
    }
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    for (int i = 0; i < 100; ++i) {
      if (Shell("pactl info >/dev/null 2>&1 && echo ok").find("ok") != std::string::npos) {
        ready_ = true;
        break;
      }
      usleep(100000);
    }
  }
  ~PrivateSoundServer() {
    daemon_.reset();
    if (hadServer_) {
      setenv("PULSE_SERVER", oldServer_.c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool Ready() const { return ready_; }
  void Kill() { daemon_->Kill(); }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  std::string oldServer_;
  bool hadServer_ = false;
  bool ready_ = false;
  std::unique_ptr<Child> daemon_;
};

}  // namespace tessaview::soundtest
