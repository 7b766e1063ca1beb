#pragma once
// TWaveClockSync: keeps recorded sound on a clock's time line.
//
// A sound device runs on its own clock and a loaded sound server may lose
// samples, so after minutes the samples a device delivered no longer match
// the time that passed.  Each delivered buffer is judged against the clock:
// the lag is the recording time at its arrival less the time the file holds
// once it is written.  A buffer that arrives late raises the lag for a while
// and the buffers after it bring it down again, so the lag is followed from
// below (a floor that rises at most kRise ms per ms of time and of sound);
// only when that floor leaves ±kThresholdMs is the file corrected, towards
// ±kTargetMs, with silence (the device fell behind) or by leaving out samples
// (it ran ahead).  A correction is spread over the buffer in pieces of at
// most kStepMs of whole sample frames, and one buffer takes at most a
// quarter of its own length.
//
// Pause and Resume take the paused time out of the time line: of what the
// device delivers while paused, only what it took before the pause is kept,
// and of the first buffers after it, only what it took after the resume
// (judged by the floor).
//
// Not thread-safe: the owner serialises every call.
#include <cstdint>
#include <functional>
#include <vector>

#include "audio/scWaveUtils.h"

namespace tessaview::audio {

class TWaveClockSync {
 public:
  // Takes one piece of the file, in order: recorded bytes or silence.
  using TSink = std::function<void(const uint8_t* data, uint32_t size)>;

  static constexpr double kThresholdMs = 30;
  static constexpr double kTargetMs = 10;
  static constexpr double kRise = 0.15;
  static constexpr double kStepMs = 5;

  // The format of every buffer (PCM; the average byte rate and block
  // alignment are used, 8-bit silence is 0x80).  `startMs` is when the
  // device took its first sample, in ms after time zero: a later start is
  // filled with silence in front, an earlier one cut from the start.
  void Begin(const TWaveFormatEx& format, double startMs);
  bool Begun() const { return bytesPerMs_ > 0; }

  // One delivered buffer, arriving `nowMs` after time zero (pauses
  // included).  Begin must have been called.
  void Write(const uint8_t* data, uint32_t size, double nowMs, const TSink& sink);

  // The end of the recording: while paused (the picture has stopped), a
  // file shorter than the time line up to the pause gets silence at its end.
  void End(const TSink& sink);

  // The picture stops and goes on at these moments (ms after time zero);
  // a second Pause or a Resume while running is ignored.
  void Pause(double nowMs);
  void Resume(double nowMs);
  bool Paused() const { return paused_; }

  // Totals of the bytes written, the silence put in and the recorded bytes
  // left out (start shift, corrections and pauses).
  uint64_t Written() const { return written_; }
  uint64_t Padded() const { return padded_; }
  uint64_t Dropped() const { return dropped_; }

 private:
  double RecordingMs(double nowMs) const { return paused_ ? pauseAt_ - pausedTotal_ : nowMs - pausedTotal_; }
  // Whole frames nearest to `ms` of sound, in bytes.
  int64_t Bytes(double ms) const;
  void Silence(uint64_t bytes, const TSink& sink);
  void Data(const uint8_t* data, uint32_t size, const TSink& sink);
  // Writes the buffer with `shift` bytes of silence (> 0) or of left-out
  // frames (< 0) spread over it.
  void WriteShifted(const uint8_t* data, uint32_t size, int64_t shift, const TSink& sink);

  double bytesPerMs_ = 0;
  uint32_t blockAlign_ = 1;
  std::vector<uint8_t> silence_;
  uint64_t cut_ = 0;             // recorded bytes still to leave out at the next buffers' start
  uint64_t pendingSilence_ = 0;  // the start's silence, written with the first buffer
  double floor_ = 0;             // the lag followed from below (ms)
  double lastAt_ = 0;            // recording time of the last judged buffer
  bool paused_ = false;
  bool resumed_ = false;  // no buffer since the pause has reached the file yet
  double pauseAt_ = 0, pausedTotal_ = 0;
  uint64_t written_ = 0, padded_ = 0, dropped_ = 0;
};

}  // namespace tessaview::audio
