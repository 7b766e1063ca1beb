// tessaview-cli under Xvfb: a known picture on the screen is recorded and
// ffmpeg, an outside reader, decodes what was saved.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/helpers/TestPattern.h"

extern char** environ;

using tessaview::tests::TestPatternPixel;

namespace {

const std::string kCli = TV_BINARY_DIR "/cli/tessaview-cli";
const std::string kPattern = TV_BINARY_DIR "/tests/helpers/tv-testpattern";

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

 private:
  std::string log_;
  pid_t pid_ = -1;
  int exit_ = -1;
};

std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// What ffprobe says of the first video stream (key -> value).
std::map<std::string, std::string> Probe(const std::string& file) {
  std::map<std::string, std::string> out;
  std::istringstream lines(Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                   "stream=codec_name,width,height,r_frame_rate,duration -of default=nw=1 '" +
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

Frame Decode(const std::string& file, int index, int width, int height) {
  Frame f{width, height, {}};
  f.rgb = Capture("ffmpeg -v error -i '" + file + "' -vf 'select=eq(n\\," + std::to_string(index) +
                  ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  return f;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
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

struct CliE2E : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/tv-cli-e2e.XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  bool Exists(const std::string& f) {
    struct stat st {};
    return stat(f.c_str(), &st) == 0;
  }
  std::string dir;
};

// The pattern window: 160 x 120 at (200, 150).
constexpr int kX = 200, kY = 150, kW = 160, kH = 120;
const std::string kRect = "200,150,160,120";

}  // namespace

TEST_F(CliE2E, RecordsThePictureRightSideUpInItsColoursAtEveryDepth) {
  PatternWindow pattern(kX, kY, kW, kH, dir);
  ASSERT_TRUE(pattern.Ready());
  for (int bits : {8, 16, 24, 32}) {
    const std::string out = dir + "depth" + std::to_string(bits) + ".avi";
    Child cli({kCli, "--region", "rect", kRect, "--colors", std::to_string(bits), "--no-cursor", "--duration", "3",
               out},
              dir + "cli.log");
    ASSERT_EQ(cli.Wait(), 0) << cli.Output();
    auto probe = Probe(out);
    EXPECT_EQ(probe["codec_name"], "rawvideo");
    EXPECT_EQ(probe["width"], "160");
    EXPECT_EQ(probe["height"], "120");
    EXPECT_EQ(probe["r_frame_rate"], "50/1");
    // The timed stop ends the recording in the first moment past 3 s; the
    // file lasts until the end of the last frame's slot, so it is the
    // recorded time (the program's "saved" line) to within one slot (20 ms).
    int h = -1, m = -1, sec = -1, ms = -1;
    const std::string said = cli.Output();
    size_t at = said.find("dropped, ");
    ASSERT_NE(at, std::string::npos) << said;
    ASSERT_EQ(std::sscanf(said.c_str() + at, "dropped, %d : %d : %d : %d", &h, &m, &sec, &ms), 4) << said;
    const double recorded = h * 3600 + m * 60 + sec + ms / 1000.0;
    EXPECT_GE(recorded, 3.0);
    EXPECT_LT(recorded, 3.5);
    const double duration = std::atof(probe["duration"].c_str());
    EXPECT_NEAR(duration, recorded + 0.01, 0.0201) << bits << " bits, recorded " << recorded;
    Frame f = Decode(out, 10, kW, kH);
    ASSERT_EQ(f.rgb.size(), size_t(kW) * kH * 3) << bits;
    for (auto [x, y] : {std::pair{5, 5}, {kW - 6, 5}, {5, kH - 6}, {kW - 6, kH - 6}, {kW / 4, kH / 4}}) {
      EXPECT_TRUE(Near(f.At(x, y), TestPatternPixel(x, y, kW, kH), 8))
          << bits << " bits at " << x << "," << y << ": " << std::hex << f.At(x, y);
    }
  }
}

TEST_F(CliE2E, TheCursorIsDrawnAtItsHotSpot) {
  PatternWindow pattern(kX, kY, kW, kH, dir);
  ASSERT_TRUE(pattern.Ready());
  // The pointer on the red quadrant, at (40, 30) of the frame.
  ASSERT_EQ(std::system("xdotool mousemove 240 180"), 0);
  const std::string out = dir + "cursor.avi";
  Child cli({kCli, "--region", "rect", kRect, "--duration", "1", out}, dir + "cli.log");
  ASSERT_EQ(cli.Wait(), 0) << cli.Output();
  Frame f = Decode(out, 5, kW, kH);
  ASSERT_EQ(f.rgb.size(), size_t(kW) * kH * 3);
  int minX = kW, minY = kH, maxX = -1, maxY = -1;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (Near(f.At(x, y), TestPatternPixel(x, y, kW, kH), 8)) continue;
      minX = std::min(minX, x);
      minY = std::min(minY, y);
      maxX = std::max(maxX, x);
      maxY = std::max(maxY, y);
    }
  }
  // Something cursor-sized was drawn, and it covers the pointed pixel.
  ASSERT_GE(maxX, 0) << "no cursor in the frame";
  EXPECT_LE(maxX - minX, 40);
  EXPECT_LE(maxY - minY, 40);
  EXPECT_TRUE(minX <= 40 && 40 <= maxX && minY <= 30 && 30 <= maxY)
      << minX << "," << minY << " .. " << maxX << "," << maxY;
  std::system("xdotool mousemove 1900 1000");
}

TEST_F(CliE2E, ShiftEscapeStopsAndSavesEscapeCancels) {
  PatternWindow pattern(kX, kY, kW, kH, dir);
  ASSERT_TRUE(pattern.Ready());
  struct Case {
    const char* how;
    int exitCode;
    bool saved;
  } cases[] = {{"xdotool key shift+Escape", 0, true}, {"xdotool key Escape", 3, false}, {"SIGINT", 0, true}};
  int n = 0;
  for (auto& c : cases) {
    const std::string out = dir + "keys" + std::to_string(n++) + ".avi";
    Child cli({kCli, "--region", "rect", kRect, out}, dir + "cli.log");
    ASSERT_TRUE(cli.WaitForOutput("frames")) << cli.Output();
    if (std::string(c.how) == "SIGINT") {
      cli.Signal(SIGINT);
    } else {
      ASSERT_EQ(std::system(c.how), 0);
    }
    EXPECT_EQ(cli.Wait(), c.exitCode) << c.how << "\n" << cli.Output();
    EXPECT_EQ(Exists(out), c.saved) << c.how;
    if (c.saved) {
      EXPECT_EQ(Probe(out)["width"], "160");
    }
  }
}

TEST_F(CliE2E, SaysSoWithoutAnXDisplay) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    if (var.rfind("DISPLAY=", 0) != 0 && var.rfind("WAYLAND_DISPLAY=", 0) != 0) env.push_back(var);
  }
  Child cli({kCli, dir + "x.avi"}, dir + "cli.log", env);
  EXPECT_EQ(cli.Wait(), 1);
  EXPECT_NE(cli.Output().find("Cannot open the X display: DISPLAY is not set."), std::string::npos) << cli.Output();
  EXPECT_FALSE(Exists(dir + "x.avi"));
}
