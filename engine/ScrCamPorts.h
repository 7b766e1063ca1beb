#pragma once
// What a recording works with, apart from its settings: the state it shares
// with the camera (the flags, the measurements, the compressor choice) and
// the ports it goes through (the frame source, the video sink, the sound
// recorder, the events).  TRecorder and TRecordSession see the camera only
// through these; the camera implements the events and owns the frame
// source.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effects/scImageEffects.h"
#include "engine/ScrCamGrab.h"
#include "engine/ScrCamSettings.h"
#include "engine/ScrCamTypes.h"
#include "engine/avi/scVfw.h"
#include "engine/codecs/scVfwCodec.h"
#include "platform/Guarded.h"

namespace tessaview::engine {

// The sound recorder a recording uses when UseAudioRecord is set: it writes
// the default input into a WAV file from its own thread.  Freeing it waits
// until the file is complete.
class TSoundRecorder {
 public:
  virtual ~TSoundRecorder() = default;
  // Creates the file and starts recording into it at once; false when the
  // device cannot be opened.
  virtual bool RecordToFile(const std::string& fileName) = 0;
  virtual bool Active() = 0;
  // Clearing it starts the device's close.
  virtual void SetActive(bool active) = 0;
  virtual void Stop() = 0;
  // The clock reading (Clock::NowMs) that is the picture's time zero, given
  // once from the recording thread right after RecordToFile.  A recorder
  // whose device tells when its first sample was taken starts the file at
  // that moment: silence for a device that started later, the earlier
  // samples left out for one that started sooner.
  virtual void SetTimeZero(uint32_t clockMs) = 0;
  // The picture stopped and went on at these clock readings (from the
  // recording thread, after SetTimeZero): the sound of the pause is left
  // out, so that what follows lines up with the picture again.
  virtual void PauseAt(uint32_t clockMs) = 0;
  virtual void ResumeAt(uint32_t clockMs) = 0;
  // True once the sound device went away while recording (the sound server
  // died): the rest of the file is silence.  Any thread.
  virtual bool Lost() { return false; }
};
// Makes the sound recorder of one recording (null: no sound).
using TMakeSoundRecorder = std::function<std::unique_ptr<TSoundRecorder>()>;

// The state of a recording: set by any thread (start, stop, pause, hot keys,
// the loop itself), read by the loop at every turn.
struct TRecordFlags {
  std::atomic<bool> RecordState{false};
  std::atomic<bool> FPauseRecording{false};
  std::atomic<TStopMode> FStopMode{StopNone};
  std::atomic<bool> FPendingStart{false};
  std::atomic<bool> FSaveSucceeded{false};
  // The last recording was ended by a fault (a write error, a full disk, a
  // lost display) rather than by a stop; what it holds was still saved.
  std::atomic<bool> FEndedByFault{false};
  std::atomic<bool> FShowPreview{false};
  std::atomic<bool> FOnRecordPreview{false};  // the loop delivers preview pictures

  // Ends the recording now: `mode` says what then becomes of it.
  void EndWith(TStopMode mode) {
    FStopMode.store(mode);
    RecordState.store(false);
  }
};

// Measurements: written by the recording thread (by the status tick while
// only previewing), read by any.
struct TMeasurements {
  std::atomic<double> FCurrentCapturedFPS{0};
  std::atomic<double> FRealCapturingFPS{0};
  std::atomic<int32_t> FComputedFrameNo{0};
  std::atomic<int32_t> FActualFrameNo{0};
  std::atomic<int32_t> FSkippedFrames{0};
  std::atomic<int64_t> FElapsedMs{0};  // ElapsedParts / ElapsedTime
  // The recorded time at which the sound stopped (its device went away);
  // -1 while it has not.
  std::atomic<int64_t> FSoundLostMs{-1};
};

// The compressors: the catalogue is rebuilt on the UI thread, the choice is
// made by the recording thread; each value is atomic or guarded.
struct TCompressorCatalogue {
  std::vector<vfw::ICINFO> info;  // FVideoCompressorInfo
  std::vector<std::string> list;  // FVideoCodecList
};
struct TCompressorChoice {
  uint32_t FourCC = 0;  // the default compressor: set at creation, read-only after
  std::atomic<uint32_t> CompfccHandler{0};
  std::atomic<bool> FSelCodecRepeat{false};
  mutable platform::Guarded<std::string> StrCodec;
  mutable platform::Guarded<TCompressorCatalogue> FCompressors;

