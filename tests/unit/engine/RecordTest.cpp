#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "CameraFixture.h"
#include "engine/ScrCamGrab.h"
#include "engine/avi/scVfw.h"
#include "engine/codecs/Catalogue.h"
#include "engine/codecs/Encoder.h"
#include "engine/codecs/LibAv.h"
#include "platform/fake/FakeScreen.h"
#include "tests/helpers/ChangingScene.h"

using namespace tessaview::engine;
using tessaview::engine::test::CameraRig;
namespace vfw = tessaview::engine::vfw;

namespace {

// The bytes at each position of the first stream of an AVI file (0 for an
// empty position), or nothing when the file cannot be read.
struct Stream {
  bool ok = false;
  vfw::AVISTREAMINFO info;
  std::vector<int32_t> sizes;
  int32_t Written() const {
    int32_t n = 0;
    for (int32_t s : sizes) n += s > 0;
    return n;
  }
};

Stream ReadVideo(const std::string& path) {
  Stream out;
  vfw::PAVIFILE file;
  if (vfw::AVIFileOpenW(file, path, vfw::OF_READ) != 0) return out;
  vfw::PAVISTREAM s;
  if (vfw::AVIFileGetStream(file, s, 0, 0) != 0) return out;
  vfw::AVIStreamInfo(s, out.info);
  for (int32_t pos = vfw::AVIStreamStart(s); pos < vfw::AVIStreamLength(s); ++pos) {
    int32_t bytes = -1, samples = 0;
    vfw::AVIStreamRead(s, pos, 1, nullptr, 0, &bytes, &samples);
    out.sizes.push_back(bytes);
  }
  out.ok = true;
  return out;
}

// A recording of a small rectangle without compression, whose loop grabs
// happen at the given elapsed times (the clock moves while a grab runs);
// after the last one the recording is stopped (and saved).  `atGrab` runs
// at the start of loop grab i.
void Script(CameraRig& rig, std::vector<int64_t> times, std::function<void(int)> atGrab = nullptr) {
  auto grabs = std::make_shared<std::atomic<int>>(0);
  rig.screen.SetOnGrab([&rig, times, atGrab, grabs] {
    int k = grabs->fetch_add(1);
    if (k == 0) return;  // the test frame
    int i = k - 1;
    if (atGrab) atGrab(i);
    if (i + 1 < static_cast<int>(times.size())) {
      rig.clock.Advance(static_cast<uint32_t>(times[i + 1] - times[i]));
    } else {
      rig.cam->StopRecording();
    }
  });
}

TScreenCamera& Recorder(CameraRig& rig) {
  auto& c = rig.Build();
  c.SetRecordType(NoCompress);
  c.ScreenArea().SetScreenRegion(FixedStable);
  c.ScreenArea().SetScreenLeft(100);
  c.ScreenArea().SetScreenTop(50);
  c.ScreenArea().SetScreenWidth(32);
  c.ScreenArea().SetScreenHeight(16);
  c.SetPacedLoop(false);
  return c;
}

// Turn `i` of `turns`, one slot (20 ms) apart: the clock moves on to the
// next turn, or the recording stops after the last.
void NextTurnOrStop(CameraRig& rig, int i, int turns) {
  if (i + 1 < turns)
    rig.clock.Advance(20);
  else
    rig.cam->StopRecording();
}

// Chooses the catalogue's compressor of FourCC `fcc`; false when it has none.
bool SelectCompressor(TScreenCamera& c, const char* fcc) {
  vfw::ICINFO info;
  c.VideoCodecsList();
  for (int32_t i = 0; c.VideoCompressorInfo(i, info); ++i)
    if (info.fccHandler == vfw::MakeFourCC(fcc[0], fcc[1], fcc[2], fcc[3])) {
      c.SetSelectedCompressor(i);
      return true;
    }
  return false;
}

}  // namespace

TEST(Recording, FramesGoToThePositionOfTheirTime) {
  CameraRig rig;
  auto& c = Recorder(rig);
  Script(rig, {0, 9, 10, 31, 52});
  const std::string out = rig.dir + "out.avi";
  ASSERT_TRUE(c.StartRecording(out));
  ASSERT_TRUE(rig.WaitForSessionEnd());
  EXPECT_EQ(c.CapturedFrames(), 3);
  EXPECT_EQ(c.DropedFrames(), 1);
  EXPECT_EQ(c.ElapsedTime(), "0 : 0 : 0 : 52");
  Stream s = ReadVideo(out);
  ASSERT_TRUE(s.ok);
  const int32_t frameBytes = 32 * 16 * 4;
  EXPECT_EQ(s.sizes, (std::vector<int32_t>{frameBytes, 0, frameBytes, frameBytes}));
  EXPECT_EQ(s.info.fccType, vfw::streamtypeVIDEO);
  EXPECT_EQ(s.info.fccHandler, 0u);
  EXPECT_EQ(s.info.dwRate, 50u);
  EXPECT_EQ(s.info.dwScale, 1u);
  EXPECT_EQ(s.info.dwSuggestedBufferSize, static_cast<uint32_t>(frameBytes));
  EXPECT_EQ(s.info.rcFrame.right, 32);
  EXPECT_EQ(s.info.rcFrame.bottom, 16);
  EXPECT_EQ(c.VideoCodecName(), "No Compressor");
  auto ev = rig.Events();
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "start"), 1);
  EXPECT_EQ(ev.back(), "deleting:100:");
  EXPECT_NE(std::find(ev.begin(), ev.end(), "saving:100:Saving Success..."), ev.end());
  EXPECT_TRUE(rig.Errors().empty());
  EXPECT_FALSE(rig.Exists(c.TempVideoFileName()));
  EXPECT_FALSE(c.IsRecording());
}

TEST(Recording, FirstWriteInTheStartMillisecondLeavesTheRateAtZero) {
  CameraRig rig;
  auto& c = Recorder(rig);
  Script(rig, {0});
  ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
  ASSERT_TRUE(rig.WaitForSessionEnd());
  EXPECT_EQ(c.CapturedFrames(), 1);
  EXPECT_EQ(c.CurrentCapturedFPS(), 0.0);
}

