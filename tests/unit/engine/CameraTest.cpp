/*
 * Tests the screen camera against the rig's fakes: default properties, range checks on setters
 * with their refusal messages, temp-file deletion with progress and veto, the private temp folder,
 * hot keys held only while a preview, pending start or window pick runs, region picks, monitor
 * bounds and the preview tick. Each test builds its own CameraRig, scripts the fakes, acts through
 * the camera's public calls and then checks the camera's state, the rig's event log and the fakes'
 * counters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "CameraFixture.h"

using namespace tessaview::engine;
using tessaview::engine::test::CameraRig;
using tessaview::platform::Key;
using tessaview::platform::ModControl;
using tessaview::platform::ModNone;
using tessaview::platform::ModShift;
using tessaview::platform::Rect;
namespace fx = tessaview::effects;

TEST(Camera, Defaults) {
  CameraRig rig;
  auto& c = rig.Build();
  // These are the values right after Build, before any setter has run.
  EXPECT_EQ(c.Halcyon_Version(), "5.2.3.0");
  EXPECT_EQ(c.RecordType(), CompressOnFly);
  EXPECT_EQ(c.CurrentMonitor(), 1);
  EXPECT_FALSE(c.RecordAllMonitors());
  EXPECT_EQ(c.UpdateRate(), 250);
  EXPECT_EQ(c.PlayBack_FPS(), 50);
  EXPECT_EQ(c.Record_MSPF(), 20);
  EXPECT_EQ(c.KeyFramesEvery(), 300);
  EXPECT_EQ(c.CompressionQuality(), 10000);
  EXPECT_EQ(c.Colors(), pf32bit);
  EXPECT_EQ(c.Bits(), 32);
  EXPECT_EQ(c.RegionColor1(), clRed);
  EXPECT_EQ(c.RegionColor2(), clLime);
  EXPECT_EQ(c.SelectedCompressor(), -1);
  EXPECT_FALSE(c.UseAudioRecord());
  EXPECT_TRUE(c.RecordCursor() && c.DrawAreaCapture() && c.LineRectClear() && c.MinimizeAppOnStart() &&
              c.RestoreAppOnStop());
  EXPECT_EQ(c.VideoPriority(), TThreadPriority::tpNormal);
  EXPECT_EQ(c.SetTimer(), TTimerRecord{});
  EXPECT_FALSE(c.OvelayDrawing() || c.EffectToOvelayDraw());
  EXPECT_EQ(c.ScreenArea().ScreenRegion(), FixedMoving);
  EXPECT_EQ(c.ScreenArea().ScreenWidth(), 300);
  EXPECT_EQ(c.ScreenArea().ScreenHeight(), 300);
  EXPECT_EQ(c.FilterValues(), fx::TFilterValues{});
  EXPECT_TRUE(c.UseFilters().Empty());
  EXPECT_EQ(c.VideoCodecName(), "MS Video Codec");
  EXPECT_EQ(c.StopMode(), StopNone);
  EXPECT_FALSE(c.IsRecording() || c.IsPaused() || c.PendingStart() || c.ShowPreview());
  // Both temp names are built from the tempFolder the rig passes in, which is dir + "tmp/".
  EXPECT_EQ(c.TempVideoFileName(), rig.dir + "tmp/tmpVideoStream.avi");
  EXPECT_EQ(c.TempAudioFileName(), rig.dir + "tmp/tmpAudioStream.wav");
  // With no preview or start running, the camera holds no hot key at all.
  EXPECT_EQ(rig.hotKeys.Registered(), 0u);  // idle: other programs keep their keys
  EXPECT_TRUE(rig.app.HasMinimizeHandler());
}

TEST(Camera, WritesOutsideTheirRangeAreRefusedWithAMessage) {
  CameraRig rig;
  // Two monitors make CurrentMonitor's range 1 to 2.
  rig.desktop.SetMonitors({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}});
  auto& c = rig.Build();
  // The log is cleared so the first case's Errors shows only what its own write logged.
  rig.events.Lock()->clear();
  struct Case {
    const char* name;
    std::function<void(int32_t)> set;
    std::function<int32_t()> get;
    int32_t value, expect;
    const char* refusal;  // what OnError says; null: taken without a word
  };
  auto fps = [&](int32_t v) { c.SetPlayBack_FPS(v); };
  auto getFps = [&] { return c.PlayBack_FPS(); };
  auto rate = [&](int32_t v) { c.SetUpdateRate(v); };
  auto getRate = [&] { return c.UpdateRate(); };
  auto q = [&](int32_t v) { c.SetCompressionQuality(v); };
  auto getQ = [&] { return c.CompressionQuality(); };
  auto mspf = [&](int32_t v) { c.SetRecord_MSPF(v); };
  auto getMspf = [&] { return c.Record_MSPF(); };
  auto mon = [&](int32_t v) { c.SetCurrentMonitor(v); };
  auto getMon = [&] { return c.CurrentMonitor(); };
  auto fmt = [&](int32_t v) { c.SetAudioFormatsIndex(v); };
  auto getFmt = [&] { return c.AudioFormatsIndex(); };
  // The cases run in order, and a refused value keeps the previous one, so each expectation
  // depends on the case before it. For example, fps 0 is refused with "it stays 1000" because the
  // case just above set 1000, and monitor -1 says "it stays 2" after 2 was accepted.
  Case cases[] = {
      {"fps", fps, getFps, 1000, 1000, nullptr},
      {"fps", fps, getFps, 0, 1000, "PlayBack_FPS 0 is refused: it takes 1 to 1000; it stays 1000."},
      {"fps", fps, getFps, 1001, 1000, "PlayBack_FPS 1001 is refused: it takes 1 to 1000; it stays 1000."},
      {"fps", fps, getFps, -5, 1000, "PlayBack_FPS -5 is refused: it takes 1 to 1000; it stays 1000."},
      {"fps", fps, getFps, 1, 1, nullptr},
      {"rate", rate, getRate, 500, 500, nullptr},
      {"rate", rate, getRate, 501, 500, "UpdateRate 501 is refused: it takes 1 to 500; it stays 500."},
      {"rate", rate, getRate, 0, 500, "UpdateRate 0 is refused: it takes 1 to 500; it stays 500."},
      {"q", q, getQ, 10001, 10000, "CompressionQuality 10001 is refused: it takes 1 to 10000; it stays 10000."},
      {"q", q, getQ, 1, 1, nullptr},
      {"q", q, getQ, 10000, 10000, nullptr},
      {"mspf", mspf, getMspf, 1000, 1000, nullptr},
      {"mspf", mspf, getMspf, 0, 1000, "Record_MSPF 0 is refused: it takes 1 to 1000; it stays 1000."},
      {"mspf", mspf, getMspf, 1001, 1000, "Record_MSPF 1001 is refused: it takes 1 to 1000; it stays 1000."},
      {"mspf", mspf, getMspf, 40, 40, nullptr},
      {"mon", mon, getMon, 3, 1, "CurrentMonitor 3 is refused: it takes 1 to 2; it stays 1."},
      {"mon", mon, getMon, 0, 1, "CurrentMonitor 0 is refused: it takes 1 to 2; it stays 1."},
      {"mon", mon, getMon, 2, 2, nullptr},
      {"mon", mon, getMon, -1, 2, "CurrentMonitor -1 is refused: it takes 1 to 2; it stays 2."},
      {"fmt", fmt, getFmt, 19, 19, nullptr},
      {"fmt", fmt, getFmt, 20, 19, "AudioFormatsIndex 20 is refused: it takes 0 to 19; it stays 19."},
      {"fmt", fmt, getFmt, -1, 19, "AudioFormatsIndex -1 is refused: it takes 0 to 19; it stays 19."},
  };
  for (auto& k : cases) {
    k.set(k.value);
    EXPECT_EQ(k.get(), k.expect) << k.name << " := " << k.value;
    const std::vector<std::string> said = rig.Errors();
    EXPECT_EQ(said, k.refusal ? std::vector<std::string>{k.refusal} : std::vector<std::string>{})
        << k.name << " := " << k.value;
    // Clearing after each case stops refusals from piling up into the next comparison.
    rig.events.Lock()->clear();
  }
  // A refusal is told to the handler of the moment, also with none set.
  c.SetOnError(nullptr);
  // With no handler set, the refused write still leaves Record_MSPF at 40, the last accepted mspf
  // case.
  c.SetRecord_MSPF(0);
  EXPECT_EQ(c.Record_MSPF(), 40);
  // pf15bit is stored as pf16bit with 16 bits, while pf1bit falls back to pf32bit.
  c.SetColors(pf15bit);
  EXPECT_EQ(c.Colors(), pf16bit);
  EXPECT_EQ(c.Bits(), 16);
  c.SetColors(pf1bit);
  EXPECT_EQ(c.Colors(), pf32bit);
  // The version setter leaves the reported version as it was.
  c.SetHalcyon_Version("9.9");
  EXPECT_EQ(c.Halcyon_Version(), "5.2.3.0");
  fx::TFilterValues v;
  v.SetValue(fx::TFilterValues::Contrast, -500);
  c.SetFilterValues(v);
  // A contrast of -500 comes back as set.
  EXPECT_EQ(c.FilterValues().ValueContrast(), -500);
  c.SetUseFilters({fx::UseColorNoise});
  // Setting both noise kinds keeps only UseMonoNoise, so the two do not coexist and the mono one
  // wins.
  c.SetUseFilters({fx::UseColorNoise, fx::UseMonoNoise});
  EXPECT_EQ(c.UseFilters(), (fx::TUseFilters{fx::UseMonoNoise}));
}

TEST(Camera, DeleteTempFileReportsProgress) {
  CameraRig rig;
  auto& c = rig.Build();
  const std::string file = rig.dir + "victim.bin";
  // Collects the deleting:PCT:CAPTION entries logged so far and clears the log, so each step sees
  // only its own reports.
  auto deletions = [&] {
    std::vector<std::string> out;
    for (auto& e : rig.Events())
      if (e.rfind("deleting:", 0) == 0) out.push_back(e);
    rig.events.Lock()->clear();
    return out;
  };

  // Missing: true at once after one report of 100.
  EXPECT_TRUE(c.DeleteTempFile(file));
  EXPECT_EQ(deletions(), (std::vector<std::string>{"deleting:100:"}));

  // Present: one attempt, then gone.
  std::ofstream(file) << "x";
  EXPECT_TRUE(c.DeleteTempFile(file));
  EXPECT_FALSE(rig.Exists(file));
  // A present file yields a report of 2 with the caption "Deleting Temp File" before the removal,
  // then 100 with an empty caption.
  EXPECT_EQ(deletions(), (std::vector<std::string>{"deleting:2:Deleting Temp File", "deleting:100:"}));

  // A handler that refuses at the first report: false, file kept.
  std::ofstream(file) << "x";
  // A second SetOnDeleting replaces this handler, so only the one that fills seen is called.
  c.SetOnDeleting([](TScreenCamera&, int32_t p, const std::string&, bool& cont) {
    if (p == 2) cont = false;
  });
  std::vector<int32_t> seen;
  c.SetOnDeleting([&](TScreenCamera&, int32_t p, const std::string&, bool& cont) {
    seen.push_back(p);
    if (p == 2) cont = false;
  });
  EXPECT_FALSE(c.DeleteTempFile(file));
  EXPECT_TRUE(rig.Exists(file));
  // Even after the veto at 2, the closing report of 100 still comes.
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 100}));

  // Locked by someone else: in use, cannot be removed now.
  c.SetOnDeleting(nullptr);
  int holder = open(file.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  // An exclusive flock makes IsFileInUse true and DeleteTempFile refuse; closing the descriptor
  // drops the lock again.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_TRUE(IsFileInUse(file));
  EXPECT_FALSE(c.DeleteTempFile(file));
  EXPECT_TRUE(rig.Exists(file));
  close(holder);
  EXPECT_FALSE(IsFileInUse(file));
  // A missing file does not count as in use.
  EXPECT_FALSE(IsFileInUse(rig.dir + "missing"));
}

TEST(Camera, PrivateTempFolderIsOnTheCacheDiskOursAndRefusesAPlantedLink) {
  CameraRig rig;
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"XDG_CACHE_HOME", {}}, {"XDG_RUNTIME_DIR", {}}};
  for (Saved& s : saved)
    if (const char* v = getenv(s.name)) s.value = v;
  // The runtime folder is a small RAM disk: never used for recordings.
  setenv("XDG_RUNTIME_DIR", (rig.dir + "runtime").c_str(), 1);
  // The nested cache path does not exist yet; PrivateTempFolder creates it with a tessaview folder
  // inside.
  const std::string base = rig.dir + "cache/nested";
  setenv("XDG_CACHE_HOME", base.c_str(), 1);
  const std::string expect = base + "/tessaview/";
  EXPECT_EQ(PrivateTempFolder(), expect);
  struct stat st {};
  ASSERT_EQ(stat(expect.c_str(), &st), 0);
  // Only the permission bits are compared: the folder must be 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A symbolic link planted where the folder goes is not used.
  const std::string base2 = rig.dir + "cache2";
  mkdir(base2.c_str(), 0755);
  mkdir((rig.dir + "elsewhere").c_str(), 0700);
  // A link named tessaview in the new cache base points to another folder of the rig.
  ASSERT_EQ(symlink((rig.dir + "elsewhere").c_str(), (base2 + "/tessaview").c_str()), 0);
  setenv("XDG_CACHE_HOME", base2.c_str(), 1);
  const std::string fallback = PrivateTempFolder();
  // The fallback starts neither with the planted cache base nor with the runtime folder.
  EXPECT_NE(fallback.rfind(base2, 0), 0u);
  EXPECT_NE(fallback.rfind(rig.dir + "runtime", 0), 0u);
  for (const Saved& s : saved) {
    if (s.value) {
      setenv(s.name, s.value->c_str(), 1);
    } else {
      unsetenv(s.name);
    }
  }
}

TEST(Camera, HotKeyActions) {
  struct Case {
    const char* name;
    uint32_t mods;
    Key key;
    std::function<void(CameraRig&)> check;
  } cases[] = {
      {"shift+esc in a preview only asks to save", ModShift, Key::Escape,
       [](CameraRig& r) {
         EXPECT_EQ(r.cam->StopMode(), StopSave);
         EXPECT_FALSE(r.cam->IsRecording());
         EXPECT_EQ(r.app.Restored(), 0);
         // Three keys are held during a preview: Esc, Shift+Esc and Pause.
         EXPECT_EQ(r.hotKeys.Registered(), 3u);  // the preview still runs
       }},
      {"esc ends a preview, restores and lets the keys go", ModNone, Key::Escape,
       [](CameraRig& r) {
         EXPECT_EQ(r.cam->StopMode(), StopCancel);
         EXPECT_FALSE(r.cam->ShowPreview());
         EXPECT_EQ(r.app.Restored(), 1);
         EXPECT_EQ(r.hotKeys.Registered(), 0u);
       }},
      {"pause toggles", ModNone, Key::Pause, [](CameraRig& r) { EXPECT_TRUE(r.cam->IsPaused()); }},
  };
  // Each case uses a fresh rig. The first press, while idle, must be refused because no key is
  // held. The preview then registers the keys, and Ctrl+Enter is still refused outside a window
  // pick. Finally the case's key is pressed and checked.
  for (auto& k : cases) {
    CameraRig rig;
    rig.Build();
    EXPECT_FALSE(rig.hotKeys.Press(k.mods, k.key)) << k.name << ": held while idle";
    rig.cam->SetShowPreview(true);
    EXPECT_FALSE(rig.hotKeys.Press(ModControl, Key::Return)) << "ctrl+enter is the window pick's only";
    EXPECT_TRUE(rig.hotKeys.Press(k.mods, k.key)) << k.name;
    k.check(rig);
  }
}

TEST(Camera, HotKeysAreHeldOnlyWhileAStartOrAWindowPickRuns) {
  CameraRig rig;
  auto& c = rig.Build();
  c.ScreenArea().SetScreenRegion(SelObject);
  // The pending start holds Esc, Shift+Esc and Pause; the pick adds
  // Ctrl+Enter for its own length; Esc ends both and lets every key go.
  size_t duringPick = 0;
  // The callback runs while the pick is open. It records how many keys are held at that moment,
  // then presses Esc.
  rig.picker.SetScript({false, {40, 50, 200, 100}, [&] {
                          duringPick = rig.hotKeys.Registered();
                          rig.hotKeys.Press(ModNone, Key::Escape);
                        }});
  // With SelObject, StartRecording returns false and leaves a pending start; the pick itself runs
  // at the next PreviewTimerTick.
  EXPECT_FALSE(c.StartRecording(rig.dir + "out.avi"));
  ASSERT_TRUE(c.PendingStart());
  EXPECT_EQ(rig.hotKeys.Registered(), 3u);
  c.PreviewTimerTick();
  // Four keys: the three of the pending start plus Ctrl+Enter.
  EXPECT_EQ(duringPick, 4u);
  EXPECT_FALSE(c.PendingStart());
  EXPECT_EQ(rig.hotKeys.Registered(), 0u);
  // A key another program holds is not had; the rest still are.
  CameraRig other;
  // The fake declines Pause, so the preview holds 2 of its 3 keys; turning the preview off
  // releases both.
  other.hotKeys.Refuse(ModNone, Key::Pause);
  other.Build().SetShowPreview(true);
  EXPECT_EQ(other.hotKeys.Registered(), 2u);
  other.cam->SetShowPreview(false);
  EXPECT_EQ(other.hotKeys.Registered(), 0u);
  // Keys that are bound once (a desktop portal) are all registered at the
  // start and kept.
  CameraRig portal;
  // With bindOnce, all 4 keys are registered at Build, and turning the preview off releases none
  // of them.
  portal.hotKeys.bindOnce = true;
  portal.Build();
  EXPECT_EQ(portal.hotKeys.Registered(), 4u);
  portal.cam->SetShowPreview(true);
  portal.cam->SetShowPreview(false);
  EXPECT_EQ(portal.hotKeys.Registered(), 4u);
}

TEST(Camera, EscDuringAFreeHandPickCancelsItAndForgetsThePendingStart) {
  CameraRig rig;
  auto& c = rig.Build();
  c.ScreenArea().SetScreenRegion(FreeHand);
  rig.picker.SetScript({true, {10, 10, 100, 100}, [&] { rig.hotKeys.Press(ModNone, Key::Escape); }});
  EXPECT_FALSE(c.StartRecording(rig.dir + "out.avi"));
  EXPECT_TRUE(c.PendingStart());
  c.PreviewTimerTick();
  EXPECT_EQ(rig.picker.FreeHandPicks(), 1);
  EXPECT_FALSE(c.PendingStart());
  EXPECT_FALSE(c.IsRecording());
  // A cancelled pick leaves the region kind and the default 300-pixel width unchanged.
  EXPECT_EQ(c.ScreenArea().ScreenRegion(), FreeHand);
  EXPECT_EQ(c.ScreenArea().ScreenWidth(), 300);
}

TEST(Camera, CtrlEnterConfirmsTheWindowPick) {
  for (bool nonEmpty : {true, false}) {
    CameraRig rig;
    auto& c = rig.Build();
    if (!nonEmpty) c.ScreenArea().SetScreenWidth(0);
    // picked starts true, so the false case proves the call itself returned false.
    bool picked = true;
    rig.picker.SetScript({false, {40, 50, 200, 100}, [&] { rig.hotKeys.Press(ModControl, Key::Return); }});
    // With the area's width first set to 0, the pick reports false; otherwise the picked rectangle
    // is taken and the region becomes FixedStable.
    picked = c.SelectWindowRegion();
    EXPECT_EQ(picked, nonEmpty);
    if (nonEmpty) {
      EXPECT_EQ(c.ScreenArea().ScreenLeft(), 40);
      EXPECT_EQ(c.ScreenArea().ScreenHeight(), 100);
      EXPECT_EQ(c.ScreenArea().ScreenRegion(), FixedStable);
    }
  }
}

TEST(Region, BoundsWithOneAndSeveralMonitors) {
  CameraRig rig;
  // The third monitor lies left of the first at x = -1280. The union of all three runs from -1280
  // to 3200, a width of 4480, and its height is 1080, the tallest.
  rig.desktop.SetMonitors({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {-1280, 0, 1280, 1024}});
  auto& c = rig.Build();
  EXPECT_EQ(c.MonitorsCount(), 3);
  struct Case {
    int32_t monitor;
    bool all;
    Rect bounds;
  } cases[] = {{1, false, {0, 0, 1920, 1080}},
               {2, false, {1920, 0, 1280, 1024}},
               {3, false, {-1280, 0, 1280, 1024}},
               {1, true, {-1280, 0, 4480, 1080}}};
  for (auto k : cases) {
    c.SetCurrentMonitor(k.monitor);
    c.SetRecordAllMonitors(k.all);
    int32_t w = 0, h = 0;
    // The minimum size gives the bounds' left and top, and the maximum size gives their width and
    // height.
    c.GetMinimumScreenSize(w, h);
    EXPECT_EQ(w, k.bounds.left);
    EXPECT_EQ(h, k.bounds.top);
    c.GetMaximumScreenSize(w, h);
    EXPECT_EQ(w, k.bounds.width);
    EXPECT_EQ(h, k.bounds.height);
    // Full screen makes the area equal the current bounds.
    c.SetSizeFullScreen();
    EXPECT_EQ((Rect{c.ScreenArea().ScreenLeft(), c.ScreenArea().ScreenTop(), c.ScreenArea().ScreenWidth(),
                    c.ScreenArea().ScreenHeight()}),
              k.bounds);
  }
  // The chosen monitor went away: the desktop bounds the rectangle.
  c.SetRecordAllMonitors(false);
  c.SetCurrentMonitor(3);
  // Monitor 3 no longer exists, so Bounds falls back to the desktop's one remaining monitor.
  rig.desktop.SetMonitors({{0, 0, 1920, 1080}});
  EXPECT_EQ(c.Bounds(), (Rect{0, 0, 1920, 1080}));
}

TEST(Region, PreviewTickFollowsTheCursorAndBlinksTheFrame) {
  CameraRig rig;
  auto& c = rig.Build();
  c.SetShowPreview(true);
  // The cursor sits near the bottom-right corner. The 300 x 300 area is kept inside the screen, so
  // left = 1920 - 300 = 1620 and top = 1080 - 300 = 780.
  rig.desktop.SetCursor(1900, 1070);
  c.PreviewTimerTick();
  EXPECT_EQ(c.ScreenArea().ScreenLeft(), 1620);
  EXPECT_EQ(c.ScreenArea().ScreenTop(), 780);
  {
    auto log = rig.frameLog->Lock();
    EXPECT_EQ(log->text, "Preview... (Cancel=Esc)");
    EXPECT_EQ(log->left, 1620);
    EXPECT_TRUE(log->showing);
    EXPECT_TRUE(log->lineRectClear);
  }
  // Ticks every 20 ms: the colour changes at the first tick at or after 250 ms.
  std::vector<uint32_t> colors;
  // 26 ticks after the first make 27 colour entries and 26 x 20 = 520 ms of fake time.
  for (int i = 1; i <= 26; ++i) {
    rig.clock.Advance(20);
    c.PreviewTimerTick();
  }
  colors = rig.frameLog->Lock()->colors;
  ASSERT_EQ(colors.size(), 27u);
  EXPECT_EQ(colors[0], clRed);
  EXPECT_EQ(colors[12], clRed);   // 240 ms
  EXPECT_EQ(colors[13], clLime);  // 260 ms
  EXPECT_EQ(colors[26], clRed);   // 520 ms
  // The 520 ms elapsed on the fake clock show in the last field.
  EXPECT_EQ(c.ElapsedTime(), "0 : 0 : 0 : 520");
  // Minimising the application keeps the frame on the screen.
  rig.app.SimulateMinimize();
  // Minimising brings the frame back once.
  EXPECT_EQ(rig.frameLog->Lock()->restores, 1);
  c.SetShowPreview(false);
  // Turning the preview off hides the frame.
  EXPECT_FALSE(rig.frameLog->Lock()->showing);
}
