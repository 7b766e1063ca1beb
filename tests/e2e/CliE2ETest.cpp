// tessaview-cli under Xvfb: a known picture on the screen is recorded and
// ffmpeg, an outside reader, decodes what was saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "effects/scImageEffects.h"
#include "platform/Image.h"
#include "tests/e2e/CliE2E.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/helpers/TestPattern.h"

using namespace tessaview::tests::e2e;
using tessaview::tests::TestPatternPixel;

namespace {

// The pattern window: 160 x 120 at (200, 150).
constexpr int kX = 200, kY = 150, kW = 160, kH = 120;
// The rectangle as --region rect takes it, x,y,w,h, and it must match kX, kY, kW and kH, which the
// probe and pixel checks use.
const std::string kRect = "200,150,160,120";

}  // namespace

TEST_F(CliE2E, RecordsThePictureRightSideUpInItsColoursAtEveryDepth) {
  PatternWindow pattern(kX, kY, kW, kH, dir);
  ASSERT_TRUE(pattern.Ready());
  // One recording per colour depth, each to its own file (depth8.avi … depth32.avi), all of the
  // same pattern window.
  for (int bits : {8, 16, 24, 32}) {
    const std::string out = dir + "depth" + std::to_string(bits) + ".avi";
    Child cli(
        {kCli, "--region", "rect", kRect, "--colors", std::to_string(bits), "--no-cursor", "--duration", "3", out},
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
    // The saved line gives the recorded time after "dropped, " as h : m : s : ms; "dropped, 0 : 0
    // : 3 : 20" reads as 3.02 s.
    size_t at = said.find("dropped, ");
    ASSERT_NE(at, std::string::npos) << said;
    ASSERT_EQ(std::sscanf(said.c_str() + at, "dropped, %d : %d : %d : %d", &h, &m, &sec, &ms), 4) << said;
    const double recorded = h * 3600 + m * 60 + sec + ms / 1000.0;
    EXPECT_GE(recorded, 3.0);
    EXPECT_LT(recorded, 3.5);
    const double duration = std::atof(probe["duration"].c_str());
    // Centred on recorded + 10 ms with 20.1 ms either side, so for 3.02 s the file's duration must
    // fall between about 3.01 and 3.05 s.
    EXPECT_NEAR(duration, recorded + 0.01, 0.0201) << bits << " bits, recorded " << recorded;
    Frame f = Decode(out, 10, kW, kH);
    ASSERT_EQ(f.rgb.size(), size_t(kW) * kH * 3) << bits;
    // Points five pixels in from each corner, plus one at a quarter of the width and height, so a
    // frame stored upside down or mirrored fails at least one.
    for (auto [x, y] : {std::pair{5, 5}, {kW - 6, 5}, {5, kH - 6}, {kW - 6, kH - 6}, {kW / 4, kH / 4}}) {
      EXPECT_TRUE(Near(f.At(x, y), TestPatternPixel(x, y, kW, kH), 8))
          << bits << " bits at " << x << "," << y << ": " << std::hex << f.At(x, y);
    }
    // Only the 32-bit file goes on to the alpha check.
    if (bits != 32) continue;
    // ffmpeg reads the fourth byte of 32-bit frames as alpha: the picture it
    // writes as a PNG is opaque everywhere.
    const std::string png = dir + "depth32.png";
    // select=eq(n\,10) keeps frame 10; the backslash keeps the comma from splitting the filter.
    // With -v error and stderr joined to stdout, an empty result means ffmpeg reported nothing.
    EXPECT_EQ(Shell("ffmpeg -v error -y -i '" + out + "' -vf 'select=eq(n\\,10)' -frames:v 1 '" + png + "' 2>&1"), "");
    EXPECT_EQ(Probe(png)["pix_fmt"], "rgba");
    const std::string alpha =
        Shell("ffmpeg -v error -i '" + png + "' -vf alphaextract -f rawvideo -pix_fmt gray - 2>/dev/null");
    // gray output is one byte per pixel, so 160 × 120 = 19200 bytes.
    ASSERT_EQ(alpha.size(), size_t(kW) * kH);
    // Any byte other than 0xff is a pixel that is not fully opaque.
    EXPECT_EQ(alpha.find_first_not_of('\xff'), std::string::npos) << "a pixel is not opaque";
  }
}

TEST_F(CliE2E, ACompressedRegionReachingOffTheScreenIsRightSideUp) {
  // The screen cannot lend the rows of such a region: the frames are packed
  // for the compressor, the same way up as the rows it is lent elsewhere.
  PatternWindow pattern(1840, 1020, 80, 60, dir);
  ASSERT_TRUE(pattern.Ready());
  const std::string out = dir + "offscreen.avi";
  Child cli({kCli, "--region", "rect", "1840,1020,160,120", "--record-method", "onfly", "--codec", "ZMBV",
             "--no-cursor", "--no-frame", "--duration", "1", "--yes", out},
            dir + "cli.log");
  ASSERT_EQ(cli.Wait(), 0) << cli.Output();
  Frame f = Decode(out, 5, 160, 120);
  ASSERT_EQ(f.rgb.size(), size_t(160) * 120 * 3);
  // Points near each corner of the pattern part, compared exactly rather than with Near.
  for (auto [x, y] : {std::pair{5, 5}, {74, 5}, {5, 54}, {74, 54}})
    EXPECT_EQ(f.At(x, y), TestPatternPixel(x, y, 80, 60)) << x << "," << y;
  // Points right of, below, and diagonally past the pattern part, all expected to be 0 (black).
  for (auto [x, y] : {std::pair{120, 5}, {5, 100}, {120, 100}}) EXPECT_EQ(f.At(x, y), 0u) << x << "," << y;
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
  // A box around every pixel that differs from the pattern, starting inverted so that maxX stays
  // -1 when no pixel differs.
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
  // At most 41 pixels across and down counts as cursor-sized.
  EXPECT_LE(maxX - minX, 40);
  EXPECT_LE(maxY - minY, 40);
  EXPECT_TRUE(minX <= 40 && 40 <= maxX && minY <= 30 && 30 <= maxY)
      << minX << "," << minY << " .. " << maxX << "," << maxY;
  // Moves the pointer off the pattern window, to the same place the region tests' SetUp uses.
  std::system("xdotool mousemove 1900 1000");
}

TEST_F(CliE2E, ShiftEscapeStopsAndSavesEscapeCancels) {
  PatternWindow pattern(kX, kY, kW, kH, dir);
  ASSERT_TRUE(pattern.Ready());
  struct Case {
    const char* how;
    int exitCode;
    bool saved;
  } cases[] = {{"xdotool key shift+Escape", 0, true},
               {"xdotool key alt+BackSpace", 0, true},  // the frame's label says "Stop=Alt+Bksp"
               {"xdotool key Escape", 3, false},
               {"SIGINT", 0, true}};
  // Numbers the output files keys0 to keys3, one per case.
  int n = 0;
  for (auto& c : cases) {
    const std::string out = dir + "keys" + std::to_string(n++) + ".avi";
    Child cli({kCli, "--region", "rect", kRect, out}, dir + "cli.log");
    // The keys are sent only once the program has printed "frames", so that each one reaches a
    // running recording.
    ASSERT_TRUE(cli.WaitForOutput("frames")) << cli.Output();
    if (std::string(c.how) == "SIGINT") {
      cli.Signal(SIGINT);
    } else {
      ASSERT_EQ(std::system(c.how), 0);
    }
    // Escape is expected to exit with 3 and leave no file; the other three cases exit with 0 and
    // save.
    EXPECT_EQ(cli.Wait(), c.exitCode) << c.how << "\n" << cli.Output();
    EXPECT_EQ(Exists(out), c.saved) << c.how;
    if (c.saved) {
      EXPECT_EQ(Probe(out)["width"], "160");
    }
  }
}

TEST_F(CliE2E, SaysSoWithoutAnXDisplay) {
  std::vector<std::string> env;
  // Copies the environment minus DISPLAY and WAYLAND_DISPLAY; rfind(prefix, 0) == 0 is a
  // starts-with test.
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    if (var.rfind("DISPLAY=", 0) != 0 && var.rfind("WAYLAND_DISPLAY=", 0) != 0) env.push_back(var);
  }
  Child cli({kCli, dir + "x.avi"}, dir + "cli.log", env);
  EXPECT_EQ(cli.Wait(), 1);
  EXPECT_NE(cli.Output().find("Cannot open the X display: DISPLAY is not set."), std::string::npos) << cli.Output();
  EXPECT_FALSE(Exists(dir + "x.avi"));
}

