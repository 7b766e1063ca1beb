// tessaview-cli with its on-screen windows under Xvfb: the blinking frame
// around a rectangle (seen by `import`, kept out of the file), and the two
// picks driven by xdotool.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "region/scFlashGeometry.h"
#include "tests/e2e/CliE2E.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/helpers/ScreenShot.h"
#include "tests/helpers/TestPattern.h"

using tessaview::tests::TestPatternPixel;
using namespace tessaview::tests::e2e;
using tessaview::testing::Rgb;
using tessaview::testing::Shot;

namespace {

constexpr Rgb kBackground{0x28, 0x50, 0x78};
constexpr Rgb kRed{255, 0, 0}, kLime{0, 255, 0}, kYellow{255, 255, 0};

bool XDo(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

// Polls `done` every 50 ms for up to `seconds`.
template <typename F>
bool WaitUntil(F done, int seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A window of the program is mapped: the selector is up.
bool SelectorShown() {
  return WaitUntil([] { return !Shell("xdotool search --onlyvisible --class tessaview-cli 2>/dev/null").empty(); });
}

Rgb PatternRgb(int x, int y, int w, int h) {
  const uint32_t c = TestPatternPixel(x, y, w, h);
  return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}

// The known picture at (x, y, w, h) on a plain root window.
struct Scene {
  int x, y, w, h;
  Rgb At(int px, int py) const {
    if (px >= x && px < x + w && py >= y && py < y + h) return PatternRgb(px - x, py - y, w, h);
    return kBackground;
  }
};

// Whether every frame pixel of the corner marks (the frame below its label)
// shows in one colour, red or lime, and everything else around and inside
// the rectangle is the scene; a yellow label sits above the top-left corner.
// On a desktop scaled by `scale` (whole numbers) the frame is drawn in Qt's
// logical pixels: `scale` screen pixels each.  Empty when so, else what
// differs; `colour` gets the frame's colour.
std::string FrameMismatch(const Shot& shot, const Scene& scene, int scale, Rgb& colour) {
  using namespace tessaview::region;
  const TFrameGeometry g =
      FrameGeometry(scene.x / scale, scene.y / scale, scene.w / scale, scene.h / scale, true, 0, 0, FlashingStyle);
  const int left = g.left * scale, top = g.top * scale;
  colour = shot.At(left, top);
  if (!(colour == kRed || colour == kLime)) return "no frame colour at the top-left corner";
  for (int y = top; y < top + g.height * scale + 3; ++y)
    for (int x = left - 3; x < left + g.width * scale + 3; ++x) {
      const bool frame = x >= left && y >= top && g.Visible((x - left) / scale, (y - top) / scale);
      const Rgb want = frame ? colour : scene.At(x, y);
      if (!(shot.At(x, y) == want)) return "unexpected colour at " + std::to_string(x) + "," + std::to_string(y);
    }
  int yellow = 0;
  for (int y = top - 30 * scale; y < top; ++y)
    for (int x = left; x < left + 200 * scale; ++x) yellow += shot.At(x, y) == kYellow;
  return yellow > 100 ? "" : "no label above the top-left corner";
}

// The pixels of a recorded frame that are not the picture.
int Differences(const Frame& f) {
  int n = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) n += f.At(x, y) != TestPatternPixel(x, y, f.width, f.height);
  return n;
}

// How the desktop is scaled for Qt: not at all, the usual 200 % setting of
// an X desktop (Xft.dpi in the X resources) or Qt's own factor.
struct Scaling {
  const char* name;
  int scale;
  const char* xftDpi;
  const char* qtScaleFactor;
};

void PrintTo(const Scaling& s, std::ostream* os) { *os << s.name; }

struct CliRegionE2E : CliE2E, ::testing::WithParamInterface<Scaling> {
  void SetUp() override {
    CliE2E::SetUp();
    ASSERT_EQ(std::system("xsetroot -solid '#285078'"), 0);
    XDo("mousemove 1900 1000");
    resources_ = Shell("xrdb -query 2>/dev/null");
    if (const char* dpi = GetParam().xftDpi) {
      ASSERT_EQ(std::system(("echo 'Xft.dpi: " + std::string(dpi) + "' | xrdb -merge").c_str()), 0);
    }
    if (const char* factor = GetParam().qtScaleFactor) setenv("QT_SCALE_FACTOR", factor, 1);
  }
  void TearDown() override {
    unsetenv("QT_SCALE_FACTOR");
    if (GetParam().xftDpi) {
      std::system("xrdb -remove");
      if (!resources_.empty()) {
        std::ofstream(dir + "resources") << resources_;
        std::system(("xrdb -load '" + dir + "resources'").c_str());
      }
    }
    std::system("xsetroot -solid black");
    CliE2E::TearDown();
  }
  int Scale() const { return GetParam().scale; }

  std::string resources_;
};

}  // namespace

TEST_P(CliRegionE2E, FrameBlinksAroundTheRectangleAndStaysOutOfTheRecording) {
  const Scene scene{100, 200, 640, 480};
  PatternWindow pattern(scene.x, scene.y, scene.w, scene.h, dir);
  ASSERT_TRUE(pattern.Ready());
  const std::string out = dir + "frame.avi";
  Child cli({kCli, "--region", "rect", "100,200,640,480", "--no-cursor", "--duration", "9", out}, dir + "cli.log");
  ASSERT_TRUE(cli.WaitForOutput("frames")) << cli.Output();

  // Both colours of the blink, each in a screenshot that fits the geometry
  // (a loaded machine takes a second or more for a shot at 200 %, and shots
  // that take a whole number of blinks see one colour only for a while).
  bool red = false, lime = false;
  std::string why;
  EXPECT_TRUE(WaitUntil(
      [&] {
        Shot shot;
        Rgb colour;
        if (!tessaview::testing::TakeShot(shot)) return false;
        why = FrameMismatch(shot, scene, Scale(), colour);
        if (why.empty()) (colour == kRed ? red : lime) = true;
        return red && lime;
      },
      8))
      << why << (red ? " (seen red)" : "") << (lime ? " (seen lime)" : "");

  ASSERT_EQ(cli.Wait(), 0) << cli.Output();
  int bad = 0;
  const int frames = ForEachFrame(out, scene.w, scene.h, [&](const Frame& f) { bad += Differences(f) > 0; });
  EXPECT_GE(frames, 200);
  EXPECT_EQ(bad, 0) << "frames with pixels other than the picture";
}

TEST_P(CliRegionE2E, SelectRecordsTheDraggedRectangleEscapeCancels) {
  PatternWindow pattern(200, 200, 400, 300, dir);
  ASSERT_TRUE(pattern.Ready());
  const std::string out = dir + "select.avi";
  {
    Child cli({kCli, "--region", "select", "--no-cursor", "--duration", "2", out}, dir + "cli.log");
    ASSERT_TRUE(SelectorShown()) << cli.Output();
    ASSERT_TRUE(XDo("mousemove 200 200 mousedown 1 mousemove 400 350 mousemove 600 500 mouseup 1"));
    ASSERT_TRUE(XDo("keydown ctrl click 1 keyup ctrl"));
    ASSERT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_NE(cli.Output().find("recording 400x300 at 200,200"), std::string::npos) << cli.Output();
  }
  auto probe = Probe(out);
  EXPECT_EQ(probe["width"], "400");
  EXPECT_EQ(probe["height"], "300");
  // Once the selector's still has gone, the place itself is recorded.
  Frame f = Decode(out, 60, 400, 300);
  ASSERT_EQ(f.rgb.size(), size_t(400) * 300 * 3);
  EXPECT_EQ(Differences(f), 0);

  const std::string cancelled = dir + "cancelled.avi";
  Child cli({kCli, "--region", "select", cancelled}, dir + "cli2.log");
  ASSERT_TRUE(SelectorShown()) << cli.Output();
  ASSERT_TRUE(XDo("mousemove 100 100 mousedown 1 mousemove 400 300 mouseup 1 key Escape"));
  EXPECT_EQ(cli.Wait(), 3) << cli.Output();
  EXPECT_FALSE(Exists(cancelled));
}

TEST_P(CliRegionE2E, WindowRecordsTheWindowPickedWithCtrlEnter) {
  const Scene scene{300, 250, 320, 240};
  PatternWindow pattern(scene.x, scene.y, scene.w, scene.h, dir);
  ASSERT_TRUE(pattern.Ready());
  ASSERT_TRUE(XDo("mousemove 400 300"));
  const std::string out = dir + "window.avi";
  Child cli({kCli, "--region", "window", "--no-cursor", "--duration", "1", out}, dir + "cli.log");
  ASSERT_TRUE(SelectorShown()) << cli.Output();
  // The selector's red frame around the window: a bar one (logical) pixel
  // out on each side, never on the window.
  const int s = Scale();
  EXPECT_TRUE(WaitUntil([&] {
    Shot shot;
    return tessaview::testing::TakeShot(shot) && shot.At(scene.x - 2 * s, scene.y + scene.h) == kRed &&
           shot.At(scene.x + scene.w, scene.y - 2 * s) == kRed && shot.At(scene.x, scene.y + scene.h - 1) != kRed &&
           shot.At(scene.x + scene.w - 1, scene.y) != kRed;
  }));
  ASSERT_TRUE(XDo("key ctrl+Return"));
  ASSERT_EQ(cli.Wait(), 0) << cli.Output();
  EXPECT_NE(cli.Output().find("recording 320x240 at 300,250"), std::string::npos) << cli.Output();
  Frame f = Decode(out, 30, scene.w, scene.h);
  ASSERT_EQ(f.rgb.size(), size_t(scene.w) * scene.h * 3);
  EXPECT_EQ(Differences(f), 0);
}

// Without a display the scaling plays no part.
using CliPicks = CliE2E;

TEST_F(CliPicks, NeedAnXDisplay) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    if (var.rfind("DISPLAY=", 0) != 0) env.push_back(var);
  }
  for (const char* mode : {"window", "select"}) {
    Child cli({kCli, "--region", mode, dir + "x.avi"}, dir + "cli.log", env);
    EXPECT_EQ(cli.Wait(), 2) << mode;
    EXPECT_NE(
        cli.Output().find(std::string("--region ") + mode + " shows a selector on the X display, and there is none"),
        std::string::npos)
        << cli.Output();
    EXPECT_FALSE(Exists(dir + "x.avi"));
  }
}

INSTANTIATE_TEST_SUITE_P(Scalings, CliRegionE2E,
                         ::testing::Values(Scaling{"Unscaled", 1, nullptr, nullptr},
                                           Scaling{"XftDpi192", 2, "192", nullptr},
                                           Scaling{"QtScaleFactor2", 2, nullptr, "2"}),
                         [](const ::testing::TestParamInfo<Scaling>& info) { return std::string(info.param.name); });
