// tessaview-cli compressing the full screen of one monitor or of the whole
// desktop, and fitting a rectangle to the compressor it is given; ffprobe
// and ffmpeg judge what was saved.  The monitor cases run on an Xvfb of
// their own, whose RandR monitors they set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/CliE2E.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/helpers/TestPattern.h"

using namespace tessaview::tests::e2e;
using tessaview::tests::TestPatternPixel;

namespace {

// The pattern's quadrant centres of a W x H pattern window shown at (x, y)
// of the frame hold its colours (a lossy compressor gets some slack).
void ExpectPatternAt(const Frame& f, int x, int y, int w, int h, const std::string& what) {
  for (auto [px, py] : {std::pair{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}}) {
    EXPECT_TRUE(Near(f.At(x + px, y + py), TestPatternPixel(px, py, w, h), 48))
        << what << ": at " << x + px << "," << y + py << " " << std::hex << f.At(x + px, y + py);
  }
}

}  // namespace

TEST_F(CliE2E, TheFullScreenOfAMonitorOrOfTheDesktopIsCompressed) {
  OwnScreen screen(1000, 700, dir);
  ASSERT_TRUE(screen.Ready()) << screen.Log();
  // One pattern on each of the two monitors set below.
  constexpr int kW = 80, kH = 60;
  PatternWindow left(10, 10, kW, kH, dir), right(610, 10, kW, kH, dir);
  ASSERT_TRUE(left.Ready() && right.Ready());

  // With no region the compressors are those of the whole monitor.
  Child list({kCli, "--list-codecs"}, dir + "list.log");
  ASSERT_EQ(list.Wait(), 0) << list.Output();
  for (const char* fourcc : {"MSVC", "MJPG", "H264"})
    EXPECT_NE(list.Output().find(std::string("  ") + fourcc + "  "), std::string::npos) << fourcc << "\n"
                                                                                        << list.Output();

  struct Case {
    bool twoMonitors;
    std::vector<std::string> options;
    int width, height;
    std::vector<std::pair<int, int>> patterns;  // where each pattern shows in the frame
  } cases[] = {
      {false, {}, 1000, 700, {{10, 10}, {610, 10}}},
      // A 400 x 500 primary monitor right of a 600 x 700 one.
      {true, {}, 400, 500, {{10, 10}}},
      {true, {"--monitor", "2"}, 600, 700, {{10, 10}}},
      {true, {"--all-monitors"}, 1000, 700, {{10, 10}, {610, 10}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string what =
        (c.twoMonitors ? "two monitors" : "one monitor") + (c.options.empty() ? std::string() : " " + c.options[0]);
    SCOPED_TRACE(what);
    if (c.twoMonitors && n > 0 && !cases[n - 1].twoMonitors) {
      ASSERT_EQ(std::system("xrandr --setmonitor TVLEFT 600/160x700/185+0+0 screen >/dev/null"), 0);
      ASSERT_EQ(std::system("xrandr --setmonitor '*TVPRIMARY' 400/100x500/130+600+0 none >/dev/null"), 0);
    }
    const std::string out = dir + "full" + std::to_string(n++) + ".avi";
    std::vector<std::string> args{kCli,    "--codec",    "MJPG", "--record-method",
                                  "onfly", "--duration", "3",    "--no-cursor"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out);
    Child cli(args, dir + "cli.log");
    ASSERT_EQ(cli.Wait(), 0) << cli.Output();
    auto probe = Probe(out);
    EXPECT_EQ(probe["codec_name"], "mjpeg");
    EXPECT_EQ(probe["width"], std::to_string(c.width));
    EXPECT_EQ(probe["height"], std::to_string(c.height));
    Frame f = Decode(out, 10, c.width, c.height);
    ASSERT_EQ(f.rgb.size(), size_t(c.width) * c.height * 3);
    for (auto [x, y] : c.patterns) ExpectPatternAt(f, x, y, kW, kH, what);
  }
}

// The compressor named is taken from every installed one: a rectangle it
// does not take as it is gets fitted when the recording starts, and the
// questions of a compressor that cannot be fitted are answered by --yes/--no.
TEST_F(CliE2E, TheRectangleIsFittedToTheNamedCompressor) {
  struct Case {
    std::vector<std::string> options;
    int exitCode;
    std::vector<std::string> said;
    const char* codec;  // what ffprobe finds; null: no file
    int width, height;
  } cases[] = {
      // H.264 wants even sizes: no question is asked, so --no changes nothing.
      {{"--region", "rect", "0,0,301,200", "--codec", "H264", "--yes"}, 0, {"recording 302x200"}, "h264", 302, 200},
      {{"--region", "rect", "0,0,301,200", "--codec", "h.264", "--no"}, 0, {"recording 302x200"}, "h264", 302, 200},
      // A region wider than the desktop is refused before any compressor is
      // asked, whatever the answer to its questions would be.
      {{"--region", "rect", "0,0,8192,64", "--codec", "FMP4", "--no"},
       1,
       {"tessaview-cli: The region 8192x64 at 0,0 is larger than the desktop (1920x1080)."},
       nullptr,
       0,
       0},
      {{"--region", "rect", "0,0,8192,64", "--codec", "fmp4", "--yes"},
       1,
       {"tessaview-cli: The region 8192x64 at 0,0 is larger than the desktop (1920x1080)."},
       nullptr,
       0,
       0},
      {{"--codec", "NOPE", "--yes"}, 2, {"tessaview-cli: no installed compressor is called 'NOPE'"}, nullptr, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string what;
    for (const auto& o : c.options) what += o + " ";
    SCOPED_TRACE(what);
    const std::string out = dir + "fit" + std::to_string(n++) + ".avi";
    std::vector<std::string> args{kCli, "--record-method", "onfly", "--duration", "1", "--no-frame"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out);
    Child cli(args, dir + "cli.log");
    EXPECT_EQ(cli.Wait(), c.exitCode) << cli.Output();
    for (const auto& text : c.said)
      EXPECT_NE(cli.Output().find(text), std::string::npos) << text << "\n" << cli.Output();
    if (!c.codec) {
      EXPECT_FALSE(Exists(out));
      continue;
    }
    auto probe = Probe(out);
    EXPECT_EQ(probe["codec_name"], c.codec);
    EXPECT_EQ(probe["width"], std::to_string(c.width));
    EXPECT_EQ(probe["height"], std::to_string(c.height));
  }
}
