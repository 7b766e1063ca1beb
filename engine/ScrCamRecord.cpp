// TScreenCamera: start, stop, pause, the recording thread and its attempts
// (each a TRecordSession), and what the attempts take from the camera: the
// grab settings, the effect steps, the test frame.
#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "engine/ScrCam.h"
#include "engine/ScrCamSession.h"
#include "engine/ScrCamThread.h"
#include "timer/scHighTimer.h"

namespace tessaview::engine {

// --- Recording thread -----------------------------------------------------------

TScreenCamera::TRecordAVIThread::TRecordAVIThread(TScreenCamera& cam, TThreadPriority priority) : priority_(priority) {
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
  FFlags.RecordState.store(false);
  if (FUi.FRecordAVIThread) {
    FUi.FRecordAVIThread->Join();
    FUi.FRecordAVIThread.reset();
  }
  UpdateHotKeys();
}

// --- Control (UI thread) ----------------------------------------------------------

void TScreenCamera::UpdateModeFlags() {
  TScreenRegion r = FScreenArea.ScreenRegion();
  FUi.FSelectObject = r == SelObject;
  FUi.FFreeHandMode = r == FreeHand;
  FUi.FAutoPan = r == FixedMoving;
  FUi.FFullScreen = r == FullScreen;
}

void TScreenCamera::EnsurePreviewTimer() {
  if (!FUi.FPreviewTimer) {
    FUi.FPreviewTimer = std::make_unique<timer::THighTimer>(svc_.ui);
    FUi.FPreviewTimer->SetThreadPriority(VideoPriority());
    FUi.FPreviewTimer->SetSynchronize(true);
    FUi.FPreviewTimer->SetUseThread(true);
    FUi.FPreviewTimer->SetOnTimer([this](timer::THighTimer&) { PreviewTimerTick(); });
  }
  FUi.FPreviewTimer->SetInterval(static_cast<uint32_t>(1000 / PlayBack_FPS()));
}

bool TScreenCamera::StartRecording(const std::string& szFileName) {
  if (FFlags.RecordState.load()) return false;
  // The previous session is still in its wrap-up (final save, clean-up): it
  // owns the temporary files until its thread has ended.
  if (FUi.FRecordAVIThread) return false;
  *FFiles.FRecordFileName.Lock() = szFileName;
  if (MinimizeAppOnStart() && svc_.application) svc_.application->Minimize();
  UpdateModeFlags();
  EnsurePreviewTimer();
  FUi.FPreviewTimer->SetEnabled(true);
  if (FUi.FFreeHandMode || FUi.FSelectObject) {
    FFlags.FPendingStart.store(true);
    UpdateHotKeys();
    return false;
  }
  FFlags.FPendingStart.store(false);
  if (FUi.FFullScreen) SetSizeFullScreen();
  FFiles.FStartMonitors = svc_.desktop.Monitors();
  FFlags.RecordState.store(true);
  FUi.FRecordAVIThread = std::make_unique<TRecordAVIThread>(*this, VideoPriority());
  UpdateHotKeys();
  return true;
}

void TScreenCamera::StopRecording() {
  FFlags.FStopMode.store(StopSave);
  FFlags.RecordState.store(false);
  FFlags.FPauseRecording.store(false);
  OnUiThread([this] { SetShowPreview(ShowPreview()); });
}

void TScreenCamera::PauseRecording() { FFlags.FPauseRecording.store(true); }

void TScreenCamera::ResumeRecording() {
  if (FFlags.FPauseRecording.load()) FFlags.FPauseRecording.store(false);
}

// --- Execute (recording thread) -------------------------------------------------------

void TScreenCamera::Execute() {
  FFlags.FSaveSucceeded.store(false);
  FFlags.FEndedByFault.store(false);
  FFiles.FSaveFailed = false;
  FFiles.FKeptRecording.Lock()->clear();
  // Held from here until the final save is done.
  std::unique_ptr<TOutputLock> outputLock;
  if (!IsFolder(FolderOf(RecordFileName()))) {
    RaiseError("Not exist file path.");
  } else if (CheckOutput(RecordFileName(), outputLock)) {
    // Each attempt is a session of its own; the final save reads
    // RecordFileName anew.
    while (TRecordSession(*this).RecordVideo() == TRecordSession::Retry) {
    }
    if (FFlags.FSaveSucceeded.load()) {
      if (auto e = FOnSaving.Get()) {
        bool cont = true;
        (*e)(*this, 100, "Saving Success...", cont);
      }
    }
  }
  // A recording whose save failed is kept for a later save.
  if (FFiles.FSaveFailed) KeepAfterFailedSave(RecordFileName());
  if (FFiles.FKeepTempFiles.load()) return;
  DeleteTempFile(FFiles.FTempVideoFileName);
  DeleteTempFile(FFiles.FTempAudioFileName);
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
      if (removed)
        FSettings.Change([removed](TCameraSettings& c) {
          c.UseFilters = TUseFilters::FromMask(static_cast<uint16_t>(c.UseFilters.Mask() & ~removed));
        });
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
  FFlags.FStopMode.store(StopCancel);
  FFlags.RecordState.store(false);
  Raise(FOnStop);
}

void TScreenCamera::HideFrameAndStopTimer() {
  OnUiThread([this] {
    if (FUi.FFrame) FUi.FFrame->Hide();
    if (FUi.FPreviewTimer) FUi.FPreviewTimer->SetEnabled(false);
  });
}

// --- Test frame of the compressor choice ------------------------------------------

TPackedFrame* TScreenCamera::CaptureTestFrame(TGrabSettings settings) {
  settings.topDown = true;
  return FGrabber.CaptureScreenFrame(FrameOnly, nullptr, FScreenArea.ScreenLeft(), FScreenArea.ScreenTop(),
                                     FScreenArea.ScreenWidth(), FScreenArea.ScreenHeight(),
                                     UseFilters().Contains(effects::UseReverseColor), settings);
}

}  // namespace tessaview::engine
