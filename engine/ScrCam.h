#pragma once
// TScreenCamera: records a rectangle of the screen into an AVI file.  The
// face the programs see: its settings (one TCameraSettings value,
// engine/ScrCamSettings.h), its events, the status tick, the hot keys and
// the pickers; the recording itself is its TRecorder's
// (engine/ScrCamRecorder.h), which grabs through the camera's frame source
// (engine/ScrCamFrames.h) and raises the camera's events through
// TRecordEvents (engine/ScrCamPorts.h).
//
// Threads: the owner creates, configures, starts and destroys the camera on
// the user-interface thread (the thread of services.ui).  One recording
// thread per recording runs the record loop, the final save and the
// temporary-file clean-up; OnStart, OnStop, OnPause, OnResume, OnError,
// OnSaving, and during a recording OnUpdate, OnPreview, OnOverlay and
// OnDeleting are raised on it.  The status timer's ticks, the hot keys and
// the region pickers run on the UI thread.  The recording thread never waits
// for the UI thread (it only posts to it), so the owner may destroy the
// camera from the UI thread at any time: the destructor cancels the
// recording and waits for the thread.
//
// The settings are read by the recording thread when an attempt starts and
// by its loop at each turn; change them between recordings (the rectangle,
// the flags and VideoPriority may change while recording).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "effects/scEffectTypes.h"
#include "effects/scImageEffects.h"
#include "engine/RunFolder.h"
#include "engine/ScrCamFrames.h"
#include "engine/ScrCamGrab.h"
#include "engine/ScrCamPorts.h"
#include "engine/ScrCamRecorder.h"
#include "engine/ScrCamSettings.h"
#include "engine/ScrCamTypes.h"
#include "engine/avi/scVfw.h"
#include "engine/codecs/scVfwCodec.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/Guarded.h"
#include "platform/HotKeys.h"
#include "platform/Mixer.h"
#include "platform/RegionFrame.h"
#include "platform/Screen.h"
#include "platform/Thread.h"
#include "platform/UiThread.h"
#include "platform/WaveIn.h"

namespace tessaview::timer {
class THighTimer;
}

namespace tessaview::engine {

using platform::TThreadPriority;

class TScreenCamera;

using TSCEvent = std::function<void(TScreenCamera& Sender)>;
using TSCErrorEvent = std::function<void(TScreenCamera& Sender, const std::string& ErrorMessage)>;
using TPreviewEvent = std::function<void(TScreenCamera& Sender, TBitmap* PreviewBitmap, bool Preview, bool Recording)>;
using TSaveEvent =
    std::function<void(TScreenCamera& Sender, int32_t Percent, const std::string& StatusCaption, bool& Continue)>;
// One recording input: its name, its volume 0 ... 100 (-1 when it has no
// volume or the volume cannot be read) and whether it has a volume at all.
struct AudioInfo {
  std::string AudioInputName;
  int32_t AudioInputVolume = -1;
  bool AudioInputEnabled = false;
};
using TGetAudioInfo = std::vector<AudioInfo>;

using TOverlayEvent =
    std::function<void(TScreenCamera& Sender, platform::ImageView HDCBitmap, int32_t bmpWidth, int32_t bmpHeight)>;

// An event slot that one thread sets and another raises: raising copies the
// handler reference under a short lock and calls it outside the lock.
template <class F>
class TEvent {
 public:
  void Set(F f) {
    auto p = f ? std::make_shared<const F>(std::move(f)) : nullptr;
    std::lock_guard<std::mutex> l(lock_);
    fn_ = std::move(p);
  }
  std::shared_ptr<const F> Get() const {
    std::lock_guard<std::mutex> l(lock_);
    return fn_;
  }
  bool Assigned() const { return Get() != nullptr; }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const F> fn_;
};

// The platform services the camera works through.  Every reference must
// outlive the camera.
struct TCameraServices {
  TCameraServices(platform::Clock& c, platform::UiThread& u, platform::Dialogs& d, platform::Screen& s,
                  platform::Desktop& desk)
      : clock(c), ui(u), dialogs(d), screen(s), desktop(desk) {}
  platform::Clock& clock;
  platform::UiThread& ui;
  platform::Dialogs& dialogs;
  platform::Screen& screen;
  platform::Desktop& desktop;
  platform::HotKeys* hotKeys = nullptr;          // none: no hot keys
  platform::Application* application = nullptr;  // none: nothing is minimised
  // Makes the flashing frame on first need; empty: no frame is shown.
  std::function<std::unique_ptr<platform::RegionFrame>()> makeRegionFrame;
  platform::RegionPicker* picker = nullptr;  // none: picks are cancelled
  // Makes the sound recorder of one recording; empty: the stock recorder on
  // `waveIn` when there is one, else no sound is recorded.
  std::function<std::unique_ptr<TSoundRecorder>()> makeSoundRecorder;
  // The sound input and the mixer (recording inputs, selection, volume);
  // none: no sound recording, and the input list holds one empty entry.
  platform::WaveIn* waveIn = nullptr;
  platform::Mixer* mixer = nullptr;
  // The folder for the temporary files; empty: a folder of this camera's
  // own in the private per-user one (see TRunFolder, PrivateTempFolder).
  std::string tempFolder;
};

class TScreenCamera {
 public:
  static constexpr const char* kHalcyonVersion = "5.2.3.0";

