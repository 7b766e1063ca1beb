#pragma once
// What the end-to-end tests share: child processes with their output in a
// file, ffprobe and ffmpeg as the outside judges of a recording, and the
// known picture on the screen.
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/helpers/Shell.h"

extern char** environ;

namespace tessaview::tests::e2e {

using tessaview::testing::Shell;

inline const std::string kPattern = TV_BINARY_DIR "/tests/helpers/tv-testpattern";

// A child process whose stdout and stderr go to one file.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& log, std::vector<std::string> env = {}) : log_(log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    if (env.empty()) {
      for (char** e = environ; *e; ++e) envStore.push_back(*e);
    } else {
      envStore = std::move(env);
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Output() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits (generously) until the output holds `text`.
  bool WaitForOutput(const std::string& text, int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until || !Running()) return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  // The exit status, or -1 when it did not end in time.
  int Wait(int seconds = 120) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Running()) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_;
  }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  // The process id while it runs (-1 once it has ended).
  pid_t Pid() const { return pid_; }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int exit_ = -1;
};

// An Xvfb of this test; DISPLAY names it while the object lives, so that
// the programs started meanwhile use it.  It keeps what xrandr sets (modes,
// monitors) when its last client leaves.
class OwnScreen {
 public:
  OwnScreen(int width, int height, const std::string& dir)
      : log_(dir + "xvfb.log"),
        server_({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                 std::to_string(width) + "x" + std::to_string(height) + "x24"},
                log_) {
    if (const char* d = std::getenv("DISPLAY")) old_ = d;
    // -displayfd writes the display's number on a line of its own once the
    // server takes connections.
    for (int tries = 0; tries < 600 && name_.empty() && server_.Running(); ++tries) {
      std::string line;
      std::istringstream out(server_.Output());
      while (std::getline(out, line))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) name_ = ":" + line;
      if (name_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!name_.empty()) setenv("DISPLAY", name_.c_str(), 1);
  }
  ~OwnScreen() {
    if (old_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", old_.c_str(), 1);
  }
  bool Ready() const { return !name_.empty(); }
  // Ends the server at once, as a crash of it would.
  void Kill() { server_.Signal(SIGKILL); }
  std::string Log() const { return server_.Output(); }

 private:
  std::string log_;
  Child server_;
  std::string name_, old_;
};

// A PulseAudio server of this test, with a null sink whose monitor is the
// default source; PULSE_SERVER names it while the object lives, so that the
// programs started meanwhile use it.
class OwnSoundServer {
 public:
  explicit OwnSoundServer(const std::string& dir) : folder_(dir + "pulse/") {
    for (const char* sub : {"", "runtime", "state", "config"}) mkdir((folder_ + sub).c_str(), 0700);
    const std::string socket = folder_ + "runtime/native";
    std::ofstream(folder_ + "config/client.conf") << "autospawn = no\n";
    std::ofstream(folder_ + "default.pa") << "load-module module-native-protocol-unix socket=" << socket
                                          << " auth-anonymous=1\n"
                                             "load-module module-null-sink sink_name=tv_own\n"
                                             "set-default-sink tv_own\n"
                                             "set-default-source tv_own.monitor\n";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("PULSE_", 0) != 0) env.push_back(*e);
    for (const std::string& v :
         {"PULSE_RUNTIME_PATH=" + folder_ + "runtime", "PULSE_STATE_PATH=" + folder_ + "state",
          "PULSE_CONFIG_PATH=" + folder_ + "config", "PULSE_CLIENTCONFIG=" + folder_ + "config/client.conf"})
      env.push_back(v);
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                 "--use-pid-file=no", "--system=no", "-F", folder_ + "default.pa"},
        folder_ + "pulse.log", env);
    if (const char* old = std::getenv("PULSE_SERVER")) old_ = old;
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    for (int tries = 0; tries < 100 && !ready_ && server_->Running(); ++tries) {
      int status = -1;
      Shell("pactl info >/dev/null 2>&1", &status);
      ready_ = status == 0;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~OwnSoundServer() {
    server_.reset();
    if (old_.empty())
      unsetenv("PULSE_SERVER");
    else
      setenv("PULSE_SERVER", old_.c_str(), 1);
  }
  bool Ready() const { return ready_; }
  // Ends the server at once, as a crash of it would.
  void Kill() { server_->Signal(SIGKILL); }
  std::string Log() const { return server_->Output(); }

 private:
  std::string folder_, old_;
  std::unique_ptr<Child> server_;
  bool ready_ = false;
};

