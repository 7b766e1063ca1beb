// The camera's recording inputs and formats over a mixer written down as
// data, and sound in a recording over a scripted sound input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "audio/scWaveUtils.h"
#include "engine/avi/scVfw.h"
#include "platform/fake/FakeMixer.h"
#include "platform/fake/FakeWaveIn.h"
#include "tests/unit/engine/CameraFixture.h"

namespace tessaview::engine {
namespace {

using platform::fake::FakeMixer;
using test::CameraRig;
namespace Kind = platform::MixerControlKind;

FakeMixer::Line Input(const std::string& name, uint32_t raw) {
  return {name, platform::MixerComponent::SrcMicrophone, {{Kind::Volume, 65535, {raw}, {}}, {Kind::Mute, 1, {0}, {}}}};
}

FakeMixer::Device Card(const std::string& destination, bool mux = true) {
  FakeMixer::Destination rec;
  rec.line = {destination, platform::MixerComponent::DstWaveIn, {{Kind::Volume, 65535, {65535}, {}}}};
  if (mux) rec.line.controls.push_back({Kind::Mux, 1, {0, 1}, {"Microphone", "Line In"}});
  rec.sources = {Input("Microphone", 32768), Input("Line In", 6554)};
  return {"Card", {rec}};
}

TEST(CameraAudio, InputsOfTheRecordingMixerWithTheDestinationLast) {
  FakeMixer fake;
  fake.devices = {Card("Speakers"), Card("RECORDING control")};
  fake.devices[0].destinations[0].sources.pop_back();
  CameraRig rig;
  rig.mixer = &fake;
  auto& cam = rig.Build();
  EXPECT_EQ(cam.AudioInputNames(), (std::vector<std::string>{"Microphone", "Line In", "RECORDING control"}));
  EXPECT_EQ(cam.GetAudioInputIndex(), 1);  // the multiplexer selects Line In
  const auto& info = cam.GetAudioInfo();
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0].AudioInputVolume, 50);
  EXPECT_EQ(info[1].AudioInputVolume, 10);
  EXPECT_TRUE(info[1].AudioInputEnabled);
  EXPECT_EQ(info[2].AudioInputName, "RECORDING control");
  EXPECT_EQ(info[2].AudioInputVolume, 100);
}

TEST(CameraAudio, WhichMixerIsTheRecordingOne) {
  struct Case {
    std::vector<std::string> destinations;
    size_t chosen;
  } cases[] = {
      {{"Speakers", "Recording Control"}, 1},
      {{"Recording Control", "recording control", "Speakers"}, 1},  // the last match
      {{"Speakers", "Line"}, 0},
  };
  for (const auto& c : cases) {
    FakeMixer fake;
    for (size_t i = 0; i < c.destinations.size(); ++i) {
      fake.devices.push_back(Card(c.destinations[i]));
      fake.devices.back().destinations[0].sources.resize(i + 1);  // tells the devices apart
    }
    CameraRig rig;
    rig.mixer = &fake;
    auto& cam = rig.Build();
    EXPECT_EQ(cam.AudioInputNames().size(), c.chosen + 2) << c.destinations[0];
  }
}