  // Create: defaults, temporary file names, the four hot keys, the
  // application's minimise handler.  UI thread.
  explicit TScreenCamera(TCameraServices services);
  // Destroy: cancels a running recording and waits for its thread, stops
  // the timer, unregisters the hot keys, deletes the temporary files.
  ~TScreenCamera();
  TScreenCamera(const TScreenCamera&) = delete;
  TScreenCamera& operator=(const TScreenCamera&) = delete;

  // --- Published properties ----------------------------------------------
  std::string About() const;
  void SetAbout(const std::string& v);
  std::string Halcyon_Version() const { return kHalcyonVersion; }
  void SetHalcyon_Version(const std::string&) {}
  // The settings, one at a time or all at once (a value: later changes do
  // not reach it).  A write outside a setting's range is refused: the old
  // value stays and OnError says why.
  TCameraSettings Settings() const { return FSettings.Get(); }
  TTypeRecord RecordType() const { return FSettings.Get(&TCameraSettings::RecordType); }
  void SetRecordType(TTypeRecord v) { FSettings.Set(&TCameraSettings::RecordType, v); }
  int32_t CurrentMonitor() const { return FSettings.Get(&TCameraSettings::CurrentMonitor); }
  // Takes 1..MonitorsCount.
  void SetCurrentMonitor(int32_t v);
  bool RecordAllMonitors() const { return FSettings.Get(&TCameraSettings::RecordAllMonitors); }
  void SetRecordAllMonitors(bool v) { FSettings.Set(&TCameraSettings::RecordAllMonitors, v); }
  int32_t UpdateRate() const { return FSettings.Get(&TCameraSettings::UpdateRate); }
  void SetUpdateRate(int32_t v);  // 1..500
  int32_t PlayBack_FPS() const { return FSettings.Get(&TCameraSettings::PlayBack_FPS); }
  void SetPlayBack_FPS(int32_t v);  // 1..1000
  int32_t Record_MSPF() const { return FSettings.Get(&TCameraSettings::Record_MSPF); }
  void SetRecord_MSPF(int32_t v);  // 1..1000
  int32_t KeyFramesEvery() const { return FSettings.Get(&TCameraSettings::KeyFramesEvery); }
  void SetKeyFramesEvery(int32_t v) { FSettings.Set(&TCameraSettings::KeyFramesEvery, v); }
  int32_t CompressionQuality() const { return FSettings.Get(&TCameraSettings::CompressionQuality); }
  void SetCompressionQuality(int32_t v);  // 1..10000
  TPixelFormat Colors() const { return FSettings.Get(&TCameraSettings::Colors); }
  void SetColors(TPixelFormat v);
  int32_t Bits() const { return FSettings.Get(&TCameraSettings::Bits); }
  TColor RegionColor1() const { return FSettings.Get(&TCameraSettings::RegionColor1); }
  void SetRegionColor1(TColor v) { FSettings.Set(&TCameraSettings::RegionColor1, v); }
  TColor RegionColor2() const { return FSettings.Get(&TCameraSettings::RegionColor2); }
  void SetRegionColor2(TColor v) { FSettings.Set(&TCameraSettings::RegionColor2, v); }
  int32_t SelectedCompressor() const { return FSettings.Get(&TCameraSettings::SelectedCompressor); }
  void SetSelectedCompressor(int32_t v) { FSettings.Set(&TCameraSettings::SelectedCompressor, v); }
  bool UseAudioRecord() const { return FSettings.Get(&TCameraSettings::UseAudioRecord); }
  void SetUseAudioRecord(bool v) { FSettings.Set(&TCameraSettings::UseAudioRecord, v); }
  bool RecordCursor() const { return FSettings.Get(&TCameraSettings::RecordCursor); }
  void SetRecordCursor(bool v) { FSettings.Set(&TCameraSettings::RecordCursor, v); }
  bool DrawAreaCapture() const { return FSettings.Get(&TCameraSettings::DrawAreaCapture); }
  void SetDrawAreaCapture(bool v) { FSettings.Set(&TCameraSettings::DrawAreaCapture, v); }
  bool LineRectClear() const { return FSettings.Get(&TCameraSettings::LineRectClear); }
  void SetLineRectClear(bool v) { FSettings.Set(&TCameraSettings::LineRectClear, v); }
  bool MinimizeAppOnStart() const { return FSettings.Get(&TCameraSettings::MinimizeAppOnStart); }
  void SetMinimizeAppOnStart(bool v) { FSettings.Set(&TCameraSettings::MinimizeAppOnStart, v); }
  bool RestoreAppOnStop() const { return FSettings.Get(&TCameraSettings::RestoreAppOnStop); }
  void SetRestoreAppOnStop(bool v) { FSettings.Set(&TCameraSettings::RestoreAppOnStop, v); }
  TThreadPriority VideoPriority() const { return FSettings.Get(&TCameraSettings::VideoPriority); }
  // Applied at once to the running recording thread, if any.
  void SetVideoPriority(TThreadPriority v);
  TTimerRecord SetTimer() const { return FSettings.Get(&TCameraSettings::SetTimer); }
  void SetSetTimer(const TTimerRecord& v) { FSettings.Set(&TCameraSettings::SetTimer, v); }
  bool OvelayDrawing() const { return FSettings.Get(&TCameraSettings::OvelayDrawing); }
  void SetOvelayDrawing(bool v) { FSettings.Set(&TCameraSettings::OvelayDrawing, v); }
  bool EffectToOvelayDraw() const { return FSettings.Get(&TCameraSettings::EffectToOvelayDraw); }
  void SetEffectToOvelayDraw(bool v) { FSettings.Set(&TCameraSettings::EffectToOvelayDraw, v); }
  // The owned rectangle; other parts move it while recording.
  TScreenArea& ScreenArea() { return FScreenArea; }
  void SetScreenArea(const TScreenArea& v) { FScreenArea.Assign(v); }
  effects::TFilterValues FilterValues() const { return FSettings.Get(&TCameraSettings::FilterValues); }
  void SetFilterValues(const effects::TFilterValues& v) { FSettings.Set(&TCameraSettings::FilterValues, v); }
  effects::TUseFilters UseFilters() const { return FSettings.Get(&TCameraSettings::UseFilters); }
  // The two noise effects exclude each other: the newly added one wins.
  void SetUseFilters(effects::TUseFilters v);

