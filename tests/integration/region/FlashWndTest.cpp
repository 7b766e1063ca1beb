#include <gtest/gtest.h>

#include "ScreenTestSupport.h"
#include "region/scFlashWnd.h"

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
    ASSERT_TRUE(
        testing::WaitFor([&] { return background_.windowHandle() && background_.windowHandle()->isExposed(); }));
  }
  static void ShowAround640x480(TFlashingWnd& frame, bool lineRectClear) {
    frame.SetUpRegion(100, 200, 640, 480, lineRectClear, kRecording);
    frame.PaintBorder(clRed, kRecording);
    frame.Show();
  }
  // Waits for a screenshot that shows the frame `g` painted in `colour`; empty
  // when one came, else what the last one showed wrong.
  std::string WaitForFrame(const TFrameGeometry& g, uint32_t colour) {
    std::string why;
    testing::WaitForShot(
        [&](const Shot& s) {
          why = testing::FrameMismatch(s, g, kBackground, FlashingStyle, FromColorRef(colour));
          return why.empty();
        },
        shot_);
    return why;
  }

  Shot shot_;
  ColourWindow background_{QRect(0, 0, 1920, 1080), kBackground};
};

TEST_F(FlashWnd, FramePixelsAreWhereTheGeometryPutsThem) {
  TFlashingWnd frame;
  ShowAround640x480(frame, false);
  EXPECT_TRUE(frame.IsShowing());
  const TFrameGeometry g = frame.Window().Geometry();
  EXPECT_EQ(g.left, 96);
  EXPECT_EQ(g.top, 200 - g.label.Bottom - 4);
  EXPECT_GT(g.label.Right, 200);  // the status text is measured, not guessed

  EXPECT_EQ(WaitForFrame(g, clRed), "");
  // The blink: the caller's second colour replaces the first; the label stays.
  frame.PaintBorder(clLime, kRecording);
  EXPECT_EQ(WaitForFrame(g, clLime), "");

  frame.Hide();
  EXPECT_FALSE(frame.IsShowing());
  EXPECT_TRUE(testing::WaitForShot([&](const Shot& s) { return s.At(97, 300) == kBackground; }, shot_));
}

TEST_F(FlashWnd, CornersOnlyWithLineRectClear) {
  TFlashingWnd frame;
  ShowAround640x480(frame, true);
  const TFrameGeometry g = frame.Window().Geometry();
  EXPECT_EQ(WaitForFrame(g, clRed), "");
  EXPECT_EQ(shot_.At(96, 230), kBackground);  // the left bar between the corners is gone
  EXPECT_EQ(shot_.At(96, 200), FromColorRef(clRed));
}

TEST_F(FlashWnd, ClicksReachTheWindowBelow) {
  TFlashingWnd frame;
  ShowAround640x480(frame, false);
  const TFrameGeometry g = frame.Window().Geometry();
  ASSERT_EQ(WaitForFrame(g, clRed), "");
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
