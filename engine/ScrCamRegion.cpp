// TScreenCamera: region tracking and recording status — the status tick,
// the preview switch, bounds and full screen, the two pickers.  UI thread.
#include "engine/ScrCam.h"
#include "timer/scHighTimer.h"

namespace tessaview::engine {

// CurrentMonitor counts from 1. With two monitors, n=2 picks monitors[1], while n=3 or n=0 falls
// through to the virtual desktop. When all monitors are recorded, the virtual desktop is always
// used.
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
  // The "minimum" is the bounds' origin, not a size: on a second monitor placed at x=1920 it gives
  // W=1920.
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
  if (!FUi.FPreviewTimer) return;
  FUi.FPreviewTimer->SetEnabled(false);
  // The tick now running may be the one that got here: free the timer once
  // the UI thread is back in its loop.
  std::shared_ptr<timer::THighTimer> old(std::move(FUi.FPreviewTimer));
  svc_.ui.Post([old] {});
}

void TScreenCamera::SetShowPreview(bool value) {
  // The blink, update and elapsed clocks restart whenever preview is switched, on or off.
  FUi.LastUpdateTime = 0;
  FUi.LastBlinkTime = 0;
  FUi.PreviewStartTime = NowMs();
  Flags().FShowPreview.store(value);
  UpdateHotKeys();
  // Disabling and then enabling restarts the timer for the new state. While a recording runs, the
  // timer is kept on for region tracking, and only the picture stops.
  if (value) {
    EnsurePreviewTimer();
    FUi.FPreviewTimer->SetEnabled(false);
    if (FUi.FFrame) FUi.FFrame->Hide();
    FUi.FPreviewTimer->SetEnabled(true);
  } else if (!Flags().RecordState.load()) {
    DiscardPreviewTimer();
    if (FUi.FFrame) FUi.FFrame->Hide();
    RaisePreview(nullptr, false, false);
  } else {
    RaisePreview(nullptr, false, true);
  }
}

void TScreenCamera::PreviewTimerTick() {
  // The interval is read again on every tick, so a changed playback rate applies at once; for
  // example, 25 fps gives 40 ms.
  if (FUi.FPreviewTimer) FUi.FPreviewTimer->SetInterval(static_cast<uint32_t>(1000 / PlayBack_FPS()));
  FUi.ElapsedPreviewTime = static_cast<double>(NowMs()) - FUi.PreviewStartTime;
  FUi.LastTickTime = NowMs();

  const bool recording = Flags().RecordState.load();
  if (recording) {
    TScreenRegion r = FScreenArea.ScreenRegion();
    // While recording, a picked region becomes FixedStable, so the picker is not opened again on
    // every tick.
    if (r == FreeHand || r == SelObject) {
      FScreenArea.SetScreenRegion(FixedStable);
      FUi.FSelectObject = FUi.FFreeHandMode = FUi.FAutoPan = FUi.FFullScreen = false;
    }
  } else {
    UpdateModeFlags();
  }

  // A full-screen recording without preview needs neither the frame nor region tracking, so the
  // branch below hides everything.
  const bool active = Flags().FPendingStart.load() || ShowPreview() || (recording && !FUi.FFullScreen);
  if (active) {
    // A cancelled pick returns here, so no preview is delivered and no measurement is taken on
    // that tick.
    if (!MoveRegion()) return;
    ShowRegionFrame();
    if (FOnPreview.Assigned()) DeliverPreview();
  } else {
    if (FUi.FFrame) FUi.FFrame->Hide();
    Flags().FOnRecordPreview.store(false);
    RaisePreview(nullptr, false, Flags().RecordState.load());
  }
  if (ShowPreview() && !Flags().RecordState.load()) MeasurePreview();
}

bool TScreenCamera::MoveRegion() {
  if (FUi.FFullScreen) {
    SetSizeFullScreen();
  } else if (FUi.FFreeHandMode || FUi.FSelectObject) {
    // The timer is stopped during a pick so that ticks do not open a second picker. A cancelled
    // pick leaves it stopped.
    if (FUi.FPreviewTimer) FUi.FPreviewTimer->SetEnabled(false);
    bool picked = FUi.FFreeHandMode ? SelectFreeHandRegion() : SelectWindowRegion();
    if (!picked) return false;
    if (FUi.FPreviewTimer) FUi.FPreviewTimer->SetEnabled(true);
  } else if (FUi.FAutoPan) {
    int32_t x = 0, y = 0;
    if (svc_.desktop.CursorPos(x, y)) {
      platform::Rect a{FScreenArea.ScreenLeft(), FScreenArea.ScreenTop(), FScreenArea.ScreenWidth(),
                       FScreenArea.ScreenHeight()};
      // Only the left and top positions follow the cursor; the capture size is kept as it was.
      platform::Rect moved = FollowCursor(a, x, y, Bounds());
      FScreenArea.SetScreenLeft(moved.left);
      FScreenArea.SetScreenTop(moved.top);
    }
  }
  return true;
}

