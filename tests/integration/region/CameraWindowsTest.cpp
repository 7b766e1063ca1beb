// The camera with its real windows on the X server: the blinking frame
// around a recording, and the two picks that start one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFontMetrics>
#include <cstdio>
#include <filesystem>

#include "ScreenTestSupport.h"
#include "engine/ScrCam.h"
#include "platform/Clock.h"
#include "platform/fake/FakeDialogs.h"
#include "platform/qt/QtUiThread.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11HotKeys.h"
#include "platform/x11/X11Screen.h"
#include "region/scFlashWnd.h"
#include "region/scFreeHandWnd.h"
#include "region/scRegionPicker.h"
#include "region/scSelObjWnd.h"

namespace tessaview::region {
namespace {

using engine::TScreenCamera;
using testing::ColourWindow;
using testing::ModalDriver;
using testing::Rgb;

// The same colour as the xsetroot call in SetUp, so the root window is the background that every
// check compares against.
constexpr Rgb kBackground{0x28, 0x50, 0x78};
constexpr Rgb kTarget{200, 120, 30};
const char* const kRecording = "Recording... (Cancel=Esc)--(Stop=Alt+Bksp)--(Pause=Pause Key)";

// The decoded frames of an AVI file as RGB, read by ffmpeg.
std::vector<std::vector<uint8_t>> DecodeFrames(const std::string& file, int width, int height) {
  std::vector<std::vector<uint8_t>> frames;
  // ffmpeg writes every decoded frame to the pipe as raw rgb24, with three bytes per pixel and no
  // header, while errors go to /dev/null. If the file is missing or cannot be decoded, nothing is
  // read and the result is empty, so a frame-count check fails.
  FILE* pipe = popen(("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null").c_str(), "r");
  if (!pipe) return frames;
  // One frame's size in bytes: 640x480 gives 921600. A short read at the end stops the loop, so a
  // partial frame is dropped.
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3);
  while (fread(frame.data(), 1, frame.size(), pipe) == frame.size()) frames.push_back(frame);
  pclose(pipe);
  return frames;
}

// How many pixels of the frames are not `colour`.
size_t PixelsOtherThan(const std::vector<std::vector<uint8_t>>& frames, Rgb colour) {
  size_t n = 0;
  // Walks each frame three bytes at a time, and every pixel whose three channels do not all match
  // counts as one. Two 320x240 frames with a single stray pixel give 1.
  for (const auto& f : frames)
    for (size_t i = 0; i + 2 < f.size(); i += 3)
      n += !(f[i] == colour.r && f[i + 1] == colour.g && f[i + 2] == colour.b);
  return n;
}

// Each test gets a real X display, screen, desktop and hot keys, a region picker, and a camera
// built from them. Its output goes to a fresh temporary folder, and the root window is painted the
// background colour.
class CameraWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-region-camera.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    std::string error;
    display_ = platform::x11::X11Display::Open(error);
    ASSERT_TRUE(display_) << error;
    screen_ = platform::x11::X11Screen::Create(*display_, error);
    ASSERT_TRUE(screen_) << error;
    desktop_ = std::make_unique<platform::x11::X11Desktop>(*display_);
    desktop_->Monitors();
    keys_ = platform::x11::X11HotKeys::Create(ui_, error);
    ASSERT_TRUE(keys_) << error;
    picker_ = std::make_unique<TRegionPicker>(*screen_, *desktop_);

    engine::TCameraServices s(clock_, ui_, dialogs_, *screen_, *desktop_);
    s.hotKeys = keys_.get();
    s.picker = picker_.get();
    // The camera calls this to make its frame window and owns the result; frame_ only keeps a
    // pointer to it so tests can query it. frame_ stays null until the camera asks for a frame.
    s.makeRegionFrame = [this] {
      auto f = std::make_unique<TFlashingWnd>(desktop_.get());
      frame_ = f.get();
      return f;
    };
    s.tempFolder = dir_ + "/";
    camera_ = std::make_unique<TScreenCamera>(std::move(s));
    // Errors are collected rather than shown, so a test can check that none came.
    camera_->SetOnError([this](TScreenCamera&, const std::string& text) { errors_.push_back(text); });
    // The recordings are compared pixel for pixel with a single colour, so frames are stored
    // without compression and without the pointer drawn in.
    camera_->SetRecordType(engine::NoCompress);
    camera_->SetRecordCursor(false);

