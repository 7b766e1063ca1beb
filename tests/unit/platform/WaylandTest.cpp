// The Wayland backend's pure parts: the choice of session, frames of the
// streams' formats copied into desktop rectangles, cursor bitmaps, and the
// file that keeps the portal's restore token.
#include <gtest/gtest.h>
#include <poll.h>
#include <spa/param/video/type-info.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Session.h"
#include "platform/wayland/PipeWireCapture.h"
#include "platform/wayland/PortalHotKeys.h"
#include "platform/wayland/StreamPixels.h"
#include "platform/wayland/WaylandScreen.h"

namespace tessaview::platform::wayland {
namespace {

TEST(WaylandSession, TheSessionIsChosenFromTheEnvironment) {
  struct Case {
    const char *forced, *display, *wayland;
    bool ok;
    SessionKind kind;
  } cases[] = {
      {nullptr, ":0", nullptr, true, SessionKind::X11},
      {nullptr, nullptr, nullptr, true, SessionKind::X11},  // X11's opening says DISPLAY is missing
      {nullptr, nullptr, "wayland-0", true, SessionKind::Wayland},
      {nullptr, ":0", "wayland-0", true, SessionKind::Wayland},  // XWayland would record black
      {"", ":0", "", true, SessionKind::X11},
      {"x11", ":0", "wayland-0", true, SessionKind::X11},
      {"wayland", ":0", nullptr, true, SessionKind::Wayland},
      {"Wayland", ":0", nullptr, false, SessionKind::X11},
      {"mir", nullptr, nullptr, false, SessionKind::X11},
  };
  for (const auto& c : cases) {
    SessionKind kind = SessionKind::X11;
    std::string error;
    EXPECT_EQ(ChooseSession(c.forced, c.display, c.wayland, kind, error), c.ok) << (c.forced ? c.forced : "-");
    if (c.ok) {
      EXPECT_EQ(kind, c.kind) << (c.forced ? c.forced : "-") << " " << (c.wayland ? c.wayland : "-");
    } else {
      EXPECT_NE(error.find("TESSAVIEW_SESSION"), std::string::npos) << error;
    }
  }
}

// A 4 x 3 frame whose pixel (x, y) has red x*10+1, green y*10+2, blue 99, in
// the byte order given, with `pad` bytes after each row.
std::vector<uint8_t> MakeFrame(ByteOrder order, int pad) {
  const int w = 4, h = 3, stride = w * 4 + pad;
  std::vector<uint8_t> bytes(size_t(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = bytes.data() + y * stride + x * 4;
      if (order.a >= 0) p[order.a] = 0x80;  // a padding byte stays 0xEE
      p[order.r] = uint8_t(x * 10 + 1);
      p[order.g] = uint8_t(y * 10 + 2);
      p[order.b] = 99;
    }
  return bytes;
}

TEST(WaylandPixels, FramesOfEveryFormatLandInPlaceAsBGR0WithTheRestLeftAlone) {
  struct Format {
    const char* name;
    ByteOrder order;
  } formats[] = {{"BGRx", kBGRx}, {"BGRA", kBGRA}, {"RGBx", kRGBx}, {"RGBA", kRGBA}, {"xRGB", kxRGB}, {"ABGR", kABGR}};
  struct Area {
    Rect area;
    int frameLeft, frameTop;
  } areas[] = {
      {{0, 0, 4, 3}, 0, 0},        // the whole frame
      {{1, 1, 2, 2}, 0, 0},        // inside it
      {{-2, -1, 8, 6}, 0, 0},      // around it
      {{102, 51, 4, 3}, 100, 50},  // a frame placed off the origin, cut at its right and bottom
      {{1920, 0, 5, 5}, 0, 0},     // off the frame: nothing copied
  };
  for (const auto& f : formats) {
    for (int pad : {0, 8}) {
      const std::vector<uint8_t> bytes = MakeFrame(f.order, pad);
      for (const auto& a : areas) {
        StreamFrame frame{bytes.data(), 4 * 4 + pad, 4, 3, f.order, a.frameLeft, a.frameTop};
        Image out;
        out.Resize(a.area.width, a.area.height);
        for (int32_t i = 0; i < a.area.width * a.area.height; ++i) out.Pixels()[i] = 0x12345678;
        CopyFrame(frame, a.area, out.View());
        for (int32_t y = 0; y < a.area.height; ++y)
          for (int32_t x = 0; x < a.area.width; ++x) {
            const int fx = a.area.left + x - a.frameLeft, fy = a.area.top + y - a.frameTop;
            const bool on = fx >= 0 && fx < 4 && fy >= 0 && fy < 3;
            // B, G, R, 0 in memory: 0x00RRGGBB as a little-endian value.
            const uint32_t want = on ? uint32_t(fx * 10 + 1) << 16 | uint32_t(fy * 10 + 2) << 8 | 99u : 0x12345678u;
            ASSERT_EQ(out.Pixels()[y * a.area.width + x], want)
                << f.name << " pad " << pad << " area " << a.area.left << "," << a.area.top << " at " << x << "," << y;
          }
      }
    }
  }
}

// The stream formats' table against the formats' own names, which spell
// the bytes of a pixel in memory order ("BGRx": blue first, then green,
// red, padding): every 32-bit RGB format is read with the bytes its name
// gives, every other format (packed 24-bit, YUV, 10-bit, and the planar
// ones, whose names start with G: GBR, GBRA) is refused.
TEST(WaylandPixels, EachStreamFormatIsReadInTheByteOrderItsNameSpells) {
  int taken = 0;
  for (const spa_type_info* t = spa_type_video_format; t->name; ++t) {
    const std::string full = t->name, name = full.substr(full.rfind(':') + 1);
    std::optional<ByteOrder> spelled;
    if (name.size() == 4 && name[0] != 'G' && std::count(name.begin(), name.end(), 'R') == 1 &&
        std::count(name.begin(), name.end(), 'G') == 1 && std::count(name.begin(), name.end(), 'B') == 1 &&
        (std::count(name.begin(), name.end(), 'A') == 1 || std::count(name.begin(), name.end(), 'x') == 1)) {
      const auto at = [&](char c) { return static_cast<int8_t>(name.find(c)); };
      spelled = ByteOrder{at('R'), at('G'), at('B'), name.find('A') == std::string::npos ? int8_t{-1} : at('A')};
    }
    ByteOrder got{-9, -9, -9, -9};
    const bool known = ByteOrderOf(t->type, got);
    EXPECT_EQ(known, spelled.has_value()) << name;
    if (known && spelled) {
      EXPECT_EQ(got, *spelled) << name << ": r " << int(got.r) << " g " << int(got.g) << " b " << int(got.b) << " a "
                               << int(got.a);
      ++taken;
    }
  }
  EXPECT_EQ(taken, 8);  // BGRx, BGRA, RGBx, RGBA, ARGB, ABGR, xRGB, xBGR
}

TEST(WaylandPixels, OverlapIsTheCommonPartOrEmpty) {
  const StreamFrame frame{nullptr, 0, 1920, 1080, kBGRx, 1920, 0};
  EXPECT_EQ(Overlap(frame, Rect{0, 0, 1920, 1080}).width, 0);
  EXPECT_EQ(Overlap(frame, Rect{3000, 1000, 2000, 200}), (Rect{3000, 1000, 840, 80}));
  EXPECT_EQ(Overlap(frame, Rect{1900, -10, 40, 20}), (Rect{1920, 0, 20, 10}));
}

TEST(WaylandPixels, CursorBitmapsBecomePremultipliedARGB) {
  // One pixel each: opaque red, half-transparent white, transparent green.
  const uint8_t bgra[] = {0, 0, 255, 255, 255, 255, 255, 128, 0, 255, 0, 0};
  std::vector<uint32_t> argb;
  ASSERT_TRUE(CursorPixels(bgra, 12, 3, 1, kBGRA, argb));
  EXPECT_EQ(argb, (std::vector<uint32_t>{0xFFFF0000u, 0x80808080u, 0x00000000u}));
  const uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 0, 0 /* row padding */};
  ASSERT_TRUE(CursorPixels(rgba, 8, 1, 1, kRGBA, argb));
  EXPECT_EQ(argb, (std::vector<uint32_t>{0xFFFF0000u}));
  const uint8_t rgbx[] = {1, 2, 3, 0};
  ASSERT_TRUE(CursorPixels(rgbx, 4, 1, 1, kRGBx, argb));
  EXPECT_EQ(argb, (std::vector<uint32_t>{0xFF010203u}));
  // Sizes that do not fit the stride, or no bitmap at all.
  EXPECT_FALSE(CursorPixels(bgra, 8, 3, 1, kBGRA, argb));
  EXPECT_TRUE(argb.empty());
  EXPECT_FALSE(CursorPixels(nullptr, 12, 3, 1, kBGRA, argb));
  EXPECT_FALSE(CursorPixels(bgra, 12, 0, 1, kBGRA, argb));
}

// Between recordings the desktop program's screen grabs black (the
// compressors' test picture is taken then), has no pointer, and its monitors
// are the stand-in ones; a cast that cannot be opened says why and leaves it
// so.
TEST(WaylandOnDemand, BetweenCastsNothingIsGrabbedAndTheStandInMonitorsCount) {
  const std::vector<Rect> standIn = {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
  WaylandSession::Options asked;
  WaylandOnDemand cast([&] { return standIn; },
                       [&](const WaylandSession::Options& o, std::string& error) -> std::unique_ptr<WaylandSession> {
                         asked = o;
                         error = "The screen-cast dialog was cancelled: there is nothing to record.";
                         return nullptr;
                       });
  Image image;
  CursorImage cursor;
  int32_t x = 0, y = 0;
  auto idle = [&] {
    EXPECT_FALSE(cast.IsOpen());
    image.Resize(4, 4);
    std::fill_n(image.Pixels(), 16, 0xFFFFFFFFu);
    ASSERT_TRUE(cast.TheScreen().Grab(0, 0, 16, 8, image));
    ASSERT_EQ(image.Width(), 16);
    ASSERT_EQ(image.Height(), 8);
    EXPECT_EQ(std::count(image.Pixels(), image.Pixels() + 16 * 8, 0u), 16 * 8);
    EXPECT_FALSE(cast.TheScreen().GetCursor(cursor));
    EXPECT_FALSE(cast.TheDesktop().CursorPos(x, y));
    EXPECT_EQ(cast.TheDesktop().Monitors(), standIn);
    EXPECT_EQ(cast.TheDesktop().VirtualDesktop(), (Rect{0, 0, 3200, 1080}));
  };
  idle();
  WaylandSession::Options options;
  options.allMonitors = true;
  options.cursor = false;
  std::string error;
  EXPECT_FALSE(cast.Open(options, error));
  EXPECT_EQ(error, "The screen-cast dialog was cancelled: there is nothing to record.");
  EXPECT_TRUE(asked.allMonitors);
  EXPECT_FALSE(asked.cursor);
  idle();
  cast.Close();  // closing none is harmless
  idle();
}

// The screen's layout serial on Wayland follows the streams' places: it
// moves on when a stream's pictures come at another size or a stream is
// gone, and not while they stay as they are.  Between casts it stays put.
TEST(WaylandLayout, TheSerialMovesOnWhenAStreamsPlaceOrSizeChanges) {
  LayoutWatch watch;
  const std::vector<Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const uint64_t first = watch.Note(two);
  EXPECT_EQ(watch.Note(two), first);
  const uint64_t smaller = watch.Note({{0, 0, 1280, 720}, {1920, 0, 1280, 1024}});
  EXPECT_NE(smaller, first);
  const uint64_t one = watch.Note({{0, 0, 1280, 720}});
  EXPECT_NE(one, smaller);
  EXPECT_EQ(watch.Note({{0, 0, 1280, 720}}), one);
  EXPECT_NE(watch.Note(two), one) << "back as it was is a change too";

  WaylandOnDemand cast([] { return std::vector<Rect>{{0, 0, 800, 600}}; }, nullptr);
  const uint64_t idle = cast.TheScreen().LayoutSerial();
  EXPECT_EQ(cast.TheScreen().LayoutSerial(), idle);
}

// The UI thread of these tests: posted calls wait until the test runs them.
class QueuedUi final : public UiThread {
 public:
  void Post(std::function<void()> call) override {
    std::lock_guard<std::mutex> l(m_);
    calls_.push_back(std::move(call));
  }
  bool Invoke(const std::function<void()>& call) override {
    call();
    return true;
  }
  bool IsUiThread() const override { return true; }
  // Runs what was posted until `done` holds (or 10 s pass); false then.
  bool RunUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::vector<std::function<void()>> now;
      {
        std::lock_guard<std::mutex> l(m_);
        now.swap(calls_);
      }
      for (auto& c : now) c();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  size_t Queued() {
    std::lock_guard<std::mutex> l(m_);
    return calls_.size();
  }

 private:
  std::mutex m_;
  std::vector<std::function<void()>> calls_;
};

// The compositor's dialog is awaited on a thread of its own: the caller is
// answered through its UI thread, and a start given up (or the owner going)
// withdraws the dialog at once and never answers.
TEST(WaylandOnDemand, TheDialogIsAwaitedOffTheUiThreadAndCanBeGivenUp) {
  std::atomic<bool> release{false};
  std::atomic<int> opened{0}, withdrawn{0};
  // A dialog that stays up until released (then refused) or given up.
  auto dialog = [&](const WaylandSession::Options& o, std::string& error) -> std::unique_ptr<WaylandSession> {
    ++opened;
    while (!release.load()) {
      pollfd given{o.cancelFd, POLLIN, 0};
      if (o.cancelFd >= 0 && poll(&given, 1, 5) > 0) {
        ++withdrawn;
        error = "given up";
        return nullptr;
      }
    }
    error = "The desktop refused the screen cast.";
    return nullptr;
  };
  QueuedUi ui;
  {
    WaylandOnDemand cast([] { return std::vector<Rect>{}; }, dialog);
    int answers = 0;
    std::string said;
    auto done = [&](bool ok, const std::string& why) {
      EXPECT_FALSE(ok);
      ++answers;
      said = why;
    };
    // Answered later, through the UI thread.
    ASSERT_TRUE(cast.OpenAsync({}, ui, done));
    EXPECT_TRUE(cast.Opening());
    EXPECT_FALSE(cast.OpenAsync({}, ui, done));  // one at a time
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers, 0);
    release = true;
    ASSERT_TRUE(ui.RunUntil([&] { return answers == 1; }));
    EXPECT_EQ(said, "The desktop refused the screen cast.");
    EXPECT_FALSE(cast.Opening());
    EXPECT_FALSE(cast.IsOpen());

    // Given up: withdrawn, never answered, and a new start may follow.
    release = false;
    ASSERT_TRUE(cast.OpenAsync({}, ui, done));
    ASSERT_TRUE(ui.RunUntil([&] { return opened == 2; }));
    cast.CancelOpen();
    EXPECT_FALSE(cast.Opening());
    ASSERT_TRUE(ui.RunUntil([&] { return withdrawn == 1 && ui.Queued() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ui.RunUntil([] { return true; });
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(cast.OpenAsync({}, ui, done));
    ASSERT_TRUE(ui.RunUntil([&] { return opened == 3; }));
    // The owner goes while the dialog is up.
  }
  EXPECT_EQ(withdrawn, 2);
  ui.RunUntil([] { return true; });  // an answer posted by then finds nothing
}

TEST(WaylandRestoreToken, KeptPrivatelyInTheConfigurationFolderAndReadBack) {
  char tmpl[] = "/tmp/tv-wayland-token.XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  const std::string path = RestoreTokenPath();
  EXPECT_EQ(path, dir + "/config/tessaview/screencast-restore-token");
  EXPECT_EQ(LoadRestoreToken(path), "");
  ASSERT_TRUE(SaveRestoreToken(path, "a1b2-c3d4"));
  EXPECT_EQ(LoadRestoreToken(path), "a1b2-c3d4");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir + "/config/tessaview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(SaveRestoreToken(path, "e5f6"));
  EXPECT_EQ(LoadRestoreToken(path), "e5f6");
  // A file that is not one token is not sent to the portal.
  for (const char* bad : {"two words\n", "\n", "\x01\x02\n"}) {
    std::ofstream(path) << bad;
    EXPECT_EQ(LoadRestoreToken(path), "") << bad;
  }
  setenv("XDG_CONFIG_HOME", "relative/folder", 1);
  setenv("HOME", dir.c_str(), 1);
  EXPECT_EQ(RestoreTokenPath(), dir + "/.config/tessaview/screencast-restore-token");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessaview::platform::wayland

namespace tessaview::platform::wayland {
namespace {

TEST(WaylandHotKeys, ChordsBecomeShortcutIdsAndXdgTriggers) {
  struct Case {
    uint32_t modifiers;
    Key key;
    const char *id, *trigger;
  } cases[] = {
      {ModShift, Key::Escape, "shift-escape", "SHIFT+Escape"},
      {ModNone, Key::Escape, "escape", "Escape"},
      {ModControl, Key::Return, "ctrl-return", "CTRL+Return"},
      {ModNone, Key::Pause, "pause", "Pause"},
      {ModAlt, Key::Backspace, "alt-backspace", "ALT+BackSpace"},
      {ModControl | ModAlt | ModShift, Key::Pause, "ctrl-alt-shift-pause", "CTRL+ALT+SHIFT+Pause"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortcutId(c.modifiers, c.key), c.id);
    EXPECT_EQ(ShortcutTrigger(c.modifiers, c.key), c.trigger);
  }
}

}  // namespace
}  // namespace tessaview::platform::wayland