TEST(Recording, PausesDoNotCountAsRecordedTime) {
  // Each pause begins at a loop grab (while the clock moves on to the next
  // grab's time) and lasts the given time by the clock; the paused time of
  // every pause leaves no gap, so each frame goes to the position of its
  // time without the pauses.
  struct Pause {
    int atGrab;
    uint32_t ms;
  };
  struct Case {
    const char* name;
    std::vector<int64_t> times;  // loop grabs, elapsed time without the pauses
    std::vector<Pause> pauses;
    std::vector<int32_t> positions;  // the positions written
    const char* elapsed;
  } cases[] = {
      {"one pause", {0, 100, 140}, {{1, 3000}}, {0, 5, 7}, "0 : 0 : 0 : 140"},
      {"two pauses", {0, 100, 140, 200, 260}, {{1, 3000}, {3, 2000}}, {0, 5, 7, 10, 13}, "0 : 0 : 0 : 260"},
      {"three pauses, one at the first grab and one past a minute",
       {0, 40, 60, 1000, 1020},
       {{0, 1000}, {1, 5}, {3, 61000}},
       {0, 2, 3, 50, 51},
       "0 : 0 : 1 : 20"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    CameraRig rig;
    auto& c = Recorder(rig);
    // The clock reading at which the pause under way ends (0: none).
    auto resumeAt = std::make_shared<std::atomic<uint32_t>>(0);
    const auto times = k.times;
    const auto pauses = k.pauses;
    Script(rig, k.times, [&c, &rig, resumeAt, times, pauses](int i) {
      for (const Pause& p : pauses) {
        if (p.atGrab != i) continue;
        c.PauseRecording();
        // The loop sees the pause once this grab has moved the clock on.
        const bool last = i + 1 >= static_cast<int>(times.size());
        const uint32_t step = last ? 0 : static_cast<uint32_t>(times[i + 1] - times[i]);
        resumeAt->store(rig.clock.NowMs() + step + p.ms);
      }
    });
    rig.clock.SetOnRead([&c, resumeAt](uint32_t now) {
      const uint32_t at = resumeAt->load();
      if (at != 0 && now >= at) {
        resumeAt->store(0);
        c.ResumeRecording();
      }
    });
    ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    rig.clock.SetOnRead(nullptr);
    auto ev = rig.Events();
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "pause"), static_cast<long>(k.pauses.size()));
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "resume"), static_cast<long>(k.pauses.size()));
    Stream s = ReadVideo(rig.dir + "out.avi");
    ASSERT_TRUE(s.ok);
    std::vector<int32_t> written;
    for (size_t pos = 0; pos < s.sizes.size(); ++pos)
      if (s.sizes[pos] > 0) written.push_back(static_cast<int32_t>(pos));
    EXPECT_EQ(written, k.positions);
    EXPECT_EQ(s.sizes.size(), static_cast<size_t>(k.positions.back() + 1));
    EXPECT_EQ(c.CapturedFrames(), static_cast<int32_t>(k.positions.size()));
    EXPECT_EQ(c.DropedFrames(), k.positions.back() + 1 - static_cast<int32_t>(k.positions.size()));
    EXPECT_EQ(c.ElapsedTime(), k.elapsed);
  }
}

TEST(Recording, TimedStop) {
  // Each loop pass takes `step` ms (the fake screen's grab moves the clock);
  // the script alone would stop after 8 s.
  struct Case {
    uint8_t sec;
    int64_t step;
    int64_t endsAtMs;  // elapsed time of the pass that ended the recording
  } cases[] = {
      {5, 400, 5200},   // the first pass past 5 s
      {2, 1500, 3000},  // passes of 1.5 s step over the second 2
      {2, 1300, 2600},  // a pass longer than a second that lands in it
      {0, 400, 8000},   // 0:0:0 is no timed stop
  };
  for (auto c : cases) {
    CameraRig rig;
    auto& cam = Recorder(rig);
    cam.SetSetTimer({true, 0, 0, c.sec});
    std::vector<int64_t> times;
    for (int64_t t = 0; t <= 8000; t += c.step) times.push_back(t);
    Script(rig, times);
    ASSERT_TRUE(cam.StartRecording(rig.dir + "out.avi"));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    const std::string which = "stop at " + std::to_string(c.sec) + " s, passes of " + std::to_string(c.step) + " ms";
    EXPECT_EQ(cam.ElapsedTime(), FormatElapsedTime(SplitElapsedTime(c.endsAtMs))) << which;
    EXPECT_EQ(cam.StopMode(), StopSave) << which;
    Stream s = ReadVideo(rig.dir + "out.avi");
    ASSERT_TRUE(s.ok) << which;
    EXPECT_EQ(static_cast<int64_t>(s.sizes.size()), FramePosition(c.endsAtMs, cam.Record_MSPF()) + 1) << which;
  }
}

TEST(Recording, PacingKeepsPositionsAndCounters) {
  for (uint32_t work : {3u, 15u, 25u, 45u}) {
    Stream runs[2];
    int32_t captured[2], dropped[2];
    for (int paced = 0; paced < 2; ++paced) {
      CameraRig rig;
      auto& c = Recorder(rig);
      c.SetPacedLoop(paced == 1);
      c.SetSetTimer({true, 0, 0, 1});
      auto grabs = std::make_shared<std::atomic<int>>(0);
      rig.screen.SetOnGrab([&rig, work, grabs] {
        if (grabs->fetch_add(1) > 0) rig.clock.Advance(work);
      });
      ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
      ASSERT_TRUE(rig.WaitForSessionEnd());
      runs[paced] = ReadVideo(rig.dir + "out.avi");
      captured[paced] = c.CapturedFrames();
      dropped[paced] = c.DropedFrames();
      if (paced && work < 20) {
        EXPECT_LT(rig.screen.GrabCount(), 70) << work;
      }
    }
    ASSERT_TRUE(runs[0].ok && runs[1].ok);
    EXPECT_EQ(runs[0].sizes, runs[1].sizes) << "work " << work;
    EXPECT_EQ(captured[0], captured[1]) << "work " << work;
    EXPECT_EQ(dropped[0], dropped[1]) << "work " << work;
  }
}

TEST(Recording, CancelLeavesNoOutputAndNoTemporaryFiles) {
  CameraRig rig;
  auto& c = Recorder(rig);
  const std::string out = rig.dir + "out.avi";
  std::vector<int64_t> times;
  for (int64_t t = 0; t < 100000; t += 20) times.push_back(t);
  Script(rig, times, [&](int i) {
    if (i == 10) {
      rig.ui.Post([&] { rig.hotKeys.Press(tessaview::platform::ModNone, tessaview::platform::Key::Escape); });
    }
  });
  ASSERT_TRUE(c.StartRecording(out));
  EXPECT_EQ(rig.hotKeys.Registered(), 3u);  // Esc, Shift+Esc, Pause while it runs
  ASSERT_TRUE(rig.WaitForSessionEnd());
  EXPECT_EQ(rig.hotKeys.Registered(), 0u);
  EXPECT_FALSE(rig.Exists(out));
  EXPECT_FALSE(rig.Exists(c.TempVideoFileName()));
  EXPECT_FALSE(rig.Exists(c.TempAudioFileName()));
  EXPECT_EQ(c.StopMode(), StopCancel);
  EXPECT_TRUE(rig.Errors().empty());
}

