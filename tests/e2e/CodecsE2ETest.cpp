// Every compressor that tessaview-cli lists records a moving picture, at 32
// bits and at every other depth it takes, compressing while recording and
// after recording.  ffmpeg is the judge: it decodes every file without a
// message; every decoded frame is one of the pictures the screen showed,
// exactly for lossless compressors and within 30 dB PSNR for lossy ones at
// quality 10000, so a frame upside down or in swapped colours fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codecs/Catalogue.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/helpers/TestPattern.h"

using tessaview::engine::codecs::InstalledCodecs;
using tessaview::engine::codecs::TCodecEntry;
using tessaview::tests::TestPatternPixel;
using tessaview::tests::e2e::Child;
using tessaview::tests::e2e::Shell;

namespace tessaview::engine::codecs {
// Test names and messages show a compressor by its short name.
void PrintTo(const TCodecEntry& entry, std::ostream* os) { *os << entry.shortName; }
}  // namespace tessaview::engine::codecs

namespace {

namespace fs = std::filesystem;

const std::string kCli = TV_BINARY_DIR "/cli/tessaview-cli";
const std::string kMoving = TV_BINARY_DIR "/tests/helpers/tv-movingpattern";

// The moving picture: kW x kH at (kX, kY), scrolled kStep pixels to the left
// every kInterval ms, so it repeats after kW / kStep pictures.  The width is
// not a multiple of 16 and the height not one of 32, so encoders that pad
// or work in blocks meet a partial block.
constexpr int kX = 100, kY = 80, kW = 328, kH = 232, kStep = 8, kInterval = 40;
constexpr int kStates = kW / kStep;
constexpr size_t kFrameBytes = static_cast<size_t>(kW) * kH * 3;
const std::string kRect = "100,80,328,232";

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FourCCText(uint32_t fcc) { return std::string(reinterpret_cast<const char*>(&fcc), 4); }

// Picture k of the helper as RGB24 rows, top down.
std::vector<uint8_t> Shown(int k) {
  std::vector<uint8_t> rgb(kFrameBytes);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t c = TestPatternPixel((x + k * kStep) % kW, y, kW, kH);
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
      p[0] = static_cast<uint8_t>(c >> 16);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c);
    }
  return rgb;
}

double SquaredError(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se;
}

// The picture a decoded frame is closest to (judged on its first and last
// rows, which tell every picture apart) and the PSNR of the whole frame
// against it; infinity when they are equal.
struct Match {
  int picture = -1;
  double psnr = 0;
};
Match Closest(const uint8_t* frame, const std::vector<std::vector<uint8_t>>& shown) {
  const size_t row = static_cast<size_t>(kW) * 3, last = kFrameBytes - row;
  Match m;
  double best = -1;
  for (int k = 0; k < static_cast<int>(shown.size()); ++k) {
    const double e =
        SquaredError(frame, shown[k].data(), row) + SquaredError(frame + last, shown[k].data() + last, row);
    if (best < 0 || e < best) best = e, m.picture = k;
  }
  const double se = SquaredError(frame, shown[m.picture].data(), kFrameBytes);
  m.psnr = se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * kFrameBytes / se);
  return m;
}

// The FourCCs tessaview-cli lists for the test rectangle at `bits`.
std::set<std::string> Listed(int bits) {
  std::set<std::string> out;
  std::istringstream lines(
      Shell(kCli + " --region rect " + kRect + " --colors " + std::to_string(bits) + " --list-codecs 2>&1"));
  for (std::string line; std::getline(lines, line);) {
    int index = -1;
    char fcc[5] = {};
    if (std::sscanf(line.c_str(), "%d %4c", &index, fcc) == 2) out.insert(fcc);
  }
  return out;
}

