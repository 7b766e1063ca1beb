// TScreenCamera: the recording session — start, stop, pause, the recording
// thread, one attempt of RecordVideo with its set-up, frame loop and wrap-up.
#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "engine/ScrCam.h"
#include "engine/ScrCamThread.h"
#include "engine/codecs/CompressedStream.h"
#include "timer/scHighTimer.h"

namespace tessaview::engine {

namespace {

// How often a paused loop looks at the flags, and the longest single sleep
// of the paced loop (so a stop or pause is seen within this time; one
// sleep per frame at 50 frames a second).
constexpr uint32_t kPausePollMs = 5;
constexpr int64_t kMaxSleepSliceMs = 20;

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder part of a file name, up to and including the last '/'; the
// current folder when the name has none.
std::string FolderOf(const std::string& fileName) {
  size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string("./") : fileName.substr(0, slash + 1);
}

}  // namespace

// Per-attempt values of RecordVideo.
struct TScreenCamera::Attempt {
  vfw::PAVIFILE file;
  vfw::PAVISTREAM raw;
  vfw::PAVISTREAM compressed;
  std::unique_ptr<TSoundRecorder> recorder;
  int32_t error = 0;
  int aviInits = 0;
  TPackedFrame* testFrame = nullptr;
  // The frame size and depth of this attempt: the stream's format is fixed
  // by the test frame, so every frame keeps it.
  int32_t width = 0, height = 0;
  TGrabSettings settings;
  // The compressor takes 32-bit frames top-down, straight from the
  // screen's rows where the screen lends them.
  bool topDown = false;
  TBitmap preview;
  TEffectState effects;
  // Clock readings relative to `base` (whole milliseconds).
  uint32_t base = 0;
  int64_t startTime = 0, writeTime = 0, iterationTime = 0;
  int64_t writeDuration = 10;
  int64_t totalPaused = 0;
  int64_t lastFrame = -1;
  int64_t lastUpdate = 0;
  double rate = 0;
};

// --- Recording thread -----------------------------------------------------------

TScreenCamera::TRecordAVIThread::TRecordAVIThread(TScreenCamera& cam, TThreadPriority priority)
    : priority_(priority) {
  thread_ = std::thread([this, &cam] { Body(cam); });
}

void TScreenCamera::TRecordAVIThread::SetPriority(TThreadPriority priority) {
  priority_.store(priority);
  pid_t tid = tid_.load();
  if (tid != 0) platform::SetThreadPriority(tid, priority);
}

void TScreenCamera::TRecordAVIThread::Body(TScreenCamera& cam) {
  pid_t tid = platform::CurrentThreadId();
  tid_.store(tid);
  platform::SetThreadPriority(tid, priority_.load());
  try {
    cam.Execute();
  } catch (const std::exception& e) {
    cam.RaiseError(std::string("Recording failed: ") + e.what());
  } catch (...) {
    cam.RaiseError("Recording failed.");
  }
  cam.svc_.ui.Post([alive = cam.FAlive, &cam] {
    if (*alive) cam.RecordThreadTerminated();
  });
}

void TScreenCamera::RecordThreadTerminated() {
  RecordState.store(false);
  if (FRecordAVIThread) {
    FRecordAVIThread->Join();
    FRecordAVIThread.reset();
  }
}

// --- Control (UI thread) ----------------------------------------------------------

void TScreenCamera::UpdateModeFlags() {
  TScreenRegion r = FScreenArea.ScreenRegion();
  FSelectObject = r == SelObject;
  FFreeHandMode = r == FreeHand;
  FAutoPan = r == FixedMoving;
  FFullScreen = r == FullScreen;
}

void TScreenCamera::EnsurePreviewTimer() {
  if (!FPreviewTimer) {
    FPreviewTimer = std::make_unique<timer::THighTimer>(svc_.ui);
    FPreviewTimer->SetThreadPriority(VideoPriority());
    FPreviewTimer->SetSynchronize(true);
    FPreviewTimer->SetUseThread(true);
    FPreviewTimer->SetOnTimer([this](timer::THighTimer&) { PreviewTimerTick(); });
  }
  FPreviewTimer->SetInterval(static_cast<uint32_t>(1000 / PlayBack_FPS()));
}

bool TScreenCamera::StartRecording(const std::string& szFileName) {
  if (RecordState.load()) return false;
  // The previous session is still in its wrap-up (final save, clean-up): it
  // owns the temporary files until its thread has ended.
  if (FRecordAVIThread) return false;
  *FRecordFileName.Lock() = szFileName;
  if (MinimizeAppOnStart() && svc_.application) svc_.application->Minimize();
  UpdateModeFlags();
  EnsurePreviewTimer();
  FPreviewTimer->SetEnabled(true);
  if (FFreeHandMode || FSelectObject) {
    FPendingStart.store(true);
    return false;
  }
  FPendingStart.store(false);
  if (FFullScreen) SetSizeFullScreen();
  RecordState.store(true);
  FRecordAVIThread = std::make_unique<TRecordAVIThread>(*this, VideoPriority());
  return true;
}

void TScreenCamera::StopRecording() {
  FStopMode.store(StopSave);
  RecordState.store(false);
  FPauseRecording.store(false);
  OnUiThread([this] { SetShowPreview(ShowPreview()); });
}

void TScreenCamera::PauseRecording() { FPauseRecording.store(true); }

void TScreenCamera::ResumeRecording() {
  if (FPauseRecording.load()) FPauseRecording.store(false);
}

// --- Execute (recording thread) -------------------------------------------------------

void TScreenCamera::Execute() {
  FSaveSucceeded.store(false);
  if (DirectoryExists(FolderOf(RecordFileName()))) {
    while (RecordVideo(RecordFileName()) == -1) {
    }
    if (FSaveSucceeded.load()) {
      if (auto e = FOnSaving.Get()) {
        bool cont = true;
        (*e)(*this, 100, "Saving Success...", cont);
      }
    }
  } else {
    RaiseError("Not exist file path.");
  }
  DeleteTempFile(FTempVideoFileName);
  DeleteTempFile(FTempAudioFileName);
}

TGrabSettings TScreenCamera::GrabSettings() {
  TGrabSettings s;
  s.recordCursor = RecordCursor();
  s.overlayDrawing = OvelayDrawing() && FOnOverlay.Assigned();
  s.effectToOverlayDraw = EffectToOvelayDraw();
  s.bits = Bits();
  s.onOverlay = [this](platform::ImageView surface, int32_t w, int32_t h) {
    if (auto e = FOnOverlay.Get()) (*e)(*this, surface, w, h);
  };
  s.onPackError = [this](const std::string& text) { OnPackError(text); };
  return s;
}

void TScreenCamera::SetEffectSteps(TGrabSettings& s, TEffectState& state) {
  using namespace effects;
  const TUseFilters filters = UseFilters();
  TUseFilters pixelEffects = filters;
  pixelEffects.Exclude(UseReverseColor);
  pixelEffects.Exclude(UseRotateImage);
  if (pixelEffects.Empty()) {
    s.effectStep = nullptr;
  } else if (!s.effectStep) {
    s.effectStep = [this, &state](platform::ImageView working) {
      TUseFilters now = UseFilters();
      const uint16_t before = now.Mask();
      ApplyEffects(working, now, FilterValues(), state.random, svc_.dialogs);
      // An effect the width rule removed stays off for later frames.
      const uint16_t removed = static_cast<uint16_t>(before & ~now.Mask());
      if (removed) FUseFilters.fetch_and(static_cast<uint16_t>(~removed));
    };
  }
  if (!filters.Contains(UseRotateImage)) {
    s.rotationStep = nullptr;
  } else if (!s.rotationStep) {
    s.rotationStep = [this, &state](platform::ImageView frame) {
      ApplyRotation(frame, FilterValues().TypeScreenRotate(), state.scratch);
    };
  }
}

void TScreenCamera::OnPackError(const std::string& text) {
  // As if the cancel key had been pressed, then the failure.
  OnUiThread([this] { HotKeyCancel(); });
  RaiseError(text);
  FStopMode.store(StopCancel);
  RecordState.store(false);
  Raise(FOnStop);
}

void TScreenCamera::HideFrameAndStopTimer() {
  OnUiThread([this] {
    if (FFrame) FFrame->Hide();
    if (FPreviewTimer) FPreviewTimer->SetEnabled(false);
  });
}

void TScreenCamera::GiveUpA(Attempt& a, const std::string& text) {
  RaiseError(text);
  RecordState.store(false);
  FStopMode.store(StopCancel);
  Raise(FOnStop);
  if (!ShowPreview()) HideFrameAndStopTimer();
  if (RestoreAppOnStop()) RestoreApplication();
  FGrabber.FreeDIB(a.testFrame);
}

void TScreenCamera::GiveUpB(Attempt& a, const std::string& text) {
  FGrabber.FreeDIB(a.testFrame);
  RaiseError(text);
  FStopMode.store(StopCancel);
  RecordState.store(false);
  Raise(FOnStop);
  if (RestoreAppOnStop()) RestoreApplication();
}

void TScreenCamera::GiveUpC(Attempt& a, const std::string& text) {
  FGrabber.FreeDIB(a.testFrame);
  RaiseError(text);
  RecordState.store(false);
  FStopMode.store(StopCancel);
  Raise(FOnStop);
  if (!ShowPreview()) {
    RaisePreview(nullptr, false, false);
    HideFrameAndStopTimer();
  }
  if (RestoreAppOnStop()) RestoreApplication();
}

void TScreenCamera::GiveUpD(const std::string& text) {
  RaiseError(text);
  if (!ShowPreview()) {
    RaisePreview(nullptr, false, false);
    HideFrameAndStopTimer();
  }
  FStopMode.store(StopCancel);
  RecordState.store(false);
  Raise(FOnStop);
  FSelCodecRepeat.store(false);
  if (RestoreAppOnStop()) RestoreApplication();
}

int32_t TScreenCamera::RecordVideo(const std::string& FileName) {
  (void)FileName;  // the final save reads RecordFileName anew
  Attempt a;
  a.settings = GrabSettings();
  SetEffectSteps(a.settings, a.effects);

  // Checks.
  if ((vfw::VideoForWindowsVersion() >> 16) < 0x010A) {
    GiveUpA(a, "Failure: Video for windows version too old!");
    return 0;
  }
  if (!RegrabTestFrame(a)) {
    GiveUpB(a, "Error capturing a frame from screen.");
    return 0;
  }
  *StrCodec.Lock() = "No Compressor";
  const TTypeRecord type = RecordType();
  if (type != NoCompress && !FSelCodecRepeat.load()) {
    if (!ChooseCompressor(a)) return 0;
  }
  const vfw::BITMAPINFOHEADER header = TestFrameHeader(a);
  a.width = header.biWidth;
  a.height = header.biHeight;

  // Set-up.
  auto setUp = [&]() -> bool {
    vfw::AVIFileInit();
    ++a.aviInits;
    if (!DeleteTempFile(FTempVideoFileName)) {
      RaiseError("Can not delete video temp file.");
      a.error = 1;
      return false;
    }
    a.error = vfw::AVIFileOpenW(a.file, FTempVideoFileName, vfw::OF_WRITE | vfw::OF_CREATE);
    if (a.error != 0) {
      RaiseError("Error on create AVI file.");
      return false;
    }
    vfw::AVISTREAMINFO info;
    info.fccType = vfw::streamtypeVIDEO;
    info.fccHandler = type == CompressOnFly ? CompfccHandler.load() : 0;
    info.dwFlags = 12;
    info.dwScale = 1;
    info.dwRate = static_cast<uint32_t>(PlayBack_FPS());
    info.dwQuality = static_cast<uint32_t>(CompressionQuality());
    info.dwSuggestedBufferSize = header.biSizeImage;
    info.rcFrame = {0, 0, header.biWidth, header.biHeight};
    info.szName = SelectedCompressorName();
    vfw::AVIFileInit();
    ++a.aviInits;
    a.error = vfw::AVIFileCreateStream(a.file, a.raw, info);
    if (a.error != 0) {
      RaiseError("Error on create AVI stream.");
      return false;
    }
    vfw::AVICOMPRESSOPTIONS options;
    options.fccType = vfw::streamtypeVIDEO;
    options.fccHandler = info.fccHandler;
    options.dwKeyFrameEvery = static_cast<uint32_t>(KeyFramesEvery());
    options.dwQuality = static_cast<uint32_t>(CompressionQuality());
    options.dwBytesPerSecond = 0;
    options.dwFlags = vfw::AVICOMPRESSF_KEYFRAMES | vfw::AVICOMPRESSF_VALID;
    a.error = vfw::AVIMakeCompressedStream(a.compressed, a.raw, &options);
    if (a.error != 0) {
      RaiseError("Error on compress AVI stream.");
      return false;
    }
    // A compressor takes its frames top-down as well: at 32 bits they can
    // then come straight from the screen (the file's format is the
    // compressor's, and frame positions stay what they are).
    std::vector<uint8_t> format(a.testFrame->Data(), a.testFrame->Data() + a.testFrame->FormatSize());
    a.topDown = a.compressed != a.raw && header.biBitCount == 32;
    vfw::BITMAPINFOHEADER streamHeader = header;
    if (a.topDown) streamHeader.biHeight = -header.biHeight;
    streamHeader.WriteTo(format.data());
    a.settings.topDown = a.topDown;
    a.error = vfw::AVIStreamSetFormat(a.compressed, 0, format.data(), static_cast<int32_t>(format.size()));
    FGrabber.FreeDIB(a.testFrame);
    if (a.error != 0) {
      RaiseError("Error on set AVI stream format.");
      return false;
    }
    Raise(FOnStart);
    if (UseAudioRecord() && (svc_.makeSoundRecorder || svc_.waveIn)) {
      a.recorder = MakeSoundRecorder();
      if (!DeleteTempFile(FTempAudioFileName)) {
        RaiseError("Can not delete audio temp file.");
        a.error = 1;
        return false;
      }
      // A device that cannot be opened leaves the video recording alone.
      if (a.recorder) a.recorder->RecordToFile(FTempAudioFileName);
    }
    return true;
  };

  try {
    if (setUp()) RecordLoop(a);
  } catch (const std::exception& e) {
    RaiseError(std::string("Recording failed: ") + e.what());
    a.error = a.error ? a.error : 1;
  }
  FGrabber.FreeDIB(a.testFrame);
  WrapUp(a);

  if (a.error != 0) {
    if (type == CompressOnFly && CompfccHandler.load() != FourCC) return CompressorFailureQuestion(a);
    GiveUpD("Error creating AVI file with \"MS Video Codec\".");
    return 0;
  }
  FSelCodecRepeat.store(false);
  return 1;
}

void TScreenCamera::WrapUp(Attempt& a) {
  Raise(FOnStop);
  // What the compressor still holds goes into the file now; an error of it
  // is the attempt's error, as a write's would be.
  if (a.compressed && a.compressed != a.raw) {
    vfw::HRESULT hr = codecs::FinishCompressedStream(a.compressed);
    if (hr != vfw::AVIERR_OK && a.error == 0) {
      RaiseError("Error on write data to AVI stream.");
      a.error = hr;
    }
  }
  vfw::AVIStreamRelease(a.compressed);
  vfw::AVIStreamRelease(a.raw);
  vfw::AVIFileRelease(a.file);
  if (a.recorder) {
    if (UseAudioRecord() && a.recorder->Active()) {
      a.recorder->SetActive(false);
      a.recorder->Stop();
    }
    a.recorder.reset();  // waits until the sound file is complete
  }
  if (RestoreAppOnStop()) RestoreApplication();
  if (a.error == 0 && FStopMode.load() == StopSave) FinalSave();
  for (; a.aviInits > 0; --a.aviInits) vfw::AVIFileExit();
}

// --- The frame loop ---------------------------------------------------------------------

void TScreenCamera::RecordLoop(Attempt& a) {
  a.base = NowMs();
  auto now = [&]() -> int64_t { return static_cast<int64_t>(static_cast<uint32_t>(NowMs() - a.base)); };
  FElapsedMs.store(0);
  a.lastUpdate = 0;
  a.lastFrame = -1;
  FActualFrameNo.store(0);
  FRealCapturingFPS.store(0);
  FSkippedFrames.store(0);
  a.writeDuration = 10;
  a.totalPaused = 0;
  a.writeTime = now();
  a.iterationTime = now();
  a.startTime = now();
  // The sound's zero is the picture's: frame positions count from startTime.
  if (a.recorder) a.recorder->SetTimeZero(a.base + static_cast<uint32_t>(a.startTime));

  while (RecordState.load()) {
    if (FPauseRecording.load()) {
      Raise(FOnPause);
      const int64_t pauseStart = now();
      // The sound leaves out the same span as the picture.
      if (a.recorder) a.recorder->PauseAt(a.base + static_cast<uint32_t>(pauseStart));
      int64_t duration = 0;
      while (RecordState.load() && FPauseRecording.load()) {
        svc_.clock.SleepMs(kPausePollMs);
        duration = now() - pauseStart;
      }
      a.totalPaused += duration;
      if (a.recorder) a.recorder->ResumeAt(a.base + static_cast<uint32_t>(pauseStart + duration));
      Raise(FOnResume);
    }
    bool written = false;
    const int64_t elapsed = now() - (a.startTime + a.totalPaused);

    a.settings.recordCursor = RecordCursor();
    a.settings.overlayDrawing = OvelayDrawing() && FOnOverlay.Assigned();
    a.settings.effectToOverlayDraw = EffectToOvelayDraw();
    SetEffectSteps(a.settings, a.effects);
    const bool invert = UseFilters().Contains(effects::UseReverseColor);
    // The preview picture is a whole copy of the frame: made only when it
    // is delivered.
    const bool deliverPreview = FOnRecordPreview.load();
    TPackedFrame* frame =
        FGrabber.CaptureScreenFrame(deliverPreview ? PreviewAndFrame : FrameOnly, &a.preview, FScreenArea.ScreenLeft(),
                                    FScreenArea.ScreenTop(), a.width, a.height, invert, a.settings);
    if (!frame) {
      RaiseError("Error capturing a frame from screen.");
      break;
    }
    const int32_t mspf = Record_MSPF();
    const int64_t computed = FramePosition(elapsed, mspf);
    FComputedFrameNo.store(static_cast<int32_t>(computed));
    if (computed - a.lastFrame > 1) FSkippedFrames.fetch_add(static_cast<int32_t>(computed - a.lastFrame - 1));
    if (computed > a.lastFrame) {
      const int64_t writeStart = now();
      // The screen's rows go to the compressor as they are: it holds on to
      // them instead of copying them.
      const int32_t bytes = static_cast<int32_t>(frame->Header().biSizeImage);
      vfw::HRESULT hr =
          frame->RowsLent()
              ? vfw::AVIStreamWriteShared(a.compressed, static_cast<int32_t>(computed), frame->LentRows(),
                                          frame->Bits(), bytes, vfw::AVIIF_KEYFRAME)
              : vfw::AVIStreamWrite(a.compressed, static_cast<int32_t>(computed), 1, frame->Bits(), bytes,
                                    vfw::AVIIF_KEYFRAME);
      if (hr != 0) {
        FGrabber.FreeDIB(frame);
        RaiseError("Error on write data to AVI stream.");
        a.error = hr;
        break;
      }
      FActualFrameNo.fetch_add(1);
      a.lastFrame = computed;
      written = true;
      const int64_t t = now() - a.totalPaused;
      if (t - a.writeTime > 0) a.rate = 1000.0 / static_cast<double>(t - a.writeTime);
      const double fps = PlayBack_FPS();
      FCurrentCapturedFPS.store(a.rate > fps ? fps : a.rate);
      a.writeTime = t;
      a.writeDuration = now() - writeStart;
    }
    if (a.preview.TryLock()) {
      if (deliverPreview) RaisePreview(&a.preview, true, true);
      a.preview.Unlock();
    }
    FGrabber.FreeDIB(frame);

    FElapsedMs.store(elapsed);
    if (TimedStopReached(SetTimer(), elapsed)) StopRecording();

    const int64_t t = now() - a.totalPaused;
    const int64_t d = t - a.iterationTime;
    if (d > 0) FRealCapturingFPS.store(written ? 1000.0 / d : 1000.0 / static_cast<double>(d + a.writeDuration));
    a.iterationTime = t;
    if (elapsed > a.lastUpdate + UpdateRate()) {
      a.lastUpdate = elapsed;
      Raise(FOnUpdate);
    }
    if (FPaced.load()) PaceUntilNextSlot(a, elapsed, a.iterationTime);
  }
  // The picture ends here; what the sound device still hands over until the
  // wrap-up closes it is not kept.
  if (a.recorder) a.recorder->PauseAt(a.base + static_cast<uint32_t>(now()));
}

void TScreenCamera::PaceUntilNextSlot(Attempt& a, int64_t elapsed, int64_t& iterationTime) {
  // Wake for the first moment at which a loop without pause would do
  // something the world can see: the next frame slot, the next OnUpdate,
  // the timed stop.  Grabs before then would be thrown away.
  const int32_t mspf = Record_MSPF();
  int64_t wake = SlotStartMs(a.lastFrame + 1, mspf);
  wake = std::min(wake, a.lastUpdate + UpdateRate() + 1);
  const int64_t target = TimedStopMs(SetTimer());
  if (target > elapsed) wake = std::min(wake, target);
  const uint32_t sleepStart = NowMs();
  int64_t remaining =
      wake - (static_cast<int64_t>(static_cast<uint32_t>(sleepStart - a.base)) - (a.startTime + a.totalPaused));
  if (remaining <= 0) return;
  while (remaining > 0 && RecordState.load() && !FPauseRecording.load()) {
    const int64_t step = std::min(remaining, kMaxSleepSliceMs);
    svc_.clock.SleepMs(static_cast<uint32_t>(step));
    remaining -= step;
  }
  // The wait is not the loop's work: RealCapturingFPS leaves it out.
  iterationTime += static_cast<int64_t>(static_cast<uint32_t>(NowMs() - sleepStart));
}

// --- Test frame of the compressor choice ------------------------------------------

TPackedFrame* TScreenCamera::CaptureTestFrame(TGrabSettings settings) {
  settings.topDown = true;
  return FGrabber.CaptureScreenFrame(FrameOnly, nullptr, FScreenArea.ScreenLeft(), FScreenArea.ScreenTop(),
                                     FScreenArea.ScreenWidth(), FScreenArea.ScreenHeight(),
                                     UseFilters().Contains(effects::UseReverseColor), settings);
}

vfw::BITMAPINFOHEADER TScreenCamera::TestFrameHeader(const Attempt& a) { return a.testFrame->BottomUpHeader(); }

bool TScreenCamera::RegrabTestFrame(Attempt& a) {
  FGrabber.FreeDIB(a.testFrame);
  a.testFrame = CaptureTestFrame(a.settings);
  return a.testFrame != nullptr;
}

}  // namespace tessaview::engine