TEST(Recording, AFaultEndsTheRecordingAndSavesWhatWasRecorded) {
  // Loop grabs every 100 ms; from grab 3 on (at 0.3 s) the display fails as
  // each case says.  The frames of 0, 0.1 and 0.2 s were recorded before.
  struct Case {
    const char* name;
    std::function<void(CameraRig&, int)> atGrab;
    std::vector<std::string> said;  // OnError's texts, in order ("" : none)
  } cases[] = {
      {"display lost",
       [](CameraRig& rig, int i) {
         if (i == 3) rig.screen.SetLost();
       },
       {"Error retrieving image bits", "The connection to the display was lost: the first 0.2 s were saved to "}},
      {"grabs keep failing",
       [](CameraRig& rig, int i) {
         if (i == 3) rig.screen.SetFailGrabs(true);
       },
       {"Error retrieving image bits", "The screen could not be grabbed: the first 0.2 s were saved to "}},
  };
  for (const Case& k : cases) {
    CameraRig rig;
    auto& c = Recorder(rig);
    std::vector<int64_t> times;
    for (int64_t t = 0; t <= 5000; t += 100) times.push_back(t);
    Script(rig, times, [&rig, &k](int i) { k.atGrab(rig, i); });
    const std::string out = rig.dir + "out.avi";
    ASSERT_TRUE(c.StartRecording(out));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    const std::vector<std::string> errors = rig.Errors();
    ASSERT_EQ(errors.size(), k.said.size()) << k.name;
    for (size_t e = 0; e < errors.size(); ++e)
      EXPECT_EQ(errors[e].rfind(k.said[e], 0), 0u) << k.name << ": " << errors[e];
    EXPECT_EQ(errors.back(), k.said.back() + out + ".") << k.name;
    EXPECT_TRUE(c.EndedByFault()) << k.name;
    EXPECT_TRUE(c.SaveSucceeded()) << k.name;
    Stream s = ReadVideo(out);
    ASSERT_TRUE(s.ok) << k.name;
    EXPECT_EQ(s.Written(), 3) << k.name;
    EXPECT_EQ(s.sizes.size(), 11u) << k.name;  // up to the frame of 0.2 s
    EXPECT_FALSE(rig.Exists(c.TempVideoFileName())) << k.name;
  }
}

// Grabs that fail for less than a second, however often, only leave their
// slots empty: each grab that works starts the second afresh, after a good
// stretch longer than it or after a single good grab.  (Loop grabs every
// 100 ms; a failed one waits a slot more, 120 ms a turn.)
TEST(Recording, GrabsThatFailForAMomentOnlyLeaveTheirSlotsEmpty) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> failing;  // grabs [from, to) fail
  } cases[] = {
      {"a moment", {{3, 5}}},
      {"most of a second, a good stretch past it, most of a second again", {{3, 11}, {23, 31}}},
      {"most of a second, one good grab, most of a second again", {{3, 11}, {12, 20}}},
      {"most of a second three times", {{3, 11}, {12, 20}, {21, 29}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CameraRig rig;
    auto& c = Recorder(rig);
    std::vector<int64_t> times;
    for (int64_t t = 0; t <= 4000; t += 100) times.push_back(t);
    int failed = 0;
    for (auto [from, to] : k.failing) failed += to - from;
    Script(rig, times, [&rig, &k](int i) {
      bool fail = false;
      for (auto [from, to] : k.failing) fail = fail || (i >= from && i < to);
      rig.screen.SetFailGrabs(fail);
    });
    const std::string out = rig.dir + "out.avi";
    ASSERT_TRUE(c.StartRecording(out));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    EXPECT_EQ(rig.Errors(), std::vector<std::string>{});
    EXPECT_FALSE(c.EndedByFault());
    Stream s = ReadVideo(out);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.Written(), static_cast<int32_t>(times.size()) - failed);
    EXPECT_EQ(c.CapturedFrames(), s.Written());
  }
}

// The screen changes under a recording at 0.3 s (the desktop's monitors and
// picture change, and the screen says so): a full screen whose monitor
// changed size, or a rectangle the new screen no longer holds, ends the
// recording, saved with a message naming the change; where the region
// still shows, the recording goes on.
TEST(Recording, AScreenChangeEndsTheRecordingWhereTheRegionNoLongerShows) {
  using tessaview::platform::Rect;
  using tessaview::platform::fake::FakeScreen;
  struct Case {
    const char* name;
    TScreenRegion region;
    Rect area;  // FixedStable's
    std::vector<Rect> after;
    std::string said;  // the start of the last error; empty: it goes on
  } cases[] = {
      {"full screen, a smaller mode", FullScreen, {}, {{0, 0, 160, 120}}, "The screen changed to 160x120: "},
      {"full screen, a monitor beside it", FullScreen, {}, {{0, 0, 320, 240}, {320, 0, 100, 100}}, ""},
      {"a rectangle the smaller screen holds", FixedStable, {100, 50, 32, 16}, {{0, 0, 160, 120}}, ""},
      {"a rectangle off the smaller screen",
       FixedStable,
       {200, 150, 32, 16},
       {{0, 0, 160, 120}},
       "The screen changed to 160x120: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CameraRig rig;
    rig.desktop.SetMonitors({{0, 0, 320, 240}});
    rig.screen.SetPicture({0, 0, 320, 240}, FakeScreen::Pattern);
    auto& c = Recorder(rig);
    c.ScreenArea().SetScreenRegion(k.region);
    if (k.region == FixedStable) {
      c.ScreenArea().SetScreenLeft(k.area.left);
      c.ScreenArea().SetScreenTop(k.area.top);
      c.ScreenArea().SetScreenWidth(k.area.width);
      c.ScreenArea().SetScreenHeight(k.area.height);
    }
    std::vector<int64_t> times;
    for (int64_t t = 0; t <= 2000; t += 100) times.push_back(t);
    Script(rig, times, [&rig, &k](int i) {
      if (i != 3) return;
      rig.desktop.SetMonitors(k.after);
      rig.screen.SetPicture(rig.desktop.VirtualDesktop(), FakeScreen::Pattern);
      rig.screen.ChangeLayout();
    });
    const std::string out = rig.dir + "out.avi";
    ASSERT_TRUE(c.StartRecording(out));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    Stream s = ReadVideo(out);
    ASSERT_TRUE(s.ok);
    if (k.said.empty()) {
      EXPECT_TRUE(rig.Errors().empty());
      EXPECT_FALSE(c.EndedByFault());
      EXPECT_EQ(s.Written(), static_cast<int32_t>(times.size()));
      continue;
    }
    ASSERT_EQ(rig.Errors().size(), 1u);
    EXPECT_EQ(rig.Errors()[0], k.said + "the first 0.3 s were saved to " + out + ".");
    EXPECT_TRUE(c.EndedByFault());
    EXPECT_TRUE(c.SaveSucceeded());
    EXPECT_EQ(s.Written(), 4) << "the frames up to the change";
  }
}

TEST(Recording, MissingOutputFolder) {
  CameraRig rig;
  auto& c = Recorder(rig);
  ASSERT_TRUE(c.StartRecording(rig.dir + "no/such/folder/out.avi"));
  ASSERT_TRUE(rig.WaitForSessionEnd());
  EXPECT_EQ(rig.Errors(), (std::vector<std::string>{"Not exist file path. The folder \"" + rig.dir +
                                                    "no/such/folder/\" does not exist."}));
  auto ev = rig.Events();
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "stop"), 0);
  EXPECT_FALSE(rig.Exists(rig.dir + "no"));
  EXPECT_FALSE(rig.Exists(c.TempVideoFileName()));
  // No stop was raised, yet the keys go with the session.
  EXPECT_FALSE(c.IsRecording());
  EXPECT_EQ(rig.hotKeys.Registered(), 0u);
}

