// The stock recorder on the test environment's sound server: a tone played
// into the null sink comes out of its monitor, every catalogue format gives
// a WAV file that sox reads, and a missing, refusing or dying server is a
// clean failure.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/scWaveRecorders.h"
#include "platform/Clock.h"
#include "platform/pulse/PulseWaveIn.h"
#include "tests/integration/sound/SoundTestKit.h"

// The test binary is linked with pa_stream_readable_size wrapped: once
// `holdUpFirstRead` is set, the next call (the sound loop's first look at
// the first sound) is held up for 300 ms while the server keeps sending.
namespace {
std::atomic<bool> holdUpFirstRead{false};
}  // namespace

extern "C" size_t __real_pa_stream_readable_size(const pa_stream* s);
extern "C" size_t __wrap_pa_stream_readable_size(const pa_stream* s) {
  if (holdUpFirstRead.exchange(false)) {
    const timespec pause{0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return __real_pa_stream_readable_size(s);
}

namespace tessaview::audio {
namespace {

using namespace soundtest;

std::string TempWav(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("tv-sound-" + std::to_string(getpid()) + "-" + name + ".wav"))
      .string();
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
  }
  return bytes;
}

class PulseRecorder : public ::testing::Test {
 protected:
  BusySink busy_;
};

TEST_F(PulseRecorder, ToneIntoTheSinkComesOutOfItsMonitor) {
  platform::pulse::PulseWaveIn service;
  ASSERT_GE(service.NumDevs(), 1u);
  std::string path = TempWav("tone");
  {
    TStockAudioRecorder r(service);
    r.SetAsync(true);
    r.SetBufferLength(50);
    r.SetPCMFormat(TPCMFormat::Stereo16bit44100Hz);
    ASSERT_TRUE(r.RecordToFile(path));
    auto tone = PlayTone(1000, 1.5);
    tone->Wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GT(r.Position(), 1000u);
  }  // destruction completes the file
  auto bytes = ReadFile(path);
  ASSERT_GT(bytes.size(), 46u + 176400u);
  auto m = MeasureTone(bytes.data() + 46, bytes.size() - 46, 2, 16, 44100);
  EXPECT_NEAR(m.frequency, 1000, 10);
  EXPECT_GT(m.rms, 0.2);
  EXPECT_NE(Shell("soxi -r " + path).find("44100"), std::string::npos);
  if (!HasFailure()) std::filesystem::remove(path);
}

TEST_F(PulseRecorder, EveryCatalogueFormatGivesAFileThatSoxReads) {
  platform::pulse::PulseWaveIn service;
  auto tone = PlayTone(440, 300);                                // stopped when the test ends
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the player is under way
  for (int v = 1; v <= 20; ++v) {
    auto format = static_cast<TPCMFormat>(v);
    auto record = *PCMAudioFormat(format);
    std::string path = TempWav("format" + std::to_string(v));
    {
      TStockAudioRecorder r(service);
      r.SetAsync(true);
      r.SetBufferLength(50);
      r.SetPCMFormat(format);
      ASSERT_TRUE(r.RecordToFile(path)) << v;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    std::string info = Shell("for o in r c b; do soxi -$o " + path + "; done 2>&1 | tr '\\n' ' '");
    std::string want = std::to_string(record.nSamplesPerSec) + " " + std::to_string(record.nChannels) + " " +
                       std::to_string(record.wBitsPerSample) + " ";
    EXPECT_EQ(info, want) << v;
    auto bytes = ReadFile(path);
    auto m = MeasureTone(bytes.data() + 46, bytes.size() - 46, record.nChannels, record.wBitsPerSample,
                         static_cast<int>(record.nSamplesPerSec));
    EXPECT_GT(m.loudSeconds, 0) << v;  // the tone is in it (its pitch: the test above)
    EXPECT_EQ(Shell("sox " + path + " -n stat >/dev/null 2>&1 && echo ok"), "ok\n") << v;
    std::filesystem::remove(path);
  }
}

TEST_F(PulseRecorder, ChosenSourceIsRecorded) {
  // A second sink: its monitor hears only what is played into it.
  std::string module =
      Shell("pactl load-module module-null-sink sink_name=tv_second sink_properties=device.description=tv_second");
  BusySink busy("tv_second");
  platform::pulse::PulseWaveIn service;
  uint32_t device = platform::kWaveMapper;
  for (uint32_t i = 0; i < service.NumDevs(); ++i) {
    platform::WaveInCaps caps;
    service.GetDevCaps(i, caps);
    if (caps.name.find("tv_second") != std::string::npos) device = i;
  }
  ASSERT_NE(device, platform::kWaveMapper);
  riff::MemoryStream stream;
  {
    TStockAudioRecorder r(service);
    r.SetAsync(true);
    r.SetBufferLength(50);
    r.SetDeviceID(device);
    r.SetPCMFormat(TPCMFormat::Mono16bit44100Hz);
    ASSERT_TRUE(r.RecordToStream(stream));
    auto tone = PlayTone(700, 1.0, "tv_second");
    tone->Wait();
  }
  Shell("pactl unload-module " + module);
  auto m = MeasureTone(stream.Data() + 46, static_cast<size_t>(stream.Size()) - 46, 1, 16, 44100);
  EXPECT_NEAR(m.frequency, 700, 10);
  if (HasFailure()) {
    FILE* f = fopen("/tmp/tv-chosen.raw", "wb");
    fwrite(stream.Data() + 46, 1, static_cast<size_t>(stream.Size()) - 46, f);
    fclose(f);
  }
}

// The first sample's moment is the sound server's, not the moment this
// program got round to reading the first sound: a loop held up as the first
// sound arrives receives the server's backlog late and in pieces.
TEST_F(PulseRecorder, TheFirstSamplesMomentHoldsWhenTheSoundLoopIsHeldUp) {
  platform::pulse::PulseWaveIn service;
  const platform::WaveInFormat format{1, 2, 44100, 176400, 4, 16};
  std::atomic<int> returned{0};
  std::unique_ptr<platform::WaveInDevice> device;
  ASSERT_EQ(service.Open(
                platform::kWaveMapper, format,
                [&](platform::WaveInMessage m, platform::WaveHeader*) {
                  if (m == platform::WaveInMessage::Data) ++returned;
                },
                device),
            platform::WaveResult::NoError);
  std::vector<std::vector<uint8_t>> memory(4, std::vector<uint8_t>(17640));  // 100 ms each
  std::vector<platform::WaveHeader> headers(4);
  for (size_t i = 0; i < headers.size(); ++i) {
    headers[i].data = memory[i].data();
    headers[i].bufferLength = static_cast<uint32_t>(memory[i].size());
    ASSERT_EQ(device->Prepare(headers[i]), platform::WaveResult::NoError);
    ASSERT_EQ(device->AddBuffer(headers[i]), platform::WaveResult::NoError);
  }
  holdUpFirstRead = true;
  const double asked = platform::MonotonicMs();
  ASSERT_EQ(device->Start(), platform::WaveResult::NoError);
  for (int i = 0; i < 300 && returned == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(returned, 0);
  double first = 0;
  ASSERT_TRUE(device->StartTimeMs(first));
  EXPECT_FALSE(holdUpFirstRead) << "the loop was not held up";
  // The sound a server takes as it starts is no older than the request, bar
  // its source's own latency; the held-up loop's view would be 300 ms late.
  EXPECT_NEAR(first, asked, 50) << "the first sample was told " << first - asked << " ms after the request";
  device->Reset();
  for (auto& h : headers) device->Unprepare(h);
  EXPECT_EQ(device->Close(), platform::WaveResult::NoError);
}

TEST(PulseRecorderFailure, RefusedFormatIsReportedWithAClearText) {
  platform::pulse::PulseWaveIn service;
  riff::MemoryStream stream;
  TStockAudioRecorder r(service);
  std::string error;
  r.OnError = [&](TWaveAudioIO& d) { error = d.LastErrorText(); };
  r.SetPCMFormat(TPCMFormat::nonePCM);
  r.OnFormat = [](TWaveAudioIO&, std::shared_ptr<const TWaveFormatEx>& f) {
    auto odd = std::make_shared<TWaveFormatEx>(*PCMAudioFormat(TPCMFormat::Mono16bit8000Hz));
    odd->wBitsPerSample = 12;  // no server records 12-bit samples
    odd->nBlockAlign = 2;
    f = odd;
  };
  EXPECT_FALSE(r.RecordToStream(stream));
  EXPECT_NE(error.find("The sound format is not supported."), std::string::npos) << error;
  EXPECT_EQ(stream.Size(), 46);
}

TEST(PulseRecorderFailure, NoSoundServerFailsCleanly) {
  const char* old = getenv("PULSE_SERVER");
  std::string saved = old ? old : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/tessaview/native", 1);
  platform::pulse::PulseWaveIn service;
  riff::MemoryStream stream;
  TStockAudioRecorder r(service);
  std::string error;
  r.OnError = [&](TWaveAudioIO& d) { error = d.LastErrorText(); };
  EXPECT_EQ(service.NumDevs(), 0u);
  EXPECT_FALSE(r.RecordToStream(stream));
  EXPECT_FALSE(r.Active());
  EXPECT_NE(error.find("No sound server"), std::string::npos) << error;
  if (old) setenv("PULSE_SERVER", saved.c_str(), 1);
}

TEST(PulseRecorderFailure, ServerDyingMidRecordingEndsTheFileCleanly) {
  PrivateSoundServer server;
  ASSERT_TRUE(server.Ready());
  BusySink busy("tv_private");
  platform::pulse::PulseWaveIn service;
  std::string path = TempWav("dying");
  {
    TStockAudioRecorder r(service);
    std::atomic<int> errors{0};  // counted on the sound thread, read here
    r.OnError = [&](TWaveAudioIO&) { ++errors; };
    r.SetAsync(true);
    r.SetBufferLength(50);
    ASSERT_TRUE(r.RecordToFile(path));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.Kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GE(errors.load(), 1);
    r.SetActive(false);
    r.WaitForStop();
    EXPECT_FALSE(r.Active());
  }
  auto bytes = ReadFile(path);
  ASSERT_GT(bytes.size(), 46u);
  EXPECT_EQ(bytes.size() - 46, bytes[42] | bytes[43] << 8 | bytes[44] << 16 | static_cast<size_t>(bytes[45]) << 24);
  EXPECT_EQ(Shell("sox " + path + " -n stat >/dev/null 2>&1 && echo ok"), "ok\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tessaview::audio