  void SetOnError(TSCErrorEvent e) { FOnError.Set(std::move(e)); }
  void SetOnUpdate(TSCEvent e) { FOnUpdate.Set(std::move(e)); }
  void SetOnStart(TSCEvent e) { FOnStart.Set(std::move(e)); }
  void SetOnStop(TSCEvent e) { FOnStop.Set(std::move(e)); }
  void SetOnPause(TSCEvent e) { FOnPause.Set(std::move(e)); }
  void SetOnResume(TSCEvent e) { FOnResume.Set(std::move(e)); }
  void SetOnPreview(TPreviewEvent e) { FOnPreview.Set(std::move(e)); }
  void SetOnSaving(TSaveEvent e) { FOnSaving.Set(std::move(e)); }
  void SetOnDeleting(TSaveEvent e) { FOnDeleting.Set(std::move(e)); }
  void SetOnOverlay(TOverlayEvent e) { FOnOverlay.Set(std::move(e)); }

  // --- Public read-only state --------------------------------------------
  int32_t CapturedFrames() const { return Measure().FActualFrameNo.load(); }
  int32_t DropedFrames() const { return Measure().FSkippedFrames.load(); }
  double RealCapturingFPS() const { return Measure().FRealCapturingFPS.load(); }
  double CurrentCapturedFPS() const { return Measure().FCurrentCapturedFPS.load(); }
  // "h : m : s : ms" of the recording (or, while only previewing, the preview).
  std::string ElapsedTime() const;
  TElapsedParts ElapsedParts() const { return SplitElapsedTime(Measure().FElapsedMs.load()); }
  std::string VideoCodecName() const;
  bool IsRecording() const { return Flags().RecordState.load(); }
  bool IsPaused() const { return Flags().FPauseRecording.load(); }
  int32_t MonitorsCount() const;
  bool ShowPreview() const { return Flags().FShowPreview.load(); }
  void SetShowPreview(bool value);  // UI thread