TEST(Recording, SaveCancelledHalfWayKeepsTheOlderFileAndTheRecording) {
  CameraRig rig;
  auto& c = Recorder(rig);
  const std::string out = rig.dir + "out.avi";
  const std::string older = "an older recording";
  std::ofstream(out) << older;
  c.SetOnSaving([&](TScreenCamera&, int32_t p, const std::string& caption, bool& cont) {
    rig.events.Lock()->push_back("saving:" + std::to_string(p) + ":" + caption);
    if (caption == "Saving Video..." && p >= 50) cont = false;
  });
  std::vector<int64_t> times;
  for (int64_t t = 0; t <= 2000; t += 20) times.push_back(t);
  Script(rig, times);
  ASSERT_TRUE(c.StartRecording(out));
  ASSERT_TRUE(rig.WaitForSessionEnd());
  const std::vector<std::string> errors = rig.Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Error: user abort!");
  auto ev = rig.Events();
  auto err = std::find(ev.begin(), ev.end(), "error:Error: user abort!");
  ASSERT_NE(err, ev.end());
  EXPECT_EQ(*(err + 1), "stop");
  EXPECT_EQ(std::find(ev.begin(), ev.end(), "saving:100:Saving Success..."), ev.end());
  EXPECT_FALSE(c.SaveSucceeded());

  // The older file is as it was, and nothing else is left beside it.
  std::ifstream in(out);
  std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, older);
  size_t beside = 0;
  for (auto& e : std::filesystem::directory_iterator(rig.dir)) beside += e.path().filename().string()[0] == '.';
  EXPECT_EQ(beside, 0u);
  // The recording is kept, out of the next recording's way, and the
  // message says where and how to save it.
  const std::string kept = c.KeptRecording();
  ASSERT_FALSE(kept.empty());
  EXPECT_NE(kept, rig.dir + "tmp/");
  EXPECT_NE(errors[1].find(kept), std::string::npos) << errors[1];
  EXPECT_NE(errors[1].find("tessaview-cli --recover " + kept + "tmpVideoStream.avi " + out), std::string::npos)
      << errors[1];
  EXPECT_FALSE(rig.Exists(c.TempVideoFileName()));
  const int32_t captured = c.CapturedFrames();
  ASSERT_GT(captured, 50);
  rig.cam.reset();  // the kept files outlive the camera
  const std::string saved = rig.dir + "again.avi";
  std::string report;
  ASSERT_TRUE(RecoverRecording(kept + "tmpVideoStream.avi", saved, report)) << report;
  EXPECT_EQ(ReadVideo(saved).Written(), captured);
  EXPECT_FALSE(rig.Exists(kept));
}

TEST(Recording, DestroyingTheCameraWhileRecordingWaitsAndCleansUp) {
  CameraRig rig;
  auto& c = Recorder(rig);
  std::vector<int64_t> times;
  for (int64_t t = 0; t < 1000000; t += 20) times.push_back(t);
  std::atomic<int> seen{0};
  Script(rig, times, [&](int i) { seen = i; });
  const std::string out = rig.dir + "out.avi";
  ASSERT_TRUE(c.StartRecording(out));
  while (seen < 20) rig.ui.ProcessFor(std::chrono::milliseconds(1));
  const std::string temp = c.TempVideoFileName();
  rig.cam.reset();
  rig.ui.ProcessPending();
  EXPECT_FALSE(rig.Exists(out));
  EXPECT_FALSE(rig.Exists(temp));
}

TEST(Recording, StartWhileRecordingAndPendingPicks) {
  CameraRig rig;
  auto& c = Recorder(rig);
  std::vector<int64_t> times;
  for (int64_t t = 0; t < 1000000; t += 20) times.push_back(t);
  Script(rig, times);
  ASSERT_TRUE(c.StartRecording(rig.dir + "a.avi"));
  EXPECT_FALSE(c.StartRecording(rig.dir + "b.avi"));
  EXPECT_EQ(c.RecordFileName(), rig.dir + "a.avi");
  c.StopRecording();
  ASSERT_TRUE(rig.WaitForSessionEnd());
  EXPECT_TRUE(rig.Exists(rig.dir + "a.avi"));

  // A window pick: nothing starts until the pick is confirmed by a tick.
  c.ScreenArea().SetScreenRegion(SelObject);
  rig.picker.SetScript({true, {10, 20, 64, 32}, nullptr});
  EXPECT_FALSE(c.StartRecording(rig.dir + "c.avi"));
  EXPECT_TRUE(c.PendingStart());
  EXPECT_FALSE(c.IsRecording());
  c.PreviewTimerTick();
  EXPECT_TRUE(c.IsRecording());
  EXPECT_EQ(c.ScreenArea().ScreenRegion(), FixedStable);
  c.StopRecording();
  ASSERT_TRUE(rig.WaitForSessionEnd());
  Stream s = ReadVideo(rig.dir + "c.avi");
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.info.rcFrame.right, 64);
  EXPECT_EQ(s.info.rcFrame.bottom, 32);
}

TEST(Recording, FramesPassThroughTheEnabledEffects) {
  namespace fx = tessaview::effects;
  struct Case {
    const char* name;
    fx::TUseFilters filters;
    std::function<void(const uint8_t* bgrx, int32_t w, int32_t h)> check;
  } cases[] = {
      {"grey",
       {fx::UseGrayScale},
       [](const uint8_t* p, int32_t w, int32_t h) {
         for (int32_t i = 0; i < w * h; ++i) {
           ASSERT_EQ(p[4 * i], p[4 * i + 1]) << i;
           ASSERT_EQ(p[4 * i + 1], p[4 * i + 2]) << i;
         }
       }},
      {"half turn",
       {fx::UseRotateImage},
       [](const uint8_t* p, int32_t w, int32_t h) {
         // DIB rows are bottom-up: the first row stored is the frame's last.
         // After a half turn the frame's last row holds the screen's first
         // row mirrored, so its first pixel is screen pixel (left + w - 1, top).
         uint32_t first = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
         EXPECT_EQ(first, tessaview::platform::fake::FakeScreen::Pattern(100 + w - 1, 50));
         (void)h;
       }},
  };
  for (auto& k : cases) {
    CameraRig rig;
    auto& c = Recorder(rig);
    c.SetUseFilters(k.filters);
    fx::TFilterValues v;
    v.SetTypeScreenRotate(fx::TScreenRotate::RReverse);
    c.SetFilterValues(v);
    Script(rig, {0});
    ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    vfw::PAVIFILE file;
    ASSERT_EQ(vfw::AVIFileOpenW(file, rig.dir + "out.avi", vfw::OF_READ), 0) << k.name;
    vfw::PAVISTREAM s;
    ASSERT_EQ(vfw::AVIFileGetStream(file, s, 0, 0), 0);
    std::vector<uint8_t> frame(32 * 16 * 4);
    int32_t bytes = 0, samples = 0;
    ASSERT_EQ(vfw::AVIStreamRead(s, 0, 1, frame.data(), static_cast<int32_t>(frame.size()), &bytes, &samples), 0);
    ASSERT_EQ(bytes, 32 * 16 * 4);
    k.check(frame.data(), 32, 16);
  }
}