    // The root window is the background: the X server itself repaints what a
    // closing selector uncovers, before any frame can be grabbed.
    ASSERT_EQ(std::system("xsetroot -solid '#285078'"), 0);
  }
  void TearDown() override {
    // The camera goes first, so that no recording still writes into the folder removed below.
    camera_.reset();
    std::system("xsetroot -solid black");
    std::filesystem::remove_all(dir_);
  }
  void SetArea(engine::TScreenRegion region, int32_t l, int32_t t, int32_t w, int32_t h) {
    auto& a = camera_->ScreenArea();
    a.SetScreenRegion(region);
    a.SetScreenLeft(l);
    a.SetScreenTop(t);
    a.SetScreenWidth(w);
    a.SetScreenHeight(h);
  }
  // Lets the recording run for a few frames, stops it and waits for the save.
  void RecordAFewFramesAndStop() {
    // Waits, with the default timeout, for five captured frames. The save after StopRecording gets
    // a longer 30 s wait, and the test goes on only once the record thread has stopped.
    EXPECT_TRUE(testing::WaitFor([&] { return camera_->CapturedFrames() >= 5; }));
    camera_->StopRecording();
    EXPECT_TRUE(testing::WaitFor([&] { return !camera_->RecordThreadRunning(); }, 30000));
  }
  std::string Output() const { return dir_ + "/out.avi"; }

  std::string dir_;
  platform::SteadyClock clock_;
  platform::qt::QtUiThread ui_;
  platform::fake::FakeDialogs dialogs_;
  std::unique_ptr<platform::x11::X11Display> display_;
  std::unique_ptr<platform::x11::X11Screen> screen_;
  std::unique_ptr<platform::x11::X11Desktop> desktop_;
  std::unique_ptr<platform::x11::X11HotKeys> keys_;
  std::unique_ptr<TRegionPicker> picker_;
  std::unique_ptr<TScreenCamera> camera_;
  TFlashingWnd* frame_ = nullptr;
  std::vector<std::string> errors_;
};

TEST_F(CameraWindows, FrameBlinksAroundTheRecordingAndStaysOutOfIt) {
  // An area at (100,200) sized 640x480. The frame window is expected to start 4 pixels to its
  // left, at 96, and to be 6 pixels wider, at 646.
  SetArea(engine::FixedStable, 100, 200, 640, 480);
  ASSERT_TRUE(camera_->StartRecording(Output()));
  ASSERT_TRUE(testing::WaitFor([&] { return frame_ && frame_->IsShowing(); }));

  const TFrameGeometry g = frame_->Window().Geometry();
  EXPECT_EQ(g.left, 96);
  EXPECT_EQ(g.width, 646);
  // The label's right edge equals the status text's width measured in the frame window's own font.
  EXPECT_EQ(g.label.Right, QFontMetrics(frame_->Window().font()).horizontalAdvance(kRecording));
  // Both colours of the blink, one after the other.
  testing::Shot shot;
  // WaitForShot repeats screenshots until the whole frame shows the first colour and then the
  // second, so both states of the blink must appear on screen.
  for (uint32_t colour : {camera_->RegionColor1(), camera_->RegionColor2()}) {
    std::string why;
    EXPECT_TRUE(testing::WaitForShot(
        [&](const testing::Shot& s) {
          why = testing::FrameMismatch(s, g, kBackground, FlashingStyle, testing::FromColorRef(colour));
          return why.empty();
        },
        shot))
        << why;
  }
  RecordAFewFramesAndStop();
  // Streaming into an EXPECT is evaluated only on failure, so front() is read only when errors_ is
  // not empty.
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_FALSE(frame_->IsShowing());

  const auto frames = DecodeFrames(Output(), 640, 480);
  EXPECT_GE(frames.size(), 5u);
  // A recorded area of pure background proves that neither the blinking bars nor the label were
  // captured.
  EXPECT_EQ(PixelsOtherThan(frames, kBackground), 0u);  // no frame pixels recorded
}