  // Entry `index` of the catalogue; false past its end.
  bool Entry(int32_t index, vfw::ICINFO& info) const;
  // The default compressor, kept for the attempts that follow.
  void UseDefault();
};

// What one grabbing thread keeps for the effects between frames.
struct TEffectState {
  effects::TEffectRandom random;
  effects::TPixelBuffer scratch;
};

// Where a recording's frames come from: the grabber, the rectangle, and the
// camera's grab settings (cursor, overlay, effects).  Any thread; the
// grabber serves one call at a time.
class TFrameSource {
 public:
  virtual ~TFrameSource() = default;
  // What the grabber takes from `s`, with the overlay and the reaction to a
  // packing failure (the camera's cancel, OnError, OnStop).
  virtual TGrabSettings GrabSettings(const TCameraSettings& s) = 0;
  // Points the effect and rotation steps of `g` at the effects enabled now
  // (empty when none), using `state` of the calling thread.
  virtual void SetEffectSteps(TGrabSettings& g, TEffectState& state) = 0;
  // A frame of the rectangle, whose format alone is used: grabbed top-down,
  // so at 32 bits it shows the screen's rows instead of a packed copy where
  // the screen lends them.  Null on failure.
  virtual TPackedFrame* TestFrame(TGrabSettings g) = 0;
  // TFrameGrabber::CaptureScreenFrame and FreeDIB.
  virtual TPackedFrame* Grab(TCaptureMode mode, TBitmap* preview, int32_t left, int32_t top, int32_t width,
                             int32_t height, bool invert, const TGrabSettings& g) = 0;
  virtual void Free(TPackedFrame*& frame) = 0;
  // The capture rectangle (the UI thread moves it while recording).
  virtual TScreenArea& Area() = 0;
  // The desktop's size, the limit of a rectangle fitted to a compressor.
  virtual int32_t DesktopWidth() const = 0;
  virtual int32_t DesktopHeight() const = 0;
  // The display's server went away.
  virtual bool Lost() = 0;
  // A number that changes with the screen's size or monitors
  // (platform::Screen::LayoutSerial, asked between grabs); the layout they
  // have now.
  virtual uint64_t LayoutSerial() = 0;
  virtual TDesktopLayout DesktopLayout() = 0;
  // OnOverlay has a handler.
  virtual bool OverlayAssigned() const = 0;
};

// Where a recording goes: the temporary files and the output.
class TVideoSink {
 public:
  virtual ~TVideoSink() = default;
  virtual const std::string& TempVideoFileName() const = 0;
  virtual const std::string& TempAudioFileName() const = 0;
  // Removes a temporary file, with progress through OnDeleting; true when it
  // is gone.
  virtual bool DeleteTempFile(const std::string& fileName) = 0;
  // The output's name (RecordFileName).
  virtual std::string OutputName() const = 0;
  // The temporary streams into the output; SaveSucceeded tells how it went.
  virtual void FinalSave() = 0;
};

// What a recording tells the camera's owner and asks of the user-interface
// thread; called on the recording thread (the UI actions are posted, never
// waited for).
class TRecordEvents {
 public:
  virtual ~TRecordEvents() = default;
  virtual void Error(const std::string& text) = 0;
  virtual void Started() = 0;
  virtual void Stopped() = 0;
  virtual void Paused() = 0;
  virtual void Resumed() = 0;
  virtual void Updated() = 0;
  virtual void Preview(TBitmap* bitmap, bool preview, bool recording) = 0;
  // OnSaving and OnDeleting; false when the handler asked to stop.
  virtual bool Saving(int32_t percent, const std::string& caption) = 0;
  virtual bool Deleting(int32_t percent, const std::string& caption) = 0;
  // StopRecording, as the timed stop asks for it.
  virtual void StopRecording() = 0;
  // The application's window back (RestoreAppOnStop).
  virtual void RestoreApplication() = 0;
  // The region frame hidden and the status timer stopped.
  virtual void HideFrameAndStopTimer() = 0;
  // The recording thread has ended (its last call).
  virtual void RecordThreadEnded() = 0;
};

}  // namespace tessaview::engine
