// tessaview-cli on a Wayland desktop: each test starts its own screen-cast
// environment (scripts/testenv-wayland: a private bus, PipeWire, WirePlumber,
// the real portal front end and tv-portal-backend, which serves TestPattern.h's
// picture and a pointer with metadata) and ffmpeg judges what was saved.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/CliE2E.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/helpers/PortalTestPicture.h"
#include "tests/helpers/TestPattern.h"

using namespace tessaview::tests::e2e;
using tessaview::tests::TestPatternPixel;
namespace pic = tessaview::tests::portal;

namespace {

const std::string kEnv = TV_SOURCE_DIR "/scripts/testenv-wayland";
const std::string kBackend = TV_BINARY_DIR "/tests/helpers/tv-portal-backend";

// A shell script run inside a fresh environment whose back end takes
// `backendArgs`; the back end's log is copied to DIR/backend.log at its end.
// Stopped (and the environment with it) when it goes.
class WaylandRun {
 public:
  WaylandRun(const std::string& dir, const std::string& backendArgs, const std::string& script)
      : child_({"/bin/bash", kEnv, "--backend", kBackend, "--backend-args", backendArgs, "--", "/bin/bash", "-c",
                script + "\nrc=$?; cp \"$TV_TESTENV_DIR/backend.log\" '" + dir + "backend.log'; exit $rc"},
               dir + "run.log"),
        dir_(dir) {}
  ~WaylandRun() {
    if (child_.Running()) {
      child_.Signal(SIGTERM);
      child_.Wait(20);
    }
  }
  int Wait(int seconds = 120) { return child_.Wait(seconds); }
  std::string Output() { return child_.Output(); }
  std::string BackendLog() { return Shell("cat '" + dir_ + "backend.log'"); }

 private:
  Child child_;
  std::string dir_;
};

// The CLI with these arguments, as a shell command line.
std::string Cli(const std::vector<std::string>& args) {
  std::string s = "'" + kCli + "'";
  for (const auto& a : args) s += " '" + a + "'";
  return s;
}

// The smallest rectangle holding the pointer's colour, or width 0.
struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;
  int Width() const { return right - left + 1; }
};
Box CursorBox(const Frame& f) {
  Box b{f.width, f.height, -1, -1};
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      if (Near(f.At(x, y), pic::kCursorColour, 8)) {
        b.left = std::min(b.left, x), b.top = std::min(b.top, y);
        b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
      }
  if (b.right < 0) return Box{0, 0, -1, -1};
  return b;
}

constexpr int kW = 320, kH = 240;

}  // namespace

TEST_F(CliE2E, WaylandRecordsTheMonitorAndRectanglesInPlaceAndColourFromEveryFormat) {
  struct Case {
    const char* format;
    std::vector<std::string> region;
    int left, top, width, height;  // the recorded rectangle on the monitor
  } cases[] = {
      {"BGRx", {}, 0, 0, kW, kH},
      {"RGBx", {}, 0, 0, kW, kH},
      {"RGBA", {}, 0, 0, kW, kH},
      {"BGRx", {"--region", "rect", "40,30,160,120"}, 40, 30, 160, 120},
      // Reaching off the monitor: the part off it is black.
      {"BGRA", {"--region", "rect", "240,180,160,120"}, 240, 180, 160, 120},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = dir + "w" + std::to_string(n++) + ".avi";
    std::vector<std::string> args = c.region;
    for (const char* a : {"--no-cursor", "--duration", "2"}) args.push_back(a);
    args.push_back(out);
    WaylandRun run(dir, std::string("--size 320x240 --fps 30 --format ") + c.format, Cli(args));
    ASSERT_EQ(run.Wait(), 0) << c.format << "\n" << run.Output();
    EXPECT_NE(run.BackendLog().find("cursor_mode=1"), std::string::npos) << run.BackendLog();
    auto probe = Probe(out);
    EXPECT_EQ(probe["width"], std::to_string(c.width)) << c.format;
    EXPECT_EQ(probe["height"], std::to_string(c.height)) << c.format;
    EXPECT_EQ(probe["r_frame_rate"], "50/1");
    // The timed stop: the recorded time is 2 s and a little.
    const std::string said = run.Output();
    int h = -1, m = -1, sec = -1, ms = -1;
    const size_t at = said.find("dropped, ");
    ASSERT_NE(at, std::string::npos) << said;
    ASSERT_EQ(std::sscanf(said.c_str() + at, "dropped, %d : %d : %d : %d", &h, &m, &sec, &ms), 4) << said;
    const double recorded = h * 3600 + m * 60 + sec + ms / 1000.0;
    EXPECT_GE(recorded, 2.0);
    EXPECT_LT(recorded, 2.5);
    EXPECT_NEAR(std::atof(probe["duration"].c_str()), recorded + 0.01, 0.0201);
    Frame f = Decode(out, 10, c.width, c.height);
    ASSERT_EQ(f.rgb.size(), size_t(c.width) * c.height * 3) << c.format;
    for (int y = 2; y < c.height; y += 13)
      for (int x = 2; x < c.width; x += 11) {
        const int mx = c.left + x, my = c.top + y;
        const uint32_t want = mx < kW && my < kH ? TestPatternPixel(mx, my, kW, kH) : 0;
        ASSERT_TRUE(Near(f.At(x, y), want, 8)) << c.format << " " << c.left << "," << c.top << " at " << x << "," << y
                                               << ": " << std::hex << f.At(x, y) << " not " << want;
      }
  }
}

