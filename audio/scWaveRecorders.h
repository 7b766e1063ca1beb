#pragma once
// TStockAudioRecorder: a wave input that writes what it records through a
// TWaveStreamAdapter into a stream, a file or an entry of a wave storage, so
// that a complete WAV file results when the recording stops.
//
// The controlling thread calls RecordTo*, Stop, SetActive and destroys the
// recorder; the adapter is used only under the device lock (its header is
// written in the open, samples and the final sizes in the notifications).
#include <memory>
#include <string>
#include <vector>

#include "audio/scWaveIn.h"
#include "audio/scWaveStorage.h"
#include "audio/scWaveSync.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"

namespace tessaview::audio {

class TStockAudioRecorder : public TWaveAudioIn {
 public:
  explicit TStockAudioRecorder(platform::WaveIn& system, platform::UiThread* ui = nullptr);
  // Closes a recording under way and waits until its file is complete.
  ~TStockAudioRecorder() override;

  // The storage of RecordToStock and of SetActive(true); not owned.
  TCustomWaveStorage* Stock() const { return fStock; }
  void SetStock(TCustomWaveStorage* value) { fStock = value; }

  // Creates (or truncates) the file and records into it; the recorder closes
  // the file when the recording ends.  Throws std::system_error when the file
  // cannot be created, before any device call.
  bool RecordToFile(const std::string& fileName);
  // Records into a stream that stays the caller's.
  bool RecordToStream(riff::Stream& stream);
  bool RecordToStock(int index);
  // Starts the close; the file is complete once the close has been handled
  // (WaitForStop, or destruction).
  bool Stop() { return InternalClose(); }
  void SetActive(bool value) override;

 protected:
  void WimClose() override;
  void GetWaveFormat(std::shared_ptr<const TWaveFormatEx>& format) override;
  void DoError() override;
  void DoDataReady(std::unique_ptr<uint8_t[]>& block, const uint8_t* data, uint32_t size) override;
  virtual bool RecordTo(std::unique_ptr<TWaveStreamAdapter> wave);

  std::unique_ptr<TWaveStreamAdapter> Wave;
  TCustomWaveStorage* fStock = nullptr;
};

// A stock recorder whose file keeps to a clock's time line from a time zero
// on (see TWaveClockSync): the file starts at time zero, follows the clock
// while recording, leaves out paused time, and ends with silence up to the
// last pause (the picture's end) when the device delivered less.  Buffers
// that come before the time zero is given wait for it (a recording that
// never gets one is written as recorded).
//
// SetTimeZero (once per recording, after RecordTo*), PauseAt and ResumeAt
// take readings of `clock` (NowMs) and may be called from any thread.
class TClockedAudioRecorder : public TStockAudioRecorder {
 public:
  TClockedAudioRecorder(platform::WaveIn& system, platform::Clock& clock, platform::UiThread* ui = nullptr);
  // The most derived class closes the device, so that the buffers still
  // coming back are written through DoDataReady below.
  ~TClockedAudioRecorder() override;

  void SetTimeZero(uint32_t clockMs);
  void PauseAt(uint32_t clockMs);
  void ResumeAt(uint32_t clockMs);
  // The bytes of silence put in and of recorded sound left out so far.
  uint64_t PaddedBytes();
  uint64_t DroppedBytes();

 protected:
  // Callback thread, device lock held.
  void DoDataReady(std::unique_ptr<uint8_t[]>& block, const uint8_t* data, uint32_t size) override;
  // The next recording starts a time line of its own.
  void WimClose() override;

 private:
  // Readings further apart than this do not share a time line.
  static constexpr double kMaxShiftMs = 5000;

  // Buffers before time zero are kept up to this many; older ones are
  // left out (their sound lies seconds before the picture).
  static constexpr size_t kMaxEarlyBuffers = 64;

  struct Early {
    uint32_t arrivedMs;  // clock reading
    std::vector<uint8_t> data;
  };
  struct Timeline {
    int64_t zero = -1;          // the clock reading of time zero; -1 until given
    bool judged = false;        // the first buffer has decided whether the clock is followed
    std::vector<Early> early;   // arrived before time zero was given
    uint64_t earlyLeftOut = 0;  // bytes of early buffers left out
    TWaveClockSync sync;
  };
  // Milliseconds from time zero to a clock reading (32-bit wrap kept).
  static double Since(const Timeline& t, uint32_t clockMs);
  void BeginSync(Timeline& t);
  // Writes one buffer that arrived at `arrivedMs` (device lock held).
  void Write(Timeline& t, const uint8_t* data, uint32_t size, uint32_t arrivedMs);

  platform::Clock& clock_;
  platform::Guarded<Timeline> timeline_;
};

}  // namespace tessaview::audio
