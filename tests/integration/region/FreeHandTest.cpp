/*
 * Tests the free-hand selector on a FakeScreen, whose pattern is what the selector freezes and
 * shows, and on a desktop made of the test's own windows. Each test calls Pick, which starts a
 * ModalDriver and then blocks in PickFreeHand. From inside that modal loop the driver sends
 * xdotool input step by step and waits on the window's hint text, its PRegion and screenshots. The
 * tests cover how a drag is confirmed with Ctrl+click, which drags count as a region, and how a
 * cancel leaves the caller's result untouched.
 */
#include <gtest/gtest.h>

#include <QToolTip>

#include "ScreenTestSupport.h"
#include "platform/fake/FakeScreen.h"
#include "region/scFreeHandWnd.h"
#include "region/scRegionPicker.h"

namespace tessaview::region {
namespace {

using testing::ModalDriver;
using Step = ModalDriver::Step;

// Unpacks the fake screen's pattern value for (x, y): bits 16 to 23 become red, 8 to 15 green and
// 0 to 7 blue, so a screenshot pixel can be compared with what the fake screen holds there.
testing::Rgb PatternAt(int32_t x, int32_t y) {
  const uint32_t p = platform::fake::FakeScreen::Pattern(x, y);
  return {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
}

class FreeHand : public ::testing::Test {
 protected:
  // Null while no free-hand pick is open, so callers go through Exposed() first, or run after a
  // step that has already waited for it.
  TFreeHandWindow* Window() { return picker_.FreeHandWindow(); }
  bool Exposed() { return Window() && Window()->windowHandle() && Window()->windowHandle()->isExposed(); }
  // Runs the pick while the steps drive it.
  bool Pick(std::vector<Step> steps, platform::PickedRegion& out) {
    ModalDriver driver(std::move(steps), [&] { picker_.CancelPick(); });
    driver.Start();
    const bool ok = picker_.PickFreeHand(out);
    EXPECT_FALSE(driver.Failed()) << "timed out at step " << driver.StepsDone();
    return ok;
  }
  // PRegion keeps the width and height in Right and Bottom, so a drag from (100,100) to (400,300)
  // reads 100, 100, 300, 200.
  bool RegionIs(int32_t l, int32_t t, int32_t w, int32_t h) {
    const auto& r = Window()->PRegion;
    return r.Left == l && r.Top == t && r.Right == w && r.Bottom == h;
  }

  platform::fake::FakeScreen screen_;
  testing::TestWindowsDesktop desktop_;
  // Declared after screen_ and desktop_, since it keeps references to both and members are built
  // in declaration order.
  TRegionPicker picker_{screen_, desktop_};
};

// The "Selected Area" line shows up only when both sizes are non-zero. With (400, 300, 300, 0) the
// height is 0, so only the position line and the tail remain.
TEST(FreeHandHint, Lines) {
  const QString tail = QString("\n\r") + QString(40, '-') + "\n\rFor Select Press (Ctrl+Left Click)";
  EXPECT_EQ(FreeHandHint(5, 7, 0, 0), "X: 5 Y: 7" + tail);
  EXPECT_EQ(FreeHandHint(400, 300, 300, 0), "X: 400 Y: 300" + tail);
  EXPECT_EQ(FreeHandHint(400, 300, 300, 200), "X: 400 Y: 300\n\rSelected Area : 300 x 200" + tail);
}

TEST_F(FreeHand, DragThenCtrlClickPicksTheRectangleOverTheFrozenScreen) {
  testing::Shot shot;
  platform::PickedRegion out;
  const bool ok = Pick(
      {
          // How to confirm is shown from the start, before the pointer moves.
          {[&] { return Exposed(); }, "",
           [&] {
             // Both the window's own hint and the tooltip on show must carry the confirm
             // instruction before any input is sent.
             return Window()->HintText().endsWith("For Select Press (Ctrl+Left Click)") &&
                    QToolTip::text().endsWith("For Select Press (Ctrl+Left Click)");
           }},
          {{}, "mousemove 100 100", [&] { return Window()->HintText() == FreeHandHint(100, 100, 0, 0); }},
          {{},
           "mousedown 1 mousemove 400 300 mouseup 1",
           [&] { return Window()->RegionOK() && RegionIs(100, 100, 300, 200); }},
          // The still copy covers the screen; the guide lines cross at both corners.
          {{},
           "",
           [&] {
             // Samples the outline at the left edge x 100, the top y 100, and one pixel past the
             // drag's end on the right (401) and bottom (301). The middle at (250,200) must still
             // show the frozen pattern, so the selection is not filled.
             return testing::TakeShot(shot) && shot.At(100, 200) == testing::Rgb{255, 0, 0} &&
                    shot.At(401, 200) == testing::Rgb{255, 0, 0} && shot.At(250, 100) == testing::Rgb{255, 0, 0} &&
                    shot.At(250, 301) == testing::Rgb{255, 0, 0} && shot.At(250, 200) == PatternAt(250, 200);
           }},
          {{}, "keydown ctrl click 1 keyup ctrl", {}},
      },
      out);
  // A Ctrl+click over a region that is OK ends the pick with that rectangle copied into out.
  EXPECT_TRUE(ok);
  EXPECT_EQ(out.left, 100);
  EXPECT_EQ(out.top, 100);
  EXPECT_EQ(out.width, 300);
  EXPECT_EQ(out.height, 200);
  // Elsewhere the picture is the screen as it was when the selector opened.
  for (const QPoint p : {QPoint(0, 0), QPoint(1919, 1079), QPoint(700, 900)})
    EXPECT_EQ(shot.At(p.x(), p.y()), PatternAt(p.x(), p.y()));
  // Once the pick returns, the selector window is closed.
  EXPECT_FALSE(picker_.FreeHandShowing());
}

// A region counts only when both its width and height are non-zero. After each rejected attempt a
// Ctrl+click starts a fresh drag, and the following mousemove is checked through the hint's X
// value, so the next step starts from a known state.
TEST_F(FreeHand, OnlyARectangleWithBothSizesConfirms) {
  platform::PickedRegion out;
  const bool ok = Pick(
      {
          // A click without moving: nothing to confirm, Ctrl+click starts a new drag.
          {[&] { return Exposed(); }, "mousemove 500 500 click 1", [&] { return !Window()->RegionOK(); }},
          {{},
           "keydown ctrl click 1 keyup ctrl mousemove 510 500",
           [&] { return Window()->HintText().startsWith("X: 510"); }},
          // Only sideways: the height is 0.
          {{}, "mousemove 100 100 mousedown 1 mousemove 400 100 mouseup 1", [&] { return RegionIs(100, 100, 300, 0); }},
          {{},
           "keydown ctrl click 1 keyup ctrl mousemove 520 500",
           [&] { return Window()->HintText().startsWith("X: 520"); }},
          // Dragged up and left: the same rectangle as down and right.
          {{},
           "mousemove 400 300 mousedown 1 mousemove 100 100 mouseup 1",
           [&] { return Window()->RegionOK() && RegionIs(100, 100, 300, 200); }},
          {{}, "keydown ctrl click 1 keyup ctrl", {}},
      },
      out);
  // Only the last drag counts, and a drag from (400,300) to (100,100) is normalised to the
  // top-left corner 100,100 with size 300 x 200.
  EXPECT_TRUE(ok);
  EXPECT_EQ(out.left, 100);
  EXPECT_EQ(out.width, 300);
  EXPECT_EQ(out.height, 200);
}

// out starts as 1, 2, 3, 4 so the test can tell that a cancelled pick writes nothing into it.
TEST_F(FreeHand, CancelEndsThePickWithoutAResult) {
  platform::PickedRegion out{1, 2, 3, 4};
  const bool ok = Pick(
      {
          {[&] { return Exposed(); }, "mousemove 100 100 mousedown 1 mousemove 400 300 mouseup 1",
           [&] { return Window()->RegionOK(); }},
          {[&] {
             // CancelPick is called from the step's ready check, inside the modal loop, after a
             // valid region already exists. The cancel still wins over that region.
             picker_.CancelPick();
             return true;
           },
           "",
           {}},
      },
      out);
  // A cancel returns false even though a region was OK, and out keeps 1 and 4 in its checked
  // fields.
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.left, 1);
  EXPECT_EQ(out.height, 4);
}

}  // namespace
}  // namespace tessaview::region
