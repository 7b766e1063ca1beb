// TScreenCamera: region tracking and recording status — the status tick,
// the preview switch, bounds and full screen, the two pickers.  UI thread.
#include "engine/ScrCam.h"
#include "timer/scHighTimer.h"

namespace tessaview::engine {

platform::Rect TScreenCamera::Bounds() {
  if (!RecordAllMonitors()) {
    std::vector<platform::Rect> monitors = svc_.desktop.Monitors();
    const int32_t n = CurrentMonitor();
    if (n >= 1 && n <= static_cast<int32_t>(monitors.size())) return monitors[static_cast<size_t>(n - 1)];
    // The monitor went away since it was chosen: the whole desktop bounds it.
  }
  return svc_.desktop.VirtualDesktop();
}

void TScreenCamera::GetMinimumScreenSize(int32_t& W, int32_t& H) {
  platform::Rect b = Bounds();
  W = b.left;
  H = b.top;
}

void TScreenCamera::GetMaximumScreenSize(int32_t& W, int32_t& H) {
  platform::Rect b = Bounds();
  W = b.width;
  H = b.height;
}

void TScreenCamera::SetSizeFullScreen() {
  platform::Rect b = Bounds();
  FScreenArea.SetScreenLeft(b.left);
  FScreenArea.SetScreenTop(b.top);
  FScreenArea.SetScreenWidth(b.width);
  FScreenArea.SetScreenHeight(b.height);
}

void TScreenCamera::DiscardPreviewTimer() {
  if (!FPreviewTimer) return;
  FPreviewTimer->SetEnabled(false);
  // The tick now running may be the one that got here: free the timer once
  // the UI thread is back in its loop.
  std::shared_ptr<timer::THighTimer> old(std::move(FPreviewTimer));
  svc_.ui.Post([old] {});
}

void TScreenCamera::SetShowPreview(bool value) {
  LastUpdateTime = 0;
  LastBlinkTime = 0;
  PreviewStartTime = NowMs();
  FShowPreview.store(value);
  if (value) {
    EnsurePreviewTimer();
    FPreviewTimer->SetEnabled(false);
    if (FFrame) FFrame->Hide();
    FPreviewTimer->SetEnabled(true);
  } else if (!RecordState.load()) {
    DiscardPreviewTimer();
    if (FFrame) FFrame->Hide();
    RaisePreview(nullptr, false, false);
  } else {
    RaisePreview(nullptr, false, true);
  }
}

void TScreenCamera::PreviewTimerTick() {
  if (FPreviewTimer) FPreviewTimer->SetInterval(static_cast<uint32_t>(1000 / PlayBack_FPS()));
  ElapsedPreviewTime = static_cast<double>(NowMs()) - PreviewStartTime;
  LastTickTime = NowMs();

  const bool recording = RecordState.load();
  if (recording) {
    TScreenRegion r = FScreenArea.ScreenRegion();
    if (r == FreeHand || r == SelObject) {
      FScreenArea.SetScreenRegion(FixedStable);
      FSelectObject = FFreeHandMode = FAutoPan = FFullScreen = false;
    }
  } else {
    UpdateModeFlags();
  }

  const bool active = FPendingStart.load() || ShowPreview() || (recording && !FFullScreen);
  if (active) {
    if (FFullScreen) {
      SetSizeFullScreen();
    } else if (FFreeHandMode || FSelectObject) {
      if (FPreviewTimer) FPreviewTimer->SetEnabled(false);
      bool picked = FFreeHandMode ? SelectFreeHandRegion() : SelectWindowRegion();
      if (!picked) return;
      if (FPreviewTimer) FPreviewTimer->SetEnabled(true);
    } else if (FAutoPan) {
      int32_t x = 0, y = 0;
      if (svc_.desktop.CursorPos(x, y)) {
        platform::Rect a{FScreenArea.ScreenLeft(), FScreenArea.ScreenTop(), FScreenArea.ScreenWidth(),
                         FScreenArea.ScreenHeight()};
        platform::Rect moved = FollowCursor(a, x, y, Bounds());
        FScreenArea.SetScreenLeft(moved.left);
        FScreenArea.SetScreenTop(moved.top);
      }
    }

    if (DrawAreaCapture()) {
      if (!FFrame && svc_.makeRegionFrame) FFrame = svc_.makeRegionFrame();
      if (ElapsedPreviewTime >= LastBlinkTime + UpdateRate()) {
        LastBlinkTime = ElapsedPreviewTime;
        FRegColor = FRegColor == RegionColor1() ? RegionColor2() : RegionColor1();
      }
      const bool nowRecording = RecordState.load();
      std::string text;
      if (!nowRecording && ShowPreview()) {
        text = "Preview... (Cancel=Esc)";
      } else if (nowRecording && IsPaused()) {
        text = "Paused... (Press pause key to resume)";
      } else if (nowRecording) {
        text = "Recording... (Cancel=Esc)--(Stop=Alt+Bksp)--(Pause=Pause Key)";
      }
      if (FFrame && !text.empty()) {
        FFrame->SetUpRegion(FScreenArea.ScreenLeft(), FScreenArea.ScreenTop(), FScreenArea.ScreenWidth(),
                            FScreenArea.ScreenHeight(), LineRectClear(), text);
        FFrame->PaintBorder(FRegColor, text);
        FFrame->Show();
      }
    } else if (FFrame) {
      FFrame->Hide();
    }

    if (FOnPreview.Assigned()) {
      const bool nowRecording = RecordState.load();
      if (ShowPreview() && !nowRecording) {
        TGrabSettings s = GrabSettings();
        s.onPackError = nullptr;  // a preview picture does not end anything
        SetEffectSteps(s, FPreviewEffects);
        FGrabber.CaptureScreenFrame(PreviewOnly, &FPreviewBitmap, FScreenArea.ScreenLeft(), FScreenArea.ScreenTop(),
                                    FScreenArea.ScreenWidth(), FScreenArea.ScreenHeight(),
                                    UseFilters().Contains(effects::UseReverseColor), s);
        if (FPreviewBitmap.TryLock()) {
          RaisePreview(&FPreviewBitmap, true, false);
          FPreviewBitmap.Unlock();
        }
      } else if (ShowPreview() && nowRecording && FScreenArea.ScreenWidth() <= 640 &&
                 FScreenArea.ScreenHeight() <= 480) {
        FOnRecordPreview.store(true);
      } else {
        FOnRecordPreview.store(false);
        RaisePreview(nullptr, false, nowRecording);
      }
    }
  } else {
    if (FFrame) FFrame->Hide();
    FOnRecordPreview.store(false);
    RaisePreview(nullptr, false, RecordState.load());
  }

  if (ShowPreview() && !RecordState.load()) {
    FElapsedMs.store(static_cast<int64_t>(ElapsedPreviewTime));
    *StrCodec.Lock() = "";
    FActualFrameNo.store(0);
    FSkippedFrames.store(0);
    FCurrentCapturedFPS.store(0);
    const double clock = NowMs();
    FRealCapturingFPS.store(clock - LastTickTime > 0 ? 1000.0 / (clock - LastTickTime) : 1000.0);
    if (ElapsedPreviewTime >= LastUpdateTime + UpdateRate()) {
      LastUpdateTime = ElapsedPreviewTime;
      Raise(FOnUpdate);
    }
    LastTickTime = clock;
  }
}

bool TScreenCamera::SelectFreeHandRegion() {
  platform::PickedRegion pick;
  if (!svc_.picker || !svc_.picker->PickFreeHand(pick)) return false;
  TakePick(pick);
  return true;
}

bool TScreenCamera::SelectWindowRegion() {
  platform::PickedRegion pick;
  if (!svc_.picker || !svc_.picker->PickWindow(pick)) return false;
  TakePick(pick);
  return true;
}

void TScreenCamera::TakePick(const platform::PickedRegion& pick) {
  platform::Rect r = ClipToBounds({pick.left, pick.top, pick.width, pick.height}, Bounds());
  FScreenArea.SetScreenLeft(r.left);
  FScreenArea.SetScreenTop(r.top);
  FScreenArea.SetScreenWidth(r.width);
  FScreenArea.SetScreenHeight(r.height);
  FScreenArea.SetScreenRegion(FixedStable);
  if (FPendingStart.load()) {
    FPendingStart.store(false);
    std::string name = RecordFileName();
    if (!name.empty()) StartRecording(name);
  }
}

void TScreenCamera::AppMinimize() {
  if (FFrame && FFrame->IsShowing()) FFrame->Restore();
}

}  // namespace tessaview::engine
