// tessaview under Xvfb, driven from outside with xdotool the way a user
// drives it: windows are found by their titles, controls are reached by
// window-relative clicks at their place in the window and by key presses.
// ffprobe and ffmpeg judge the files it saves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2ESupport.h"
#include "tests/helpers/FlashAndClick.h"
#include "tests/helpers/ScreenShot.h"
#include "tests/helpers/TestPattern.h"

using namespace tessaview::tests::e2e;
using tessaview::tests::TestPatternPixel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kApp = TV_BINARY_DIR "/app/tessaview";
const std::string kMainTitle = "Tessaview 1.0";

// Client-area places of the controls the tests use (the windows' layout).
struct Spot {
  int x, y;
};
constexpr Spot kVideoButton{139, 41};     // main window, settings button "2"
constexpr Spot kAudioButton{230, 41};     // main window, settings button "3"
constexpr Spot kStartButton{44, 121};     // main window, Start/Stop
constexpr Spot kExitButton{415, 121};     // main window, Exit
constexpr Spot kCodecList{90, 116};       // Video Settings, "Video Codecs:"
constexpr Spot kEnableAudio{18, 15};      // Audio Settings, "Enable Audio Recording"
constexpr Spot kOutputButton{321, 41};    // main window, settings button "4"
constexpr Spot kOutputType{201, 36};      // Output Settings, the file's type beside its name
constexpr Spot kGeneralButton{412, 41};   // main window, settings button "5"
constexpr Spot kHotKeyField{229, 160};    // General Settings, the start/stop key
constexpr Spot kGeneralOk{48, 197};       // General Settings, OK
constexpr Spot kMinimizeOnStart{20, 87};  // General Settings, "Minimize Tessaview On Start Recording"

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The id of the shown window titled exactly `title`, waiting for it; empty
// when none appears in time.
std::string WaitForWindow(const std::string& title, int seconds = 90) {
  std::string found = Shell("timeout " + std::to_string(seconds) + " xdotool search --sync --onlyvisible --name '^" +
                            title + "$' 2>/dev/null");
  return Trim(found.substr(0, found.find('\n')));
}

bool WindowShown(const std::string& title) {
  return !Trim(Shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null")).empty();
}

int Xdo(const std::string& args) { return std::system(("xdotool " + args).c_str()); }

int ClickAt(const std::string& window, Spot s, int button = 1) {
  return Xdo("mousemove --window " + window + " " + std::to_string(s.x) + " " + std::to_string(s.y) + " click " +
             std::to_string(button));
}

// Asks a window to close, as a window manager's close box does.
bool RequestClose(const std::string& window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  };
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = static_cast<xcb_window_t>(std::stoul(window));
  ev.type = atom("WM_PROTOCOLS");
  ev.data.data32[0] = atom("WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  const bool ok = xcb_flush(c) > 0;
  xcb_disconnect(c);
  return ok;
}

// Another program's window that has the keyboard: it counts the key presses
// it receives (by key code and modifiers), read on its own connection.
class KeyWindow {
 public:
  KeyWindow() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 900, 400, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const char title[] = "tv-other-program";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1,
                        title);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
    // Key codes of the keys the tests press, from the server's keymap.
    const xcb_setup_t* setup = xcb_get_setup(c_);
    auto* map = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
    if (map) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
      const int per = map->keysyms_per_keycode;
      for (int code = setup->min_keycode; code <= setup->max_keycode; ++code)
        for (int i = 0; i < per; ++i) {
          const xcb_keysym_t sym = syms[(code - setup->min_keycode) * per + i];
          if (sym && !codes_.count(sym)) codes_[sym] = static_cast<uint8_t>(code);
        }
      std::free(map);
    }
  }
  ~KeyWindow() {
    if (c_) xcb_disconnect(c_);
  }
  std::string Id() const { return std::to_string(window_); }
  // Gives it the keyboard as a user's click would.
  bool Focus() {
    if (Xdo("windowactivate --sync " + Id() + " >/dev/null 2>&1") != 0) return Xdo("windowfocus --sync " + Id()) == 0;
    return true;
  }
  // The presses of the key `keysym` with modifiers `mods` (X masks) received
  // so far.
  int Presses(uint32_t keysym, uint16_t mods = 0) {
    Read();
    int n = 0;
    const uint8_t code = codes_.count(keysym) ? codes_[keysym] : 0;
    for (auto [k, m] : presses_)
      if (k == code && (m & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1)) == mods) ++n;
    return n;
  }

 private:
  void Read() {
    xcb_flush(c_);
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
      if ((ev->response_type & 0x7F) == XCB_KEY_PRESS) {
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
        presses_.push_back({k->detail, k->state});
      }
      std::free(ev);
    }
  }
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  std::map<uint32_t, uint8_t> codes_;
  std::vector<std::pair<uint8_t, uint16_t>> presses_;
};

constexpr uint32_t kEscape = 0xff1b, kReturn = 0xff0d, kPause = 0xff13, kBackSpace = 0xff08;

