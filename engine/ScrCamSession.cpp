// TRecordSession: one recording attempt — set-up, frame loop, wrap-up.
#include "engine/ScrCamSession.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include "engine/RunFolder.h"
#include "engine/codecs/CompressedStream.h"
#include "engine/mux/OutputType.h"

namespace tessaview::engine {

namespace {

// How often a paused loop looks at the flags, and the longest single sleep
// of the paced loop (so a stop or pause is seen within this time; one
// sleep per frame at 50 frames a second).
constexpr uint32_t kPausePollMs = 5;
constexpr int64_t kMaxSleepSliceMs = 20;
// Grabs that fail for this long in a row end the recording; shorter
// failures only leave their slots empty.
constexpr int64_t kGrabFailingMs = 1000;
// How often the loop looks at the temporary folder's free space.
constexpr int64_t kDiskLookMs = 500;
// A compressor that took frames for this long failed the recording, not
// the choice of it: what it wrote is saved instead of asking for another.
constexpr int64_t kCompressorProvenMs = 1000;

uint64_t FileBytes(const std::string& name) {
  struct stat st {};
  return !name.empty() && stat(name.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// What the user is told after a fault ended a recording that was saved;
// `change` says how the screen changed (ScreenChanged).
std::string FaultSavedText(TRecordFault fault, const std::string& change, int64_t elapsedMs,
                           const std::string& output) {
  std::string cause = "The recording failed";
  switch (fault) {
    case TRecordFault::DiskFull: cause = "No space left on the device"; break;
    case TRecordFault::WriteFailed: cause = "The recording could not be written"; break;
    case TRecordFault::DisplayLost: cause = "The connection to the display was lost"; break;
    case TRecordFault::GrabFailing: cause = "The screen could not be grabbed"; break;
    case TRecordFault::ScreenChanged: cause = change; break;
    case TRecordFault::None: break;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(std::max<int64_t>(elapsedMs, 0)) / 1000.0);
  return cause + ": the first " + seconds + " s were saved to " + output + ".";
}

}  // namespace

uint64_t DiskReserveBytes(int64_t positions, uint64_t writtenSinceLastLook) {
  constexpr uint64_t kClosingBytes = 1u << 20;  // headers, sizes, the sound file's header
  constexpr uint64_t kIndexBytesPerPosition = 32;
  return kClosingBytes + kIndexBytesPerPosition * static_cast<uint64_t>(std::max<int64_t>(positions, 0)) +
         2 * writtenSinceLastLook;
}

TRecordSession::TRecordSession(const TCameraSettings& settings, const TSessionPorts& ports)
    : settings_(settings), ports_(ports) {}

TRecordSession::~TRecordSession() { ports_.frames.Free(testFrame_); }

int64_t TRecordSession::Now() const {
  return static_cast<int64_t>(static_cast<uint32_t>(ports_.clock.NowMs() - base_));
}

// --- The attempt -------------------------------------------------------------------

TRecordSession::TOutcome TRecordSession::RecordVideo() {
  // The layout the region was chosen on: a change from here on is judged.
  layoutSerial_ = ports_.frames.LayoutSerial();
  grab_ = ports_.frames.GrabSettings(settings_);
  ports_.frames.SetEffectSteps(grab_, effects_);

  // Checks.
  if ((vfw::VideoForWindowsVersion() >> 16) < 0x010A) {
    GiveUp("Failure: Video for windows version too old!", {.preview = TGiveUpPreview::Hide});
    return GaveUp;
  }
  if (!RegrabTestFrame()) {
    GiveUp("Error capturing a frame from screen.", {});
    return GaveUp;
  }
  *ports_.codec.StrCodec.Lock() = "No Compressor";
  const TTypeRecord type = settings_.RecordType;
  if (type != NoCompress && !ports_.codec.FSelCodecRepeat.load()) {
    if (!ChooseCompressor()) return GaveUp;
  }
  const vfw::BITMAPINFOHEADER header = TestFrameHeader();
  width_ = header.biWidth;
  height_ = header.biHeight;

  try {
    if (SetUp(header, type)) RecordLoop();
  } catch (const std::exception& e) {
    ports_.events.Error(std::string("Recording failed: ") + e.what());
    error_ = error_ ? error_ : 1;
  }
  ports_.frames.Free(testFrame_);
  WrapUp();

  if (error_ != 0) {
    if (type == CompressOnFly && ports_.codec.CompfccHandler.load() != ports_.codec.FourCC)
      return CompressorFailureQuestion();
    GiveUp("Error creating AVI file with \"MS Video Codec\".",
           {.preview = TGiveUpPreview::ClearAndHide, .forgetDefaultCompressor = true});
    return GaveUp;
  }
  ports_.codec.FSelCodecRepeat.store(false);
  return Recorded;
}

bool TRecordSession::SetUp(const vfw::BITMAPINFOHEADER& header, TTypeRecord type) {
  vfw::AVIFileInit();
  ++aviInits_;
  if (!ports_.sink.DeleteTempFile(ports_.sink.TempVideoFileName())) {
    ports_.events.Error("Can not delete video temp file.");
    error_ = 1;
    return false;
  }
  error_ = vfw::AVIFileOpenW(file_, ports_.sink.TempVideoFileName(), vfw::OF_WRITE | vfw::OF_CREATE);
  if (error_ != 0) {
    ports_.events.Error("Error on create AVI file. " + TempFileProblem(ports_.sink.TempVideoFileName(), errno));
    return false;
  }
  vfw::AVISTREAMINFO info;
  info.fccType = vfw::streamtypeVIDEO;
  info.fccHandler = type == CompressOnFly ? ports_.codec.CompfccHandler.load() : 0;
  info.dwFlags = 12;
  info.dwScale = 1;
  info.dwRate = static_cast<uint32_t>(settings_.PlayBack_FPS);
  info.dwQuality = static_cast<uint32_t>(settings_.CompressionQuality);
  info.dwSuggestedBufferSize = header.biSizeImage;
  info.rcFrame = {0, 0, header.biWidth, header.biHeight};
  info.szName = SelectedCompressorName();
  vfw::AVIFileInit();
  ++aviInits_;
  error_ = vfw::AVIFileCreateStream(file_, raw_, info);
  if (error_ != 0) {
    ports_.events.Error("Error on create AVI stream.");
    return false;
  }
  vfw::AVICOMPRESSOPTIONS options;
  options.fccType = vfw::streamtypeVIDEO;
  options.fccHandler = info.fccHandler;
  options.dwKeyFrameEvery = static_cast<uint32_t>(settings_.KeyFramesEvery);
  options.dwQuality = static_cast<uint32_t>(settings_.CompressionQuality);
  options.dwBytesPerSecond = 0;
  options.dwFlags = vfw::AVICOMPRESSF_KEYFRAMES | vfw::AVICOMPRESSF_VALID;
  // Packets meant for a file to send are coded so that they can be copied
  // into it at the save.
  if (mux::OutputTypeOf(ports_.sink.OutputName()) != mux::TOutputType::Avi)
    options.dwFlags |= vfw::AVICOMPRESSF_SENDING;
  error_ = vfw::AVIMakeCompressedStream(compressed_, raw_, &options);
  if (error_ != 0) {
    ports_.events.Error("Error on compress AVI stream.");
    return false;
  }
  // A compressor takes its frames top-down as well: at 32 bits they can
  // then come straight from the screen (the file's format is the
  // compressor's, and frame positions stay what they are).
  std::vector<uint8_t> format(testFrame_->Data(), testFrame_->Data() + testFrame_->FormatSize());
  topDown_ = compressed_ != raw_ && header.biBitCount == 32;
  vfw::BITMAPINFOHEADER streamHeader = header;
  if (topDown_) streamHeader.biHeight = -header.biHeight;
  streamHeader.WriteTo(format.data());
  grab_.topDown = topDown_;
  error_ = vfw::AVIStreamSetFormat(compressed_, 0, format.data(), static_cast<int32_t>(format.size()));
  writesUnchanged_ = error_ == 0 && compressed_ != raw_ && compressed_->CanWriteUnchanged();
  // Every recording follows the screen's changes (a frame then copies only
  // the places that changed); only a stream that takes unchanged frames
  // gets them.
  grab_.trackChanges = true;
  ports_.frames.Free(testFrame_);
  if (error_ != 0) {
    ports_.events.Error("Error on set AVI stream format.");
    return false;
  }
  ports_.events.Started();
  if (settings_.UseAudioRecord && ports_.makeSoundRecorder) {
    recorder_ = ports_.makeSoundRecorder();
    if (!ports_.sink.DeleteTempFile(ports_.sink.TempAudioFileName())) {
      ports_.events.Error("Can not delete audio temp file.");
      error_ = 1;
      return false;
    }
    // A device that cannot be opened leaves the video recording alone.
    if (recorder_) recorder_->RecordToFile(ports_.sink.TempAudioFileName());
  }
  return true;
}

void TRecordSession::WrapUp() {
  ports_.events.Stopped();
  // What the compressor still holds goes into the file now; an error of it
  // is the attempt's error, as a write's would be.
  if (compressed_ && compressed_ != raw_) {
    vfw::HRESULT hr = codecs::FinishCompressedStream(compressed_);
    if (hr != vfw::AVIERR_OK && error_ == 0) WriteRefused(hr, Now() - startTime_ - totalPaused_, 0);
  }
  vfw::AVIStreamRelease(compressed_);
  vfw::AVIStreamRelease(raw_);
  vfw::AVIFileRelease(file_);
  if (recorder_) {
    if (settings_.UseAudioRecord && recorder_->Active()) {
      recorder_->SetActive(false);
      recorder_->Stop();
    }
    recorder_.reset();  // waits until the sound file is complete
  }
  if (settings_.RestoreAppOnStop) ports_.events.RestoreApplication();
  if (error_ == 0 && ports_.flags.FStopMode.load() == StopSave) ports_.sink.FinalSave();
  if (fault_ != TRecordFault::None) {
    ports_.flags.FEndedByFault.store(true);
    if (ports_.flags.FSaveSucceeded.load())
      ports_.events.Error(
          FaultSavedText(fault_, screenChange_, ports_.measure.FElapsedMs.load(), ports_.sink.OutputName()));
  }
  for (; aviInits_ > 0; --aviInits_) vfw::AVIFileExit();
}

void TRecordSession::EndByFault(TRecordFault fault, const std::string& text) {
  if (fault_ != TRecordFault::None) return;
  fault_ = fault;
  if (!text.empty()) ports_.events.Error(text);
  // A recording still running stops as a stop does; one that has already
  // stopped keeps what its stop chose.
  if (ports_.flags.RecordState.exchange(false)) ports_.flags.FStopMode.store(StopSave);
}

void TRecordSession::GrabFailed(int64_t elapsed, const std::string& text) {
  if (grabFailingSince_ < 0) grabFailingSince_ = elapsed;
  if (ports_.frames.Lost()) {
    EndByFault(TRecordFault::DisplayLost, text);
  } else if (elapsed - grabFailingSince_ >= kGrabFailingMs) {
    EndByFault(TRecordFault::GrabFailing, text);
  }
}

void TRecordSession::WriteRefused(vfw::HRESULT hr, int64_t recordedMs, int64_t positions) {
  if (hr != vfw::AVIERR_FILEWRITE && recordedMs < kCompressorProvenMs) {
    ports_.events.Error("Error on write data to AVI stream.");
    error_ = hr;
    return;
  }
  EndByFault(DiskNearlyFull(DiskReserveBytes(positions, 0)) ? TRecordFault::DiskFull : TRecordFault::WriteFailed,
             "Error on write data to AVI stream.");
}

bool TRecordSession::DiskNearlyFull(uint64_t reserve) const {
  struct statvfs fs {};
  if (statvfs(FolderOf(ports_.sink.TempVideoFileName()).c_str(), &fs) != 0) return false;
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < reserve;
}

void TRecordSession::WatchFreeSpace(int64_t elapsed) {
  if (elapsed < nextDiskLook_) return;
  nextDiskLook_ = elapsed + kDiskLookMs;
  const uint64_t written = FileBytes(ports_.sink.TempVideoFileName()) + FileBytes(ports_.sink.TempAudioFileName());
  const uint64_t since = written > writtenAtLastLook_ ? written - writtenAtLastLook_ : 0;
  writtenAtLastLook_ = written;
  if (DiskNearlyFull(DiskReserveBytes(lastFrame_ + 1, since))) EndByFault(TRecordFault::DiskFull, "");
}

void TRecordSession::WatchSound(int64_t elapsed) {
  if (!recorder_ || ports_.measure.FSoundLostMs.load() >= 0 || !recorder_->Lost()) return;
  ports_.measure.FSoundLostMs.store(elapsed);
  ports_.events.Error("Sound recording: the sound server went away; " + SoundStoppedText(elapsed) + ".");
}

void TRecordSession::WatchScreen() {
  const uint64_t serial = ports_.frames.LayoutSerial();
  if (serial == layoutSerial_) return;
  layoutSerial_ = serial;
  TScreenArea& area = ports_.frames.Area();
  const platform::Rect frame{area.ScreenLeft(), area.ScreenTop(), width_, height_};
  std::string change =
      ScreenChangeEnds(area.ScreenRegion(), settings_.RecordAllMonitors, frame, ports_.frames.DesktopLayout());
  if (change.empty()) return;
  screenChange_ = std::move(change);
  EndByFault(TRecordFault::ScreenChanged, "");
}

void TRecordSession::GiveUp(const std::string& text, TGiveUpOptions options) {
  ports_.frames.Free(testFrame_);
  ports_.events.Error(text);
  ports_.flags.FStopMode.store(StopCancel);
  ports_.flags.RecordState.store(false);
  ports_.events.Stopped();
  if (options.preview != TGiveUpPreview::Keep && !ports_.flags.FShowPreview.load()) {
    if (options.preview == TGiveUpPreview::ClearAndHide) ports_.events.Preview(nullptr, false, false);
    ports_.events.HideFrameAndStopTimer();
  }
  if (options.forgetDefaultCompressor) ports_.codec.FSelCodecRepeat.store(false);
  if (settings_.RestoreAppOnStop) ports_.events.RestoreApplication();
}

// --- The frame loop -------------------------------------------------------------------

TLoopSettings TRecordSession::ReadLoopSettings() {
  TLoopSettings s;
  static_cast<TCameraSettings&>(s) = ports_.settings.Get();
  s.left = ports_.frames.Area().ScreenLeft();
  s.top = ports_.frames.Area().ScreenTop();
  s.deliverPreview = ports_.flags.FOnRecordPreview.load();
  s.invert = s.UseFilters.Contains(effects::UseReverseColor);
  grab_.recordCursor = s.RecordCursor;
  grab_.overlayDrawing = s.OvelayDrawing && ports_.frames.OverlayAssigned();
  grab_.effectToOverlayDraw = s.EffectToOvelayDraw;
  ports_.frames.SetEffectSteps(grab_, effects_);
  return s;
}

void TRecordSession::RecordLoop() {
  TMeasurements& measure = ports_.measure;
  TRecordFlags& flags = ports_.flags;
  base_ = ports_.clock.NowMs();
  measure.FElapsedMs.store(0);
  lastUpdate_ = 0;
  lastFrame_ = -1;
  measure.FActualFrameNo.store(0);
  measure.FRealCapturingFPS.store(0);
  measure.FSkippedFrames.store(0);
  measure.FSoundLostMs.store(-1);
  writeDuration_ = 10;
  totalPaused_ = 0;
  writeTime_ = Now();
  iterationTime_ = Now();
  startTime_ = Now();
  // The sound's zero is the picture's: frame positions count from startTime.
  if (recorder_) recorder_->SetTimeZero(base_ + static_cast<uint32_t>(startTime_));
  // A grab that fails hands back a black frame: it is left out, and the
  // failure is judged here instead of ending the recording unsaved.
  grab_.onPackError = [this](const std::string& text) { grabError_ = text; };
  nextDiskLook_ = 0;
  writtenAtLastLook_ = 0;

  while (flags.RecordState.load()) {
    if (flags.FPauseRecording.load()) WaitWhilePaused();
    WatchScreen();
    if (!flags.RecordState.load()) break;
    bool written = false;
    const int64_t elapsed = Now() - (startTime_ + totalPaused_);
    const TLoopSettings s = ReadLoopSettings();
    grab_.allowUnchanged = writesUnchanged_ && !grabWhole_;

    // The preview picture is a whole copy of the frame: made only when it
    // is delivered.
    grabError_.clear();
    TPackedFrame* frame = ports_.frames.Grab(s.deliverPreview ? PreviewAndFrame : FrameOnly, &preview_, s.left, s.top,
                                             width_, height_, s.invert, grab_);
    if (!frame || !grabError_.empty()) {
      ports_.frames.Free(frame);
      // The failed turn took the screen's report of what changed: the next
      // frame is grabbed, never taken as unchanged from the last one written.
      grabWhole_ = true;
      GrabFailed(elapsed, grabError_.empty() ? std::string("Error capturing a frame from screen.") : grabError_);
      // The display may come back: look again a slot later.
      if (flags.RecordState.load()) ports_.clock.SleepMs(static_cast<uint32_t>(std::clamp(s.Record_MSPF, 1, 20)));
      continue;
    }
    // Only a grab that worked ends a run of failures: a frame the screen
    // reported unchanged grabbed nothing.
    if (!frame->Unchanged()) grabFailingSince_ = -1;
    const int64_t computed = FramePosition(elapsed, s.Record_MSPF);
    measure.FComputedFrameNo.store(static_cast<int32_t>(computed));
    if (computed - lastFrame_ > 1) measure.FSkippedFrames.fetch_add(static_cast<int32_t>(computed - lastFrame_ - 1));
    if (computed > lastFrame_) {
      if (!WriteFrame(*frame, computed, s)) {
        ports_.frames.Free(frame);
        break;
      }
      written = true;
      grabWhole_ = false;
    } else if (!frame->Unchanged()) {
      grabWhole_ = true;  // a grab not written: the next frame cannot be told apart from it
    }
    if (preview_.TryLock()) {
      if (s.deliverPreview) ports_.events.Preview(&preview_, true, true);
      preview_.Unlock();
    }
    ports_.frames.Free(frame);

    measure.FElapsedMs.store(elapsed);
    if (TimedStopReached(s.SetTimer, elapsed)) ports_.events.StopRecording();
    WatchFreeSpace(elapsed);
    WatchSound(elapsed);

    const int64_t t = Now() - totalPaused_;
    const int64_t d = t - iterationTime_;
    if (d > 0) measure.FRealCapturingFPS.store(written ? 1000.0 / d : 1000.0 / static_cast<double>(d + writeDuration_));
    iterationTime_ = t;
    if (elapsed > lastUpdate_ + s.UpdateRate) {
      lastUpdate_ = elapsed;
      ports_.events.Updated();
    }
    if (s.PacedLoop) PaceUntilNextSlot(s, elapsed);
  }
  // The picture ends here; what the sound device still hands over until the
  // wrap-up closes it is not kept.
  WatchSound(measure.FElapsedMs.load());
  if (recorder_) recorder_->PauseAt(base_ + static_cast<uint32_t>(Now()));
}

void TRecordSession::WaitWhilePaused() {
  TRecordFlags& flags = ports_.flags;
  ports_.events.Paused();
  const int64_t pauseStart = Now();
  // The sound leaves out the same span as the picture.
  if (recorder_) recorder_->PauseAt(base_ + static_cast<uint32_t>(pauseStart));
  int64_t duration = 0;
  while (flags.RecordState.load() && flags.FPauseRecording.load()) {
    ports_.clock.SleepMs(kPausePollMs);
    duration = Now() - pauseStart;
  }
  totalPaused_ += duration;
  if (recorder_) recorder_->ResumeAt(base_ + static_cast<uint32_t>(pauseStart + duration));
  ports_.events.Resumed();
}

bool TRecordSession::WriteFrame(TPackedFrame& frame, int64_t position, const TLoopSettings& s) {
  const int64_t writeStart = Now();
  // The screen's rows go to the compressor as they are: it holds on to
  // them instead of copying them.
  const int32_t bytes = static_cast<int32_t>(frame.Header().biSizeImage);
  const auto pos = static_cast<int32_t>(position);
  // The places where the frame may differ from the previous tracked one
  // hold against the last frame written only when that one was written.
  const platform::RectList* changed = grabWhole_ ? nullptr : frame.ChangedPlaces();
  vfw::HRESULT hr = frame.Unchanged() ? vfw::AVIStreamWriteUnchanged(compressed_, pos)
                                      : vfw::AVIStreamWriteChanged(compressed_, pos, frame.LentRows(), frame.Bits(),
                                                                   bytes, vfw::AVIIF_KEYFRAME, changed);
  if (hr != 0) {
    WriteRefused(hr, position * s.Record_MSPF, position);
    return false;
  }
  ports_.measure.FActualFrameNo.fetch_add(1);
  lastFrame_ = position;
  const int64_t t = Now() - totalPaused_;
  if (t - writeTime_ > 0) rate_ = 1000.0 / static_cast<double>(t - writeTime_);
  const double fps = s.PlayBack_FPS;
  ports_.measure.FCurrentCapturedFPS.store(rate_ > fps ? fps : rate_);
  writeTime_ = t;
  writeDuration_ = Now() - writeStart;
  return true;
}

void TRecordSession::PaceUntilNextSlot(const TLoopSettings& s, int64_t elapsed) {
  // Wake for the first moment at which a loop without pause would do
  // something the world can see: the next frame slot, the next OnUpdate,
  // the timed stop.  Grabs before then would be thrown away.
  int64_t wake = SlotStartMs(lastFrame_ + 1, s.Record_MSPF);
  wake = std::min(wake, lastUpdate_ + s.UpdateRate + 1);
  const int64_t target = TimedStopMs(s.SetTimer);
  if (target > elapsed) wake = std::min(wake, target);
  const uint32_t sleepStart = ports_.clock.NowMs();
  int64_t remaining =
      wake - (static_cast<int64_t>(static_cast<uint32_t>(sleepStart - base_)) - (startTime_ + totalPaused_));
  if (remaining <= 0) return;
  while (remaining > 0 && ports_.flags.RecordState.load() && !ports_.flags.FPauseRecording.load()) {
    const int64_t step = std::min(remaining, kMaxSleepSliceMs);
    ports_.clock.SleepMs(static_cast<uint32_t>(step));
    remaining -= step;
  }
  // The wait is not the loop's work: RealCapturingFPS leaves it out.
  iterationTime_ += static_cast<int64_t>(static_cast<uint32_t>(ports_.clock.NowMs() - sleepStart));
}

// --- Test frame of the compressor choice ------------------------------------------

vfw::BITMAPINFOHEADER TRecordSession::TestFrameHeader() const { return testFrame_->BottomUpHeader(); }

bool TRecordSession::RegrabTestFrame() {
  ports_.frames.Free(testFrame_);
  testFrame_ = ports_.frames.TestFrame(grab_);
  return testFrame_ != nullptr;
}

}  // namespace tessaview::engine