namespace {

// The frames of a compressed recording as libavcodec decodes them: top row
// first, RGB; empty when the file cannot be read or a frame not decoded.
// Empty positions (slots left without a frame) are passed over.
std::vector<std::vector<uint8_t>> DecodeFrames(const std::string& path) {
  namespace av = tessaview::engine::codecs;
  vfw::PAVIFILE file;
  vfw::PAVISTREAM s;
  if (vfw::AVIFileOpenW(file, path, vfw::OF_READ) != 0 || vfw::AVIFileGetStream(file, s, 0, 0) != 0) return {};
  std::vector<uint8_t> format;
  vfw::AVIStreamReadFormat(s, 0, format);
  vfw::BITMAPINFOHEADER bih;
  if (!bih.ReadFrom(format.data(), format.size())) return {};
  const av::TCodecEntry* entry = av::FindCodec(bih.biCompression);
  if (!entry) return {};
  const AVCodec* dec = avcodec_find_decoder(avcodec_find_encoder_by_name(entry->encoder.c_str())->id);
  av::CodecContextPtr ctx(avcodec_alloc_context3(dec));
  ctx->width = bih.biWidth;
  ctx->height = bih.biHeight;
  ctx->bits_per_coded_sample = bih.biBitCount;
  ctx->codec_tag = bih.biCompression;
  if (format.size() > vfw::BITMAPINFOHEADER::kBytes) {
    ctx->extradata_size = static_cast<int>(format.size() - vfw::BITMAPINFOHEADER::kBytes);
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(ctx->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, &format[vfw::BITMAPINFOHEADER::kBytes], ctx->extradata_size);
  }
  if (avcodec_open2(ctx.get(), dec, nullptr) != 0) return {};
  av::PacketPtr pkt(av_packet_alloc());
  av::FramePtr frame(av_frame_alloc());
  std::vector<std::vector<uint8_t>> out;
  auto take = [&] {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      const int w = frame->width, h = frame->height;
      std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
      av::SwsContextPtr sws(sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGB24,
                                           SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr));
      uint8_t* dst[4] = {rgb.data()};
      int dstStride[4] = {w * 3};
      sws_scale(sws.get(), frame->data, frame->linesize, 0, h, dst, dstStride);
      out.push_back(std::move(rgb));
    }
  };
  for (int32_t pos = vfw::AVIStreamStart(s); pos < vfw::AVIStreamLength(s); ++pos) {
    int32_t bytes = 0, samples = 0;
    if (vfw::AVIStreamRead(s, pos, 1, nullptr, 0, &bytes, &samples) != 0 || bytes < 0) return {};
    if (bytes == 0) continue;
    std::vector<uint8_t> sample(static_cast<size_t>(bytes));
    vfw::AVIStreamRead(s, pos, 1, sample.data(), bytes, &bytes, &samples);
    av_new_packet(pkt.get(), bytes);
    std::memcpy(pkt->data, sample.data(), sample.size());
    const int sent = avcodec_send_packet(ctx.get(), pkt.get());
    av_packet_unref(pkt.get());
    if (sent != 0) return {};
    take();
  }
  avcodec_send_packet(ctx.get(), nullptr);
  take();
  return out;
}

std::vector<uint8_t> DecodeFirstFrame(const std::string& path) {
  auto frames = DecodeFrames(path);
  return frames.empty() ? std::vector<uint8_t>{} : frames[0];
}

}  // namespace

TEST(Recording, ACompressedRecordingIsRightSideUp) {
  // Lossless compressors, so the screen's picture comes back exactly: at
  // 32 bits the compressor takes the frames top-down (read where the screen
  // lends them, or packed), at 24 bits bottom-up; a region reaching past
  // the screen's corner is black there.
  struct Case {
    const char* fcc;
    TPixelFormat colors;
    bool lend;
    int32_t left, top;
  } cases[] = {
      {"FFV1", pf32bit, true, 100, 50},     {"FFV1", pf32bit, false, 100, 50}, {"ZMBV", pf32bit, true, 100, 50},
      {"ZMBV", pf24bit, false, 100, 50},    {"ULRG", pf24bit, true, 100, 50},  {"FFV1", pf32bit, true, 1900, 1070},
      {"FFV1", pf24bit, false, 1900, 1070},
  };
  const int32_t w = 32, h = 16;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.fcc) + " at " + std::to_string(BitsOf(k.colors)) + " bits" +
                 (k.lend ? ", lent" : ", packed") + " at " + std::to_string(k.left) + "," + std::to_string(k.top));
    CameraRig rig;
    rig.screen.SetLendPixels(k.lend);
    auto& c = Recorder(rig);
    c.SetRecordType(CompressOnFly);
    c.SetColors(k.colors);
    c.ScreenArea().SetScreenLeft(k.left);
    c.ScreenArea().SetScreenTop(k.top);
    ASSERT_TRUE(SelectCompressor(c, k.fcc));
    Script(rig, {0});
    ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    EXPECT_TRUE(rig.Errors().empty());
    const std::vector<uint8_t> picture = DecodeFirstFrame(rig.dir + "out.avi");
    ASSERT_EQ(picture.size(), static_cast<size_t>(w) * h * 3);
    std::string wrong;
    for (int32_t y = 0; y < h && wrong.empty(); ++y)
      for (int32_t x = 0; x < w && wrong.empty(); ++x) {
        const int32_t sx = k.left + x, sy = k.top + y;
        const uint32_t v = sx < 1920 && sy < 1080 ? tessaview::platform::fake::FakeScreen::Pattern(sx, sy) : 0;
        const uint8_t* p = &picture[(static_cast<size_t>(y) * w + x) * 3];
        const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        if (got != v) wrong = "pixel " + std::to_string(x) + "," + std::to_string(y);
      }
    EXPECT_EQ(wrong, "");
  }
}

// A screen that changes every other slot and then cannot be grabbed (a
// region that is no longer on it): the slots the screen reports unchanged
// are not grabs that worked, so the failures still end the recording after
// a second, with what was recorded before them saved.
TEST(Recording, GrabsFailingBetweenSlotsTheScreenCallsUnchangedStillEndTheRecording) {
  using tessaview::platform::Rect;
  using tessaview::platform::fake::FakeScreen;
  const int kTurns = 250, kFailFrom = 10;  // one slot (20 ms) a turn
  CameraRig rig;
  rig.screen.SetTracksChanges(true);
  auto& c = Recorder(rig);
  c.SetRecordType(CompressOnFly);
  c.SetRecordCursor(false);
  ASSERT_TRUE(SelectCompressor(c, "MSVC"));
  auto picture = [](int i) {
    return [i](int32_t x, int32_t y) { return x == 110 + i % 20 && y == 60 ? 0x00FF8000u : FakeScreen::Pattern(x, y); };
  };
  auto turn = std::make_shared<std::atomic<int>>(0);
  rig.screen.SetOnChangeQuery([&rig, turn, picture] {
    const int i = turn->fetch_add(1);
    if (i % 2 == 0) rig.screen.ChangePicture(picture(i), Rect{100, 50, 32, 16});
    if (i == kFailFrom) rig.screen.SetFailGrabs(true);
    NextTurnOrStop(rig, i, kTurns);
  });
  const std::string out = rig.dir + "out.avi";
  ASSERT_TRUE(c.StartRecording(out));
  ASSERT_TRUE(rig.WaitForSessionEnd());
  ASSERT_FALSE(rig.Errors().empty());
  EXPECT_EQ(rig.Errors().back(), "The screen could not be grabbed: the first 0.2 s were saved to " + out + ".");
  EXPECT_TRUE(c.EndedByFault());
  EXPECT_LT(turn->load(), kFailFrom + 60) << "ended about a second after the grabs began to fail";
  Stream s = ReadVideo(out);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.Written(), kFailFrom) << "no frame after the failures began";
}