TEST_F(CliE2E, WaylandDrawsTheCursorAtItsHotSpotFromMetadataOrLetsTheCompositorDrawIt) {
  struct Case {
    const char* modes;  // what the portal offers
    bool cursor;
    const char* asked;  // the cursor_mode the back end is asked for
  } cases[] = {{"7", true, "cursor_mode=4"}, {"3", true, "cursor_mode=2"}, {"7", false, "cursor_mode=1"}};
  constexpr int cx = 200, cy = 150;
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = dir + "c" + std::to_string(n++) + ".avi";
    std::vector<std::string> args = {"--duration", "1", out};
    if (!c.cursor) args.insert(args.begin(), "--no-cursor");
    WaylandRun run(dir, std::string("--size 320x240 --cursor 200,150 --cursor-modes ") + c.modes, Cli(args));
    ASSERT_EQ(run.Wait(), 0) << c.modes << "\n" << run.Output();
    EXPECT_NE(run.BackendLog().find(c.asked), std::string::npos) << c.asked << "\n" << run.BackendLog();
    // Late enough for the pointer's picture, which comes beside every tenth
    // frame of the stream only (the others bring its position).
    Frame f = Decode(out, 40, kW, kH);
    ASSERT_EQ(f.rgb.size(), size_t(kW) * kH * 3);
    const Box b = CursorBox(f);
    if (!c.cursor) {
      EXPECT_LT(b.right, 0) << "a pointer was drawn at " << b.left << "," << b.top;
      continue;
    }
    EXPECT_EQ(b.left, cx - pic::kHotX) << c.modes;
    EXPECT_EQ(b.top, cy - pic::kHotY) << c.modes;
    EXPECT_EQ(b.right, cx - pic::kHotX + pic::kCursorW - 1) << c.modes;
    EXPECT_EQ(b.bottom, cy - pic::kHotY + pic::kCursorH - 1) << c.modes;
  }
}

TEST_F(CliE2E, WaylandFollowsTheCursor) {
  // The pointer crosses the monitor left to right, 4 pixels a frame at 30
  // frames a second; the 120 x 90 rectangle keeps it in view.
  const std::string out = dir + "follow.avi";
  WaylandRun run(dir, "--size 640x240 --fps 30 --cursor 10,120,4,0",
                 Cli({"--region", "follow", "120,90", "--duration", "3", out}));
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  int frames = 0, withPointer = 0;
  ForEachFrame(out, 120, 90, [&](const Frame& f) {
    if (++frames <= 25) return;  // until the pointer's picture has come
    if (CursorBox(f).Width() == pic::kCursorW) ++withPointer;
  });
  ASSERT_GT(frames, 100);
  // The pointer crosses far more than the rectangle's width, and every frame
  // shows it whole (but for a frame or two taken as it wraps around to the
  // left edge).
  EXPECT_GE(withPointer, frames - 25 - 4) << withPointer << " of " << frames - 25;
}

