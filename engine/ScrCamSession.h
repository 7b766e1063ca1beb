#pragma once
// TRecordSession: one recording attempt of a TScreenCamera — the checks, the
// compressor choice, the temporary files, the frame loop, the wrap-up and
// the final save.
//
// Threads: made, run and destroyed on the recording thread, one per attempt
// (TRecorder::Execute).  It works with the settings of the attempt's start,
// the loop with those of each turn (a TLoopSettings), and reaches the rest
// only through its ports (engine/ScrCamPorts.h): it grabs from the frame
// source, writes the measurements, raises the events on the recording
// thread and reaches the UI thread only by posting.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ScrCamPorts.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"

namespace tessaview::engine {

// The settings one turn of the frame loop works with, read from the camera
// when the turn begins (after a pause): a change takes effect from the next
// turn.
struct TLoopSettings : TCameraSettings {
  int32_t left = 0, top = 0;    // the rectangle's origin (it may move while recording)
  bool deliverPreview = false;  // a preview picture is delivered (made only then)
  bool invert = false;          // UseFilters holds UseReverseColor
};

// How an attempt that gives up leaves the screen.
enum class TGiveUpPreview : uint8_t {
  Keep,          // the region frame and the status timer stay as they are
  Hide,          // unless previewing: the frame hidden and the status timer stopped
  ClearAndHide,  // as Hide, and OnPreview told first that there is no picture
};
struct TGiveUpOptions {
  TGiveUpPreview preview = TGiveUpPreview::Keep;
  // The default compressor taken after a question is forgotten, so the next
  // recording chooses again.
  bool forgetDefaultCompressor = false;
};

// Why a recording ended before a stop asked it to.  Such a recording is
// still closed and saved: a fault ends the recording, not the file.
enum class TRecordFault : uint8_t {
  None,
  WriteFailed,    // the temporary file refused a write
  DiskFull,       // the temporary folder's disk is (nearly) full
  DisplayLost,    // the display's server went away
  GrabFailing,    // grabs kept failing
  ScreenChanged,  // the screen's size or monitors changed so that the region no longer shows
};

// The free space the temporary folder's disk must keep while recording: the
// closing writes (headers and the index, 32 bytes a position at most) and
// twice what was written since the last look.
uint64_t DiskReserveBytes(int64_t positions, uint64_t writtenSinceLastLook);

// What an attempt works through; every reference outlives it.
struct TSessionPorts {
  platform::Clock& clock;
  platform::Dialogs& dialogs;  // the compressor questions
  const TSharedSettings& settings;
  TFrameSource& frames;
  TVideoSink& sink;
  TRecordEvents& events;
  TRecordFlags& flags;
  TMeasurements& measure;
  TCompressorChoice& codec;
  TMakeSoundRecorder makeSoundRecorder;  // empty: no sound is recorded
};

class TRecordSession {
 public:
  // What RecordVideo tells the recording thread.
  enum TOutcome : int32_t {
    Retry = -1,   // try again at once (the default compressor was taken)
    GaveUp = 0,   // the attempt ended without a recording (OnError said why)
    Recorded = 1  // recorded; saved when the stop asked for it
  };

  // `settings`: those of the attempt's start.
  TRecordSession(const TCameraSettings& settings, const TSessionPorts& ports);
  // Gives back the test frame if the attempt still holds it.
  ~TRecordSession();
  TRecordSession(const TRecordSession&) = delete;
  TRecordSession& operator=(const TRecordSession&) = delete;

  // The attempt, start to end.
  TOutcome RecordVideo();