// A grab that failed took the screen's report of what changed with it: the
// next frame is grabbed, not written as "unchanged" (which would keep the
// picture from before the change), and the recording decodes as one of
// whole grabs does.
TEST(Recording, AChangeSeenInATurnWhoseGrabFailedReachesTheNextFrame) {
  using tessaview::platform::Rect;
  using tessaview::platform::fake::FakeScreen;
  const int kTurns = 10, kChange = 4;
  std::vector<std::vector<uint8_t>> decoded[2];
  for (int tracked = 0; tracked < 2; ++tracked) {
    SCOPED_TRACE(tracked ? "changes tracked" : "whole grabs");
    CameraRig rig;
    rig.screen.SetTracksChanges(tracked != 0);
    auto& c = Recorder(rig);
    c.SetRecordType(CompressOnFly);
    c.SetRecordCursor(false);
    ASSERT_TRUE(SelectCompressor(c, "MSVC"));
    auto turn = std::make_shared<std::atomic<int>>(0);
    rig.screen.SetOnChangeQuery([&rig, turn] {
      const int i = turn->fetch_add(1);
      if (i == kChange)
        rig.screen.ChangePicture([](int32_t x, int32_t y) { return FakeScreen::Pattern(x + 3, y); },
                                 Rect{100, 50, 32, 16});
      rig.screen.SetFailGrabs(i == kChange);
      NextTurnOrStop(rig, i, kTurns);
    });
    ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    EXPECT_FALSE(c.EndedByFault());
    decoded[tracked] = DecodeFrames(rig.dir + "out.avi");
    EXPECT_EQ(decoded[tracked].size(), static_cast<size_t>(kTurns - 1));
  }
  EXPECT_TRUE(decoded[0] == decoded[1]);
}

// A screen that changes only now and then: with the screen's record of
// changes, the frames in which nothing changed are written without a grab
// (a frame of skips, the last compressed frame again, or the last frame
// sent coded again), and the recording
// decodes to the very frames a recording of whole grabs gives.  Every slot
// stays filled.
TEST(Recording, FramesInWhichNothingChangedDecodeAsWholeGrabsDo) {
  const int kTurns = 12;
  const std::vector<int> changesAt = {3, 7, 8};
  for (const char* fcc : {"MSVC", "HFYU", "MJPG", "ZMBV"}) {
    std::vector<std::vector<uint8_t>> decoded[2];
    int grabs[2] = {};
    for (int tracked = 0; tracked < 2; ++tracked) {
      SCOPED_TRACE(std::string(fcc) + (tracked ? ", changes tracked" : ", whole grabs"));
      CameraRig rig;
      rig.screen.SetTracksChanges(tracked != 0);
      auto& c = Recorder(rig);
      c.SetRecordType(CompressOnFly);
      c.SetRecordCursor(false);
      ASSERT_TRUE(SelectCompressor(c, fcc));
      // Each turn of the loop asks what changed, one slot after the other;
      // a small square moves at some of them.
      auto turn = std::make_shared<std::atomic<int>>(0);
      rig.screen.SetOnChangeQuery([&rig, turn, changesAt, kTurns] {
        const int i = turn->fetch_add(1);
        if (std::find(changesAt.begin(), changesAt.end(), i) != changesAt.end())
          rig.screen.SetPicture({0, 0, 1920, 1080}, [i](int32_t x, int32_t y) {
            const bool square = x >= 100 + i && x < 104 + i && y >= 55 && y < 58;
            return square ? 0x00FF8000u : tessaview::platform::fake::FakeScreen::Pattern(x, y);
          });
        NextTurnOrStop(rig, i, kTurns);
      });
      ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
      ASSERT_TRUE(rig.WaitForSessionEnd());
      EXPECT_TRUE(rig.Errors().empty());
      EXPECT_EQ(c.CapturedFrames(), kTurns);
      Stream s = ReadVideo(rig.dir + "out.avi");
      ASSERT_TRUE(s.ok);
      EXPECT_EQ(s.Written(), kTurns);
      decoded[tracked] = DecodeFrames(rig.dir + "out.avi");
      EXPECT_EQ(decoded[tracked].size(), static_cast<size_t>(kTurns));
      grabs[tracked] = rig.screen.GrabCount();
    }
    EXPECT_TRUE(decoded[0] == decoded[1]) << fcc;
    // Beside the grabs of the set-up (test frames): the first frame and
    // the frames of the changes.
    const int setUp = grabs[0] - kTurns;
    EXPECT_EQ(grabs[1] - setUp, 1 + static_cast<int>(changesAt.size())) << fcc;
  }
}