TEST_F(CliE2E, WaylandCancelledOrRefusedDialogOrNoBusIsAClearErrorAndNoFile) {
  struct Case {
    const char* answer;
    const char* text;
  } cases[] = {{"cancel", "The screen-cast dialog was cancelled"}, {"refuse", "The desktop refused the screen cast."}};
  for (const auto& c : cases) {
    const std::string out = dir + c.answer + ".avi";
    WaylandRun run(dir, std::string("--answer ") + c.answer, Cli({"--duration", "1", out}));
    EXPECT_EQ(run.Wait(), 1) << run.Output();
    EXPECT_NE(run.Output().find(c.text), std::string::npos) << run.Output();
    EXPECT_FALSE(Exists(out)) << c.answer;
  }
  // No session bus at all.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env.push_back(*e);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "no-bus");
  env.push_back("TESSAVIEW_SESSION=wayland");
  Child cli({kCli, "--duration", "1", dir + "nobus.avi"}, dir + "cli.log", env);
  EXPECT_EQ(cli.Wait(30), 1) << cli.Output();
  EXPECT_NE(cli.Output().find("Cannot reach the session D-Bus"), std::string::npos) << cli.Output();
  EXPECT_FALSE(Exists(dir + "nobus.avi"));
}

TEST_F(CliE2E, WaylandKeepsTheRestoreTokenAndOffersItNextTime) {
  const std::string first = dir + "first.avi", second = dir + "second.avi";
  WaylandRun run(dir, "",
                 Cli({"--duration", "1", first}) +
                     " && test -s \"$XDG_CONFIG_HOME/tessaview/screencast-restore-token\" && " +
                     Cli({"--duration", "1", second}));
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  const std::string log = run.BackendLog();
  const size_t firstSelect = log.find("select-sources"), secondSelect = log.find("select-sources", firstSelect + 1);
  ASSERT_NE(secondSelect, std::string::npos) << log;
  EXPECT_EQ(log.substr(firstSelect, secondSelect - firstSelect).find("restore_data"), std::string::npos) << log;
  EXPECT_NE(log.find("restore_data", secondSelect), std::string::npos) << log;
  EXPECT_EQ(Probe(second)["width"], "640");
}

TEST_F(CliE2E, WaylandPipeWireGoneMidRecordingIsAClearErrorAndKeepsTheRecording) {
  const std::string out = dir + "gone.avi";
  WaylandRun run(dir, "",
                 Cli({"--duration", "30", out}) + " >'" + dir + "cli.log' 2>&1 & cli=$!\n" +
                     "for i in $(seq 300); do grep -q frames '" + dir + "cli.log' && break; sleep 0.1; done\n" +
                     "kill $TV_PIPEWIRE_PID\nwait $cli");
  const int status = run.Wait(60);
  const std::string said = Shell("cat '" + dir + "cli.log'");
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find("The PipeWire connection of the screen cast ended"), std::string::npos) << said;
  // What was recorded before is kept.
  EXPECT_NE(said.find("The screen could not be grabbed: the first "), std::string::npos) << said;
  EXPECT_GT(std::atof(Probe(out)["duration"].c_str()), 0.0) << said;
}

namespace {

// Shell lines that press a shortcut through the test back end, and wait
// (at most 30 s) for a text in a log.
std::string Press(const std::string& id) {
  return "gdbus call --session --dest org.freedesktop.impl.portal.desktop.tessaview --object-path "
         "/org/freedesktop/portal/desktop --method org.tessaview.PortalTest.Activate " +
         id + " >/dev/null\n";
}
std::string AwaitText(const std::string& text, const std::string& log) {
  return "for i in $(seq 300); do grep -q '" + text + "' '" + log + "' && break; sleep 0.1; done\n";
}

}  // namespace