// One tessaview with a home of its own: recordings go to the videos folder
// its user-dirs file names, temporary files to its own cache folder (so a
// run left behind by one test is never offered to the next one at start).
struct AppE2E : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/tv-app-e2e.XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
    fs::create_directories(dir + "config");
    std::ofstream(dir + "config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Recordings\"\n";
    fs::create_directories(dir + "run");
    fs::permissions(dir + "run", fs::perms::owner_all);
    fs::create_directories(dir + "cache");
    for (char** e = environ; *e; ++e) {
      std::string var = *e;
      if (var.rfind("HOME=", 0) && var.rfind("XDG_CONFIG_HOME=", 0) && var.rfind("XDG_RUNTIME_DIR=", 0) &&
          var.rfind("XDG_CACHE_HOME=", 0))
        env.push_back(var);
    }
    env.push_back("HOME=" + dir);
    env.push_back("XDG_CONFIG_HOME=" + dir + "config");
    env.push_back("XDG_RUNTIME_DIR=" + dir + "run");
    env.push_back("XDG_CACHE_HOME=" + dir + "cache");
  }
  void TearDown() override {
    app.reset();
    wm.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Starts the program and waits for its main window.
  void Launch() {
    app = std::make_unique<Child>(std::vector<std::string>{kApp}, dir + "app.log", env);
    main = WaitForWindow(kMainTitle);
    ASSERT_FALSE(main.empty()) << app->Output();
  }

  // Video Settings: the compressor whose description starts with `prefix`
  // (typed into the focused list), then OK.
  void ChooseCodec(const std::string& prefix) {
    ASSERT_EQ(ClickAt(main, kVideoButton), 0);
    const std::string dialog = WaitForWindow("Video Settings");
    ASSERT_FALSE(dialog.empty()) << app->Output();
    ASSERT_EQ(Xdo("windowfocus --sync " + dialog), 0);
    // A right click focuses the list without opening it.
    ASSERT_EQ(ClickAt(dialog, kCodecList, 3), 0);
    ASSERT_EQ(Xdo("type '" + prefix + "'"), 0);
    ASSERT_EQ(Xdo("key Return"), 0);  // OK is the default button
    ASSERT_TRUE(WaitFor([] { return !WindowShown("Video Settings"); }, 60));
  }

  void EnableSound() {
    ASSERT_EQ(ClickAt(main, kAudioButton), 0);
    const std::string dialog = WaitForWindow("Audio Settings");
    ASSERT_FALSE(dialog.empty()) << app->Output();
    ASSERT_EQ(Xdo("windowfocus --sync " + dialog), 0);
    ASSERT_EQ(ClickAt(dialog, kEnableAudio), 0);
    ASSERT_EQ(Xdo("key Return"), 0);
    ASSERT_TRUE(WaitFor([] { return !WindowShown("Audio Settings"); }, 60));
  }

  // The recording's temporary video file (in a run folder of the cache folder).
  bool Recording(const char* file = "tmpVideoStream.avi") {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir + "cache", ec); !ec && it != fs::end(it); it.increment(ec))
      if (it->path().filename() == file) return true;
    return false;
  }
  // The file is saved and the wrap-up (the temporary files' removal) is over.
  bool Saved(const std::string& file) { return fs::exists(file) && !Recording(); }

  // A window manager, as on a user's desktop: minimising takes effect.
  bool StartWindowManager() {
    wm = std::make_unique<Child>(std::vector<std::string>{Trim(Shell("command -v openbox")), "--sm-disable"},
                                 dir + "openbox.log", env);
    return WaitFor(
        [] { return !Trim(Shell("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o 'window id'")).empty(); },
        60);
  }

  std::string dir;
  std::vector<std::string> env;
  std::unique_ptr<Child> wm;  // ends after the program
  std::unique_ptr<Child> app;
  std::string main;
};

// The pattern window: 160 x 120 at (200, 150), away from the main window.
constexpr int kX = 200, kY = 150, kW = 160, kH = 120;

TEST_F(AppE2E, ChosenCodecRecordsTheScreenIntoTheVideosFolder) {
  PatternWindow pattern(kX, kY, kW, kH, dir);
  ASSERT_TRUE(pattern.Ready());
  // A file of the first number is there already: the next free one is used.
  fs::create_directories(dir + "Recordings");
  std::ofstream(dir + "Recordings/ScreenRecord1.avi") << "not mine";
  Launch();
  ChooseCodec("Ut");

  ASSERT_EQ(ClickAt(main, kStartButton), 0);
  ASSERT_TRUE(WaitFor([&] { return Recording(); }, 90)) << app->Output();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // what is recorded
  ASSERT_EQ(ClickAt(main, kStartButton), 0);
  const std::string file = dir + "Recordings/ScreenRecord2.avi";
  ASSERT_TRUE(WaitFor([&] { return Saved(file); }, 180)) << app->Output();

  auto video = Probe(file);
  EXPECT_EQ(video["codec_name"], "utvideo");
  EXPECT_EQ(video["width"], "1920");
  EXPECT_EQ(video["height"], "1080");
  EXPECT_EQ(video["r_frame_rate"], "50/1");
  EXPECT_GT(std::atof(video["duration"].c_str()), 1.0);
  EXPECT_TRUE(Probe(file, "a:0").empty());  // sound is off by default
  Frame f = Decode(file, 5, 1920, 1080);
  ASSERT_EQ(f.rgb.size(), size_t(1920) * 1080 * 3);
  for (auto [x, y] : {std::pair{5, 5}, {kW - 6, 5}, {5, kH - 6}, {kW - 6, kH - 6}, {kW / 2 - 3, kH / 2 + 3}})
    EXPECT_TRUE(Near(f.At(kX + x, kY + y), TestPatternPixel(x, y, kW, kH), 8))
        << "at " << x << "," << y << ": " << std::hex << f.At(kX + x, kY + y);
  EXPECT_EQ(std::ifstream(dir + "Recordings/ScreenRecord1.avi").get(), 'n');  // left alone
  EXPECT_TRUE(app->Running());
}

