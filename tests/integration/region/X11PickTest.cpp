// The pickers on the real X services: the window under the pointer as the X
// server reports it, and the camera's global keys ending the picks.
#include <gtest/gtest.h>

#include <QPushButton>

#include "ScreenTestSupport.h"
#include "platform/qt/QtUiThread.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11HotKeys.h"
#include "platform/x11/X11Screen.h"
#include "region/scFreeHandWnd.h"
#include "region/scRegionPicker.h"
#include "region/scSelObjWnd.h"

namespace tessaview::region {
namespace {

using testing::ModalDriver;

// Uses the real X display, screen, desktop and global hot keys, with Escape bound to cancel a pick
// and Ctrl+Return to confirm a window pick, so xdotool keys reach the picker through the X server.
// A non-zero id from Register means the key was bound.
class X11Pick : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    display_ = platform::x11::X11Display::Open(error);
    ASSERT_TRUE(display_) << error;
    screen_ = platform::x11::X11Screen::Create(*display_, error);
    ASSERT_TRUE(screen_) << error;
    desktop_ = std::make_unique<platform::x11::X11Desktop>(*display_);
    desktop_->Monitors();
    picker_ = std::make_unique<TRegionPicker>(*screen_, *desktop_);
    keys_ = platform::x11::X11HotKeys::Create(ui_, error);
    ASSERT_TRUE(keys_) << error;
    // What the camera's cancel and confirm keys do with a pick.
    ASSERT_NE(keys_->Register(platform::ModNone, platform::Key::Escape, [this] { picker_->CancelPick(); }), 0);
    ASSERT_NE(
        keys_->Register(platform::ModControl, platform::Key::Return, [this] { picker_->ConfirmWindowPick(true); }), 0);
  }

  platform::qt::QtUiThread ui_;
  std::unique_ptr<platform::x11::X11Display> display_;
  std::unique_ptr<platform::x11::X11Screen> screen_;
  std::unique_ptr<platform::x11::X11Desktop> desktop_;
  std::unique_ptr<TRegionPicker> picker_;
  // Declared last, so it is destroyed first and its key callbacks, which use picker_, cannot
  // outlive the picker.
  std::unique_ptr<platform::x11::X11HotKeys> keys_;
};

// The button at (50,60) in a dialog at (200,150) sits at 250,210 on the root, with size 120x30.
TEST_F(X11Pick, CtrlEnterPicksTheButtonUnderThePointerNotItsDialog) {
  QWidget dialog(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  dialog.setGeometry(200, 150, 800, 600);
  QPushButton button("OK", &dialog);
  button.setGeometry(50, 60, 120, 30);
  // Without a native window, the button would be part of the dialog's X window, and the X server
  // would report only the dialog under the pointer.
  button.setAttribute(Qt::WA_NativeWindow);  // a window of its own on the X server
  dialog.show();
  ASSERT_TRUE(testing::WaitFor([&] { return dialog.windowHandle()->isExposed(); }));

  auto pickIs = [&](int32_t l, int32_t t, int32_t w, int32_t h) {
    TSelObjWindow* s = picker_->SelObjWindow();
    return s && s->PRegion.Left == l && s->PRegion.Top == t && s->PRegion.Right == w && s->PRegion.Bottom == h;
  };
  ModalDriver driver(
      {
          {{}, "mousemove 600 500", [&] { return pickIs(200, 150, 800, 600); }},
          {{}, "mousemove 300 225", [&] { return pickIs(250, 210, 120, 30); }},
          {{}, "key ctrl+Return", {}},
      },
      [&] { picker_->CancelPick(); });
  driver.Start();
  platform::PickedRegion out;
  EXPECT_TRUE(picker_->PickWindow(out));
  EXPECT_FALSE(driver.Failed()) << "timed out at step " << driver.StepsDone();
  EXPECT_EQ(out.left, 250);
  EXPECT_EQ(out.top, 210);
  EXPECT_EQ(out.width, 120);
  EXPECT_EQ(out.height, 30);
}

TEST_F(X11Pick, EscapeCancelsTheFreeHandPick) {
  ModalDriver driver(
      {
          {[&] {
             auto* w = picker_->FreeHandWindow();
             return w && w->windowHandle() && w->windowHandle()->isExposed();
           },
           "mousemove 100 100 mousedown 1 mousemove 400 300 mouseup 1 key Escape",
           {}},
      },
      [&] { picker_->CancelPick(); });
  driver.Start();
  platform::PickedRegion out;
  // Escape through the global hot key cancels, so PickFreeHand returns false even though a region
  // was dragged.
  EXPECT_FALSE(picker_->PickFreeHand(out));
  EXPECT_FALSE(driver.Failed());
  EXPECT_FALSE(picker_->FreeHandShowing());
}

}  // namespace
}  // namespace tessaview::region