  TStopMode StopMode() const { return Flags().FStopMode.load(); }
  bool PendingStart() const { return Flags().FPendingStart.load(); }
  bool SaveSucceeded() const { return Flags().FSaveSucceeded.load(); }
  // The last recording ended by a fault, not by a stop (OnError said which).
  bool EndedByFault() const { return Flags().FEndedByFault.load(); }
  // The recorded time (ms) at which the last recording's sound stopped
  // because its device went away (the rest of it is silence); -1 when it
  // did not.  OnError said so when it happened.
  int64_t SoundLostMs() const { return Measure().FSoundLostMs.load(); }
  // A recording thread exists (recording, or in its wrap-up).  UI thread.
  bool RecordThreadRunning() const { return FRecorder.ThreadRunning(); }
  std::string RecordFileName() const;
  const std::string& TempVideoFileName() const { return FRecorder.TempVideoFileName(); }
  const std::string& TempAudioFileName() const { return FRecorder.TempAudioFileName(); }
  // Where the last recording was kept when its final save failed (a folder
  // holding the temporary files, "/" at the end); empty otherwise.
  std::string KeptRecording() const { return FRecorder.KeptRecording(); }

  // The record loop sleeps between frame slots (the default).  Positions,
  // counters and events are those of a loop that grabs without pause; only
  // RealCapturingFPS then reports the rate the loop's own work allows.
  bool PacedLoop() const { return FSettings.Get(&TCameraSettings::PacedLoop); }
  void SetPacedLoop(bool v) { FSettings.Set(&TCameraSettings::PacedLoop, v); }

  // --- Compressors (UI thread) ---------------------------------------------
  // Rebuilds the catalogue: the compressors that take a frame of the current
  // rectangle and Colors; returns their long descriptions, list index k
  // naming catalogue entry k (what SelectedCompressor refers to).
  std::vector<std::string> RefreshCodecList();
  // Reading the list enumerates the compressors anew.
  std::vector<std::string> VideoCodecsList();
  int32_t VideoCompressorCount() const;
  // Entry `index` of the catalogue of the last read; false past its end.
  bool VideoCompressorInfo(int32_t index, vfw::ICINFO& info) const;
  void CompressorHasFeatures(uint8_t Compressor, bool& HasAbout, bool& hasConfig);
  // The compressor's about text and configuration dialog, shown through the
  // camera's dialogs; a configuration accepted there is kept by the
  // compressor for the rest of the run.
  void CompressorAbout(uint8_t Compressor);
  void CompressorConfigure(uint8_t Compressor);
  // The catalogue index of the installed compressor with handler
  // `fccHandler`.  One that does not take the frame of the moment (the
  // rectangle may change before a recording) is added after the listed ones,
  // its description at the same index of the list: the choice at the start
  // of a recording then fits the rectangle to it, or asks.  -1 when no
  // installed compressor has that handler.
  int32_t AddToCatalogue(uint32_t fccHandler);
  // The short name of catalogue entry SelectedCompressor; empty for none.
  std::string SelectedCompressorName() const;