TEST_F(AppE2E, HotKeyStartsAndStopsPauseKeyPausesAndClosingWaits) {
  Launch();
  ChooseCodec("Ut");
  EnableSound();

  ASSERT_EQ(Xdo("key alt+BackSpace"), 0);
  const auto started = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return Recording(); }, 90)) << app->Output();
  // Both ways of closing are refused while recording.  The hot keys below
  // are handled on the same event queue after them, so a close that had
  // been accepted would have ended the program before the file is saved.
  ASSERT_TRUE(RequestClose(main));
  ASSERT_EQ(ClickAt(main, kExitButton), 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(Xdo("key Pause"), 0);
  std::this_thread::sleep_for(std::chrono::seconds(5));  // paused: not recorded
  ASSERT_EQ(Xdo("key Pause"), 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(Xdo("key alt+BackSpace"), 0);
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const std::string file = dir + "Recordings/ScreenRecord1.avi";
  ASSERT_TRUE(WaitFor([&] { return Saved(file); }, 180)) << app->Output();
  EXPECT_TRUE(app->Running()) << app->Output();

  // About 4 s were recorded in 9 s: the paused 5 s are not in the file.
  const double duration = std::atof(Probe(file)["duration"].c_str());
  EXPECT_GT(duration, 1.5);
  EXPECT_LT(duration, wall - 3.5) << "wall " << wall;
  auto sound = Probe(file, "a:0");
  EXPECT_EQ(sound["codec_type"], "audio");
  // PCM in AVI: the length is the sample count.  The pause left the sound
  // out as it left the picture out.
  const double soundSeconds = std::atof(sound["nb_frames"].c_str()) / std::atof(sound["sample_rate"].c_str());
  EXPECT_GT(soundSeconds, 1.0);
  EXPECT_NEAR(soundSeconds, duration, 0.3);

  // Idle, the close box ends the program.  The recording thread may still
  // be ending just after the files are in place (closing is refused until
  // it has), so the request is repeated as a user would.
  int exit = -1;
  for (int attempt = 0; attempt < 12 && exit < 0; ++attempt) {
    ASSERT_TRUE(RequestClose(main));
    exit = app->Wait(5);
  }
  EXPECT_EQ(exit, 0) << app->Output();
}

// Under a window manager, beside another program that has the keyboard:
// idle, Tessaview takes none of its keys but the start key; Esc is taken
// only while a recording runs; a start key chosen in the General settings
// replaces Alt+Backspace, which then reaches the other program.
TEST_F(AppE2E, HotKeysAreTakenOnlyWhileNeeded) {
  if (Trim(Shell("command -v openbox")).empty()) GTEST_SKIP() << "openbox is not installed (scripts/deps)";
  ASSERT_TRUE(StartWindowManager()) << wm->Output();
  Launch();
  ChooseCodec("Ut");
  KeyWindow other;
  ASSERT_TRUE(WaitFor([] { return WindowShown("tv-other-program"); }, 60));
  ASSERT_TRUE(other.Focus());

  ASSERT_EQ(Xdo("key Escape ctrl+Return Pause"), 0);
  ASSERT_TRUE(WaitFor([&] { return other.Presses(kPause) == 1; }, 30));
  EXPECT_EQ(other.Presses(kEscape), 1);
  EXPECT_EQ(other.Presses(kReturn, XCB_MOD_MASK_CONTROL), 1);
  EXPECT_FALSE(Recording());

  // Recording: Esc goes to Tessaview (and cancels), not to the other program.
  ASSERT_EQ(Xdo("key alt+BackSpace"), 0);
  ASSERT_TRUE(WaitFor([&] { return Recording(); }, 90)) << app->Output();
  EXPECT_EQ(other.Presses(kBackSpace, XCB_MOD_MASK_1), 0);
  ASSERT_TRUE(other.Focus());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(Xdo("key Escape"), 0);
  ASSERT_TRUE(WaitFor([&] { return !Recording(); }, 90)) << app->Output();
  EXPECT_EQ(other.Presses(kEscape), 1);
  EXPECT_FALSE(fs::exists(dir + "Recordings/ScreenRecord1.avi"));
  // Idle again (the window came back up and took the focus): the keys are
  // the other program's again.
  ASSERT_TRUE(other.Focus());
  ASSERT_EQ(Xdo("key Escape"), 0);
  ASSERT_TRUE(WaitFor([&] { return other.Presses(kEscape) == 2; }, 30));

  // Ctrl+Alt+R instead of Alt+Backspace, typed into the General settings.
  ASSERT_EQ(Xdo("windowactivate --sync " + main), 0);
  ASSERT_EQ(ClickAt(main, kGeneralButton), 0);
  const std::string general = WaitForWindow("General Settings");
  ASSERT_FALSE(general.empty()) << app->Output();
  ASSERT_EQ(Xdo("windowactivate --sync " + general), 0);
  ASSERT_EQ(ClickAt(general, kHotKeyField), 0);
  ASSERT_EQ(Xdo("key ctrl+alt+r"), 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the field ends its input after a second
  ASSERT_EQ(ClickAt(general, kGeneralOk), 0);
  ASSERT_TRUE(WaitFor([] { return !WindowShown("General Settings"); }, 60));

  ASSERT_TRUE(other.Focus());
  ASSERT_EQ(Xdo("key alt+BackSpace"), 0);
  ASSERT_TRUE(WaitFor([&] { return other.Presses(kBackSpace, XCB_MOD_MASK_1) == 1; }, 30));
  EXPECT_FALSE(Recording());
  ASSERT_EQ(Xdo("key ctrl+alt+r"), 0);
  ASSERT_TRUE(WaitFor([&] { return Recording(); }, 90)) << app->Output();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(Xdo("key ctrl+alt+r"), 0);
  const std::string file = dir + "Recordings/ScreenRecord1.avi";
  ASSERT_TRUE(WaitFor([&] { return Saved(file); }, 180)) << app->Output();
  EXPECT_GT(std::atof(Probe(file)["duration"].c_str()), 1.0);
}

// The settings of one run are those of the next: the compressor chosen once
// is there after a restart (no question at Start), and so is the start key.
// The Output settings' type beside the name: MP4 chosen there makes the
// automatic name an MP4 file that the browser plays.
TEST_F(AppE2E, TheOutputTypeChosenInTheOutputSettingsRecordsAnMp4) {
  PatternWindow pattern(kX, kY, kW, kH, dir);
  ASSERT_TRUE(pattern.Ready());
  Launch();
  ChooseCodec("H.264");
  ASSERT_EQ(ClickAt(main, kOutputButton), 0);
  const std::string dialog = WaitForWindow("Output Settings");
  ASSERT_FALSE(dialog.empty()) << app->Output();
  ASSERT_EQ(Xdo("windowfocus --sync " + dialog), 0);
  ASSERT_EQ(ClickAt(dialog, kOutputType, 3), 0);  // focused, not opened
  ASSERT_EQ(Xdo("type 'MP4'"), 0);
  ASSERT_EQ(Xdo("key Return"), 0);
  ASSERT_TRUE(WaitFor([] { return !WindowShown("Output Settings"); }, 60));

  ASSERT_EQ(ClickAt(main, kStartButton), 0);
  ASSERT_TRUE(WaitFor([&] { return Recording(); }, 90)) << app->Output();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(ClickAt(main, kStartButton), 0);
  const std::string file = dir + "Recordings/ScreenRecord1.mp4";
  ASSERT_TRUE(WaitFor([&] { return Saved(file); }, 180)) << app->Output();
  auto video = Probe(file);
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(video["width"], "1920");
  EXPECT_GT(std::atof(video["duration"].c_str()), 1.0);
  const std::string played = Shell("node '" TV_SOURCE_DIR "/tests/browser/play.js' '" + file + "' 2>&1");
  EXPECT_NE(played.find("\"ended\":true"), std::string::npos) << played;
  EXPECT_NE(played.find("\"width\":1920"), std::string::npos) << played;
}

TEST_F(AppE2E, SettingsSurviveARestart) {
  Launch();
  ChooseCodec("Ut");
  int exit = -1;
  for (int attempt = 0; attempt < 12 && exit < 0; ++attempt) {
    ASSERT_TRUE(RequestClose(main));
    exit = app->Wait(5);
  }
  ASSERT_EQ(exit, 0) << app->Output();
  std::ifstream conf(dir + "config/tessaview/tessaview.conf");
  std::stringstream text;
  text << conf.rdbuf();
  EXPECT_NE(text.str().find("cbb3=\"Ut"), std::string::npos) << text.str();

  Launch();
  ASSERT_EQ(ClickAt(main, kStartButton), 0);
  ASSERT_TRUE(WaitFor([&] { return Recording(); }, 90)) << app->Output();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(Xdo("key alt+BackSpace"), 0);
  const std::string file = dir + "Recordings/ScreenRecord1.avi";
  ASSERT_TRUE(WaitFor([&] { return Saved(file); }, 180)) << app->Output();
  EXPECT_EQ(Probe(file)["codec_name"], "utvideo");
}

TEST_F(AppE2E, SaysWhatToDoWithoutADisplay) {
  struct Case {
    const char* wayland;
    const char* session;
    const char* said;
  } cases[] = {
      {nullptr, nullptr, "Cannot open the X display: DISPLAY is not set."},
      // No compositor behind the name (and no X server to fall back on).
      {"wayland-0", nullptr, "Cannot connect to the Wayland display \"wayland-0\"."},
      {"wayland-0", "x11", "This is a Wayland session without X11"},
      {nullptr, "wayland", "There is no display to show the window on"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> bare;
    for (const std::string& var : env)
      if (var.rfind("DISPLAY=", 0) && var.rfind("WAYLAND_DISPLAY=", 0) && var.rfind("TESSAVIEW_SESSION=", 0) &&
          var.rfind("QT_QPA_PLATFORM=", 0))
        bare.push_back(var);
    if (c.wayland) bare.push_back(std::string("WAYLAND_DISPLAY=") + c.wayland);
    if (c.session) bare.push_back(std::string("TESSAVIEW_SESSION=") + c.session);
    Child run({kApp}, dir + "bare.log", bare);
    EXPECT_EQ(run.Wait(60), 1);
    EXPECT_NE(run.Output().find(c.said), std::string::npos) << run.Output();
  }
}

// --- Picture and sound together ------------------------------------------------

// A saved file as ffmpeg decodes it: when each decoded frame shows (ms; a
// slot nobody grabbed under load is missing from the list) and whether the
// flash patch is white in it, and the sound as mono 16-bit samples.
struct Decoded {
  std::vector<std::pair<double, bool>> frames;
  std::vector<int16_t> samples;
  int rate = 0;
};

Decoded DecodeFlashAndSound(const std::string& file, const std::string& dir, int x, int y) {
  Decoded d;
  constexpr int kSide = tessaview::tests::FlashAndClick::kPatch;
  const std::string log = dir + "showinfo.log";
  const std::string picture = Shell("ffmpeg -v info -i '" + file + "' -map 0:v -vf 'crop=" + std::to_string(kSide) +
                                    ":" + std::to_string(kSide) + ":" + std::to_string(x) + ":" + std::to_string(y) +
                                    ",showinfo' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>'" + log + "'");
  std::ifstream info(log);
  const size_t frameBytes = size_t(kSide) * kSide * 3;
  size_t n = 0;
  for (std::string line; std::getline(info, line);) {
    const size_t at = line.find(" pts_time:");
    if (at == std::string::npos || line.find("showinfo") == std::string::npos) continue;
    if ((n + 1) * frameBytes > picture.size()) break;
    // The patch's middle pixel.
    const size_t middle = n * frameBytes + (size_t(kSide / 2) * kSide + kSide / 2) * 3;
    const bool white =
        uint8_t(picture[middle]) > 128 && uint8_t(picture[middle + 1]) > 128 && uint8_t(picture[middle + 2]) > 128;
    d.frames.push_back({1000.0 * std::atof(line.c_str() + at + 10), white});
    ++n;
  }
  d.rate = std::atoi(Probe(file, "a:0")["sample_rate"].c_str());
  const std::string sound = Shell("ffmpeg -v error -i '" + file + "' -map 0:a -ac 1 -f s16le - 2>/dev/null");
  d.samples.resize(sound.size() / 2);
  std::memcpy(d.samples.data(), sound.data(), d.samples.size() * 2);
  return d;
}

// Each flash: when its first frame shows and when the frame before it did
// (the flash came somewhere in between), in ms.
std::vector<std::pair<double, double>> FlashTimes(const Decoded& d) {
  std::vector<std::pair<double, double>> t;
  for (size_t i = 1; i < d.frames.size(); ++i)
    if (d.frames[i].second && !d.frames[i - 1].second) t.push_back({d.frames[i].first, d.frames[i - 1].first});
  return t;
}

// When each click starts (ms): loud samples after half a second of quiet.
std::vector<double> ClickTimes(const Decoded& d) {
  std::vector<double> t;
  double last = -1e9;
  for (size_t i = 0; i < d.samples.size() && d.rate > 0; ++i) {
    if (std::abs(d.samples[i]) < 15000) continue;
    const double ms = 1000.0 * static_cast<double>(i) / d.rate;
    if (ms - last > 500) t.push_back(ms);
    last = ms;
  }
  return t;
}

// Each way a user starts a recording with sound, with the window minimised
// on start (the default) or left up: a flash and a click at the same moment
// are found at the same moment of the saved file, and the sound lasts as
// long as the picture.
struct StartWay {
  const char* name;
  bool hotKey;           // Alt+Backspace, else the Start button
  bool minimizeOnStart;  // the General setting
};

class AppSyncE2E : public AppE2E, public ::testing::WithParamInterface<StartWay> {};

TEST_P(AppSyncE2E, FlashAndClickLineUpInTheSavedFile) {
  if (Trim(Shell("command -v openbox")).empty()) GTEST_SKIP() << "openbox is not installed (scripts/deps)";
  ASSERT_TRUE(StartWindowManager()) << wm->Output();
  constexpr int kFlashX = 1600, kFlashY = 800;  // away from the main window
  tessaview::tests::FlashAndClick helper(kFlashX, kFlashY);
  ASSERT_TRUE(helper.Ready());
  Launch();
  ChooseCodec("Ut");
  EnableSound();
  if (!GetParam().minimizeOnStart) {
    ASSERT_EQ(ClickAt(main, kGeneralButton), 0);
    const std::string general = WaitForWindow("General Settings");
    ASSERT_FALSE(general.empty()) << app->Output();
    ASSERT_EQ(Xdo("windowactivate --sync " + general), 0);
    ASSERT_EQ(ClickAt(general, kMinimizeOnStart), 0);
    ASSERT_EQ(ClickAt(general, kGeneralOk), 0);
    ASSERT_TRUE(WaitFor([] { return !WindowShown("General Settings"); }, 60));
  }

  if (GetParam().hotKey) {
    ASSERT_EQ(Xdo("key alt+BackSpace"), 0);
  } else {
    ASSERT_EQ(ClickAt(main, kStartButton), 0);
  }
  // The sound file is made just before the first frame is taken.
  ASSERT_TRUE(WaitFor([&] { return Recording("tmpAudioStream.wav"); }, 90)) << app->Output();
  EXPECT_EQ(WindowShown(kMainTitle), !GetParam().minimizeOnStart);
  std::vector<double> late;
  for (int flash = 0; flash < 2; ++flash) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    late.push_back(helper.FlashWithClick());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    helper.Dark();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(Xdo("key alt+BackSpace"), 0);
  const std::string file = dir + "Recordings/ScreenRecord1.avi";
  ASSERT_TRUE(WaitFor([&] { return Saved(file); }, 180)) << app->Output();

  const Decoded d = DecodeFlashAndSound(file, dir, kFlashX, kFlashY);
  ASSERT_FALSE(d.frames.empty());
  ASSERT_GT(d.rate, 0);
  const auto flashes = FlashTimes(d);
  const auto clicks = ClickTimes(d);
  ASSERT_EQ(flashes.size(), 2u);
  ASSERT_EQ(clicks.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The click against the span in which the flash showed, the helper's
    // own lateness taken out.
    const double click = clicks[i] + late[i];
    const auto [shown, before] = flashes[i];
    const double offset = click > shown ? click - shown : click < before ? click - before : 0.0;
    std::printf("%s: click - flash %.1f ms (flash between %.1f and %.1f ms, click at %.1f ms, helper %.1f ms late)\n",
                GetParam().name, offset, before, shown, clicks[i], late[i]);
    EXPECT_LE(std::fabs(offset), 60.0) << "flash " << i;
  }
  // The picture lasts until its last slot ends.
  const double picture = std::atof(Probe(file)["duration"].c_str()) * 1000.0;
  const double sound = 1000.0 * static_cast<double>(d.samples.size()) / d.rate;
  std::printf("%s: picture %.1f ms, sound %.1f ms\n", GetParam().name, picture, sound);
  EXPECT_GE(sound, picture - 60.0);
}

INSTANTIATE_TEST_SUITE_P(StartWays, AppSyncE2E,
                         ::testing::Values(StartWay{"ButtonMinimized", false, true},
                                           StartWay{"HotKeyMinimized", true, true},
                                           StartWay{"ButtonWindowUp", false, false},
                                           StartWay{"HotKeyWindowUp", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

const std::string kWaylandEnv = TV_SOURCE_DIR "/scripts/testenv-wayland";
const std::string kPortalBackend = TV_BINARY_DIR "/tests/helpers/tv-portal-backend";
// The test back end's monitor.
constexpr int kMonitorW = 320, kMonitorH = 240;

// What the Region settings keep: the mode (its radio button) and the four
// numbers.
void WriteRegion(const std::string& configDir, int mode, int left, int top, int width, int height) {
  fs::create_directories(configDir + "/tessaview");
  std::ofstream conf(configDir + "/tessaview/tessaview.conf");
  conf << "[Region]\n";
  for (int i = 0; i < 5; ++i) conf << "mode" << i << "=" << (i == mode ? "true" : "false") << "\n";
  conf << "edt1=" << left << "\nedt2=" << top << "\nedt3=" << width << "\nedt4=" << height << "\n";
}

}  // namespace

// The session forced to Wayland inside a private screen-cast environment
// (scripts/testenv-wayland with the test portal back end, which serves
// TestPattern.h's picture as the monitor); the window itself is on Xvfb.
// The main window's Start asks the portal for the screen cast and records
// from its PipeWire stream.  Free Hand Selected shows a still of the monitor
// full-screen and records the rectangle dragged on it.
TEST_F(AppE2E, WaylandRecordsTheMonitorOrARectangleThroughTheScreenCast) {
  struct Case {
    int mode;  // Region settings: 0 Full Screen, 2 Selected Windows, 3 Free Hand Selected, 4 Fixed User values
    int left, top, width, height;  // the monitor's pixels recorded
  } cases[] = {
      {0, 0, 0, kMonitorW, kMonitorH},
      {4, 40, 30, 160, 120},
      // The window the compositor's dialog picks (the back end's picture).
      {2, 0, 0, kMonitorW, kMonitorH},
      // Dragged on the still: 320x240 shown at 4.5x on the 1920x1080 Xvfb,
      // from x = 240: (420,135)-(1139,674) covers the still's (40,30)-(199,149).
      {3, 40, 30, 160, 120},
  };
  ASSERT_EQ(Trim(Shell("xdotool getdisplaygeometry")), "1920 1080");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    const std::string home = dir + "w" + std::to_string(n++) + "/";
    fs::create_directories(home + "config");
    fs::create_directories(home + "cache");
    std::ofstream(home + "config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Recordings\"\n";
    WriteRegion(home + "config", c.mode, c.left, c.top, c.width, c.height);
    const std::string script = "export HOME='" + home + "' XDG_CONFIG_HOME='" + home + "config' XDG_CACHE_HOME='" +
                               home + "cache'\necho \"$TV_TESTENV_DIR\" >'" + home + "envdir'\n'" + kApp +
                               "' & app=$!\nwait $app; rc=$?\ncp \"$TV_TESTENV_DIR/backend.log\" '" + home +
                               "backend.log'\nexit $rc";
    app = std::make_unique<Child>(
        std::vector<std::string>{"/bin/bash", kWaylandEnv, "--backend", kPortalBackend, "--backend-args",
                                 "--size 320x240 --fps 30 --cursor-modes 1", "--", "/bin/bash", "-c", script},
        home + "app.log", env);
    main = WaitForWindow(kMainTitle);
    ASSERT_FALSE(main.empty()) << app->Output();
    ChooseCodec("Ut");
    auto recording = [&] {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(home + "cache", ec); !ec && it != fs::end(it); it.increment(ec))
        if (it->path().filename() == "tmpVideoStream.avi") return true;
      return false;
    };
    const std::string file = home + "Recordings/ScreenRecord1.avi";
    ASSERT_EQ(ClickAt(main, kStartButton), 0);
    if (c.mode == 3) {
      const std::string selector = WaitForWindow("Tessaview - drag the region to record", 60);
      ASSERT_FALSE(selector.empty()) << app->Output();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // mapped and painted
      EXPECT_FALSE(recording());
      ASSERT_EQ(Xdo("mousemove --sync 420 135 mousedown 1 mousemove --sync 800 400 mousemove --sync 1139 674 "
                    "mouseup 1"),
                0);
    }
    ASSERT_TRUE(WaitFor(recording, 90)) << app->Output();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // what is recorded
    ASSERT_EQ(ClickAt(main, kStartButton), 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(file) && !recording(); }, 180)) << app->Output();
    // The screen cast ends with the recording (and the compositor's sign
    // that the screen is recorded with it), not with the program.
    const std::string live = Trim(Shell("cat '" + home + "envdir'")) + "/backend.log";
    EXPECT_TRUE(WaitFor([&] { return Shell("cat '" + live + "'").find("session closed") != std::string::npos; }, 30))
        << Shell("cat '" + live + "'");
    EXPECT_TRUE(app->Running());
    // Closing the window ends the program and its environment.
    int exit = -1;
    for (int attempt = 0; attempt < 12 && exit < 0; ++attempt) {
      ASSERT_TRUE(RequestClose(main));
      exit = app->Wait(5);
    }
    EXPECT_EQ(exit, 0) << app->Output();
    const std::string backend = Shell("cat '" + home + "backend.log'");
    EXPECT_NE(backend.find(c.mode == 2 ? "types=2" : "types=1"), std::string::npos) << backend;
    auto video = Probe(file);
    EXPECT_EQ(video["codec_name"], "utvideo");
    ASSERT_EQ(video["width"], std::to_string(c.width));
    ASSERT_EQ(video["height"], std::to_string(c.height));
    EXPECT_GT(std::atof(video["duration"].c_str()), 1.0);
    Frame f = Decode(file, 10, c.width, c.height);
    ASSERT_EQ(f.rgb.size(), size_t(c.width) * c.height * 3);
    for (int y = 2; y < c.height; y += 13)
      for (int x = 2; x < c.width; x += 11)
        ASSERT_TRUE(Near(f.At(x, y), TestPatternPixel(c.left + x, c.top + y, kMonitorW, kMonitorH), 8))
            << "at " << x << "," << y << ": " << std::hex << f.At(x, y);
  }
}

namespace {

// Whether the Start/Stop button shows as Stop (red, not green) on the
// screen now: the window has painted since its Start was clicked.
bool StartButtonShowsStop(const std::string& window) {
  std::istringstream geometry(Shell("xdotool getwindowgeometry --shell " + window));
  int wx = -1, wy = -1;
  for (std::string line; std::getline(geometry, line);) {
    if (line.rfind("X=", 0) == 0) wx = std::atoi(line.c_str() + 2);
    if (line.rfind("Y=", 0) == 0) wy = std::atoi(line.c_str() + 2);
  }
  tessaview::testing::Shot shot;
  if (wx < 0 || wy < 0 || !tessaview::testing::TakeShot(shot)) return false;
  // The lower corners of the button's body, clear of its caption and its gloss.
  for (int x : {10, 16, 72, 78})
    for (int y : {127, 132}) {
      const auto c = shot.At(wx + x, wy + y);
      if (c.r < 90 || c.r < 2 * c.g + 20) return false;
    }
  return true;
}

}  // namespace

// The compositor's dialog is awaited off the UI thread: while it is up the
// window paints its Stop button and answers; once granted the recording
// starts; Stop meanwhile gives the start up (the dialog is withdrawn), and
// closing the window meanwhile ends the program at once.
TEST_F(AppE2E, WaylandWindowAnswersWhileTheScreenCastDialogIsUp) {
  struct Case {
    const char* name;
    enum { Grant, Stop, Close } how;
  } cases[] = {{"granted", Case::Grant}, {"stopped", Case::Stop}, {"closed", Case::Close}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = dir + "d" + c.name + "/";
    fs::create_directories(home + "config");
    fs::create_directories(home + "cache");
    std::ofstream(home + "config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Recordings\"\n";
    WriteRegion(home + "config", 0, 0, 0, kMonitorW, kMonitorH);
    const std::string script = "export HOME='" + home + "' XDG_CONFIG_HOME='" + home + "config' XDG_CACHE_HOME='" +
                               home + "cache'\necho \"$TV_TESTENV_DIR\" >'" + home + "envdir'\n'" + kApp +
                               "' & app=$!\nwait $app; rc=$?\ncp \"$TV_TESTENV_DIR/backend.log\" '" + home +
                               "backend.log'\nexit $rc";
    app = std::make_unique<Child>(
        std::vector<std::string>{"/bin/bash", kWaylandEnv, "--backend", kPortalBackend, "--backend-args",
                                 "--size 320x240 --fps 30 --cursor-modes 1 --dialog-ms 8000", "--", "/bin/bash", "-c",
                                 script},
        home + "app.log", env);
    main = WaitForWindow(kMainTitle);
    ASSERT_FALSE(main.empty()) << app->Output();
    ChooseCodec("Ut");
    const std::string live = Trim(Shell("cat '" + home + "envdir'")) + "/backend.log";
    auto backendSaid = [&](const std::string& what) {
      return Shell("cat '" + live + "'").find(what) != std::string::npos;
    };
    auto recording = [&] {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(home + "cache", ec); !ec && it != fs::end(it); it.increment(ec))
        if (it->path().filename() == "tmpVideoStream.avi") return true;
      return false;
    };
    const std::string file = home + "Recordings/ScreenRecord1.avi";
    ASSERT_EQ(ClickAt(main, kStartButton), 0);
    ASSERT_TRUE(WaitFor([&] { return backendSaid("start ok"); }, 60)) << Shell("cat '" + live + "'");
    // The dialog is up: the window has painted its Stop button.
    EXPECT_TRUE(WaitFor([&] { return StartButtonShowsStop(main); }, 5));
    EXPECT_FALSE(backendSaid("dialog answered"));
    EXPECT_FALSE(recording());
    if (c.how == Case::Grant) {
      ASSERT_TRUE(WaitFor(recording, 60)) << app->Output();
      EXPECT_TRUE(backendSaid("dialog answered"));
      std::this_thread::sleep_for(std::chrono::seconds(2));
      ASSERT_EQ(ClickAt(main, kStartButton), 0);
      ASSERT_TRUE(WaitFor([&] { return fs::exists(file) && !recording(); }, 180)) << app->Output();
    } else if (c.how == Case::Stop) {
      ASSERT_EQ(ClickAt(main, kStartButton), 0);
      EXPECT_TRUE(WaitFor([&] { return backendSaid("request closed") && backendSaid("session closed"); }, 15))
          << Shell("cat '" + live + "'");
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_FALSE(recording());
      EXPECT_FALSE(StartButtonShowsStop(main));
      EXPECT_TRUE(app->Running());
    }
    // Closing the window ends the program, with the dialog up or not.
    const auto asked = Clock::now();
    int exit = -1;
    for (int attempt = 0; attempt < 12 && exit < 0; ++attempt) {
      ASSERT_TRUE(RequestClose(main));
      exit = app->Wait(5);
    }
    EXPECT_EQ(exit, 0) << app->Output();
    if (c.how == Case::Close) {
      EXPECT_LT(Clock::now() - asked, std::chrono::seconds(7));  // not the dialog's 8 s
      const std::string backend = Shell("cat '" + home + "backend.log'");
      EXPECT_EQ(backend.find("dialog answered"), std::string::npos) << backend;
      EXPECT_NE(backend.find("request closed"), std::string::npos) << backend;
    }
    if (c.how != Case::Grant) {
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    auto video = Probe(file);
    ASSERT_EQ(video["width"], std::to_string(kMonitorW));
    ASSERT_EQ(video["height"], std::to_string(kMonitorH));
    Frame f = Decode(file, 10, kMonitorW, kMonitorH);
    ASSERT_EQ(f.rgb.size(), size_t(kMonitorW) * kMonitorH * 3);
    for (int y = 2; y < kMonitorH; y += 13)
      for (int x = 2; x < kMonitorW; x += 11)
        ASSERT_TRUE(Near(f.At(x, y), TestPatternPixel(x, y, kMonitorW, kMonitorH), 8))
            << "at " << x << "," << y << ": " << std::hex << f.At(x, y);
  }
}

// Free Hand Selected on Wayland given up while its still is shown: Esc on the
// still, or the start key (from the portal), closes it and the screen cast,
// records nothing, and the program goes on.
TEST_F(AppE2E, WaylandFreeHandSelectionCanBeGivenUp) {
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "start key" : "Esc");
    const std::string home = dir + (byKey ? "fkey/" : "fesc/");
    fs::create_directories(home + "config");
    fs::create_directories(home + "cache");
    std::ofstream(home + "config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Recordings\"\n";
    WriteRegion(home + "config", 3, 0, 0, kMonitorW, kMonitorH);
    const std::string script = "export HOME='" + home + "' XDG_CONFIG_HOME='" + home + "config' XDG_CACHE_HOME='" +
                               home + "cache'\necho \"$TV_TESTENV_DIR\" >'" + home + "envdir'\necho \"" +
                               "$DBUS_SESSION_BUS_ADDRESS\" >'" + home + "bus'\n'" + kApp +
                               "' & app=$!\nwait $app; rc=$?\ncp \"$TV_TESTENV_DIR/backend.log\" '" + home +
                               "backend.log'\nexit $rc";
    app = std::make_unique<Child>(
        std::vector<std::string>{"/bin/bash", kWaylandEnv, "--backend", kPortalBackend, "--backend-args",
                                 "--size 320x240 --fps 30 --cursor-modes 1", "--", "/bin/bash", "-c", script},
        home + "app.log", env);
    main = WaitForWindow(kMainTitle);
    ASSERT_FALSE(main.empty()) << app->Output();
    ChooseCodec("Ut");
    const std::string live = Trim(Shell("cat '" + home + "envdir'")) + "/backend.log";
    auto backendSaid = [&](const std::string& what) {
      return Shell("cat '" + live + "'").find(what) != std::string::npos;
    };
    ASSERT_TRUE(WaitFor([&] { return backendSaid("bind-shortcuts"); }, 30)) << Shell("cat '" + live + "'");
    ASSERT_EQ(ClickAt(main, kStartButton), 0);
    const std::string selector = WaitForWindow("Tessaview - drag the region to record", 60);
    ASSERT_FALSE(selector.empty()) << app->Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (byKey)
      ASSERT_NE(Shell("DBUS_SESSION_BUS_ADDRESS='" + Trim(Shell("cat '" + home + "bus'")) +
                      "' gdbus call --session --dest org.freedesktop.impl.portal.desktop.tessaview --object-path "
                      "/org/freedesktop/portal/desktop --method org.tessaview.PortalTest.Activate alt-backspace")
                    .find("uint32 1"),
                std::string::npos);
    else
      ASSERT_EQ(Xdo("key --window " + selector + " Escape"), 0);
    EXPECT_TRUE(WaitFor([&] { return !WindowShown("Tessaview - drag the region to record"); }, 15));
    // The screen cast's session closes (the keys' stays until the program ends).
    auto castClosed = [&] {
      const std::string log = Shell("cat '" + live + "'");
      const size_t started = log.find("start ok");
      return started != std::string::npos && log.find("session closed", started) != std::string::npos;
    };
    EXPECT_TRUE(WaitFor(castClosed, 15)) << Shell("cat '" + live + "'");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(app->Running());
    std::error_code ec;
    bool recorded = false;
    for (auto it = fs::recursive_directory_iterator(home + "cache", ec); !ec && it != fs::end(it); it.increment(ec))
      if (it->path().filename() == "tmpVideoStream.avi") recorded = true;
    EXPECT_FALSE(recorded);
    int exit = -1;
    for (int attempt = 0; attempt < 12 && exit < 0; ++attempt) {
      ASSERT_TRUE(RequestClose(main));
      exit = app->Wait(5);
    }
    EXPECT_EQ(exit, 0) << app->Output();
    EXPECT_FALSE(fs::exists(home + "Recordings/ScreenRecord1.avi"));
  }
}
