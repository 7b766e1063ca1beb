/*
 * Exercises the X11 platform layer against a running X server: screen grabs with and without
 * shared memory, copying changed places, lent grab memory, bottom-up frame packing, cursor,
 * monitors set through xrandr, window lookup and global hot keys. Child starts a helper program
 * and blocks until it reads the first line the program writes to a chosen descriptor.
 * PatternWindow uses this to run tv-testpattern and learn its window ids, and OwnXvfb to start a
 * private Xvfb and learn its display number. The X11 fixture opens the default display, screen and
 * desktop for each test. The coordinates checked assume a 1920 x 1080 root on the default server.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ScrCamGrab.h"
#include "platform/EventLoop.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11HotKeys.h"
#include "platform/x11/X11Screen.h"
#include "tests/helpers/TestPattern.h"

// Passed to posix_spawnp so the child gets this process's environment.
extern char** environ;

using namespace tessaview;
using namespace tessaview::platform;
using namespace tessaview::platform::x11;
using tessaview::tests::TestPatternPixel;

namespace {

// A program running for the life of the object; `line` is the first line it
// wrote to descriptor `fd` (its stdout or a -displayfd descriptor).
class Child {
 public:
  // If pipe() fails the constructor returns with no child and an empty line; if the spawn fails
  // pid_ is -1 and nothing is read.
  Child(std::vector<std::string> args, int fd) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);  // before the dup2: it may be `fd`
    posix_spawn_file_actions_adddup2(&fa, fds[1], fd);
    // Standard error goes to /dev/null unless the caller asked for descriptor 2 itself.
    if (fd != 2) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its write end so that read() sees end of file once the child closes or
    // exits.
    close(fds[1]);
    // Generous bound: only guards against a program that never comes up.
    pollfd p{fds[0], POLLIN, 0};
    char ch;
    while (pid_ > 0 && poll(&p, 1, 20000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(fds[0]);
  }
  // Only a child that was started is signalled, and it is reaped so no zombie is left.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string line;

 private:
  pid_t pid_ = -1;
};

// tv-testpattern showing its picture.
struct PatternWindow {
  // Reads the first stdout line; if it is not "ready <window> <sub>", both ids stay 0, which the
  // tests check with ASSERT_NE.
  explicit PatternWindow(std::vector<std::string> args) : child(WithProgram(std::move(args)), 1) {
    unsigned w = 0, c = 0;
    if (std::sscanf(child.line.c_str(), "ready %u %u", &w, &c) == 2) {
      window = w;
      sub = c;
    }
  }
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), TV_BINARY_DIR "/tests/helpers/tv-testpattern");
    return args;
  }
  Child child;
  uint32_t window = 0, sub = 0;
};

// A private Xvfb with the given extra arguments; `name` is its display.
struct OwnXvfb {
  // Xvfb writes its display number to descriptor 3 through -displayfd; name becomes ":" plus that
  // number, or stays empty if nothing was written.
  explicit OwnXvfb(std::vector<std::string> extra) : child(WithProgram(std::move(extra)), 3) {
    if (!child.line.empty()) name = ":" + child.line;
  }
  static std::vector<std::string> WithProgram(std::vector<std::string> extra) {
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  Child child;
  std::string name;
};

// Returns std::system's status, so 0 means the command ran and exited with 0.
int Shell(const std::string& command) { return std::system(command.c_str()); }

struct X11 : ::testing::Test {
  // An ASSERT failing in SetUp ends the test before its body runs.
  void SetUp() override {
    std::string error;
    display = X11Display::Open(error);
    ASSERT_TRUE(display) << error;
    screen = X11Screen::Create(*display, error);
    ASSERT_TRUE(screen) << error;
    desktop = std::make_unique<X11Desktop>(*display);
  }
  std::unique_ptr<X11Display> display;
  std::unique_ptr<X11Screen> screen;
  std::unique_ptr<X11Desktop> desktop;
};

// Row-major lookup with Width() as the row length; masking keeps the low 24 bits, the RGB part.
uint32_t Rgb(const Image& im, int32_t x, int32_t y) { return im.Pixels()[y * im.Width() + x] & 0xFFFFFF; }

}  // namespace

// The first argument is the X display name and the second the Wayland one; an empty result means
// no problem.
TEST(X11DisplayProblem, SaysWhyThereIsNoDisplay) {
  EXPECT_EQ(DisplayProblem(":0", nullptr), "");
  EXPECT_EQ(DisplayProblem(":0", "wayland-0"), "");  // XWayland is fine
  EXPECT_NE(DisplayProblem(nullptr, "wayland-0").find("Wayland session without X11"), std::string::npos);
  EXPECT_EQ(DisplayProblem("", nullptr), "Cannot open the X display: DISPLAY is not set.");
  std::string error;
  // A display number with no server behind it fails and the error quotes the name.
  EXPECT_EQ(X11Display::Open(error, ":987"), nullptr);
  EXPECT_EQ(error, "Cannot open the X display \":987\".");
}

TEST_F(X11, GrabReturnsThePicturesPixelsAndBlackOffTheScreen) {
  PatternWindow pattern({"100", "200", "64", "48"});
  ASSERT_NE(pattern.window, 0u);
  // The default server is expected to offer MIT-SHM.
  EXPECT_TRUE(screen->UsesSharedMemory());
  Image im;
  ASSERT_TRUE(screen->Grab(100, 200, 64, 48, im));
  for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {31, 23}, {32, 24}})
    EXPECT_EQ(Rgb(im, x, y), TestPatternPixel(x, y, 64, 48)) << x << "," << y;

  // Reaching past the left/top and the right/bottom edges of the root.
  PatternWindow corner({"0", "0", "40", "40"});
  // From (-8, -8): columns and rows 0 to 7 lie off the root and read black, and (8, 8) is root (0,
  // 0), the corner pattern's red top-left.
  ASSERT_TRUE(screen->Grab(-8, -8, 16, 16, im));
  EXPECT_EQ(Rgb(im, 0, 0), 0u);
  EXPECT_EQ(Rgb(im, 7, 15), 0u);
  EXPECT_EQ(Rgb(im, 8, 8), tests::kPatternRed);
  PatternWindow far({"1900", "1060", "20", "20"});
  // The root ends at x 1920 and y 1080, so only the top-left 10 x 10 of this grab is on the
  // screen; (10, 0) and (0, 10) are already off it.
  ASSERT_TRUE(screen->Grab(1910, 1070, 20, 20, im));
  EXPECT_EQ(Rgb(im, 0, 0), tests::kPatternWhite);
  EXPECT_EQ(Rgb(im, 10, 0), 0u);
  EXPECT_EQ(Rgb(im, 0, 10), 0u);
  // A rectangle wholly off the root still succeeds and reads black.
  ASSERT_TRUE(screen->Grab(5000, 5000, 4, 4, im));
  EXPECT_EQ(Rgb(im, 3, 3), 0u);

  // A larger grab after a smaller one (the segment grows), then the first again.
  ASSERT_TRUE(screen->Grab(0, 0, 1920, 1080, im));
  EXPECT_EQ(Rgb(im, 100, 200), tests::kPatternRed);
  ASSERT_TRUE(screen->Grab(100, 200, 64, 48, im));
  EXPECT_EQ(Rgb(im, 63, 47), tests::kPatternWhite);
}

// Several changed places are copied as their bounding box, in one picture:
// every pixel of the box is the screen's (the first place, the last, and
// those between), and nothing outside the box is written.
TEST_F(X11, ChangedPlacesAreCopiedAsTheirBoundingBox) {
  PatternWindow pattern({"100", "200", "64", "48"});
  ASSERT_NE(pattern.window, 0u);
  // Places are given in root coordinates; frame is where the picture's (0, 0) lies on the root.
  const Rect frame{100, 200, 64, 48};
  struct Case {
    const char* name;
    std::vector<Rect> places;
  } cases[] = {
      {"one", {{110, 210, 5, 4}}},
      {"two apart", {{104, 203, 3, 2}, {150, 240, 6, 5}}},
      {"the far corner last", {{130, 220, 2, 2}, {101, 230, 4, 4}, {120, 201, 8, 3}, {160, 244, 4, 4}}},
      {"the first place the widest", {{100, 225, 64, 2}, {140, 205, 2, 2}, {110, 240, 3, 8}}},
  };
  Image im;
  im.Resize(frame.width, frame.height);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RectList places;
    // The count must equal the number of places, so none of them is merged or dropped before
    // GrabPlaces.
    for (const Rect& r : c.places) places.Add(r, frame);
    ASSERT_EQ(places.count, static_cast<int>(c.places.size()));
    // Starts from inverted extremes so the first place's edges replace them.
    int32_t x0 = frame.left + frame.width, y0 = frame.top + frame.height, x1 = frame.left, y1 = frame.top;
    for (const Rect& r : c.places) {
      x0 = std::min(x0, r.left), y0 = std::min(y0, r.top);
      x1 = std::max(x1, r.left + r.width), y1 = std::max(y1, r.top + r.height);
    }
    const Rect box{x0, y0, x1 - x0, y1 - y0};
    const ImageView view = im.View();
    for (int32_t y = 0; y < frame.height; ++y)
      for (int32_t x = 0; x < frame.width; ++x) std::memcpy(view.Row(y) + 4 * x, "\x11\x22\x33\x44", 4);
    // Writes the root's pixels into the view, offset so that frame.left, frame.top lands on (0,
    // 0).
    ASSERT_TRUE(screen->GrabPlaces(places, frame.left, frame.top, view));
    std::string wrong;
    for (int32_t y = 0; y < frame.height && wrong.empty(); ++y)
      for (int32_t x = 0; x < frame.width && wrong.empty(); ++x) {
        const bool inBox = RectList::Contains(box, Rect{frame.left + x, frame.top + y, 1, 1});
        const uint32_t want = inBox ? TestPatternPixel(x, y, frame.width, frame.height) : 0x332211u;
        // Only the first wrong pixel is recorded, with whether it lay inside the box.
        if (Rgb(im, x, y) != want) wrong = std::to_string(x) + "," + std::to_string(y) + (inBox ? " in" : " out");
      }
    EXPECT_EQ(wrong, "") << "the box is " << box.left << "," << box.top << " " << box.width << "x" << box.height;
  }
}

TEST_F(X11, LentGrabsKeepTheirMemoryUntilLetGo) {
  PatternWindow pattern({"100", "200", "64", "48"});
  ASSERT_NE(pattern.window, 0u);
  auto pixel = [](const ImageView& v, int32_t x, int32_t y) {
    uint32_t p;
    std::memcpy(&p, v.Row(y) + 4 * x, 4);
    return p & 0xFFFFFF;
  };
  // Each lease held is memory of its own; one more than the screen lends
  // is refused (the caller then grabs with Grab).
  std::vector<std::shared_ptr<ImageView>> held;
  // Each of kMaxSegments leases must succeed with tightly packed rows and with memory distinct
  // from every earlier lease.
  for (size_t i = 0; i < X11Screen::kMaxSegments; ++i) {
    held.push_back(screen->GrabLent(100, 200 + static_cast<int32_t>(i), 64, 8));
    ASSERT_TRUE(held.back()) << i;
    EXPECT_EQ(held.back()->stride, 64 * 4);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(held[j]->data, held[i]->data);
  }
  // One lease more than kMaxSegments is refused with nullptr.
  EXPECT_EQ(screen->GrabLent(100, 200, 64, 8), nullptr);
  Image im;
  // With every lease out, a plain Grab still works.
  ASSERT_TRUE(screen->Grab(100, 200, 64, 48, im));  // all lent: plain GetImage
  EXPECT_EQ(Rgb(im, 63, 47), TestPatternPixel(63, 47, 64, 48));
  // Lease i started at row 200 + i, so its (0, 0) must still hold pattern pixel (0, i) after the
  // later grabs.
  for (size_t i = 0; i < held.size(); ++i)
    EXPECT_EQ(pixel(*held[i], 0, 0), TestPatternPixel(0, static_cast<int32_t>(i), 64, 48)) << i;
  // A lease let go of is used again, for a larger grab as well; rectangles
  // reaching off the root are not lent.
  held[2].reset();
  // The memory freed by releasing lease 2 serves this 64 x 48 grab, larger than the 64 x 8 it
  // first held.
  auto again = screen->GrabLent(100, 200, 64, 48);
  ASSERT_TRUE(again);
  EXPECT_EQ(pixel(*again, 63, 47), TestPatternPixel(63, 47, 64, 48));
  // 1900 + 40 passes the 1920-wide root, so this rectangle is not lent.
  EXPECT_EQ(screen->GrabLent(1900, 1060, 40, 40), nullptr);
  // Lent memory outlives the screen.
  screen.reset();
  // Leases stay readable after the screen is destroyed.
  EXPECT_EQ(pixel(*again, 0, 0), TestPatternPixel(0, 0, 64, 48));
  EXPECT_EQ(pixel(*held[5], 1, 0), TestPatternPixel(1, 5, 64, 48));
}

TEST_F(X11, GrabberPacksTheScreenBottomUp) {
  PatternWindow pattern({"400", "300", "30", "20"});
  ASSERT_NE(pattern.window, 0u);
  // 24-bit frames without the cursor, for the pattern's 30 x 20 area.
  engine::TFrameGrabber grabber(*screen);
  engine::TGrabSettings s;
  s.recordCursor = false;
  s.bits = 24;
  engine::TPackedFrame* f = grabber.CaptureScreenFrame(engine::FrameOnly, nullptr, 400, 300, 30, 20, false, s);
  ASSERT_NE(f, nullptr);
  // The first stored row is the picture's bottom row: blue, then white.
  const uint8_t* bottom = f->Bits();
  // The first stored row is the picture's bottom row, in blue, green, red byte order.
  EXPECT_EQ(bottom[0], 0xFF);  // B
  EXPECT_EQ(bottom[2], 0x00);  // R
  // Row 19 of 20 stored rows is the picture's top row.
  const uint8_t* top = f->Bits() + engine::DibRowBytes(30, 24) * 19;
  EXPECT_EQ(top[2], 0xFF);  // red
  EXPECT_EQ(top[0], 0x00);
  // Hands the frame back to the grabber that made it.
  grabber.FreeDIB(f);
}

TEST_F(X11, CursorPictureAndPosition) {
  // Shell returns 0 only if xdotool moved the pointer.
  ASSERT_EQ(Shell("xdotool mousemove 300 310"), 0);
  CursorImage c;
  ASSERT_TRUE(screen->GetCursor(c));
  EXPECT_EQ(c.x, 300);
  EXPECT_EQ(c.y, 310);
  EXPECT_GT(c.width, 0);
  // One ARGB value for each cursor pixel.
  EXPECT_EQ(c.argb.size(), static_cast<size_t>(c.width) * c.height);
  EXPECT_LT(c.hotX, c.width);
  // The cached picture still follows the pointer.
  ASSERT_EQ(Shell("xdotool mousemove 500 20"), 0);
  // A second read, where the picture may come from a cache, must still report the new position.
  ASSERT_TRUE(screen->GetCursor(c));
  EXPECT_EQ(c.x, 500);
  EXPECT_EQ(c.y, 20);
  int32_t x = 0, y = 0;
  ASSERT_TRUE(desktop->CursorPos(x, y));
  EXPECT_EQ(x, 500);
  EXPECT_EQ(y, 20);
}

TEST_F(X11, MonitorsPrimaryFirstInPrimaryRelativeCoordinates) {
  // At first one monitor covering the whole root.
  EXPECT_EQ(desktop->Monitors(), (std::vector<Rect>{{0, 0, 1920, 1080}}));
  // A 1280-wide monitor left of a 640-wide primary one.
  ASSERT_EQ(Shell("xrandr --setmonitor TVLEFT 1280/300x1024/300+0+0 screen >/dev/null"), 0);
  // The '*' makes this monitor primary; it starts at root x 1280, so desktop coordinates are root
  // coordinates minus 1280.
  ASSERT_EQ(Shell("xrandr --setmonitor '*TVPRIMARY' 640/100x1080/100+1280+0 none"), 0);
  std::vector<Rect> monitors = desktop->Monitors();
  Rect virt = desktop->VirtualDesktop();
  PatternWindow pattern({"100", "200", "20", "20"});  // root (100, 200): desktop (-1180, 200)
  Image im;
  // Grab takes desktop coordinates: 100 - 1280 = -1180.
  bool grabbed = screen->Grab(-1180, 200, 20, 20, im);
  int32_t cx = 0, cy = 0;
  // Root (1290, 5) is desktop (10, 5), checked below.
  Shell("xdotool mousemove 1290 5");
  bool pointer = desktop->CursorPos(cx, cy);
  // The results are taken first and the monitors removed before any check, so a failing check does
  // not leave them for later tests.
  Shell("xrandr --delmonitor TVLEFT");
  Shell("xrandr --delmonitor TVPRIMARY");

  // Primary first at (0, 0), the left monitor at -1280.
  EXPECT_EQ(monitors, (std::vector<Rect>{{0, 0, 640, 1080}, {-1280, 0, 1280, 1024}}));
  // From -1280 to 640, 1920 wide.
  EXPECT_EQ(virt, (Rect{-1280, 0, 1920, 1080}));
  ASSERT_TRUE(grabbed);
  EXPECT_EQ(Rgb(im, 0, 0), tests::kPatternRed);
  EXPECT_EQ(Rgb(im, 19, 19), tests::kPatternWhite);
  ASSERT_TRUE(pointer);
  EXPECT_EQ(cx, 10);
  EXPECT_EQ(cy, 5);
  EXPECT_EQ(desktop->Monitors(), (std::vector<Rect>{{0, 0, 1920, 1080}}));
}

TEST_F(X11, WindowAtFindsTheDeepestWindowWithItsBorder) {
  // A 200 x 150 window with a 3-pixel border, holding a 50 x 40 child at (20, 30) inside it.
  PatternWindow pattern({"300", "250", "200", "150", "--child", "20,30,50,40", "--border", "3"});
  ASSERT_NE(pattern.window, 0u);
  Rect r;
  ASSERT_TRUE(desktop->WindowAt(310, 260, {}, r));
  // The border counts on both sides: 200 + 2 * 3 = 206 and 150 + 2 * 3 = 156.
  EXPECT_EQ(r, (Rect{300, 250, 206, 156}));
  // The child lies at 300 + 3 + 20 = 323 and 250 + 3 + 30 = 283 on the root; this point is its
  // middle.
  ASSERT_TRUE(desktop->WindowAt(300 + 3 + 25, 250 + 3 + 35, {}, r));
  EXPECT_EQ(r, (Rect{323, 283, 50, 40}));
  // Our own windows are looked through.
  EXPECT_FALSE(desktop->WindowAt(310, 260, {pattern.window}, r));
  // A point on the bare root finds no window.
  EXPECT_FALSE(desktop->WindowAt(1000, 900, {}, r));
}

TEST(X11Server, WithoutSharedMemoryGrabsThroughGetImage) {
  // "-extension MIT-SHM" turns the extension off, so grabs must use GetImage.
  OwnXvfb server({"-screen", "0", "320x240x24", "-extension", "MIT-SHM"});
  ASSERT_FALSE(server.name.empty());
  std::string error;
  auto display = X11Display::Open(error, server.name.c_str());
  ASSERT_TRUE(display) << error;
  auto screen = X11Screen::Create(*display, error);
  ASSERT_TRUE(screen) << error;
  EXPECT_FALSE(screen->UsesSharedMemory());
  // A red window at (10, 20), 30 x 40.
  xcb_connection_t* c = display->Connection();
  xcb_window_t w = xcb_generate_id(c);
  // Values in the order of the mask bits: background pixel, then override-redirect.
  uint32_t values[] = {0xFF0000, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, display->Root(), 10, 20, 30, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    display->Screen().root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, w);
  // A round trip, so the server has created and mapped the window before the grab.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  engine::TFrameGrabber grabber(*screen);
  engine::TGrabSettings s;
  s.recordCursor = false;
  engine::TBitmap preview;
  // The preview is checked: it is top-down in root coordinates, so the window covers x 10 to 39
  // and y 20 to 59.
  engine::TPackedFrame* f = grabber.CaptureScreenFrame(engine::PreviewAndFrame, &preview, 0, 0, 320, 240, false, s);
  ASSERT_NE(f, nullptr);
  grabber.FreeDIB(f);
  EXPECT_EQ(Rgb(preview.image, 10, 20), 0xFF0000u);
  EXPECT_EQ(Rgb(preview.image, 39, 59), 0xFF0000u);
  EXPECT_EQ(Rgb(preview.image, 40, 20), 0u);
}

TEST(X11Server, OtherDepthsAreRefusedClearly) {
  OwnXvfb server({"-screen", "0", "320x240x16"});
  ASSERT_FALSE(server.name.empty());
  std::string error;
  auto display = X11Display::Open(error, server.name.c_str());
  ASSERT_TRUE(display) << error;
  // A 16-bit screen is refused, with the depth named in the error.
  EXPECT_EQ(X11Screen::Create(*display, error), nullptr);
  EXPECT_NE(error.find("colour depth of 16 bits"), std::string::npos) << error;
}

TEST_F(X11, WindowAtGivesAManagedClientItsFrame) {
  // What a reparenting window manager builds: a frame on the root holding
  // the client, which carries WM_STATE.
  xcb_connection_t* c = display->Connection();
  xcb_window_t frame = xcb_generate_id(c), client = xcb_generate_id(c);
  uint32_t values[] = {0x404040, 1};
  // Override-redirect keeps the frame from being managed by anything else.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, display->Root(), 50, 60, 220, 180, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    display->Screen().root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, client, frame, 5, 20, 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    display->Screen().root_visual, XCB_CW_BACK_PIXEL, values);
  // only_if_exists is 0, so the atom is created if the server does not have it yet.
  XcbPtr<xcb_intern_atom_reply_t> wmState(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 8, "WM_STATE"), nullptr));
  ASSERT_TRUE(wmState);
  uint32_t state[2] = {1, 0};  // NormalState, no icon
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, wmState->atom, wmState->atom, 32, 2, state);
  xcb_map_window(c, client);
  xcb_map_window(c, frame);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  Rect r;
  // A point inside the client yields the frame's rectangle, since the frame holds a client with
  // WM_STATE.
  ASSERT_TRUE(desktop->WindowAt(100, 120, {}, r));
  EXPECT_EQ(r, (Rect{50, 60, 220, 180}));
  // Destroying the frame takes the client with it.
  xcb_destroy_window(c, frame);
  xcb_flush(c);
}

TEST(X11Keys, ChordArrivesOnTheUiThreadAndHeldKeysAreSkipped) {
  EventLoop loop;
  std::string error;
  auto keys = X11HotKeys::Create(loop, error);
  ASSERT_TRUE(keys) << error;
  int stops = 0, cancels = 0;
  bool onUi = false;
  // Register returns a positive id on success; the callback notes whether it runs on the loop's UI
  // thread.
  int stop = keys->Register(ModShift, Key::Escape, [&] {
    ++stops;
    onUi = loop.IsUiThread();
  });
  // Plain Escape is a separate chord and must not fire for shift+Escape.
  int cancel = keys->Register(ModNone, Key::Escape, [&] { ++cancels; });
  ASSERT_GT(stop, 0);
  ASSERT_GT(cancel, 0);
  ASSERT_EQ(Shell("xdotool key shift+Escape"), 0);
  // Runs the loop for at most 200 x 50 ms until the chord arrives.
  for (int i = 0; i < 200 && stops == 0; ++i) loop.ProcessFor(std::chrono::milliseconds(50));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(cancels, 0);
  EXPECT_TRUE(onUi);

  // With NumLock on the chord still arrives.
  ASSERT_EQ(Shell("xdotool key Num_Lock key Escape key Num_Lock"), 0);
  // Escape typed with Num Lock on still reaches the plain Escape chord.
  for (int i = 0; i < 200 && cancels == 0; ++i) loop.ProcessFor(std::chrono::milliseconds(50));
  EXPECT_EQ(cancels, 1);

  // Pause held by another client: skipped, Register says 0.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
  // Every keycode: whichever one Pause has is then held.
  for (int code = 8; code < 256; ++code)
    xcb_grab_key(other, 1, s->root, 0, static_cast<xcb_keycode_t>(code), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  // A round trip, so the other client's grabs hold before Register tries.
  free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
  // A key grabbed by another client is skipped and Register returns 0.
  EXPECT_EQ(keys->Register(ModNone, Key::Pause, [] {}), 0);
  xcb_ungrab_key(other, XCB_GRAB_ANY, s->root, 0);
  free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
  xcb_disconnect(other);
  // Once the other client lets go, the same key registers.
  EXPECT_GT(keys->Register(ModNone, Key::Pause, [] {}), 0);

  keys->Unregister(stop);
  keys.reset();
  // Runs whatever the hot keys left queued on the loop.
  loop.ProcessPending();
}

// The keys on a server of the test's own, beside another client whose
// window has the keyboard: with Caps Lock, Num Lock or both on, each
// registered chord reaches us and not that client; once the keys are let go
// (as after a recording), each chord reaches that client under every lock
// state, and us no more.
TEST(X11Keys, LockKeysNeitherHideAChordNorKeepItGrabbedAfterward) {
  // A private server, so its lock state and keyboard focus are the test's own.
  OwnXvfb server({"-screen", "0", "320x240x24"});
  ASSERT_FALSE(server.name.empty());
  EventLoop loop;
  std::string error;
  auto keys = X11HotKeys::Create(loop, error, server.name.c_str());
  ASSERT_TRUE(keys) << error;

  xcb_connection_t* other = xcb_connect(server.name.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
  const xcb_window_t window = xcb_generate_id(other);
  // Key presses are what is counted; structure events bring the MapNotify awaited below.
  const uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_create_window(other, XCB_COPY_FROM_PARENT, window, root->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    root->root_visual, XCB_CW_EVENT_MASK, &events);
  xcb_map_window(other, window);
  xcb_flush(other);
  for (bool mapped = false; !mapped;) {
    XcbPtr<xcb_generic_event_t> ev(xcb_wait_for_event(other));
    ASSERT_TRUE(ev);
    // Masking with 0x7F drops the bit that marks a sent event.
    mapped = (ev->response_type & 0x7F) == XCB_MAP_NOTIFY;
  }
  // With the focus on this window, a press that nobody grabs goes to the other client.
  xcb_set_input_focus(other, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

  struct Chord {
    uint32_t modifiers;
    Key key;
    const char* typed;    // for xdotool
    xcb_keysym_t keysym;  // of the key
    int ours = 0;         // presses that reached us
  } chords[] = {{ModShift, Key::Escape, "shift+Escape", 0xff1b},
                {ModNone, Key::Pause, "Pause", 0xff13},
                {ModControl | ModAlt, Key::R, "ctrl+alt+r", 'r'}};
  std::vector<int> ids;
  for (Chord& c : chords) {
    // Each chord counts its own presses, through the captured reference.
    ids.push_back(keys->Register(c.modifiers, c.key, [&c] { ++c.ours; }));
    ASSERT_GT(ids.back(), 0) << c.typed;
  }
  std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> syms(xcb_key_symbols_alloc(other),
                                                                        xcb_key_symbols_free);
  // The other client's presses of the chord's key since the last call.
  auto othersPresses = [&](const Chord& c) {
    int presses = 0;
    // The keycodes come back as a list ended by XCB_NO_SYMBOL.
    XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(syms.get(), c.keysym));
    // A round trip, so every event sent so far has arrived before polling.
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    while (xcb_generic_event_t* ev = xcb_poll_for_event(other)) {
      if ((ev->response_type & 0x7F) == XCB_KEY_PRESS)
        for (xcb_keycode_t* k = codes.get(); k && *k != XCB_NO_SYMBOL; ++k)
          presses += reinterpret_cast<xcb_key_press_event_t*>(ev)->detail == *k ? 1 : 0;
      free(ev);
    }
    return presses;
  };
  const char* locks[] = {"", "Caps_Lock", "Num_Lock", "Caps_Lock Num_Lock"};
  // Types each chord with the lock keys on (then off again).
  auto typeWith = [&](const std::string& lock, const Chord& c) {
    // xdotool is pointed at the private server through DISPLAY.
    std::string typed = "DISPLAY=" + server.name + " xdotool";
    if (!lock.empty()) typed += " key " + lock;
    typed += std::string(" key ") + c.typed;
    if (!lock.empty()) typed += " key " + lock;
    return Shell(typed);
  };

  // First pass with the chords registered, second after all are unregistered.
  for (int held = 1; held >= 0; --held) {
    if (!held)
      for (int id : ids) keys->Unregister(id);
    for (size_t l = 0; l < std::size(locks); ++l)
      for (Chord& c : chords) {
        SCOPED_TRACE(std::string(held ? "held: " : "let go: ") + c.typed + " with " + locks[l]);
        const int before = c.ours;
        // Drains earlier presses so only this typing is counted.
        othersPresses(c);
        ASSERT_EQ(typeWith(locks[l], c), 0);
        // Until the press has arrived where it goes (bounded), then a moment
        // for one going astray as well.
        int theirs = 0;
        // Up to 100 x 10 ms until the press reaches either side.
        for (int i = 0; i < 100 && c.ours == before && theirs == 0; ++i) {
          loop.ProcessFor(std::chrono::milliseconds(10));
          theirs += othersPresses(c);
        }
        // A further 20 ms so that a second, stray press would also show up.
        loop.ProcessFor(std::chrono::milliseconds(20));
        theirs += othersPresses(c);
        // Exactly one press reaches us while registered, none after.
        EXPECT_EQ(c.ours - before, held ? 1 : 0);
        // The other client gets the press only after the keys are let go.
        EXPECT_EQ(theirs, held ? 0 : 1);
      }
  }
  keys.reset();
  xcb_disconnect(other);
  loop.ProcessPending();
}