  // --- Sound inputs and formats (UI thread) -------------------------------
  // The recording inputs: every source of the recording mixer, then the
  // recording destination itself; refreshes GetAudioInfo and
  // GetAudioInputIndex.
  std::vector<std::string> AudioInputNames();
  const TGetAudioInfo& GetAudioInfo() const { return FSound.FAudioInfo; }
  // The input the recording destination selects; -1 when none can be told.
  int32_t GetAudioInputIndex() const { return FSound.FAudioInputIndex; }
  // Makes the input of that exact name the selected recording source.
  void SetAudioInput(const std::string& InputName);
  // Sets the volume (0 ... 100) of the input of that exact name.
  void SetAudioInputVolume(const std::string& InputName, int32_t Volume);
  // The display texts of the 20 PCM catalogue formats.
  std::vector<std::string> AudioFormatsList();
  // Position in AudioFormatsList of the format recordings use; -1 until the
  // list is first built.  Values outside the list are ignored.
  int32_t AudioFormatsIndex() const { return FSettings.Get(&TCameraSettings::AudioFormatsIndex); }
  void SetAudioFormatsIndex(int32_t v);

  // --- Operations (UI thread) --------------------------------------------
  void ShowAbout();
  // True when the recording thread was started; false when a recording (or
  // the wrap-up of the last one) still runs, or the start waits for a pick.
  bool StartRecording(const std::string& szFileName);
  // Callable from any thread.
  void StopRecording();
  void PauseRecording();
  void ResumeRecording();
  void SetSizeFullScreen();
  // The origin of the bounds (left, top), despite the name.
  void GetMinimumScreenSize(int32_t& W, int32_t& H);
  void GetMaximumScreenSize(int32_t& W, int32_t& H);
  // The bounds of the rectangle: the virtual desktop with RecordAllMonitors,
  // else monitor CurrentMonitor (the whole desktop when it no longer exists).
  platform::Rect Bounds();
  // The status handler, run by the status timer on the UI thread.
  void PreviewTimerTick();
  bool SelectFreeHandRegion();
  bool SelectWindowRegion();
  void AppMinimize();

  // Removes a file, retrying, with progress through OnDeleting; true when it
  // is gone.  Any thread.
  bool DeleteTempFile(const std::string& fileName);

  // The hot-key actions (also what the keys registered by the camera run).
  // The keys are held only while they are needed, so other programs get
  // them otherwise: Esc, Shift+Esc and Pause from a start (a pending one
  // too) or a preview until the recording ends, Ctrl+Enter while a window
  // pick runs.
  void HotKeyStop();
  void HotKeyCancel();
  // What the recording frame calls the program's own stop key ("Alt+Bksp"
  // unless set).  UI thread.
  void SetStopKeyText(std::string text) { FUi.FStopKeyText = std::move(text); }
  const std::string& StopKeyText() const { return FUi.FStopKeyText; }
  void HotKeySelect();
  void HotKeyPause();

 private:
  // The camera's events and UI actions as a recording raises them.
  class TCameraEvents final : public TRecordEvents {
   public:
    explicit TCameraEvents(TScreenCamera& cam) : cam_(cam) {}
    void Error(const std::string& text) override;
    void Started() override;
    void Stopped() override;
    void Paused() override;
    void Resumed() override;
    void Updated() override;
    void Preview(TBitmap* bitmap, bool preview, bool recording) override;
    bool Saving(int32_t percent, const std::string& caption) override;
    bool Deleting(int32_t percent, const std::string& caption) override;
    void StopRecording() override;
    void RestoreApplication() override;
    void HideFrameAndStopTimer() override;
    void RecordThreadEnded() override;

   private:
    TScreenCamera& cam_;
  };

  TRecordFlags& Flags() { return FRecorder.Flags(); }
  const TRecordFlags& Flags() const { return FRecorder.Flags(); }
  TMeasurements& Measure() { return FRecorder.Measure(); }
  const TMeasurements& Measure() const { return FRecorder.Measure(); }
  TCompressorChoice& Codec() { return FRecorder.Codec(); }
  const TCompressorChoice& Codec() const { return FRecorder.Codec(); }

  // Stores `v` into `field` when `range` takes it, else says why through
  // OnError and keeps the old value; true when stored.
  bool TakeRanged(int32_t TCameraSettings::*field, const TSettingRange& range, int32_t v);
  // Grabs or releases Esc, Shift+Esc and Pause for what runs now.  UI thread.
  void UpdateHotKeys();
  // Registers `key` into `id` (when not held) or releases it.  UI thread.
  void HoldHotKey(int& id, bool hold, uint32_t modifiers, platform::Key key, void (TScreenCamera::*action)());