TEST_F(CliE2E, WaylandGlobalShortcutsPauseResumeStopAndCancel) {
  // Pause for two seconds between two recorded seconds, then stop and save.
  const std::string out = dir + "keys.avi", log = dir + "cli.log";
  WaylandRun run(dir, "--size 320x240",
                 Cli({out}) + " >'" + log + "' 2>&1 & cli=$!\n" + AwaitText("frames", log) +
                     "start=$(date +%s.%N)\nsleep 1\n" + Press("pause") + AwaitText("paused", log) + "sleep 2\n" +
                     Press("pause") + AwaitText("resumed", log) + "sleep 1\n" + Press("shift-escape") +
                     "wait $cli; rc=$?\nawk \"BEGIN { print \\\"wall \\\", $(date +%s.%N) - $start }\" >>'" + log +
                     "'\n(exit $rc)");
  ASSERT_EQ(run.Wait(), 0) << run.Output() << Shell("cat '" + log + "'");
  const std::string said = Shell("cat '" + log + "'");
  EXPECT_NE(run.BackendLog().find("bind-shortcuts shift-escape=SHIFT+Escape escape=Escape"), std::string::npos)
      << run.BackendLog();
  int h = -1, m = -1, sec = -1, ms = -1;
  const size_t at = said.find("dropped, ");
  ASSERT_NE(at, std::string::npos) << said;
  ASSERT_EQ(std::sscanf(said.c_str() + at, "dropped, %d : %d : %d : %d", &h, &m, &sec, &ms), 4) << said;
  const double recorded = h * 3600 + m * 60 + sec + ms / 1000.0;
  const size_t wallAt = said.find("wall ");
  ASSERT_NE(wallAt, std::string::npos) << said;
  const double wall = std::atof(said.c_str() + wallAt + 5);
  EXPECT_GE(recorded, 2.0) << said;
  // The paused two seconds are not in the recording.
  EXPECT_LE(recorded, wall - 1.8) << said;
  EXPECT_NEAR(std::atof(Probe(out)["duration"].c_str()), recorded + 0.01, 0.0201);

  // Escape cancels: nothing is saved.
  const std::string cancelled = dir + "cancelled.avi";
  WaylandRun cancel(
      dir, "--size 320x240",
      Cli({cancelled}) + " >'" + log + "' 2>&1 & cli=$!\n" + AwaitText("frames", log) + Press("escape") + "wait $cli");
  EXPECT_EQ(cancel.Wait(), 3) << Shell("cat '" + log + "'");
  EXPECT_FALSE(Exists(cancelled));
}

TEST_F(CliE2E, WaylandWithoutGlobalShortcutsSaysSoOnceAndCtrlCStillSaves) {
  const std::string out = dir + "nokeys.avi", log = dir + "cli.log";
  WaylandRun run(
      dir, "--size 320x240 --shortcuts no",
      Cli({out}) + " >'" + log + "' 2>&1 & cli=$!\n" + AwaitText("frames", log) + "sleep 1\nkill -INT $cli\nwait $cli");
  ASSERT_EQ(run.Wait(), 0) << Shell("cat '" + log + "'");
  const std::string said = Shell("cat '" + log + "'");
  const size_t first = said.find("no hot keys");
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("no hot keys", first + 1), std::string::npos) << said;
  EXPECT_EQ(Probe(out)["width"], "320");
}

TEST_F(CliE2E, WaylandRecordsEveryMonitorComposedOrTheSecondOneAlone) {
  // Two 320 x 240 monitors side by side, each showing the pattern: one
  // stream each, placed by the portal's positions.
  struct Case {
    std::vector<std::string> options;
    int width;
  } cases[] = {{{"--all-monitors"}, 2 * kW}, {{"--monitor", "2"}, kW}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = dir + "m" + std::to_string(n++) + ".avi";
    std::vector<std::string> args = c.options;
    for (const char* a : {"--no-cursor", "--duration", "1"}) args.push_back(a);
    args.push_back(out);
    WaylandRun run(dir, "--size 320x240 --monitors 2", Cli(args));
    ASSERT_EQ(run.Wait(), 0) << run.Output();
    EXPECT_NE(run.BackendLog().find("multiple=true"), std::string::npos) << run.BackendLog();
    auto probe = Probe(out);
    ASSERT_EQ(probe["width"], std::to_string(c.width)) << run.Output();
    ASSERT_EQ(probe["height"], std::to_string(kH));
    Frame f = Decode(out, 20, c.width, kH);
    ASSERT_EQ(f.rgb.size(), size_t(c.width) * kH * 3);
    for (int y = 2; y < kH; y += 13)
      for (int x = 2; x < c.width; x += 11)
        ASSERT_TRUE(Near(f.At(x, y), TestPatternPixel(x % kW, y, kW, kH), 8))
            << c.width << " at " << x << "," << y << ": " << std::hex << f.At(x, y);
  }
}