 private:
  // The compressor for the attempt, with the fit loop and the questions;
  // false when it gave up.  Defined beside the catalogue (ScrCamCodecs.cpp).
  bool ChooseCompressor();
  // After a failed attempt with a chosen compressor: Yes retries with the
  // default one.
  TOutcome CompressorFailureQuestion();
  // The short name of the compressor SelectedCompressor names; empty for
  // none.
  std::string SelectedCompressorName() const;
  // The test frame's header as the bottom-up frame's: what compressors are
  // asked about.
  vfw::BITMAPINFOHEADER TestFrameHeader() const;
  // Releases the test frame and grabs a new one of the rectangle.
  bool RegrabTestFrame();
  // The temporary video file, its stream, the compressed stream, the sound
  // recorder; false (with OnError and `error_`) when one cannot be had.
  bool SetUp(const vfw::BITMAPINFOHEADER& header, TTypeRecord type);
  TLoopSettings ReadLoopSettings();
  void RecordLoop();
  // Raises OnPause, waits until resumed or stopped (the sound leaves out the
  // same span), raises OnResume.
  void WaitWhilePaused();
  // Writes `frame` at slot `position` and updates the measurements; false
  // (with OnError and `error_`) when the stream refuses it.
  bool WriteFrame(TPackedFrame& frame, int64_t position, const TLoopSettings& s);
  // Sleeps until the next moment the loop has something to do; the sleep
  // is added to `iterationTime_` so RealCapturingFPS leaves it out.
  void PaceUntilNextSlot(const TLoopSettings& s, int64_t elapsed);
  // Closes what the attempt opened and saves when the stop asked for it.
  void WrapUp();
  // Ends the loop as a stop does, so what was recorded is closed and saved;
  // `text` (if any) goes to OnError first.  The first fault is the one told.
  void EndByFault(TRecordFault fault, const std::string& text);
  // After a failed grab (`text` says how): ends the recording when the
  // display is lost or grabs have failed for a second; until then the
  // failed turns only leave their slots empty.  The second counts grabs
  // only: a turn the screen reported unchanged does not end it.
  void GrabFailed(int64_t elapsed, const std::string& text);
  // A write the stream refused with `hr` after `recordedMs` of recording
  // and `positions` frame positions: a file that refuses writes, or a
  // compressor that worked for a while, ends the recording with what it
  // holds; a compressor that fails at once was the wrong choice (the
  // attempt gives up, or asks).
  void WriteRefused(vfw::HRESULT hr, int64_t recordedMs, int64_t positions);
  // Every half second: ends the recording while the temporary folder's disk
  // still holds the reserve for the closing writes.
  void WatchFreeSpace(int64_t elapsed);
  // Once a turn: when the sound recorder lost its device, says once that
  // the sound stopped at `elapsed` and keeps the moment (FSoundLostMs).
  void WatchSound(int64_t elapsed);
  // Once a turn, before the grab: when the screen's size or monitors
  // changed so that the frames no longer show the region (ScreenChangeEnds),
  // ends the recording.
  void WatchScreen();
  // True when the temporary folder's disk has less than `reserve` bytes free.
  bool DiskNearlyFull(uint64_t reserve) const;
  // Ends the attempt without a recording: OnError with `text`, StopCancel,
  // RecordState cleared, OnStop, then what `options` say.
  void GiveUp(const std::string& text, TGiveUpOptions options);
  // Milliseconds since the loop's base clock reading.
  int64_t Now() const;

  const TCameraSettings settings_;
  const TSessionPorts& ports_;
  vfw::PAVIFILE file_;
  vfw::PAVISTREAM raw_;
  vfw::PAVISTREAM compressed_;
  std::unique_ptr<TSoundRecorder> recorder_;
  int32_t error_ = 0;
  TRecordFault fault_ = TRecordFault::None;
  std::string grabError_;          // set by this turn's grab when it failed
  int64_t grabFailingSince_ = -1;  // elapsed time of the first of failed grabs in a row
  uint64_t layoutSerial_ = 0;      // the screen's layout serial last judged
  std::string screenChange_;       // what ended a recording by ScreenChanged
  int64_t nextDiskLook_ = 0;
  uint64_t writtenAtLastLook_ = 0;
  int aviInits_ = 0;
  TPackedFrame* testFrame_ = nullptr;
  // The frame size of this attempt: the stream's format is fixed by the
  // test frame, so every frame keeps it.
  int32_t width_ = 0, height_ = 0;
  TGrabSettings grab_;
  // The compressor takes 32-bit frames top-down, straight from the
  // screen's rows where the screen lends them.
  bool topDown_ = false;
  // Frames in which nothing changed go to the compressor without pixels
  // (the compressor takes them so); `grabWhole_` while the grabber's last
  // tracked frame is not the last one written.
  bool writesUnchanged_ = false;
  bool grabWhole_ = true;
  TBitmap preview_;
  TEffectState effects_;
  // Clock readings relative to `base_` (whole milliseconds).
  uint32_t base_ = 0;
  int64_t startTime_ = 0, writeTime_ = 0, iterationTime_ = 0;
  int64_t writeDuration_ = 10;
  int64_t totalPaused_ = 0;
  int64_t lastFrame_ = -1;
  int64_t lastUpdate_ = 0;
  double rate_ = 0;
};

}  // namespace tessaview::engine
