// A screen on which only a small window changes, recorded while the X
// server's DAMAGE record says which frames changed: with a lossless
// compressor every decoded frame is exactly what a whole grab of the region
// gives at some moment (the first frame, a whole grab, outside the window;
// one of the window's pictures inside it), and the window's pictures follow
// one another as the helper showed them, none stuck.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/E2ESupport.h"
#include "tests/helpers/TestPattern.h"

using tessaview::tests::TestPatternPixel;
using tessaview::tests::e2e::Child;
using tessaview::tests::e2e::Shell;

namespace {

namespace fs = std::filesystem;

const std::string kCli = TV_BINARY_DIR "/cli/tessaview-cli";
const std::string kMoving = TV_BINARY_DIR "/tests/helpers/tv-movingpattern";

// The recorded region, and the window inside it that scrolls kStep pixels
// every kInterval ms (kWinW / kStep pictures, then it repeats).
constexpr int kX = 40, kY = 30, kW = 240, kH = 160;
constexpr int kWinX = 100, kWinY = 70, kWinW = 48, kWinH = 20, kStep = 4, kInterval = 100;
constexpr int kPictures = kWinW / kStep;
constexpr size_t kFrameBytes = static_cast<size_t>(kW) * kH * 3;

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Which window picture the frame shows (-1: none exactly), and whether the
// frame equals `first` everywhere outside the window.
int WindowPicture(const uint8_t* frame) {
  for (int k = 0; k < kPictures; ++k) {
    bool same = true;
    for (int y = 0; y < kWinH && same; ++y)
      for (int x = 0; x < kWinW && same; ++x) {
        const uint32_t c = TestPatternPixel((x + k * kStep) % kWinW, y, kWinW, kWinH);
        const uint8_t* p = frame + ((static_cast<size_t>(kWinY - kY + y) * kW) + (kWinX - kX + x)) * 3;
        same = p[0] == (c >> 16 & 0xFF) && p[1] == (c >> 8 & 0xFF) && p[2] == (c & 0xFF);
      }
    if (same) return k;
  }
  return -1;
}

bool SameOutsideTheWindow(const uint8_t* frame, const uint8_t* first) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int sx = kX + x, sy = kY + y;
      if (sx >= kWinX && sx < kWinX + kWinW && sy >= kWinY && sy < kWinY + kWinH) continue;
      const size_t i = (static_cast<size_t>(y) * kW + x) * 3;
      if (frame[i] != first[i] || frame[i + 1] != first[i + 1] || frame[i + 2] != first[i + 2]) return false;
    }
  return true;
}

TEST(DamageE2E, ASmallChangingWindowIsRecordedAsWholeGrabsShowIt) {
  char tmpl[] = "/tmp/tv-damage-e2e.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  Child moving({kMoving, std::to_string(kWinX), std::to_string(kWinY), std::to_string(kWinW), std::to_string(kWinH),
                "--step", std::to_string(kStep), "--interval", std::to_string(kInterval)},
               dir + "moving.log");
  ASSERT_TRUE(moving.WaitForOutput("ready", 30)) << moving.Output();
  const std::string rect =
      std::to_string(kX) + "," + std::to_string(kY) + "," + std::to_string(kW) + "," + std::to_string(kH);
  for (const char* codec : {"HFYU", "ULRG"}) {
    SCOPED_TRACE(codec);
    const std::string file = dir + codec + ".avi";
    fs::create_directory(dir + codec);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_CACHE_HOME=", 0) != 0) env.push_back(*e);
    env.push_back("XDG_CACHE_HOME=" + dir + codec);
    Child cli({kCli, "--region", "rect", rect, "--no-cursor", "--no-frame", "--codec", codec, "--record-method",
               "onfly", "--duration", "3", "--yes", file},
              dir + codec + ".log", env);
    ASSERT_EQ(cli.Wait(300), 0) << cli.Output();
    const std::string messages = file + ".messages";
    const std::string raw =
        Shell("ffmpeg -nostdin -v error -i '" + file + "' -f rawvideo -pix_fmt rgb24 - 2>'" + messages + "'");
    EXPECT_EQ(ReadFile(messages), "") << "ffmpeg's messages while decoding";
    ASSERT_EQ(raw.size() % kFrameBytes, 0u);
    const size_t frames = raw.size() / kFrameBytes;
    ASSERT_GE(frames, 50u);
    const auto* first = reinterpret_cast<const uint8_t*>(raw.data());
    std::set<int> seen;
    int changes = 0, last = -1;
    for (size_t f = 0; f < frames; ++f) {
      const uint8_t* frame = first + f * kFrameBytes;
      const int k = WindowPicture(frame);
      ASSERT_NE(k, -1) << "frame " << f << " shows none of the window's pictures";
      ASSERT_TRUE(SameOutsideTheWindow(frame, first)) << "frame " << f << " differs outside the window";
      seen.insert(k);
      if (last != -1 && k != last) ++changes;
      last = k;
    }
    // Three seconds at 100 ms a picture: about 30 changes; the unchanged
    // frames between them did not hide them.
    EXPECT_GE(changes, 15) << frames << " frames";
    EXPECT_GE(seen.size(), static_cast<size_t>(kPictures) / 2);
  }
  std::error_code ec;
  if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

}  // namespace