TEST_F(CliE2E, WaylandEndsTheRecordingWhenTheMonitorChangesSizeAndSavesWhatWasRecorded) {
  // The monitor is 320 x 240 at the start and 400 x 160 about a second into
  // the recording: the monitor's region no longer shows what it showed, so
  // the recording ends there, says why, exits 1 and keeps the part before,
  // at its size and in its colours.
  const std::string out = dir + "resized.avi", log = dir + "cli.log";
  WaylandRun run(dir, "--size 320x240 --fps 30",
                 Cli({"--no-cursor", "--duration", "8", out}) + " >'" + log + "' 2>&1 & cli=$!\n" +
                     AwaitText("frames", log) + "sleep 1\n" +
                     "gdbus call --session --dest org.freedesktop.impl.portal.desktop.tessaview --object-path "
                     "/org/freedesktop/portal/desktop --method org.tessaview.PortalTest.Resize 400 160 >/dev/null\n" +
                     "wait $cli");
  const int exit = run.Wait();
  const std::string said = Shell("cat '" + log + "'");
  ASSERT_EQ(exit, 1) << run.Output() << said;
  EXPECT_NE(run.BackendLog().find("resize 400x160"), std::string::npos) << run.BackendLog();
  EXPECT_NE(said.find("The screen changed to 400x160: the first "), std::string::npos) << said;
  EXPECT_NE(said.find("were saved to " + out), std::string::npos) << said;
  auto probe = Probe(out);
  ASSERT_EQ(probe["width"], std::to_string(kW));
  ASSERT_EQ(probe["height"], std::to_string(kH));
  Frame f = Decode(out, 2, kW, kH);
  ASSERT_EQ(f.rgb.size(), size_t(kW) * kH * 3);
  for (int y = 2; y < kH; y += 13)
    for (int x = 2; x < kW; x += 11)
      ASSERT_TRUE(Near(f.At(x, y), TestPatternPixel(x, y, kW, kH), 8))
          << "at " << x << "," << y << ": " << std::hex << f.At(x, y);
}

// --region window: the window the compositor's dialog picks (the back end
// hands out its picture with a size and no place), recorded whole and in
// colour; it is picked anew each time, so no restore token is kept for it.
// --region select is refused with its reason.
TEST_F(CliE2E, WaylandRecordsTheWindowTheCompositorPicksAndRefusesAFreeHandSelection) {
  const std::string out = dir + "window.avi";
  WaylandRun run(dir, "--size 320x240 --fps 30",
                 Cli({"--region", "window", "--no-cursor", "--duration", "2", out}) +
                     " && ! test -e \"$XDG_CONFIG_HOME/tessaview/screencast-restore-token\"");
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  const std::string log = run.BackendLog();
  EXPECT_NE(log.find("types=2"), std::string::npos) << log;
  EXPECT_EQ(log.find("multiple=true"), std::string::npos) << log;
  auto probe = Probe(out);
  ASSERT_EQ(probe["width"], std::to_string(kW));
  ASSERT_EQ(probe["height"], std::to_string(kH));
  EXPECT_GT(std::atof(probe["duration"].c_str()), 1.9);
  Frame f = Decode(out, 10, kW, kH);
  ASSERT_EQ(f.rgb.size(), size_t(kW) * kH * 3);
  for (int y = 2; y < kH; y += 13)
    for (int x = 2; x < kW; x += 11)
      ASSERT_TRUE(Near(f.At(x, y), TestPatternPixel(x, y, kW, kH), 8))
          << "at " << x << "," << y << ": " << std::hex << f.At(x, y);

  const std::string select = dir + "select.avi";
  WaylandRun refused(dir, "", Cli({"--region", "select", "--duration", "1", select}));
  EXPECT_EQ(refused.Wait(), 2) << refused.Output();
  EXPECT_NE(refused.Output().find("--region select is not offered on Wayland"), std::string::npos) << refused.Output();
  EXPECT_FALSE(Exists(select));
  EXPECT_EQ(refused.BackendLog().find("select-sources"), std::string::npos) << refused.BackendLog();
}