  // A packing failure: as the cancel key, then OnError, StopCancel, OnStop.
  void OnPackError(const std::string& text);
  // UI thread, posted when the recording thread has ended.
  void RecordThreadTerminated();

  // Runs `f` on the UI thread: at once when called there, else queued
  // (never waited for); dropped when the camera is gone by then.
  void OnUiThread(std::function<void()> f);
  // What ends a recording (hot keys, stop): clears RecordState and refreshes
  // the preview/frame state.
  void EndRecording();
  void RestoreApplication();
  void HideFrameAndStopTimer();
  // The status tick's stages: the rectangle moved (full screen, a pick,
  // follow the cursor; false when a pick was given up, which ends the
  // tick), the region frame blinked with its text, the preview picture
  // (taken here while only previewing), the measurements of a preview.
  bool MoveRegion();
  void ShowRegionFrame();
  void DeliverPreview();
  void MeasurePreview();
  void EnsurePreviewTimer();
  void DiscardPreviewTimer();
  void UpdateModeFlags();
  // A confirmed pick: clipped to the bounds, mode FixedStable, the pending start.
  void TakePick(const platform::PickedRegion& pick);
  uint32_t NowMs() { return svc_.clock.NowMs(); }

  // The sound recorder of one recording (none: no sound); recording thread.
  std::unique_ptr<TSoundRecorder> MakeSoundRecorder();

  void RaiseError(const std::string& text);
  void Raise(const TEvent<TSCEvent>& e);
  void RaisePreview(TBitmap* bitmap, bool preview, bool recording);
  bool RaiseDeleting(int32_t percent, const std::string& caption);

  TCameraServices svc_;
  // Cleared first in the destructor: events of DeleteTempFile and of the
  // save progress go only through a live instance.
  std::atomic<bool> ScreenCameraInstance{false};
  std::shared_ptr<bool> FAlive;  // false once destroyed; read on the UI thread only

  // The settings: set on the UI thread, read by the recording thread (the
  // loop once per turn) and the status tick.
  TSharedSettings FSettings;
  // The capture rectangle: moved by the UI thread (picks, follow the
  // cursor), read by the recording thread; its values are atomic.
  TScreenArea FScreenArea{FixedMoving, 0, 0, 300, 300};
  mutable platform::Guarded<std::string> FAbout;  // any thread

  // Events: set on any thread, raised on the thread the header names.
  TEvent<TSCEvent> FOnUpdate, FOnStart, FOnStop, FOnPause, FOnResume;
  TEvent<TSCErrorEvent> FOnError;
  TEvent<TPreviewEvent> FOnPreview;
  TEvent<TSaveEvent> FOnSaving, FOnDeleting;
  TEvent<TOverlayEvent> FOnOverlay;
  TCameraEvents FEvents{*this};

  // The frame source (any thread) and the recorder (its thread contracts
  // are its own); the recorder goes first, and with it the temporary files.
  TCameraFrames FFrames;
  TRecorder FRecorder;

  // Sound: the lists of the inputs and formats (the UI thread's own).
  struct TSoundLists {
    std::vector<std::string> FAudioInputNames;
    TGetAudioInfo FAudioInfo;
    int32_t FAudioInputIndex = -1;
    std::vector<std::string> FAudioFormatList;
  } FSound;

  // The UI thread's own: helpers, hot keys, the region mode of the last
  // start, the status tick's preview and clock.
  struct TUiState {
    std::unique_ptr<platform::RegionFrame> FFrame;
    std::unique_ptr<timer::THighTimer> FPreviewTimer;
    // Shift+Esc, Esc, Ctrl+Enter, Pause: registration ids, 0 while not held.
    int FHotKey1 = 0, FHotKey2 = 0, FHotKey3 = 0, FHotKey4 = 0;
    bool FKeysForLife = false;     // registered once (the hot keys cannot come and go)
    TBitmap FPreviewBitmap;        // the status tick's preview picture
    TEffectState FPreviewEffects;  // the status tick's effect state
    bool FSelectObject = false, FFreeHandMode = false, FAutoPan = false, FFullScreen = false;
    TColor FRegColor = clRed;
    std::string FStopKeyText = "Alt+Bksp";
    double PreviewStartTime = 0, ElapsedPreviewTime = 0, LastBlinkTime = 0, LastUpdateTime = 0, LastTickTime = 0;
  } FUi;
};

}  // namespace tessaview::engine