// A screen that names the places that changed: the grabber copies only
// those (and the cursor's old place) into the frames it keeps, and the
// recording decodes to the very frames of a recording of whole grabs, with
// the cursor moving, hidden, the picture inverted, changes reaching past the
// region's edge and more changed places than the list holds.  MS Video 1
// then compares only the blocks of the places that changed.
TEST(Recording, FramesMadeFromTheChangedPlacesDecodeAsWholeGrabsDo) {
  namespace fx = tessaview::effects;
  using tessaview::platform::Rect;
  using tessaview::platform::fake::FakeScreen;
  struct Case {
    const char* fcc;
    bool invert;
  } cases[] = {{"MSVC", false}, {"HFYU", false}, {"HFYU", true}, {"ZMBV", false}, {"MJPG", false}};
  const int kTurns = 40;
  const int32_t w = 96, h = 64;  // at (100, 50)
  for (const auto& k : cases) {
    std::vector<std::vector<uint8_t>> decoded[2];
    int64_t pixels[2] = {};
    for (int tracked = 0; tracked < 2; ++tracked) {
      SCOPED_TRACE(std::string(k.fcc) + (k.invert ? ", inverted" : "") + (tracked ? ", changes tracked" : ", whole"));
      CameraRig rig;
      rig.screen.SetTracksChanges(tracked != 0);
      tessaview::platform::CursorImage cursor;
      cursor.width = cursor.height = 4;
      cursor.hotX = cursor.hotY = 1;
      cursor.argb.assign(16, 0x80402010u);
      cursor.x = 120, cursor.y = 60;
      rig.screen.SetCursor(cursor);
      auto& c = Recorder(rig);
      c.ScreenArea().SetScreenWidth(w);
      c.ScreenArea().SetScreenHeight(h);
      c.SetRecordType(CompressOnFly);
      if (k.invert) c.SetUseFilters({fx::UseReverseColor});
      ASSERT_TRUE(SelectCompressor(c, k.fcc));
      // The picture: the pattern, a square at a place that moves, and dots
      // that light up one by one.
      struct Scene {
        int32_t squareX = 150;
        int dots = 0;
      };
      auto scene = std::make_shared<Scene>();
      auto picture = [](Scene now) {
        return [now](int32_t x, int32_t y) {
          if (x >= now.squareX && x < now.squareX + 6 && y >= 70 && y < 75) return 0x00FF8000u;
          if (y == 100 && x >= 104 && (x - 104) % 8 == 0 && (x - 104) / 8 < now.dots) return 0x0000FFFFu;
          return FakeScreen::Pattern(x, y);
        };
      };
      rig.screen.SetPicture({0, 0, 1920, 1080}, picture(*scene));
      rig.screen.SetTracksChanges(tracked != 0);
      auto turn = std::make_shared<std::atomic<int>>(0);
      rig.screen.SetOnChangeQuery([&rig, turn, scene, picture, cursor, kTurns]() mutable {
        const int i = turn->fetch_add(1);
        if (i % 5 == 2) {  // the square moves, at last past the right edge
          const int32_t from = scene->squareX;
          scene->squareX += 9;
          rig.screen.ChangePicture(picture(*scene), Rect{from, 70, 6 + 9, 5});
        }
        if (i == 21) {  // ten places change at once
          for (int d = 0; d < 10; ++d) {
            scene->dots = d + 1;
            rig.screen.ChangePicture(picture(*scene), Rect{104 + 8 * d, 100, 1, 1});
          }
        }
        if (i % 7 == 4) {  // the cursor moves, alone or with a change
          cursor.x += 5 + i;
          cursor.y += 3;
          rig.screen.SetCursor(cursor);
        }
        if (i == 30) rig.screen.SetCursor(std::nullopt);
        NextTurnOrStop(rig, i, kTurns);
      });
      ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
      ASSERT_TRUE(rig.WaitForSessionEnd());
      EXPECT_TRUE(rig.Errors().empty());
      Stream s = ReadVideo(rig.dir + "out.avi");
      ASSERT_TRUE(s.ok);
      EXPECT_EQ(s.Written(), kTurns);
      decoded[tracked] = DecodeFrames(rig.dir + "out.avi");
      EXPECT_EQ(decoded[tracked].size(), static_cast<size_t>(kTurns));
      pixels[tracked] = rig.screen.PixelsGrabbed();
    }
    EXPECT_TRUE(decoded[0] == decoded[1]) << k.fcc;
    // Beside the grabs of the set-up (test frames): whole grabs copy every
    // frame; tracked, the kept frames are filled once each and then only
    // the changed places are copied.
    const int64_t frames = static_cast<int64_t>(kTurns) * w * h, setUp = pixels[0] - frames;
    EXPECT_LT((pixels[1] - setUp) * 4, frames) << k.fcc << ": " << pixels[1] - setUp << " of " << frames;
  }
}

// A screen that changes whole for a while and then in one small place: the
// frames in which half the region or more changed are the screen's memory
// lent whole (nothing copied into the kept frames), the kept frames catch up
// once the screen calms, and the recording decodes to the very frames of a
// recording of whole grabs.
TEST(Recording, FramesInWhichMostChangedAreLentWholeAndTheKeptFramesCatchUp) {
  using tessaview::platform::Rect;
  using tessaview::platform::fake::FakeScreen;
  const int kTurns = 20, kBusy = 8;  // the region changes whole at turns 0..7
  const int32_t w = 96, h = 64;      // at (100, 50)
  for (const char* fcc : {"HFYU", "MSVC"}) {
    std::vector<std::vector<uint8_t>> decoded[2];
    int64_t copiedWhileBusy = -1;
    for (int tracked = 0; tracked < 2; ++tracked) {
      SCOPED_TRACE(std::string(fcc) + (tracked ? ", changes tracked" : ", whole"));
      CameraRig rig;
      rig.screen.SetLendPixels(true);
      auto& c = Recorder(rig);
      c.ScreenArea().SetScreenWidth(w);
      c.ScreenArea().SetScreenHeight(h);
      c.SetRecordType(CompressOnFly);
      c.SetRecordCursor(false);
      ASSERT_TRUE(SelectCompressor(c, fcc));
      // Turn i shows the pattern shifted by i while busy, then a square
      // that moves one pixel a turn.
      auto picture = [](int i) {
        return [i](int32_t x, int32_t y) {
          if (i < kBusy) return FakeScreen::Pattern(x + i, y);
          const bool square = x >= 120 + i && x < 124 + i && y >= 60 && y < 64;
          return square ? 0x00FF8000u : FakeScreen::Pattern(x + kBusy - 1, y);
        };
      };
      rig.screen.SetPicture({0, 0, 1920, 1080}, picture(0));
      rig.screen.SetTracksChanges(tracked != 0);
      auto turn = std::make_shared<std::atomic<int>>(0);
      auto copiedAtStart = std::make_shared<int64_t>(0);
      rig.screen.SetOnChangeQuery([&rig, &copiedWhileBusy, tracked, turn, copiedAtStart, picture, kTurns] {
        const int i = turn->fetch_add(1);
        const int64_t copied = rig.screen.PixelsGrabbed() - rig.screen.PixelsLent();
        if (i == 0) *copiedAtStart = copied;
        if (i == kBusy && tracked) copiedWhileBusy = copied - *copiedAtStart;
        if (i > 0) rig.screen.ChangePicture(picture(i), i < kBusy ? Rect{100, 50, w, h} : Rect{119 + i, 60, 5, 4});
        NextTurnOrStop(rig, i, kTurns);
      });
      ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
      ASSERT_TRUE(rig.WaitForSessionEnd());
      EXPECT_TRUE(rig.Errors().empty());
      decoded[tracked] = DecodeFrames(rig.dir + "out.avi");
      EXPECT_EQ(decoded[tracked].size(), static_cast<size_t>(kTurns));
    }
    EXPECT_TRUE(decoded[0] == decoded[1]) << fcc;
    EXPECT_EQ(copiedWhileBusy, 0) << fcc;
  }
}

