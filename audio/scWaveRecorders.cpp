/*
 * Records wave input into a TWaveStreamAdapter target: a file it creates and owns, a stream the
 * caller keeps, or an entry of a wave storage. RecordTo stops any running recording, installs the
 * adapter under CS and opens the device. GetWaveFormat starts the WAV header, DoDataReady writes
 * each block, and WimClose finishes the header and drops the adapter. The clocked recorder passes
 * each block through a guarded Timeline: blocks that come before time zero wait in a list, and the
 * first block after it starts the TWaveClockSync. The sync's Write and End callbacks hand pieces
 * back to the stock DoDataReady.
 */
#include "audio/scWaveRecorders.h"

#include <cmath>
#include <system_error>

#include "riff/DiskSync.h"

namespace tessaview::audio {

TStockAudioRecorder::TStockAudioRecorder(platform::WaveIn& system, platform::UiThread* ui) : TWaveAudioIn(system, ui) {}

TStockAudioRecorder::~TStockAudioRecorder() {
  Shutdown();
  // A device whose reset failed never reached its close: the file is
  // completed here all the same.
  if (Wave) {
    try {
      // Resetting runs the adapter's destructor, which ends an unfinished rewrite and so patches
      // the sizes; its exceptions are swallowed because a destructor must not throw.
      Wave.reset();
    } catch (...) {
    }
  }
}

bool TStockAudioRecorder::RecordToFile(const std::string& fileName) {
  std::error_code error;
  auto file = riff::FileStream::Open(fileName, riff::FileStream::Mode::Create, error);
  if (!file) throw std::system_error(error, "Cannot create file \"" + fileName + "\"");
  // Each block goes to the system as it comes (TWaveStreamAdapter::Write),
  // and to the disk on a short cadence.
  file->SyncEvery(riff::kDiskSyncInterval);
  // The adapter owns the file here, so dropping Wave later closes it.
  return RecordTo(std::make_unique<TWaveStreamAdapter>(std::unique_ptr<riff::Stream>(std::move(file))));
}

bool TStockAudioRecorder::RecordToStream(riff::Stream& stream) {
  // The adapter only borrows the stream; the caller must keep it alive until the recording is
  // closed.
  return RecordTo(std::make_unique<TWaveStreamAdapter>(stream));
}

bool TStockAudioRecorder::RecordToStock(int index) {
  if (!fStock) throw EWaveAudioInvalidOperation("Stock property is not assigned");
  return RecordTo(std::make_unique<TWaveStreamAdapter>(fStock->WaveStream(index)));
}

void TStockAudioRecorder::SetActive(bool value) {
  // Setting the current state does nothing; SetActive(true) always records into storage entry 0.
  if (value == GetActive()) return;
  if (value) {
    RecordToStock(0);
  } else {
    Stop();
  }
}

bool TStockAudioRecorder::RecordTo(std::unique_ptr<TWaveStreamAdapter> wave) {
  // A running recording is stopped and waited for, so that its WimClose completes the previous
  // target before Wave is replaced.
  if (GetActive()) {
    SetActive(false);
    WaitForStop();
  }
  {
    // Wave is swapped under CS because the device callbacks use it under the same lock.
    std::lock_guard<std::recursive_mutex> lock(CS);
    Wave = std::move(wave);
  }
  bool result = false;
  try {
    // Whether the open throws or returns false, the adapter is dropped so a failed start leaves no
    // target behind.
    result = InternalOpen();
  } catch (...) {
    std::lock_guard<std::recursive_mutex> lock(CS);
    Wave.reset();
    throw;
  }
  if (!result) {
    std::lock_guard<std::recursive_mutex> lock(CS);
    Wave.reset();
  }
  return result;
}

void TStockAudioRecorder::GetWaveFormat(std::shared_ptr<const TWaveFormatEx>& format) {
  TWaveAudioIn::GetWaveFormat(format);
  // Starts the RIFF header for the format the device was given, only when there is both a format
  // and a target.
  if (format && Wave) Wave->BeginRewrite(*format);
}

void TStockAudioRecorder::DoDataReady(std::unique_ptr<uint8_t[]>&, const uint8_t* data, uint32_t size) {
  if (!Wave) return;
  // A short write, such as the 32-bit size limit being reached or a failed flush returning 0, is
  // reported as a device error through Success.
  if (Wave->Write(data, static_cast<int32_t>(size)) != static_cast<int32_t>(size)) Success(platform::WaveResult::Error);
}

void TStockAudioRecorder::WimClose() {
  try {
    if (Wave) {
      // EndRewrite patches the chunk sizes; if it throws, Wave is still dropped and the base close
      // still runs before the exception goes on.
      Wave->EndRewrite();
      Wave.reset();  // closes an owned file
    }
  } catch (...) {
    Wave.reset();
    TWaveAudioIn::WimClose();
    throw;
  }
  TWaveAudioIn::WimClose();
}

void TStockAudioRecorder::DoError() {
  // Only once the device is no longer active is the file finished, best effort, so that an error
  // in mid-recording does not end a target still in use.
  if (!GetActive() && Wave) {
    try {
      Wave->EndRewrite();
    } catch (...) {
    }
    Wave.reset();
  }
  TWaveAudioIn::DoError();
}

TClockedAudioRecorder::TClockedAudioRecorder(platform::WaveIn& system, platform::Clock& clock, platform::UiThread* ui)
    : TStockAudioRecorder(system, ui), clock_(clock) {}

TClockedAudioRecorder::~TClockedAudioRecorder() { Shutdown(); }

double TClockedAudioRecorder::Since(const Timeline& t, uint32_t clockMs) {
  // The unsigned difference keeps the 32-bit wrap: zero 4294967000 and reading 200 give 496 ms,
  // and a reading before zero gives a negative value (zero 1000, reading 900 gives -100).
  return static_cast<double>(static_cast<int32_t>(clockMs - static_cast<uint32_t>(t.zero)));
}

void TClockedAudioRecorder::SetTimeZero(uint32_t clockMs) { timeline_.Lock()->zero = clockMs; }

void TClockedAudioRecorder::PauseAt(uint32_t clockMs) {
  auto t = timeline_.Lock();
  // Pause and resume are ignored until time zero is given.
  if (t->zero >= 0) t->sync.Pause(Since(*t, clockMs));
}

void TClockedAudioRecorder::ResumeAt(uint32_t clockMs) {
  auto t = timeline_.Lock();
  if (t->zero >= 0) t->sync.Resume(Since(*t, clockMs));
}

uint64_t TClockedAudioRecorder::PaddedBytes() { return timeline_.Lock()->sync.Padded(); }
uint64_t TClockedAudioRecorder::DroppedBytes() { return timeline_.Lock()->sync.Dropped(); }

void TClockedAudioRecorder::BeginSync(Timeline& t) {
  t.judged = true;
  // judged is set first, so BeginSync runs once even when it returns early; without a zero or a
  // byte rate the sync never begins and every block is written unchanged.
  if (t.zero < 0 || WaveFormat.nAvgBytesPerSec == 0) return;
  // Where the device took its first sample, on the clock's 32-bit line
  // (fractions kept); a device that cannot tell is taken at time zero.
  double start = 0;
  if (Handle() && Handle()->StartTimeMs(start) && start >= 0) {
    const double whole = std::floor(start);
    // The whole milliseconds are cut to 32 bits to wrap like clock readings, and the fraction is
    // added back: start 1234.75 with zero 1000 gives 234.75.
    start = Since(t, static_cast<uint32_t>(static_cast<uint64_t>(whole))) + (start - whole);
    if (std::fabs(start) > kMaxShiftMs) start = 0;
  } else {
    start = 0;
  }
  // The early buffers left out took the device's first moments.
  start += static_cast<double>(t.earlyLeftOut) * 1000.0 / WaveFormat.nAvgBytesPerSec;
  t.sync.Begin(WaveFormat, start);
}

void TClockedAudioRecorder::Write(Timeline& t, const uint8_t* data, uint32_t size, uint32_t arrivedMs) {
  std::unique_ptr<uint8_t[]> none;
  // Without a begun sync the block passes straight to the file.
  if (!t.sync.Begun()) {
    TStockAudioRecorder::DoDataReady(none, data, size);
    return;
  }
  // The sync judges the block by its arrival time from zero and emits the pieces to keep, padding
  // or dropping as needed.
  t.sync.Write(data, size, Since(t, arrivedMs),
               [&](const uint8_t* piece, uint32_t n) { TStockAudioRecorder::DoDataReady(none, piece, n); });
}

void TClockedAudioRecorder::WimClose() {
  {
    auto t = timeline_.Lock();
    // A recording that never got its time zero keeps what it recorded.
    if (!t->judged && !t->early.empty()) BeginSync(*t);
    // Early blocks still waiting are written in arrival order; if the sync never began they pass
    // through unchanged.
    for (auto& e : t->early) Write(*t, e.data.data(), static_cast<uint32_t>(e.data.size()), e.arrivedMs);
    std::unique_ptr<uint8_t[]> none;
    if (t->sync.Begun() && Wave) {
      // End hands the sync's closing pieces to the file while the target still exists.
      t->sync.End([&](const uint8_t* piece, uint32_t n) { TStockAudioRecorder::DoDataReady(none, piece, n); });
    }
    *t = Timeline{};
  }
  // The stock close runs after the timeline lock is released and finishes the file.
  TStockAudioRecorder::WimClose();
}

void TClockedAudioRecorder::DoDataReady(std::unique_ptr<uint8_t[]>&, const uint8_t* data, uint32_t size) {
  auto t = timeline_.Lock();
  // The clock is read under the lock and taken as the block's arrival time.
  const uint32_t now = clock_.NowMs();
  if (t->zero < 0) {
    // Time zero is not given yet: the buffer waits for it.
    if (t->early.size() == kMaxEarlyBuffers) {
      t->earlyLeftOut += t->early.front().data.size();
      t->early.erase(t->early.begin());
    }
    t->early.push_back({now, std::vector<uint8_t>(data, data + size)});
    return;
  }
  // The first block after time zero starts the sync, then the waiting blocks go out in order, then
  // this one.
  if (!t->judged) BeginSync(*t);
  for (auto& e : t->early) Write(*t, e.data.data(), static_cast<uint32_t>(e.data.size()), e.arrivedMs);
  t->early.clear();
  Write(*t, data, size, now);
}

}  // namespace tessaview::audio
