/*
 * Tests the window selector against two frameless test windows of the same colour, listed on
 * TestWindowsDesktop with the target above a full-screen background. The ModalDriver moves the
 * pointer and waits until the selector's PRegion follows the window under it. It checks the
 * frame's pixels with FrameMismatch against the selector style, then ends the blocking PickWindow
 * with a confirm or a cancel.
 */
#include <gtest/gtest.h>

#include "ScreenTestSupport.h"
#include "platform/fake/FakeScreen.h"
#include "region/scRegionPicker.h"
#include "region/scSelObjWnd.h"

namespace tessaview::region {
namespace {

using testing::ColourWindow;
using testing::ModalDriver;
using testing::Rgb;

// Used for both windows, so every pixel outside the selector's frame and label is this colour.
constexpr Rgb kBackground{40, 80, 120};

class SelObj : public ::testing::Test {
 protected:
  void SetUp() override {
    // Topmost first, so at any point inside the target the desktop reports the target, and
    // elsewhere the full-screen background.
    desktop_.windows = {&target_, &background_};
    background_.show();
    target_.show();
    ASSERT_TRUE(testing::WaitFor([&] { return target_.windowHandle()->isExposed(); }));
    // (500,400) lies inside the target, which spans x 200 to 1000 and y 150 to 750, so the first
    // pick is the target.
    ASSERT_TRUE(testing::XDo("mousemove 500 400"));
  }
  bool PickIs(int32_t l, int32_t t, int32_t w, int32_t h) {
    TSelObjWindow* s = picker_.SelObjWindow();
    return s && s->PRegion.Left == l && s->PRegion.Top == t && s->PRegion.Right == w && s->PRegion.Bottom == h;
  }

  platform::fake::FakeScreen screen_;
  testing::TestWindowsDesktop desktop_;
  // Built after screen_ and desktop_, whose references it keeps.
  TRegionPicker picker_{screen_, desktop_};
  ColourWindow background_{QRect(0, 0, 1920, 1080), kBackground};
  // Same colour as the background, so FrameMismatch can require plain background both inside and
  // around the frame.
  ColourWindow target_{QRect(200, 150, 800, 600), kBackground};
};

TEST_F(SelObj, FollowsThePointerFramesTheWindowAndConfirms) {
  std::string why;
  testing::Shot shot;
  TFrameGeometry seen;
  ModalDriver driver(
      {
          {{}, "", [&] { return PickIs(200, 150, 800, 600); }},
          // The selector's frame: one red pixel just outside the window, the
          // label white on red above its top-left corner.
          {{},
           "",
           [&] {
             // The geometry is kept for the size checks after the pick returns, when the selector
             // window is already gone.
             seen = picker_.SelObjWindow()->Window().Geometry();
             return testing::TakeShot(shot) &&
                    (why = testing::FrameMismatch(shot, seen, kBackground, SelectorStyle, testing::FromColorRef(clRed)))
                        .empty();
           }},
          // Away from the window: the background is picked; back: the window again.
          {{}, "mousemove 100 80", [&] { return PickIs(0, 0, 1920, 1080); }},
          {{}, "mousemove 600 500", [&] { return PickIs(200, 150, 800, 600); }},
          {[&] {
             // Confirming with acceptance from inside the loop makes the blocking PickWindow
             // return true with the region last shown.
             picker_.ConfirmWindowPick(true);
             return true;
           },
           "",
           {}},
      },
      [&] { picker_.CancelPick(); });
  driver.Start();
  platform::PickedRegion out;
  EXPECT_TRUE(picker_.PickWindow(out));
  EXPECT_FALSE(driver.Failed()) << "timed out at step " << driver.StepsDone() << ": " << why;
  EXPECT_EQ(out.left, 200);
  EXPECT_EQ(out.top, 150);
  EXPECT_EQ(out.width, 800);
  EXPECT_EQ(out.height, 600);
  // Window at (X - 2, Y - TH - 2), size (W + 3) x (H + TH + 3).
  const int32_t th = seen.label.Bottom;
  EXPECT_GT(th, 0);
  // With the target at 200,150 and size 800x600, the frame window starts at 198 and is 803 wide.
  EXPECT_EQ(seen.left, 198);
  EXPECT_EQ(seen.top, 150 - th - 2);
  EXPECT_EQ(seen.width, 803);
  EXPECT_EQ(seen.height, 600 + th + 3);
  EXPECT_FALSE(picker_.WindowPickShowing());
  // Our own selector window is never asked about.
  EXPECT_FALSE(desktop_.lastIgnore.empty());
}

// Runs the same pick twice, ending it first with an unaccepted confirm and then with a cancel.
// Both ways PickWindow returns false and leaves out as it was.
TEST_F(SelObj, ConfirmWithoutAcceptAndCancelGiveNoPick) {
  for (bool viaCancel : {false, true}) {
    ModalDriver driver({{[&] { return PickIs(200, 150, 800, 600); }, "",
                         [&] {
                           if (viaCancel)
                             picker_.CancelPick();
                           else
                             picker_.ConfirmWindowPick(false);
                           return true;
                         }}},
                       [&] { picker_.CancelPick(); });
    driver.Start();
    // The preset 1, 2, 3, 4 shows that a pick without a result does not touch out; left is the
    // field checked.
    platform::PickedRegion out{1, 2, 3, 4};
    EXPECT_FALSE(picker_.PickWindow(out));
    EXPECT_FALSE(driver.Failed());
    EXPECT_EQ(out.left, 1);
  }
}

}  // namespace
}  // namespace tessaview::region