void TScreenCamera::ShowRegionFrame() {
  if (!DrawAreaCapture()) {
    if (FUi.FFrame) FUi.FFrame->Hide();
    return;
  }
  if (!FUi.FFrame && svc_.makeRegionFrame) FUi.FFrame = svc_.makeRegionFrame();
  // The border switches between the two colours each time UpdateRate ms of preview time has
  // passed; for example, with 500 the switches come at 500, 1000, and so on.
  if (FUi.ElapsedPreviewTime >= FUi.LastBlinkTime + UpdateRate()) {
    FUi.LastBlinkTime = FUi.ElapsedPreviewTime;
    FUi.FRegColor = FUi.FRegColor == RegionColor1() ? RegionColor2() : RegionColor1();
  }
  const bool recording = Flags().RecordState.load();
  std::string text;
  if (!recording && ShowPreview()) {
    text = "Preview... (Cancel=Esc)";
  } else if (recording && IsPaused()) {
    text = "Paused... (Press pause key to resume)";
  } else if (recording) {
    text = "Recording... (Cancel=Esc)--(Stop=" + FUi.FStopKeyText + ")--(Pause=Pause Key)";
  }
  // With no text, as for a pending start without preview, the frame is left as it was.
  if (FUi.FFrame && !text.empty()) {
    FUi.FFrame->SetUpRegion(FScreenArea.ScreenLeft(), FScreenArea.ScreenTop(), FScreenArea.ScreenWidth(),
                            FScreenArea.ScreenHeight(), LineRectClear(), text);
    FUi.FFrame->PaintBorder(FUi.FRegColor, text);
    FUi.FFrame->Show();
  }
}

void TScreenCamera::DeliverPreview() {
  const bool recording = Flags().RecordState.load();
  // An idle preview grabs its own picture here. During a recording, pictures come from the record
  // loop only for areas up to 640×480; at 800×600 the preview receives a null picture.
  if (ShowPreview() && !recording) {
    const TCameraSettings settings = Settings();
    TGrabSettings s = FFrames.GrabSettings(settings);
    s.onPackError = nullptr;  // a preview picture does not end anything
    FFrames.SetEffectSteps(s, FUi.FPreviewEffects);
    FFrames.Grab(PreviewOnly, &FUi.FPreviewBitmap, FScreenArea.ScreenLeft(), FScreenArea.ScreenTop(),
                 FScreenArea.ScreenWidth(), FScreenArea.ScreenHeight(),
                 settings.UseFilters.Contains(effects::UseReverseColor), s);
    // A bitmap that is busy elsewhere skips this tick's picture instead of waiting for it.
    if (FUi.FPreviewBitmap.TryLock()) {
      RaisePreview(&FUi.FPreviewBitmap, true, false);
      FUi.FPreviewBitmap.Unlock();
    }
  } else if (ShowPreview() && recording && FScreenArea.ScreenWidth() <= 640 && FScreenArea.ScreenHeight() <= 480) {
    // The record loop delivers its own frames.
    Flags().FOnRecordPreview.store(true);
  } else {
    Flags().FOnRecordPreview.store(false);
    RaisePreview(nullptr, false, recording);
  }
}

void TScreenCamera::MeasurePreview() {
  Measure().FElapsedMs.store(static_cast<int64_t>(FUi.ElapsedPreviewTime));
  *Codec().StrCodec.Lock() = "";
  Measure().FActualFrameNo.store(0);
  Measure().FSkippedFrames.store(0);
  Measure().FCurrentCapturedFPS.store(0);
  const double clock = NowMs();
  // The rate is derived from the milliseconds since LastTickTime: 40 ms gives 25, and a zero gap
  // is reported as 1000, which also avoids a division by zero.
  Measure().FRealCapturingFPS.store(clock - FUi.LastTickTime > 0 ? 1000.0 / (clock - FUi.LastTickTime) : 1000.0);
  if (FUi.ElapsedPreviewTime >= FUi.LastUpdateTime + UpdateRate()) {
    FUi.LastUpdateTime = FUi.ElapsedPreviewTime;
    Raise(FOnUpdate);
  }
  FUi.LastTickTime = clock;
}

bool TScreenCamera::SelectFreeHandRegion() {
  platform::PickedRegion pick;
  if (!svc_.picker || !svc_.picker->PickFreeHand(pick)) return false;
  TakePick(pick);
  return true;
}

bool TScreenCamera::SelectWindowRegion() {
  platform::PickedRegion pick;
  if (!svc_.picker) return false;
  // Ctrl+Return is registered only for as long as the window picker is open, and released after it
  // whatever the pick's outcome.
  HoldHotKey(FUi.FHotKey3, true, platform::ModControl, platform::Key::Return, &TScreenCamera::HotKeySelect);
  const bool picked = svc_.picker->PickWindow(pick);
  HoldHotKey(FUi.FHotKey3, false, platform::ModControl, platform::Key::Return, &TScreenCamera::HotKeySelect);
  if (!picked) return false;
  TakePick(pick);
  return true;
}

void TScreenCamera::TakePick(const platform::PickedRegion& pick) {
  // The picked area is clipped to the current bounds and becomes FixedStable. A pending start then
  // calls StartRecording again, which now takes the direct path and starts the thread.
  platform::Rect r = ClipToBounds({pick.left, pick.top, pick.width, pick.height}, Bounds());
  FScreenArea.SetScreenLeft(r.left);
  FScreenArea.SetScreenTop(r.top);
  FScreenArea.SetScreenWidth(r.width);
  FScreenArea.SetScreenHeight(r.height);
  FScreenArea.SetScreenRegion(FixedStable);
  if (Flags().FPendingStart.load()) {
    Flags().FPendingStart.store(false);
    std::string name = RecordFileName();
    if (!name.empty()) StartRecording(name);
  }
}

void TScreenCamera::AppMinimize() {
  // Only a frame that is showing is restored.
  if (FUi.FFrame && FUi.FFrame->IsShowing()) FUi.FFrame->Restore();
}

}  // namespace tessaview::engine