TEST_F(CliE2E, TwoRecordingsAtOnceBothSave) {
  PatternWindow pattern(kX, kY, kW, kH, dir);
  ASSERT_TRUE(pattern.Ready());
  // The second one starts, saves and ends while the first one records.
  Child first({kCli, "--region", "rect", kRect, "--no-frame", "--duration", "4", dir + "first.avi"}, dir + "first.log");
  ASSERT_TRUE(first.WaitForOutput("frames")) << first.Output();
  Child second({kCli, "--region", "rect", kRect, "--no-frame", "--duration", "1", dir + "second.avi"},
               dir + "second.log");
  // The second is awaited first; it must finish while the first is still recording.
  EXPECT_EQ(second.Wait(), 0) << second.Output();
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_EQ(Probe(dir + "first.avi")["width"], "160");
  EXPECT_EQ(Probe(dir + "second.avi")["width"], "160");
}

TEST_F(CliE2E, EffectsAndTurnsGiveWhatTheRoutinesMakeOfThePicture) {
  namespace fx = tessaview::effects;
  PatternWindow pattern(kX, kY, kW, kH, dir);
  ASSERT_TRUE(pattern.Ready());
  struct Case {
    std::vector<std::string> options;
    std::function<void(const tessaview::platform::ImageView&)> expected;  // on the known picture, top row first
  } cases[] = {
      {{"--effect", "grayscale"}, [](const auto& v) { fx::ApplyGrayScale(v); }},
      {{"--effect", "sepia", "--rotate", "left"},
       [](const auto& v) {
         // The expected picture runs the same effect routines on an in-memory copy of the pattern,
         // in the order the options give.
         fx::ApplySepia(v);
         fx::TPixelBuffer scratch;
         fx::ApplyRotation(v, fx::TScreenRotate::RLeft, scratch);
       }},
      {{"--effect", "color-adjust=-40,30,-300", "--rotate", "vertical"},
       [](const auto& v) {
         fx::ApplyColorAdjust(v, -40, 30, -300);
         fx::TPixelBuffer scratch;
         fx::ApplyRotation(v, fx::TScreenRotate::RVertical, scratch);
       }},
  };
  int n = 0;
  for (auto& c : cases) {
    // options[1] is the effect's argument, naming the case in failure messages.
    SCOPED_TRACE(c.options[1]);
    tessaview::platform::Image picture;
    picture.Resize(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) picture.Pixels()[y * kW + x] = TestPatternPixel(x, y, kW, kH);
    // The case's routines change picture in place through its view; afterwards it holds the
    // expected frame.
    c.expected(picture.View());

    const std::string out = dir + "fx" + std::to_string(n++) + ".avi";
    std::vector<std::string> args{kCli, "--region", "rect", kRect, "--no-cursor", "--duration", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out);
    Child cli(args, dir + "cli.log");
    ASSERT_EQ(cli.Wait(), 0) << cli.Output();
    Frame f = Decode(out, 10, kW, kH);
    ASSERT_EQ(f.rgb.size(), size_t(kW) * kH * 3);
    int wrong = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // The top byte is masked off so only the colour bytes are compared with the decoded frame.
        const uint32_t want = picture.Pixels()[y * kW + x] & 0xFFFFFF;
        // Every mismatch is counted, but only the first five are reported.
        if (f.At(x, y) != want && wrong++ < 5) {
          ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << f.At(x, y) << " instead of " << want;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}
