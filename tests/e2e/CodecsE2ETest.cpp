// Every compressor of the catalogue records a moving picture through
// tessaview-cli, compressing while recording and after recording, at 32 bits
// and at every other depth; ffmpeg is the judge: it decodes every file
// without a message, lossless compressors give back the screen exactly and
// lossy ones at quality 10000 come within 30 dB of it, right side up and in
// the right colours.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/codecs/Catalogue.h"
#include "tests/helpers/TestPattern.h"

namespace {

namespace fs = std::filesystem;
using tessaview::tests::TestPatternPixel;

constexpr int kX = 96, kY = 64, kW = 128, kH = 96, kStep = 8;

// The output of a shell command (stdout; stderr too when `both`).
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// The moving picture on the screen for the test's lifetime.
class MovingPattern {
 public:
  MovingPattern() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      std::string x = std::to_string(kX), y = std::to_string(kY), w = std::to_string(kW), h = std::to_string(kH),
                  s = std::to_string(kStep);
      const std::string helper = std::string(TV_BINARY_DIR) + "/tests/helpers/tv-movingpattern";
      execl(helper.c_str(), helper.c_str(), x.c_str(), y.c_str(), w.c_str(), h.c_str(), "--step", s.c_str(),
            "--interval", "40", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char line[64] = {};
    ready_ = read(fds[0], line, sizeof line - 1) > 0 && std::string(line).rfind("ready", 0) == 0;
    close(fds[0]);
  }
  ~MovingPattern() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The picture the helper shows after k steps, as RGB24 rows top-down.
std::vector<uint8_t> Expected(int k) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint32_t c = TestPatternPixel((x + k * kStep) % kW, y, kW, kH);
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
      p[0] = static_cast<uint8_t>(c >> 16), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c);
    }
  return rgb;
}

double Psnr(const uint8_t* a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < b.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * b.size() / se);
}

class CodecsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pattern_ = new MovingPattern(); }
  static void TearDownTestSuite() {
    delete pattern_;
    pattern_ = nullptr;
  }
  static MovingPattern* pattern_;
};
MovingPattern* CodecsE2E::pattern_ = nullptr;

TEST_F(CodecsE2E, EveryCompressorRecordsTheMovingPictureOnTheFlyAndAfterRecording) {
  ASSERT_TRUE(pattern_ && pattern_->Ready()) << "tv-movingpattern did not start";
  std::vector<std::vector<uint8_t>> states;
  for (int k = 0; k < kW / kStep; ++k) states.push_back(Expected(k));
  const fs::path dir = fs::temp_directory_path() / ("tv-e2e-codecs-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string cli = std::string(TV_BINARY_DIR) + "/cli/tessaview-cli";
  for (const auto& entry : tessaview::engine::codecs::InstalledCodecs())
    for (int bits : {32, 24, 16, 8})
      for (const char* method : {"onfly", "after"}) {
        const std::string name = entry.shortName + " " + std::to_string(bits) + " bits " + method;
        SCOPED_TRACE(name);
        std::string fourcc(reinterpret_cast<const char*>(&entry.fourcc), 4);
        const fs::path out = dir / ("out-" + std::to_string(entry.fourcc) + "-" + std::to_string(bits) + method +
                                    ".avi");
        int status = -1;
        std::string log = Shell(cli + " --region rect " + std::to_string(kX) + "," + std::to_string(kY) + "," +
                                  std::to_string(kW) + "," + std::to_string(kH) + " --colors " +
                                  std::to_string(bits) + " --record-method " + method + " --codec '" + fourcc +
                                  "' --duration 2 --no-cursor --yes '" + out.string() + "' 2>&1",
                              &status);
        ASSERT_EQ(status, 0) << log;
        const std::string probe =
            Shell("ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string,width,height "
                "-of csv=p=0 '" +
                out.string() + "' 2>&1");
        EXPECT_EQ(probe, fourcc + "," + std::to_string(kW) + "," + std::to_string(kH) + "\n");
        const std::string errors = Shell("ffmpeg -v error -nostdin -i '" + out.string() + "' -f null - 2>&1");
        EXPECT_EQ(errors, "") << "ffmpeg's messages";
        const std::string raw = Shell("ffmpeg -v quiet -nostdin -i '" + out.string() +
                                    "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
        const size_t frameBytes = static_cast<size_t>(kW) * kH * 3;
        ASSERT_GE(raw.size() / frameBytes, 50u) << "about 2 s at 50 frames per second";
        ASSERT_EQ(raw.size() % frameBytes, 0u);
        for (size_t f = 0; f < raw.size() / frameBytes; ++f) {
          const auto* px = reinterpret_cast<const uint8_t*>(raw.data()) + f * frameBytes;
          double best = 0;
          for (const auto& s : states) best = std::max(best, Psnr(px, s));
          if (entry.lossless)
            ASSERT_EQ(best, 99) << "frame " << f << " is not one of the pictures shown";
          else
            ASSERT_GE(best, 30.0) << "frame " << f;
        }
        fs::remove(out);
      }
  fs::remove_all(dir);
}

}  // namespace
