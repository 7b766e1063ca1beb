#include <gtest/gtest.h>

#include "region/scFlashWnd.h"
#include "ScreenTestSupport.h"

namespace tessaview::region {
namespace {

using testing::ColourWindow;
using testing::FromColorRef;
using testing::Rgb;
using testing::Shot;

constexpr Rgb kBackground{40, 80, 120};
const std::string kRecording = "Recording... (Cancel=Esc)--(Stop=Alt+Bksp)--(Pause=Pause Key)";

class FlashWnd : public ::testing::Test {
 protected:
  void SetUp() override {
    background_.show();
    ASSERT_TRUE(testing::WaitFor([&] { return background_.windowHandle() && background_.windowHandle()->isExposed(); }));
  }
  // Every pixel in and around the frame's window is what the geometry says:
  // the frame colour in the bars, the label's colours in the label, and the
  // untouched background everywhere else (the captured rectangle included).
  static std::string Mismatch(const Shot& shot, const TFrameGeometry& g, Rgb frame) {
    int labelYellow = 0, labelDark = 0;
    for (int y = g.top - 3; y < g.top + g.height + 3; ++y)
      for (int x = g.left - 3; x < g.left + g.width + 3; ++x) {
        const Rgb got = shot.At(x, y);
        const int wx = x - g.left, wy = y - g.top;
        if (!g.Visible(wx, wy)) {
          if (!(got == kBackground)) return "not background at " + std::to_string(x) + "," + std::to_string(y);
        } else if (g.cRect.Contains(wx, wy)) {
          if (!(got == frame)) return "not the frame colour at " + std::to_string(x) + "," + std::to_string(y);
        } else if (g.label.Contains(wx, wy)) {
          labelYellow += got == FromColorRef(clYellow);
          labelDark += got.r < 100 && got.g < 100 && got.b < 100;
        } else {
          return "shown outside the label and the frame at " + std::to_string(x) + "," + std::to_string(y);
        }
      }
    if (labelYellow == 0 || labelDark == 0) return "label is not black on yellow";
    return {};
  }

  ColourWindow background_{QRect(0, 0, 1920, 1080), kBackground};
};

TEST_F(FlashWnd, FramePixelsAreWhereTheGeometryPutsThem) {
  TFlashingWnd frame;
  frame.SetUpRegion(100, 200, 640, 480, false, kRecording);
  frame.PaintBorder(clRed, kRecording);
  frame.Show();
  EXPECT_TRUE(frame.IsShowing());
  const TFrameGeometry g = frame.Window().Geometry();
  EXPECT_EQ(g.left, 96);
  EXPECT_EQ(g.top, 200 - g.label.Bottom - 4);
  EXPECT_GT(g.label.Right, 200);  // the status text is measured, not guessed

  Shot shot;
  std::string why;
  EXPECT_TRUE(testing::WaitForShot([&](const Shot& s) { return (why = Mismatch(s, g, FromColorRef(clRed))).empty(); }, shot))
      << why;
  // The blink: the caller's second colour replaces the first; the label stays.
  frame.PaintBorder(clLime, kRecording);
  EXPECT_TRUE(testing::WaitForShot([&](const Shot& s) { return (why = Mismatch(s, g, FromColorRef(clLime))).empty(); }, shot))
      << why;

  frame.Hide();
  EXPECT_FALSE(frame.IsShowing());
  EXPECT_TRUE(testing::WaitForShot([&](const Shot& s) { return s.At(97, 300) == kBackground; }, shot));
}

TEST_F(FlashWnd, CornersOnlyWithLineRectClear) {
  TFlashingWnd frame;
  frame.SetUpRegion(100, 200, 640, 480, true, kRecording);
  frame.PaintBorder(clRed, kRecording);
  frame.Show();
  const TFrameGeometry g = frame.Window().Geometry();
  Shot shot;
  std::string why;
  EXPECT_TRUE(testing::WaitForShot([&](const Shot& s) { return (why = Mismatch(s, g, FromColorRef(clRed))).empty(); }, shot))
      << why;
  EXPECT_EQ(shot.At(96, 230), kBackground);  // the left bar between the corners is gone
  EXPECT_EQ(shot.At(96, 200), FromColorRef(clRed));
}

TEST_F(FlashWnd, ClicksReachTheWindowBelow) {
  TFlashingWnd frame;
  frame.SetUpRegion(100, 200, 640, 480, false, kRecording);
  frame.PaintBorder(clRed, kRecording);
  frame.Show();
  const TFrameGeometry g = frame.Window().Geometry();
  Shot shot;
  ASSERT_TRUE(testing::WaitForShot([&](const Shot& s) { return Mismatch(s, g, FromColorRef(clRed)).empty(); }, shot));
  // Inside the frame, on its left bar and on its label.
  const QPoint points[] = {{400, 400}, {97, 400}, {100, g.top + 2}};
  for (const QPoint& p : points) {
    const size_t before = background_.clicks.size();
    ASSERT_TRUE(testing::XDo("mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " click 1"));
    EXPECT_TRUE(testing::WaitFor([&] { return background_.clicks.size() > before; }));
  }
  ASSERT_EQ(background_.clicks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(background_.clicks[i], points[i]);
}

}  // namespace
}  // namespace tessaview::region