// What ffprobe says of one stream (key -> value), the first video stream
// unless `stream` names another ("a:0" is the first sound stream).
inline std::map<std::string, std::string> Probe(const std::string& file, const std::string& stream = "v:0") {
  std::map<std::string, std::string> out;
  std::istringstream lines(Shell("ffprobe -v error -select_streams " + stream +
                                 " -show_entries stream=codec_type,codec_name,width,height,r_frame_rate,duration,"
                                 "sample_rate,channels,nb_frames,pix_fmt,start_time -of default=nw=1 '" +
                                 file + "'"));
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Frame `index` decoded by ffmpeg as RGB bytes.
struct Frame {
  int width = 0, height = 0;
  std::string rgb;
  uint32_t At(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * width + x) * 3;
    if (i + 2 >= rgb.size()) return 0xFFFFFFFFu;
    return uint32_t(uint8_t(rgb[i])) << 16 | uint32_t(uint8_t(rgb[i + 1])) << 8 | uint8_t(rgb[i + 2]);
  }
};

inline Frame Decode(const std::string& file, int index, int width, int height) {
  Frame f{width, height, {}};
  f.rgb = Shell("ffmpeg -v error -i '" + file + "' -vf 'select=eq(n\\," + std::to_string(index) +
                ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  return f;
}

// Hands every frame of the file, decoded by ffmpeg, to `visit` in order;
// returns how many there were.
inline int ForEachFrame(const std::string& file, int width, int height,
                        const std::function<void(const Frame&)>& visit) {
  FILE* p = popen(("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null").c_str(), "r");
  if (!p) return 0;
  Frame f{width, height, std::string(static_cast<size_t>(width) * height * 3, '\0')};
  int n = 0;
  while (fread(f.rgb.data(), 1, f.rgb.size(), p) == f.rgb.size()) {
    visit(f);
    ++n;
  }
  pclose(p);
  return n;
}

inline bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

class PatternWindow {
 public:
  PatternWindow(int x, int y, int w, int h, const std::string& dir)
      : child_({kPattern, std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h)},
               dir + "pattern.log") {
    ready_ = child_.WaitForOutput("ready", 30);
  }
  bool Ready() const { return ready_; }

 private:
  Child child_;
  bool ready_ = false;
};

// ffmpeg's complaints while decoding the whole file; empty for a clean file.
inline std::string DecodeErrors(const std::string& file) {
  int status = -1;
  std::string said = Shell("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1", &status);
  return status == 0 ? said : "ffmpeg failed (" + std::to_string(status) + "): " + said;
}

// Frames decoded from the file's picture, and seconds of its sound.
inline int DecodedFrames(const std::string& file) {
  return std::atoi(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                         "-of csv=p=0 '" +
                         file + "'")
                       .c_str());
}
// Seconds of one stream ("v:0", "a:0"); PCM in AVI counts its samples.
inline double Seconds(const std::string& file, const std::string& stream) {
  auto p = Probe(file, stream);
  if (stream[0] == 'a') return std::atof(p["nb_frames"].c_str()) / std::max(1.0, std::atof(p["sample_rate"].c_str()));
  return std::atof(p["duration"].c_str());
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files that match a shell pattern.
inline std::vector<std::string> Glob(const std::string& pattern) {
  glob_t g{};
  std::vector<std::string> out;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
  globfree(&g);
  return out;
}

}  // namespace tessaview::tests::e2e