TEST(CameraAudio, SelectionAndVolumeByExactName) {
  FakeMixer fake;
  fake.devices = {Card("Recording Control")};
  CameraRig rig;
  rig.mixer = &fake;
  auto& cam = rig.Build();
  auto& mux = fake.devices[0].destinations[0].line.controls[1].values;
  cam.SetAudioInput("microphone");  // letter case counts: nothing changes
  EXPECT_EQ(mux, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(cam.GetAudioInputIndex(), 1);
  cam.SetAudioInput("Microphone");
  EXPECT_EQ(mux, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(cam.GetAudioInputIndex(), 0);
  cam.SetAudioInput("Recording Control");  // moves the index only
  EXPECT_EQ(cam.GetAudioInputIndex(), 2);
  EXPECT_EQ(mux, (std::vector<uint32_t>{1, 0}));

  cam.SetAudioInputVolume("Line In", 50);
  EXPECT_EQ(fake.devices[0].destinations[0].sources[1].controls[0].values[0], 32768u);
  EXPECT_EQ(cam.GetAudioInfo()[1].AudioInputVolume, 50);
  cam.SetAudioInputVolume("Recording Control", 150);  // clamped on the device, stored as given
  EXPECT_EQ(fake.devices[0].destinations[0].line.controls[0].values[0], 65535u);
  EXPECT_EQ(cam.GetAudioInfo()[2].AudioInputVolume, 150);
}

TEST(CameraAudio, WithoutASelectorTheDestinationIsTheInput) {
  FakeMixer fake;
  fake.devices = {Card("Recording Control", false)};
  CameraRig rig;
  rig.mixer = &fake;
  auto& cam = rig.Build();
  cam.AudioInputNames();
  EXPECT_EQ(cam.GetAudioInputIndex(), 2);
}

TEST(CameraAudio, WithoutAnyMixerOneEmptyInput) {
  FakeMixer none;
  for (platform::Mixer* mixer : {static_cast<platform::Mixer*>(&none), static_cast<platform::Mixer*>(nullptr)}) {
    CameraRig rig;
    rig.mixer = mixer;
    auto& cam = rig.Build();
    EXPECT_EQ(cam.AudioInputNames(), std::vector<std::string>{""});
    ASSERT_EQ(cam.GetAudioInfo().size(), 1u);
    EXPECT_EQ(cam.GetAudioInfo()[0].AudioInputVolume, -1);
    EXPECT_FALSE(cam.GetAudioInfo()[0].AudioInputEnabled);
    EXPECT_EQ(cam.GetAudioInputIndex(), 0);
  }
}

TEST(CameraAudio, FormatListAndItsDefault) {
  platform::fake::FakeWaveIn waveIn;
  CameraRig rig;
  rig.waveIn = &waveIn;
  auto& cam = rig.Build();
  auto list = cam.AudioFormatsList();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(cam.AudioFormatsIndex(), 2);
  EXPECT_NE(list[2].find("kHz, 16 Bit, Mono"), std::string::npos) << list[2];
  EXPECT_EQ(list[2].rfind("PCM: 8", 0), 0u) << list[2];
  cam.SetAudioFormatsIndex(15);
  cam.SetAudioFormatsIndex(20);  // outside the list: refused
  cam.AudioFormatsList();        // a rebuild keeps the choice
  EXPECT_EQ(cam.AudioFormatsIndex(), 15);
}

// A sound input that takes 11025 bytes a second of the camera's clock from
// `startsAt` ms after the first frame's moment on: whenever the recording
// thread reads the clock, the input gets what it took since the last
// reading (`pausedValue` inside [pauseFrom, pauseTo), else 0x10), and the
// reading waits until the recorder has handled the full buffers, so the
// recorder judges them at the moment the device handed them over.
struct RealTimeInput {
  explicit RealTimeInput(platform::fake::FakeWaveIn& w) : waveIn(w) {}
  platform::fake::FakeWaveIn& waveIn;
  double startsAt = 0;
  std::atomic<int64_t> pauseFrom{-1}, pauseTo{-1};
  // Runs first on each of the recording thread's readings.
  std::function<void(uint32_t now)> onRead;
  static constexpr uint8_t kValue = 0x10, kPausedValue = 0x60;

  // On the recording thread, once the device has started.
  void Begin(uint32_t now) {
    origin_ = now + startsAt;
    thread_.store(std::this_thread::get_id());
  }
  void OnRead(uint32_t now) {
    if (std::this_thread::get_id() != thread_.load()) return;
    if (onRead) onRead(now);
    const int64_t from = pauseFrom.load(), to = pauseTo.load();
    FeedUntil(from >= 0 ? std::min<double>(now, from) : now, kValue);
    if (from >= 0) FeedUntil(to >= 0 ? std::min<double>(now, to) : now, kPausedValue);
    if (to >= 0) FeedUntil(now, kValue);
  }

 private:
  void FeedUntil(double t, uint8_t value) {
    const auto target = static_cast<size_t>(std::max(0.0, std::floor((t - origin_) * 11.025)));
    if (target <= fed_) return;
    const size_t queued = waveIn.QueuedCount();
    fed_ += waveIn.Feed(target - fed_, value);
    // Full buffers go back to the device once the recorder has them.
    for (int wait = 0; wait < 5000 && waveIn.QueuedCount() < queued; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  double origin_ = 0;
  size_t fed_ = 0;
  std::atomic<std::thread::id> thread_{};
};

// A short recording with sound, 20 ms of the clock per frame; `onFrame`
// runs after each frame's time has passed.  Returns the streams of the
// output file.
std::vector<uint32_t> RecordWithSound(CameraRig& rig, platform::fake::FakeWaveIn& waveIn, std::string& out,
                                      RealTimeInput* input = nullptr,
                                      std::function<bool(int frame)> onFrame = nullptr) {
  auto& c = rig.Build();
  c.SetRecordType(NoCompress);
  c.ScreenArea().SetScreenRegion(FixedStable);
  c.ScreenArea().SetScreenWidth(32);
  c.ScreenArea().SetScreenHeight(16);
  c.SetPacedLoop(false);
  c.SetUseAudioRecord(true);
  c.SetAudioFormatsIndex(static_cast<int32_t>(audio::TPCMFormat::Mono8bit11025Hz) - 1);
  RealTimeInput ownInput(waveIn);
  if (!input) input = &ownInput;
  if (!onFrame) onFrame = [](int frame) { return frame < 20; };
  auto grabs = std::make_shared<std::atomic<int>>(0);
  rig.screen.SetOnGrab([&rig, &waveIn, grabs, input, onFrame] {
    // Grab 0 is the test frame, before the device opens.
    int k = grabs->fetch_add(1);
    if (k == 0) return;
    if (k == 1) {
      // An opened device starts on the recorder's own thread.
      for (int wait = 0; wait < 5000; ++wait) {
        auto d = waveIn.Device().Lock();
        if (d->opens == 0 || d->started) break;
        d.Lock().unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      input->Begin(rig.clock.NowMs());
    }
    rig.clock.Advance(20);
    if (!onFrame(k)) rig.cam->StopRecording();
  });
  rig.clock.SetOnRead([input](uint32_t now) { input->OnRead(now); });
  out = rig.dir + "out.avi";
  EXPECT_TRUE(c.StartRecording(out));
  EXPECT_TRUE(rig.WaitForSessionEnd());
  rig.clock.SetOnRead(nullptr);
  std::vector<uint32_t> types;
  vfw::PAVIFILE file;
  if (vfw::AVIFileOpenW(file, out, vfw::OF_READ) != 0) return types;
  for (int i = 0; i < 4; ++i) {
    vfw::PAVISTREAM s;
    if (vfw::AVIFileGetStream(file, s, 0, i) != 0) break;
    vfw::AVISTREAMINFO info;
    vfw::AVIStreamInfo(s, info);
    types.push_back(info.fccType);
    vfw::AVIStreamRelease(s);
  }
  vfw::AVIFileRelease(file);
  return types;
}

TEST(CameraAudio, SoundIsTheSecondStreamOfTheRecording) {
  platform::fake::FakeWaveIn waveIn;
  CameraRig rig;
  rig.waveIn = &waveIn;
  std::string out;
  auto types = RecordWithSound(rig, waveIn, out);
  EXPECT_EQ(types, (std::vector<uint32_t>{vfw::streamtypeVIDEO, vfw::streamtypeAUDIO}));
  EXPECT_EQ(waveIn.Device().Lock()->format.samplesPerSec, 11025u);
  EXPECT_EQ(waveIn.Device().Lock()->closes, 1);
  EXPECT_TRUE(rig.Errors().empty());
  EXPECT_FALSE(rig.Exists(rig.cam->TempAudioFileName()));
}

// The sound stream's bytes (8-bit mono) of a recording's output.
std::vector<uint8_t> SoundBytes(const std::string& out) {
  std::vector<uint8_t> bytes;
  vfw::PAVIFILE file;
  vfw::PAVISTREAM s;
  if (vfw::AVIFileOpenW(file, out, vfw::OF_READ) != 0) return bytes;
  if (vfw::AVIFileGetStream(file, s, 0, 1) == 0) {
    bytes.resize(static_cast<size_t>(std::max(0, vfw::AVIStreamLength(s))));
    int32_t read = 0, samples = 0;
    vfw::AVIStreamRead(s, 0, static_cast<int32_t>(bytes.size()), bytes.data(), static_cast<int32_t>(bytes.size()),
                       &read, &samples);
    bytes.resize(static_cast<size_t>(std::max(0, read)));
    vfw::AVIStreamRelease(s);
  }
  vfw::AVIFileRelease(file);
  return bytes;
}

TEST(CameraAudio, TheSoundStartsAtThePicturesTimeZero) {
  // The device's first sample against the loop's start (the clock does not
  // move before the first frame): 50 ms later gives 551 samples of silence
  // in front at 11025 Hz, 30 ms sooner leaves out the first 331; a device
  // that cannot tell keeps what it recorded.
  struct Case {
    double startsAt;  // ms after the picture's zero; NaN: the device cannot tell
    int64_t extra;    // bytes more than the sound fed
  } cases[] = {{std::nan(""), 0}, {50.0, 551}, {-30.0, -331}};
  for (auto& c : cases) {
    platform::fake::FakeWaveIn waveIn;
    CameraRig rig;
    rig.waveIn = &waveIn;
    if (!std::isnan(c.startsAt)) waveIn.ScriptState().Lock()->startTimeMs = rig.clock.NowMs() + c.startsAt;
    RealTimeInput input(waveIn);
    input.startsAt = std::isnan(c.startsAt) ? 0 : c.startsAt;
    std::string out;
    RecordWithSound(rig, waveIn, out, &input);
    const size_t fed = waveIn.Device().Lock()->recorded;
    ASSERT_GE(fed, 3000u);
    std::vector<uint8_t> sound = SoundBytes(out);
    ASSERT_EQ(static_cast<int64_t>(sound.size()), static_cast<int64_t>(fed) + c.extra) << c.startsAt;
    const size_t silence = static_cast<size_t>(std::max<int64_t>(0, c.extra));
    for (size_t i = 0; i < sound.size(); ++i) {
      ASSERT_EQ(sound[i], i < silence ? 0x80 : 0x10) << c.startsAt << " at " << i;
    }
    EXPECT_TRUE(rig.Errors().empty());
  }
}

TEST(CameraAudio, APauseLeavesItsSoundOut) {
  // 10 frames, a pause of 2 s of the clock, 15 frames: the file holds the
  // 25 frames' sound (500 ms), and of what the input took during the pause
  // no more than a buffer's last 20 ms.
  platform::fake::FakeWaveIn waveIn;
  CameraRig rig;
  rig.waveIn = &waveIn;
  RealTimeInput input(waveIn);
  input.onRead = [&](uint32_t now) {
    const int64_t from = input.pauseFrom.load();
    if (from >= 0 && input.pauseTo.load() < 0 && now >= from + 2000) {
      input.pauseTo = now;
      rig.cam->ResumeRecording();
    }
  };
  std::string out;
  RecordWithSound(rig, waveIn, out, &input, [&](int frame) {
    if (frame == 10) {
      input.pauseFrom = rig.clock.NowMs();
      rig.cam->PauseRecording();
    }
    return frame < 25;
  });
  auto ev = rig.Events();
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "resume"), 1);
  EXPECT_EQ(input.pauseTo - input.pauseFrom, 2000);
  std::vector<uint8_t> sound = SoundBytes(out);
  EXPECT_NEAR(static_cast<double>(sound.size()) / 11.025, 500.0, 40.0);
  EXPECT_LE(std::count(sound.begin(), sound.end(), RealTimeInput::kPausedValue), 221);
  EXPECT_TRUE(rig.Errors().empty());
}

TEST(CameraAudio, ASoundDeviceThatFailsLeavesTheVideo) {
  for (uint32_t failure : {platform::WaveResult::BadFormat, platform::WaveResult::NoDriver}) {
    platform::fake::FakeWaveIn waveIn;
    waveIn.ScriptState().Lock()->queryResult = failure;
    CameraRig rig;
    rig.waveIn = &waveIn;
    std::string out;
    auto types = RecordWithSound(rig, waveIn, out);
    EXPECT_EQ(types, std::vector<uint32_t>{vfw::streamtypeVIDEO}) << failure;
    ASSERT_EQ(rig.Errors().size(), 1u);
    EXPECT_EQ(rig.Errors()[0], "Sound recording: " + platform::WaveResultText(failure));
  }
}

}  // namespace
}  // namespace tessaview::engine