// MS Video 1 told the places where each frame may differ from the one
// before compares only their blocks, and codes the very packets of an
// encoder that compares every block: frames from kept frames taking turns
// (several held at once), changes landing while a frame is copied, a moving
// cursor and a change over the whole rectangle (grabbed whole, no places).
TEST(Recording, MsVideo1ToldTheChangedPlacesCodesAsAFullComparisonDoes) {
  using tessaview::platform::Rect;
  using tessaview::platform::fake::FakeScreen;
  namespace codecs = tessaview::engine::codecs;
  const int32_t left = 100, top = 50, w = 96, h = 64;
  FakeScreen screen;
  TFrameGrabber grabber{screen};
  TGrabSettings settings;
  settings.trackChanges = true;
  settings.topDown = true;
  screen.SetLendPixels(true, 4);
  screen.SetTracksChanges(true);
  tessaview::platform::CursorImage cursor;
  cursor.width = cursor.height = 4;
  cursor.hotX = cursor.hotY = 1;
  cursor.argb.assign(16, 0xFF203040u);
  cursor.x = 130, cursor.y = 70;
  int turn = 0;
  tessaview::testing::TChangingScene scene(screen, turn, cursor);

  const codecs::TCodecEntry* entry = codecs::FindCodec(vfw::MakeFourCC('M', 'S', 'V', 'C'));
  ASSERT_NE(entry, nullptr);
  std::unique_ptr<codecs::TVideoEncoder> told, full;
  std::vector<uint8_t> packet[2];
  auto sinkInto = [&](int k) {
    return [&packet, k](int64_t, const uint8_t* data, int32_t size, bool) {
      packet[k].assign(data, data + size);
      return vfw::AVIERR_OK;
    };
  };
  std::vector<TPackedFrame*> held;
  int named = 0;
  for (turn = 0; turn < 60; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    TPackedFrame* f = grabber.CaptureScreenFrame(FrameOnly, nullptr, left, top, w, h, false, settings);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->RowsLent());
    if (!told) {
      codecs::TEncoderParams params;
      params.keyFramesEvery = 25;
      params.slots = 1;
      told = codecs::TVideoEncoder::Open(*entry, f->Data(), f->FormatSize(), params);
      full = codecs::TVideoEncoder::Open(*entry, f->Data(), f->FormatSize(), params);
      ASSERT_TRUE(told && full && told->CanWrap());
    }
    named += f->ChangedPlaces() ? 1 : 0;
    ASSERT_EQ(told->Wrap(0, f->Bits(), f->LentRows(), f->ChangedPlaces()), vfw::AVIERR_OK);
    ASSERT_EQ(full->Load(0, f->Bits()), vfw::AVIERR_OK);
    ASSERT_EQ(told->Send(0, turn, sinkInto(0)), vfw::AVIERR_OK);
    ASSERT_EQ(full->Send(0, turn, sinkInto(1)), vfw::AVIERR_OK);
    EXPECT_TRUE(packet[0] == packet[1]) << "the packets differ";
    held.push_back(f);
    if (held.size() > 3) {
      grabber.FreeDIB(held.front());
      held.erase(held.begin());
    }
  }
  for (TPackedFrame* f : held) grabber.FreeDIB(f);
  EXPECT_GE(named, 45) << "most frames name their places";
}

// A picture compressed while recording, without sound, is moved into place
// (the very file recorded: no copy, no room for a second one); where the
// output is on another file system it is copied as before.  Either way the
// output holds every frame and the temporary file is gone.
TEST(Recording, CompressedPictureAloneIsMovedIntoPlaceOrCopiedAcrossFileSystems) {
  struct stat shm {};
  const bool otherFileSystem = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0;
  for (bool across : {false, true}) {
    if (across && !otherFileSystem) continue;
    SCOPED_TRACE(across ? "output on /dev/shm" : "output beside the temporary files");
    CameraRig rig;
    auto& c = Recorder(rig);
    c.SetRecordType(CompressOnFly);
    ASSERT_TRUE(SelectCompressor(c, "MJPG"));
    const std::string out =
        across ? "/dev/shm/tessaview-move-" + std::to_string(getpid()) + ".avi" : rig.dir + "out.avi";
    std::ofstream(out) << "an older recording";
    ino_t recorded = 0;
    std::vector<int64_t> times;
    for (int64_t t = 0; t <= 400; t += 20) times.push_back(t);
    Script(rig, times, [&](int i) {
      struct stat st {};
      if (i == 3 && stat(c.TempVideoFileName().c_str(), &st) == 0) recorded = st.st_ino;
    });
    ASSERT_TRUE(c.StartRecording(out));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    EXPECT_TRUE(rig.Errors().empty());
    EXPECT_TRUE(c.SaveSucceeded());
    ASSERT_NE(recorded, 0u);
    struct stat saved {};
    ASSERT_EQ(stat(out.c_str(), &saved), 0);
    EXPECT_EQ(saved.st_ino == recorded, !across);
    const Stream s = ReadVideo(out);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.Written(), static_cast<int32_t>(times.size()));
    EXPECT_FALSE(rig.Exists(c.TempVideoFileName()));
    if (across) unlink(out.c_str());
  }
}

// Two or three grabs in one frame slot: only the first is written, yet what
// changed at the others must reach the next frame written, which is told
// apart from the last frame written, not from the last one grabbed: with
// nothing changed since (not an unchanged frame), or with another change
// since (not only the blocks of that one).  The recording decodes to the
// very frames of a recording of whole grabs.
TEST(Recording, ChangesAtAGrabLeftOutOfItsSlotReachTheNextFrameWritten) {
  using tessaview::platform::Rect;
  using tessaview::platform::fake::FakeScreen;
  // Each turn of the loop: its elapsed time (slots of 20 ms, nearest) and
  // where the square is then.
  struct Turn {
    uint32_t ms;
    int32_t squareX;
  };
  const std::vector<Turn> turns = {
      {0, 110},   {20, 110},  {25, 130},               // moved after slot 1's frame ...
      {40, 130},  {60, 130},  {65, 150},  {80, 160},   // ... nothing since; moved after slot 3's, and again
      {100, 160}, {103, 120}, {106, 140}, {120, 140},  // three grabs in slot 5
      {140, 140},
  };
  const int32_t w = 96, h = 64;  // at (100, 50)
  const size_t slots = 8;
  auto picture = [](int32_t squareX) {
    return [squareX](int32_t x, int32_t y) {
      return x >= squareX && x < squareX + 5 && y >= 60 && y < 66 ? 0x00FF8000u : FakeScreen::Pattern(x, y);
    };
  };
  for (const char* fcc : {"MSVC", "ZMBV", "HFYU"}) {
    std::vector<std::vector<uint8_t>> decoded[2];
    for (int tracked = 0; tracked < 2; ++tracked) {
      SCOPED_TRACE(std::string(fcc) + (tracked ? ", changes tracked" : ", whole grabs"));
      CameraRig rig;
      auto& c = Recorder(rig);
      c.ScreenArea().SetScreenWidth(w);
      c.ScreenArea().SetScreenHeight(h);
      c.SetRecordType(CompressOnFly);
      c.SetRecordCursor(false);
      ASSERT_TRUE(SelectCompressor(c, fcc));
      rig.screen.SetPicture({0, 0, 1920, 1080}, picture(turns[0].squareX));
      rig.screen.SetTracksChanges(tracked != 0);
      auto turn = std::make_shared<std::atomic<size_t>>(0);
      rig.screen.SetOnChangeQuery([&rig, turn, turns, picture] {
        const size_t i = turn->fetch_add(1);
        if (i >= turns.size()) return;
        if (i > 0 && turns[i].squareX != turns[i - 1].squareX) {
          const int32_t from = turns[i - 1].squareX, to = turns[i].squareX;
          rig.screen.ChangePicture(picture(to), Rect{std::min(from, to), 60, 5 + std::abs(from - to), 6});
        }
        if (i + 1 < turns.size())
          rig.clock.Advance(turns[i + 1].ms - turns[i].ms);
        else
          rig.cam->StopRecording();
      });
      ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
      ASSERT_TRUE(rig.WaitForSessionEnd());
      EXPECT_TRUE(rig.Errors().empty());
      EXPECT_EQ(c.CapturedFrames(), static_cast<int>(slots));
      decoded[tracked] = DecodeFrames(rig.dir + "out.avi");
      ASSERT_EQ(decoded[tracked].size(), slots);
    }
    for (size_t i = 0; i < slots; ++i) EXPECT_TRUE(decoded[0][i] == decoded[1][i]) << fcc << ": frame " << i;
  }
}
