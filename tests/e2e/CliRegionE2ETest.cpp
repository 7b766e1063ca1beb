// tessaview-cli with its on-screen windows under Xvfb: the blinking frame
// around a rectangle (seen by `import`, kept out of the file), and the two
// picks driven by xdotool.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
// Empty when so, else what differs; `colour` gets the frame's colour.
std::string FrameMismatch(const Shot& shot, const Scene& scene, Rgb& colour) {
  using namespace tessaview::region;
  const TFrameGeometry g = FrameGeometry(scene.x, scene.y, scene.w, scene.h, true, 0, 0, FlashingStyle);
  colour = shot.At(g.left, g.top);
  if (!(colour == kRed || colour == kLime)) return "no frame colour at the top-left corner";
  for (int y = g.top; y < g.top + g.height + 3; ++y)
    for (int x = g.left - 3; x < g.left + g.width + 3; ++x) {
      const Rgb want = g.Visible(x - g.left, y - g.top) ? colour : scene.At(x, y);
      if (!(shot.At(x, y) == want)) return "unexpected colour at " + std::to_string(x) + "," + std::to_string(y);
    }
  int yellow = 0;
  for (int y = g.top - 30; y < g.top; ++y)
    for (int x = g.left; x < g.left + 200; ++x) yellow += shot.At(x, y) == kYellow;
  return yellow > 100 ? "" : "no label above the top-left corner";
}

// The pixels of a recorded frame that are not the picture.
int Differences(const Frame& f) {
  int n = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) n += f.At(x, y) != TestPatternPixel(x, y, f.width, f.height);
  return n;
}

struct CliRegionE2E : CliE2E {
  void SetUp() override {
    CliE2E::SetUp();
    ASSERT_EQ(std::system("xsetroot -solid '#285078'"), 0);
    XDo("mousemove 1900 1000");
  }
  void TearDown() override {
    std::system("xsetroot -solid black");
    CliE2E::TearDown();
  }
};

}  // namespace

TEST_F(CliRegionE2E, FrameBlinksAroundTheRectangleAndStaysOutOfTheRecording) {
  const Scene scene{100, 200, 640, 480};
  PatternWindow pattern(scene.x, scene.y, scene.w, scene.h, dir);
  ASSERT_TRUE(pattern.Ready());
  const std::string out = dir + "frame.avi";
  Child cli({kCli, "--region", "rect", "100,200,640,480", "--no-cursor", "--duration", "5", out}, dir + "cli.log");
  ASSERT_TRUE(cli.WaitForOutput("frames")) << cli.Output();

  // Both colours of the blink, each in a screenshot that fits the geometry.
  bool red = false, lime = false;
  std::string why;
  EXPECT_TRUE(WaitUntil(
      [&] {
        Shot shot;
        Rgb colour;
        if (!tessaview::testing::TakeShot(shot)) return false;
        why = FrameMismatch(shot, scene, colour);
        if (why.empty()) (colour == kRed ? red : lime) = true;
        return red && lime;
      },
      4))
      << why << (red ? " (seen red)" : "") << (lime ? " (seen lime)" : "");

  ASSERT_EQ(cli.Wait(), 0) << cli.Output();
  int bad = 0;
  const int frames = ForEachFrame(out, scene.w, scene.h, [&](const Frame& f) { bad += Differences(f) > 0; });
  EXPECT_GE(frames, 200);
  EXPECT_EQ(bad, 0) << "frames with pixels other than the picture";
}

TEST_F(CliRegionE2E, SelectRecordsTheDraggedRectangleEscapeCancels) {
  PatternWindow pattern(100, 100, 300, 200, dir);
  ASSERT_TRUE(pattern.Ready());
  const std::string out = dir + "select.avi";
  {
    Child cli({kCli, "--region", "select", "--no-cursor", "--duration", "2", out}, dir + "cli.log");
    ASSERT_TRUE(SelectorShown()) << cli.Output();
    ASSERT_TRUE(XDo("mousemove 100 100 mousedown 1 mousemove 250 200 mousemove 400 300 mouseup 1"));
    ASSERT_TRUE(XDo("keydown ctrl click 1 keyup ctrl"));
    ASSERT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_NE(cli.Output().find("recording 300x200 at 100,100"), std::string::npos) << cli.Output();
  }
  auto probe = Probe(out);
  EXPECT_EQ(probe["width"], "300");
  EXPECT_EQ(probe["height"], "200");
  // Once the selector's still has gone, the place itself is recorded.
  Frame f = Decode(out, 60, 300, 200);
  ASSERT_EQ(f.rgb.size(), size_t(300) * 200 * 3);
  EXPECT_EQ(Differences(f), 0);

  const std::string cancelled = dir + "cancelled.avi";
  Child cli({kCli, "--region", "select", cancelled}, dir + "cli2.log");
  ASSERT_TRUE(SelectorShown()) << cli.Output();
  ASSERT_TRUE(XDo("mousemove 100 100 mousedown 1 mousemove 400 300 mouseup 1 key Escape"));
  EXPECT_EQ(cli.Wait(), 3) << cli.Output();
  EXPECT_FALSE(Exists(cancelled));
}

TEST_F(CliRegionE2E, WindowRecordsTheWindowPickedWithCtrlEnter) {
  const Scene scene{300, 250, 320, 240};
  PatternWindow pattern(scene.x, scene.y, scene.w, scene.h, dir);
  ASSERT_TRUE(pattern.Ready());
  ASSERT_TRUE(XDo("mousemove 400 300"));
  const std::string out = dir + "window.avi";
  Child cli({kCli, "--region", "window", "--no-cursor", "--duration", "1", out}, dir + "cli.log");
  ASSERT_TRUE(SelectorShown()) << cli.Output();
  // The selector's red frame around the window: a bar one pixel out on
  // each side.
  EXPECT_TRUE(WaitUntil([&] {
    Shot shot;
    return tessaview::testing::TakeShot(shot) && shot.At(scene.x - 2, scene.y + scene.h) == kRed &&
           shot.At(scene.x + scene.w, scene.y - 2) == kRed;
  }));
  ASSERT_TRUE(XDo("key ctrl+Return"));
  ASSERT_EQ(cli.Wait(), 0) << cli.Output();
  EXPECT_NE(cli.Output().find("recording 320x240 at 300,250"), std::string::npos) << cli.Output();
  Frame f = Decode(out, 30, scene.w, scene.h);
  ASSERT_EQ(f.rgb.size(), size_t(scene.w) * scene.h * 3);
  EXPECT_EQ(Differences(f), 0);
}

TEST_F(CliRegionE2E, PicksNeedAnXDisplay) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    if (var.rfind("DISPLAY=", 0) != 0) env.push_back(var);
  }
  for (const char* mode : {"window", "select"}) {
    Child cli({kCli, "--region", mode, dir + "x.avi"}, dir + "cli.log", env);
    EXPECT_EQ(cli.Wait(), 2) << mode;
    EXPECT_NE(cli.Output().find(std::string("--region ") + mode + " shows a selector on the X display, and there is none"),
              std::string::npos)
        << cli.Output();
    EXPECT_FALSE(Exists(dir + "x.avi"));
  }
}