TEST_F(CameraWindows, WindowModeRecordsTheWindowConfirmedWithCtrlEnter) {
  // A frameless target at 300,250 of size 320x240 in its own colour. The pointer is moved to
  // (400,300), inside it, so the window selector starts on it.
  ColourWindow target(QRect(300, 250, 320, 240), kTarget);
  target.show();
  ASSERT_TRUE(testing::WaitFor([&] { return target.windowHandle()->isExposed(); }));
  ASSERT_TRUE(testing::XDo("mousemove 400 300"));
  // The rectangle given here is replaced by the pick.
  SetArea(engine::SelObject, 0, 0, 300, 300);

  // Ctrl+Return is sent only once the selector frames the target. Right is compared with 320
  // because PRegion keeps the width there.
  ModalDriver driver({{[&] {
                         TSelObjWindow* w = picker_->SelObjWindow();
                         return w && w->PRegion.Left == 300 && w->PRegion.Top == 250 && w->PRegion.Right == 320;
                       },
                       "key ctrl+Return",
                       {}}},
                     [&] { picker_->CancelPick(); });
  driver.Start();
  // With a pick to make, StartRecording returns false at once, and the recording begins only after
  // the pick is confirmed.
  EXPECT_FALSE(camera_->StartRecording(Output()));  // waits for the pick
  ASSERT_TRUE(testing::WaitFor([&] { return camera_->IsRecording(); }));
  EXPECT_FALSE(driver.Failed());
  const auto& a = camera_->ScreenArea();
  EXPECT_EQ((std::vector<int32_t>{a.ScreenLeft(), a.ScreenTop(), a.ScreenWidth(), a.ScreenHeight()}),
            (std::vector<int32_t>{300, 250, 320, 240}));
  // A confirmed window pick leaves the area as a fixed rectangle with the window's bounds.
  EXPECT_EQ(a.ScreenRegion(), engine::FixedStable);
  RecordAFewFramesAndStop();

  const auto frames = DecodeFrames(Output(), 320, 240);
  EXPECT_GE(frames.size(), 5u);
  EXPECT_EQ(PixelsOtherThan(frames, kTarget), 0u);
}

TEST_F(CameraWindows, FreeHandPickRecordsTheDraggedRectangle) {
  // Free-hand mode. The drag from (100,100) to (400,300) gives the area 100,100 with size 300x200,
  // and a Ctrl+click confirms it.
  SetArea(engine::FreeHand, 0, 0, 300, 300);
  ModalDriver driver({{[&] {
                         auto* w = picker_->FreeHandWindow();
                         return w && w->windowHandle() && w->windowHandle()->isExposed();
                       },
                       "mousemove 100 100 mousedown 1 mousemove 400 300 mouseup 1",
                       [&] { return picker_->FreeHandWindow()->RegionOK(); }},
                      {{}, "keydown ctrl click 1 keyup ctrl", {}}},
                     [&] { picker_->CancelPick(); });
  driver.Start();
  EXPECT_FALSE(camera_->StartRecording(Output()));
  ASSERT_TRUE(testing::WaitFor([&] { return camera_->IsRecording(); }));
  EXPECT_FALSE(driver.Failed());
  const auto& a = camera_->ScreenArea();
  EXPECT_EQ((std::vector<int32_t>{a.ScreenLeft(), a.ScreenTop(), a.ScreenWidth(), a.ScreenHeight()}),
            (std::vector<int32_t>{100, 100, 300, 200}));
  RecordAFewFramesAndStop();
  const auto frames = DecodeFrames(Output(), 300, 200);
  EXPECT_GE(frames.size(), 5u);
  // The dragged area covers only the root background, so any other pixel would come from the
  // selector or the frame.
  EXPECT_EQ(PixelsOtherThan(frames, kBackground), 0u);
}

TEST_F(CameraWindows, EscapeDuringTheFreeHandPickRecordsNothing) {
  SetArea(engine::FreeHand, 0, 0, 300, 300);
  bool cancelled = false;
  ModalDriver driver({{[&] {
                         auto* w = picker_->FreeHandWindow();
                         return w && w->windowHandle() && w->windowHandle()->isExposed();
                       },
                       "mousemove 100 100 mousedown 1 mousemove 400 300 mouseup 1 key Escape",
                       [&] { return (cancelled = !picker_->FreeHandShowing()); }}},
                     [&] { picker_->CancelPick(); });
  driver.Start();
  EXPECT_FALSE(camera_->StartRecording(Output()));
  // Also waits until no start is pending, so the checks below see the final state after the
  // cancel.
  ASSERT_TRUE(testing::WaitFor([&] { return cancelled && !camera_->PendingStart(); }));
  EXPECT_FALSE(driver.Failed());
  EXPECT_FALSE(camera_->IsRecording());
  EXPECT_FALSE(camera_->RecordThreadRunning());
  EXPECT_FALSE(std::filesystem::exists(Output()));
  // A cancelled pick leaves both the region type and any output file as they were before.
  EXPECT_EQ(camera_->ScreenArea().ScreenRegion(), engine::FreeHand);
}

}  // namespace
}  // namespace tessaview::region
