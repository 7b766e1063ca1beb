// A recording attempt through its ports alone: no camera, a frame source on
// a fake screen, a sink into a folder of the test's own, the events logged.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ScrCamFrames.h"
#include "engine/ScrCamSession.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakeDialogs.h"
#include "platform/fake/FakeScreen.h"

namespace tessaview::engine {
namespace {

// Logs each event as a string in order, so a test can compare the whole sequence; updates are only
// counted, since their number depends on timing.
class LoggedEvents final : public TRecordEvents {
 public:
  explicit LoggedEvents(TRecordFlags& flags) : flags_(flags) {}
  std::vector<std::string> log;
  int updates = 0;
  void Error(const std::string& text) override { log.push_back("error:" + text); }
  void Started() override { log.push_back("start"); }
  void Stopped() override { log.push_back("stop"); }
  void Paused() override { log.push_back("pause"); }
  void Resumed() override { log.push_back("resume"); }
  void Updated() override { ++updates; }
  void Preview(TBitmap*, bool preview, bool recording) override {
    // The two digits are the preview flag, then the recording flag, so "preview:00" means both are
    // off.
    log.push_back(std::string("preview:") + (preview ? "1" : "0") + (recording ? "1" : "0"));
  }
  bool Saving(int32_t, const std::string&) override { return true; }
  bool Deleting(int32_t, const std::string&) override { return true; }
  void StopRecording() override {
    log.push_back("stop-request");
    // Ending the flags with StopSave is what turns the timed stop into the single save that the
    // first test expects.
    flags_.EndWith(StopSave);
  }
  void RestoreApplication() override { log.push_back("restore"); }
  void HideFrameAndStopTimer() override { log.push_back("hide"); }
  void RecordThreadEnded() override {}

 private:
  TRecordFlags& flags_;
};

// Both temp names lie in the rig's own folder, so the rig's destructor removes them; FinalSave
// only counts its calls.
class FolderSink final : public TVideoSink {
 public:
  explicit FolderSink(const std::string& dir) : video_(dir + "video.avi"), audio_(dir + "audio.wav") {}
  int saves = 0;
  const std::string& TempVideoFileName() const override { return video_; }
  const std::string& TempAudioFileName() const override { return audio_; }
  // A file that is already missing counts as deleted, so deleting a temp file that was never
  // opened still succeeds.
  bool DeleteTempFile(const std::string& name) override { return unlink(name.c_str()) == 0 || errno == ENOENT; }
  std::string OutputName() const override { return "out.avi"; }
  void FinalSave() override { ++saves; }

 private:
  std::string video_, audio_;
};

// A folder of the test's own ("/" at the end).
std::string MakeFolder() {
  // mkdtemp rewrites the six X's in place, so the template must be a writable array.
  char tmpl[] = "/tmp/tv-session-test.XXXXXX";
  char* made = mkdtemp(tmpl);
  return std::string(made ? made : "/tmp") + "/";
}

// Member order matters: dir is made before sink builds its names from it, and flags comes before
// events, which holds it by reference.
struct SessionRig {
  ~SessionRig() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TRecordSession::TOutcome Run(const TCameraSettings& start) {
    // RecordState is set before the session is built; the give-up test checks that it is cleared
    // again.
    flags.RecordState.store(true);
    const TSessionPorts ports{clock, dialogs, settings, frames, sink, events, flags, measure, codec, {}};
    return TRecordSession(start, ports).RecordVideo();
  }

  std::string dir = MakeFolder();
  platform::fake::FakeClock clock;
  platform::fake::FakeDialogs dialogs;
  platform::fake::FakeScreen screen;
  platform::fake::FakeDesktop desktop;
  // A 64×48 region at (100, 50); the first test's minimum file size is derived from this size.
  TScreenArea area{FixedStable, 100, 50, 64, 48};
  TSharedSettings settings;
  TCameraFrames frames{screen,  desktop,
                       area,    settings,
                       dialogs, {.overlay = nullptr, .overlayAssigned = [] { return false; }, .packError = nullptr}};
  FolderSink sink{dir};
  TRecordFlags flags;
  LoggedEvents events{flags};
  TMeasurements measure;
  TCompressorChoice codec;
};

TEST(Session, RecordsThroughItsPortsUntilTheTimedStop) {
  SessionRig rig;
  rig.settings.Change([](TCameraSettings& s) {
    s.RecordType = NoCompress;
    s.Record_MSPF = 100;
    s.UpdateRate = 250;
    // Together with Record_MSPF 100, this timer stops the recording after the eleven frame slots
    // counted below.
    s.SetTimer = {true, 0, 0, 1};
    s.RestoreAppOnStop = false;
  });
  ASSERT_EQ(rig.Run(rig.settings.Get()), TRecordSession::Recorded);
  // Slots 0 ... 10 of a second at 100 ms a frame, none dropped; the timed
  // stop asks for a save, which the sink is given.
  EXPECT_EQ(rig.measure.FActualFrameNo.load(), 11);
  EXPECT_EQ(rig.measure.FSkippedFrames.load(), 0);
  EXPECT_EQ(rig.events.log, (std::vector<std::string>{"start", "stop-request", "stop"}));
  EXPECT_EQ(rig.events.updates, 3);  // at 251, 502 and 753 ms
  EXPECT_EQ(rig.sink.saves, 1);
  // A NoCompress recording is reported under this codec name.
  EXPECT_EQ(*rig.codec.StrCodec.Lock(), "No Compressor");
  struct stat st {};
  ASSERT_EQ(stat(rig.sink.TempVideoFileName().c_str(), &st), 0);
  // 11 × 64 × 48 × 4 = 135,168 bytes, the pixels alone of eleven frames at four bytes a pixel, so
  // the file must hold more than that.
  EXPECT_GT(st.st_size, 11 * 64 * 48 * 4);
}

TEST(Session, GivesUpThroughItsPortsWhenTheDefaultCompressorIsRefused) {
  SessionRig rig;
  // A compressor of -1 with CompressOnFly makes the session ask once; this queued false refuses
  // the default.
  rig.dialogs.QueueAnswers({false});
  TCameraSettings start = rig.settings.Get();
  start.RecordType = CompressOnFly;
  start.SelectedCompressor = -1;
  ASSERT_EQ(rig.Run(start), TRecordSession::GaveUp);
  const auto asked = rig.dialogs.History();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "You didn't selected a compressor, use default compressor?");
  // Giving up reports the abort, stops, turns the preview off, hides and restores, even though
  // RestoreAppOnStop is not set here.
  EXPECT_EQ(rig.events.log, (std::vector<std::string>{"error:User aborted!", "stop", "preview:00", "hide", "restore"}));
  EXPECT_FALSE(rig.flags.RecordState.load());
  EXPECT_EQ(rig.flags.FStopMode.load(), StopCancel);
  EXPECT_EQ(rig.sink.saves, 0);
  struct stat st {};
  EXPECT_NE(stat(rig.sink.TempVideoFileName().c_str(), &st), 0);  // nothing was opened
}

}  // namespace
}  // namespace tessaview::engine