// One recording: a tessaview-cli run with its own temporary folder, so runs
// side by side do not share the recorder's temporary files.
struct Recording {
  Recording(const std::string& dir, const std::string& fourcc, int bits, const std::string& method)
      : name(std::to_string(bits) + " bits, " + method),
        file(dir + std::to_string(bits) + "-" + method + ".avi"),
        runtime(dir + std::to_string(bits) + "-" + method + ".run") {
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_CACHE_HOME=", 0) != 0) env.push_back(*e);
    env.push_back("XDG_CACHE_HOME=" + runtime);
    cli = std::make_unique<Child>(
        std::vector<std::string>{kCli, "--region", "rect", kRect, "--colors", std::to_string(bits), "--no-cursor",
                                 "--codec", fourcc, "--quality", "10000", "--record-method", method, "--duration", "2",
                                 "--yes", file},
        dir + std::to_string(bits) + "-" + method + ".log", env);
  }
  std::string name, file, runtime;
  std::unique_ptr<Child> cli;
};

class CodecsE2E : public ::testing::TestWithParam<TCodecEntry> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-codecs-e2e.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_P(CodecsE2E, RecordsTheMovingPictureOnTheFlyAndAfterRecording) {
  const TCodecEntry& entry = GetParam();
  const std::string fourcc = FourCCText(entry.fourcc);
  Child moving({kMoving, std::to_string(kX), std::to_string(kY), std::to_string(kW), std::to_string(kH), "--step",
                std::to_string(kStep), "--interval", std::to_string(kInterval)},
               dir_ + "moving.log");
  ASSERT_TRUE(moving.WaitForOutput("ready", 30)) << moving.Output();

  // Every depth the compressor is listed for, 32 bits always; all runs at
  // once (the clips are short and small).
  std::vector<std::unique_ptr<Recording>> runs;
  for (int bits : {32, 24, 16, 8}) {
    const bool listed = Listed(bits).count(fourcc) > 0;
    if (bits == 32) {
      ASSERT_TRUE(listed) << fourcc << " is not listed for 32-bit frames";
    }
    if (!listed) continue;
    for (const char* method : {"onfly", "after"})
      runs.push_back(std::make_unique<Recording>(dir_, fourcc, bits, method));
  }

  std::vector<std::vector<uint8_t>> shown;
  for (int k = 0; k < kStates; ++k) shown.push_back(Shown(k));
  for (auto& run : runs) {
    SCOPED_TRACE(fourcc + " at " + run->name);
    ASSERT_EQ(run->cli->Wait(300), 0) << run->cli->Output();
    EXPECT_EQ(Shell("ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string,width,height "
                    "-of csv=p=0 '" +
                    run->file + "' 2>&1"),
              fourcc + "," + std::to_string(kW) + "," + std::to_string(kH) + "\n");
    // One decode: the pictures on stdout, every message ffmpeg has on stderr.
    const std::string messages = run->file + ".messages";
    const std::string raw =
        Shell("ffmpeg -nostdin -v error -i '" + run->file + "' -f rawvideo -pix_fmt rgb24 - 2>'" + messages + "'");
    EXPECT_EQ(ReadFile(messages), "") << "ffmpeg's messages while decoding";
    ASSERT_EQ(raw.size() % kFrameBytes, 0u);
    const size_t frames = raw.size() / kFrameBytes;
    // About two seconds at 50 frames per second.  Timing is not judged here:
    // under load the last slots may be dropped (ffmpeg ends at the last
    // frame), and a slow encoder may hold the record loop past the timed stop.
    EXPECT_GE(frames, 50u);
    std::set<int> pictures;
    for (size_t f = 0; f < frames; ++f) {
      const Match m = Closest(reinterpret_cast<const uint8_t*>(raw.data()) + f * kFrameBytes, shown);
      pictures.insert(m.picture);
      if (entry.lossless) {
        ASSERT_EQ(m.psnr, INFINITY) << "frame " << f << " is not exactly a picture the screen showed (closest "
                                    << m.picture << ", " << m.psnr << " dB)";
      } else {
        ASSERT_GE(m.psnr, 30.0) << "frame " << f << " (closest picture " << m.picture << ")";
      }
    }
    // The picture moved while it was recorded.
    EXPECT_GE(pictures.size(), 2u);
  }
}

std::string TestName(const ::testing::TestParamInfo<TCodecEntry>& info) {
  std::string name;
  for (char c : FourCCText(info.param.fourcc)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryCompressor, CodecsE2E, ::testing::ValuesIn(InstalledCodecs()), TestName);

}  // namespace
