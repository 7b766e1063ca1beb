// The device base, the wave input and the stock recorder over a scripted
// sound service.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "audio/scWaveRecorders.h"
#include "platform/EventLoop.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeWaveIn.h"
#include "riff/Riff.h"

namespace tessaview::audio {
namespace {

using platform::fake::FakeWaveIn;
using platform::WaveResult::BadFormat;
using platform::WaveResult::NoError;

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

struct Recording {
  FakeWaveIn service;
  riff::MemoryStream stream;
  TStockAudioRecorder recorder{service};
  Recording() { recorder.SetAsync(true); }
  // Stops and waits for the close; the stream then holds the whole file.
  void Finish() {
    if (recorder.Active()) recorder.SetActive(false);
    recorder.WaitForStop();
  }
};

TEST(WaveRecorder, NewRecorderDefaults) {
  FakeWaveIn service;
  TStockAudioRecorder r(service);
  EXPECT_EQ(r.PCMFormat(), TPCMFormat::Mono16bit8000Hz);
  EXPECT_EQ(r.BufferLength(), 1000);
  EXPECT_EQ(r.BufferCount(), 2);
  EXPECT_FALSE(r.Async());
  EXPECT_EQ(r.DeviceID(), 4294967295u);
  EXPECT_FALSE(r.Active());
  EXPECT_FALSE(r.Paused());
  EXPECT_EQ(r.Position(), 0u);
  for (auto [set, read] : {std::pair{5, 10}, {10, 10}, {0, 10}, {40, 40}}) {
    r.SetBufferLength(static_cast<uint16_t>(set));
    EXPECT_EQ(r.BufferLength(), read) << set;
  }
}

TEST(WaveRecorder, RecordsTwoAndAHalfSecondsIntoACompleteFile) {
  Recording t;
  std::thread::id activateThread, deactivateThread;
  t.recorder.OnActivate = [&](TWaveAudioIO&) { activateThread = std::this_thread::get_id(); };
  t.recorder.OnDeactivate = [&](TWaveAudioIO&) { deactivateThread = std::this_thread::get_id(); };
  ASSERT_TRUE(t.recorder.RecordToStream(t.stream));
  EXPECT_TRUE(t.recorder.Active());
  t.recorder.WaitForStart();
  // The header is written before the device is asked, with zero sizes.
  ASSERT_GE(t.stream.Size(), 46);
  EXPECT_EQ(U32(t.stream.Bytes(), 4), 0u);
  // Two buffers of one second each are queued once the open has been handled.
  for (int i = 0; i < 100 && t.service.QueuedCount() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(t.service.QueuedCount(), 2u);
  {
    auto d = t.service.Device().Lock();
    EXPECT_EQ(d->format.samplesPerSec, 8000u);
    EXPECT_EQ(d->format.bitsPerSample, 16);
    EXPECT_TRUE(d->started);
  }
  size_t fed = 0;
  while (fed < 40000) {
    size_t n = t.service.Feed(40000 - fed);
    fed += n;
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // re-queue on the callback thread
  }
  EXPECT_TRUE(t.recorder.Stop());
  t.recorder.WaitForStop();
  EXPECT_FALSE(t.recorder.Active());
  const auto& b = t.stream.Bytes();
  ASSERT_EQ(b.size(), 46u + 40000u);
  EXPECT_EQ(U32(b, 4), 38u + 40000u);
  EXPECT_EQ(U32(b, 42), 40000u);
  EXPECT_NE(activateThread, std::this_thread::get_id());
  EXPECT_EQ(activateThread, deactivateThread);
  EXPECT_EQ(t.service.Device().Lock()->closes, 1);
}

TEST(WaveRecorder, WithoutAsyncNotificationsRunOnTheUiThread) {
  platform::EventLoop loop;
  FakeWaveIn service;
  riff::MemoryStream stream;
  TStockAudioRecorder r(service, &loop);
  std::vector<std::thread::id> levelThreads;
  r.OnLevel = [&](TWaveAudioIO&, int32_t) { levelThreads.push_back(std::this_thread::get_id()); };
  r.SetBufferLength(100);  // 1600-byte buffers
  ASSERT_TRUE(r.RecordToStream(stream));
  EXPECT_EQ(service.QueuedCount(), 0u);  // nothing is handled until the loop runs
  loop.ProcessPending();
  EXPECT_EQ(service.QueuedCount(), 2u);
  service.Feed(1600);
  loop.ProcessPending();
  EXPECT_EQ(service.QueuedCount(), 2u);  // re-queued
  r.Stop();
  r.WaitForStop();  // handles the returned buffers and the close itself
  EXPECT_FALSE(r.Active());
  ASSERT_GE(levelThreads.size(), 2u);  // one per buffer, and the final 0
  for (auto id : levelThreads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(stream.Size(), 46 + 1600);
}

TEST(WaveRecorder, LevelOfEachBufferAndZeroAtTheClose) {
  Recording t;
  std::vector<int32_t> levels;
  t.recorder.OnLevel = [&](TWaveAudioIO&, int32_t level) { levels.push_back(level); };
  t.recorder.SetBufferLength(10);  // 160 bytes
  ASSERT_TRUE(t.recorder.RecordToStream(t.stream));
  for (int i = 0; i < 200 && t.service.QueuedCount() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  t.service.Feed(160, 0x40);  // samples of 0x4040 = 16448: level 50
  t.Finish();
  EXPECT_EQ(levels, (std::vector<int32_t>{50, 0}));
}

TEST(WaveRecorder, PauseKeepsOnlyTheUnpausedTime) {
  Recording t;
  int pauses = 0, resumes = 0;
  t.recorder.OnPause = [&](TWaveAudioIO&) { ++pauses; };
  t.recorder.OnResume = [&](TWaveAudioIO&) { ++resumes; };
  ASSERT_TRUE(t.recorder.RecordToStream(t.stream));
  for (int i = 0; i < 200 && t.service.QueuedCount() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(t.service.Feed(6000), 6000u);
  t.recorder.SetPaused(true);
  t.recorder.SetPaused(true);           // no change
  EXPECT_EQ(t.service.Feed(5000), 0u);  // a stopped device records nothing
  t.recorder.SetPaused(false);
  for (int i = 0; i < 200 && t.service.QueuedCount() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(t.service.Feed(4000), 4000u);
  t.Finish();
  EXPECT_EQ(U32(t.stream.Bytes(), 42), 10000u);
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(resumes, 1);
}

TEST(WaveRecorder, AClockedRecorderKeepsEachRecordingToTheClock) {
  // 8000 Hz 16-bit mono: 16 bytes a millisecond.  A device that delivers
  // 95 % of the clock's time for 10 s gets padded to the clock; the second
  // recording follows the clock from its own time zero, and a device
  // that tells it started 50 ms after that zero gets the 50 ms in front.
  platform::EventLoop loop;
  FakeWaveIn service;
  platform::fake::FakeClock clock(5000);
  TClockedAudioRecorder r(service, clock, &loop);
  r.SetBufferLength(100);
  r.SetBufferCount(4);
  for (int run = 0; run < 2; ++run) {
    riff::MemoryStream stream;
    if (run == 1) service.ScriptState().Lock()->startTimeMs = clock.NowMs() + 50.0;
    ASSERT_TRUE(r.RecordToStream(stream));
    r.SetTimeZero(clock.NowMs());
    loop.ProcessPending();
    ASSERT_EQ(service.QueuedCount(), 4u);
    const double speed = run == 0 ? 0.95 : 1.0;
    const double recordedFrom = run == 0 ? 0 : 50;
    for (int ms = 10; ms <= 10000; ms += 10) {
      clock.Advance(10);
      if (ms > recordedFrom) service.Feed(static_cast<size_t>(160 * speed));
      loop.ProcessPending();
    }
    EXPECT_GT(r.PaddedBytes(), 0u) << run;
    EXPECT_EQ(r.DroppedBytes(), 0u) << run;
    r.Stop();
    r.WaitForStop();
    const auto& b = stream.Bytes();
    ASSERT_GE(b.size(), 46u);
    EXPECT_NEAR(U32(b, 42) / 16.0, 10000.0, 35.0) << run;
    if (run == 1) {
      EXPECT_EQ(r.PaddedBytes(), 0u);  // the next recording starts afresh
      for (size_t i = 46; i < 46 + 800; ++i) ASSERT_EQ(b[i], 0) << i;
      EXPECT_EQ(b[46 + 800], 0x10);
    }
  }
}

TEST(WaveRecorder, BuffersBeforeTimeZeroWaitForIt) {
  // 8000 Hz 16-bit mono.  The device starts at 5000 and hands over its
  // first 100 ms (0x10) before the owner gives time zero (5150): that
  // buffer and the next 50 ms are before the picture and left out, the rest
  // (0x20) follows the clock; the file ends with silence up to the pause
  // at the picture's end (5750) where the device delivered less.
  platform::EventLoop loop;
  FakeWaveIn service;
  platform::fake::FakeClock clock(5000);
  TClockedAudioRecorder r(service, clock, &loop);
  r.SetBufferLength(100);
  r.SetBufferCount(4);
  service.ScriptState().Lock()->startTimeMs = 5000.0;
  riff::MemoryStream stream;
  ASSERT_TRUE(r.RecordToStream(stream));
  loop.ProcessPending();
  clock.Advance(100);
  service.Feed(1600, 0x10);
  loop.ProcessPending();
  clock.Advance(50);
  r.SetTimeZero(clock.NowMs());
  clock.Advance(50);
  for (int k = 0; k < 5; ++k) {
    service.Feed(1600, 0x20);
    loop.ProcessPending();
    if (k < 4) clock.Advance(100);
  }
  r.PauseAt(clock.NowMs() + 150);
  r.Stop();
  r.WaitForStop();
  const auto& b = stream.Bytes();
  ASSERT_GE(b.size(), 46u);
  ASSERT_EQ(U32(b, 42), 600u * 16);  // 5150 ... 5750
  EXPECT_EQ(std::count(b.begin() + 46, b.end(), 0x10), 0);
  EXPECT_EQ(std::count(b.begin() + 46, b.end(), 0x20), 450 * 16);
  for (size_t i = 46 + 450 * 16; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(WaveRecorder, InvalidOperationTexts) {
  FakeWaveIn service;
  riff::MemoryStream stream;
  TStockAudioRecorder r(service);
  auto text = [](auto&& f) {
    try {
      f();
    } catch (const EWaveAudioInvalidOperation& e) {
      return std::string(e.what());
    }
    return std::string("(no exception)");
  };
  EXPECT_EQ(text([&] { r.Stop(); }), "Device is aleardy close");
  EXPECT_EQ(text([&] { r.RecordToStock(0); }), "Stock property is not assigned");
  EXPECT_EQ(text([&] { r.SetActive(true); }), "Stock property is not assigned");
  ASSERT_TRUE(r.RecordToStream(stream));
  EXPECT_EQ(text([&] { r.SetPCMFormat(TPCMFormat::Stereo16bit44100Hz); }),
            "Audio format cannot be changed while device is open");
  EXPECT_EQ(text([&] { r.SetPCMFormat(TPCMFormat::Mono16bit8000Hz); }), "(no exception)");
  EXPECT_EQ(text([&] { r.SetDeviceID(0); }), "DeviceID cannot be changed while device is open");
  // The close waits for the returned buffers, which this UI-less device has
  // not handled yet: a second Stop finds the close under way.
  EXPECT_TRUE(r.Stop());
  EXPECT_FALSE(r.Stop());
  r.WaitForStop();
  EXPECT_EQ(text([&] { r.Stop(); }), "Device is aleardy close");
}

TEST(WaveRecorder, RefusedFormatCompletesAnEmptyFileAndReports) {
  for (bool withHandler : {true, false}) {
    FakeWaveIn service;
    service.ScriptState().Lock()->queryResult = BadFormat;
    riff::MemoryStream stream;
    TStockAudioRecorder r(service);
    int errors = 0;
    if (withHandler) r.OnError = [&](TWaveAudioIO&) { ++errors; };
    if (withHandler) {
      EXPECT_FALSE(r.RecordToStream(stream));
      EXPECT_EQ(errors, 1);
    } else {
      try {
        r.RecordToStream(stream);
        ADD_FAILURE() << "no exception";
      } catch (const EWaveAudioSysError& e) {
        EXPECT_EQ(std::string(e.what()), platform::WaveResultText(BadFormat));
      }
    }
    EXPECT_EQ(r.LastError(), BadFormat);
    EXPECT_FALSE(r.Active());
    EXPECT_EQ(stream.Size(), 46) << withHandler;
    EXPECT_EQ(U32(stream.Bytes(), 4), 38u);
  }
}

TEST(WaveRecorder, LostBuffersCostOnlyTheirSamples) {
  Recording t;
  std::atomic<int> errors = 0;  // raised on the wave thread
  t.recorder.OnError = [&](TWaveAudioIO&) { ++errors; };
  t.recorder.SetBufferLength(10);
  ASSERT_TRUE(t.recorder.RecordToStream(t.stream));
  for (int i = 0; i < 200 && t.service.QueuedCount() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  t.service.ScriptState().Lock()->addBufferResult = platform::WaveResult::NoDriver;
  EXPECT_EQ(t.service.Feed(1000), 320u);  // both buffers come back and cannot be queued again
  for (int i = 0; i < 200 && errors < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  t.Finish();
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(U32(t.stream.Bytes(), 42), 320u);  // what arrived is kept, and the file is complete
}

TEST(WaveRecorder, NoBuffersStillOpensAndCloses) {
  Recording t;
  t.recorder.SetBufferCount(0);
  ASSERT_TRUE(t.recorder.RecordToStream(t.stream));
  t.recorder.WaitForStart();
  t.Finish();
  EXPECT_EQ(t.stream.Size(), 46);
  EXPECT_EQ(t.service.Device().Lock()->closes, 1);
}

TEST(WaveRecorder, SecondRecordingCompletesTheFirstFile) {
  Recording t;
  riff::MemoryStream second;
  t.recorder.SetBufferLength(10);
  ASSERT_TRUE(t.recorder.RecordToStream(t.stream));
  for (int i = 0; i < 200 && t.service.QueuedCount() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  t.service.Feed(100);
  ASSERT_TRUE(t.recorder.RecordToStream(second));
  EXPECT_EQ(U32(t.stream.Bytes(), 42), 100u);
  t.Finish();
  EXPECT_EQ(second.Size(), 46);
}

TEST(WaveRecorder, FormatFromTheHandlerIsUsedAndStaysItsOwners) {
  Recording t;
  auto mine = std::make_shared<TWaveFormatEx>(*PCMAudioFormat(TPCMFormat::Stereo16bit22050Hz));
  t.recorder.SetPCMFormat(TPCMFormat::nonePCM);
  t.recorder.OnFormat = [&](TWaveAudioIO&, std::shared_ptr<const TWaveFormatEx>& f) { f = mine; };
  ASSERT_TRUE(t.recorder.RecordToStream(t.stream));
  EXPECT_EQ(t.service.Device().Lock()->format.samplesPerSec, 22050u);
  t.Finish();
  EXPECT_EQ(mine.use_count(), 1);
  EXPECT_EQ(mine->nSamplesPerSec, 22050u);
}

TEST(WaveRecorder, TimeRecordsToMilliseconds) {
  auto f = *PCMAudioFormat(TPCMFormat::Stereo16bit44100Hz);
  TWaveFormatEx zero;
  struct Case {
    TMMTime time;
    const TWaveFormatEx* format;
    uint32_t ms;
  } cases[] = {
      {{TMMTime::Ms, 1234}, &f, 1234},
      {{TMMTime::Samples, 22050}, &f, 500},
      {{TMMTime::Bytes, 176400}, &f, 1000},
      {{TMMTime::Samples, 22050}, &zero, 0},
      {{TMMTime::Smpte, 0, 1, 2, 3, 20}, &f, 3723000},
      {{99, 5}, &f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TWaveAudioIO::MMTimeToMS(c.time, *c.format), c.ms) << c.time.wType;
}

}  // namespace
}  // namespace tessaview::audio
