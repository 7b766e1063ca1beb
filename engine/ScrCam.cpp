// TScreenCamera: construction and destruction, properties, hot keys,
// temporary files.
#include "engine/ScrCam.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "timer/scHighTimer.h"

namespace tessaview::engine {

// --- Temporary files ---------------------------------------------------------

bool IsFileInUse(const std::string& fileName) {
  // The file counts as in use only when another holder can be detected. A file stat cannot reach
  // counts as free, and a file that cannot be opened read-write counts as in use.
  struct stat st {};
  if (stat(fileName.c_str(), &st) != 0) return false;  // missing: not in use
  int fd = open(fileName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  bool inUse = false;
  // A zeroed flock with l_start 0 and l_len 0 covers the whole file. F_GETLK turns l_type into
  // F_UNLCK only when no POSIX lock held by another process would block a write lock.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) inUse = true;
  if (!inUse) {
    // BSD flock locks are not reported by F_GETLK, so a non-blocking exclusive flock is tried as
    // well. EWOULDBLOCK means another holder has it; any other failure reports the file as free.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      inUse = errno == EWOULDBLOCK;
    } else {
      // The probe lock is dropped at once, so checking never leaves the file locked.
      flock(fd, LOCK_UN);
    }
  }
  close(fd);
  return inUse;
}

// Continue starts true and stays true when no handler is set or the handler leaves it alone. While
// ScreenCameraInstance is false (before the constructor ends or once the destructor begins),
// OnDeleting is not raised and deletion is told to go on.
bool TScreenCamera::RaiseDeleting(int32_t percent, const std::string& caption) {
  bool cont = true;
  if (!ScreenCameraInstance.load()) return cont;
  if (auto e = FOnDeleting.Get()) (*e)(*this, percent, caption, cont);
  return cont;
}

// Every progress report from DeleteWithProgress goes through RaiseDeleting. A handler that clears
// Continue therefore answers false to it.
bool TScreenCamera::DeleteTempFile(const std::string& fileName) {
  return DeleteWithProgress(
      fileName, [this](int32_t percent, const std::string& caption) { return RaiseDeleting(percent, caption); });
}

// --- Create / Destroy ----------------------------------------------------------

namespace {
// The recorder's sound: the owner's maker, else the stock recorder where
// there is a sound input; none without either.
TMakeSoundRecorder SoundRecorderMaker(const TCameraServices& svc,
                                      std::function<std::unique_ptr<TSoundRecorder>()> stock) {
  // This parses as (makeSoundRecorder || waveIn) ? stock : empty. The recorder gets the camera's
  // MakeSoundRecorder when either is set, and an empty maker when neither is set.
  return svc.makeSoundRecorder || svc.waveIn ? std::move(stock) : TMakeSoundRecorder{};
}
}  // namespace

// Members are built in declaration order. FSettings, FScreenArea, FEvents and FFrames therefore
// exist before FRecorder is given references to them, and reordering the members in the class
// would hand it unbuilt objects.
TScreenCamera::TScreenCamera(TCameraServices services)
    : svc_(std::move(services)),
      FAlive(std::make_shared<bool>(true)),
      FFrames(svc_.screen, svc_.desktop, FScreenArea, FSettings, svc_.dialogs,
              {.overlay =
                   [this](platform::ImageView surface, int32_t w, int32_t h) {
                     // The frame source raises OnOverlay through this lambda, and only when a
                     // handler is set.
                     if (auto e = FOnOverlay.Get()) (*e)(*this, surface, w, h);
                   },
               .overlayAssigned = [this] { return FOnOverlay.Assigned(); },
               .packError = [this](const std::string& text) { OnPackError(text); }}),
      FRecorder({.clock = svc_.clock,
                 .dialogs = svc_.dialogs,
                 .settings = FSettings,
                 .frames = FFrames,
                 .events = FEvents,
                 .makeSoundRecorder = SoundRecorderMaker(svc_, [this] { return MakeSoundRecorder(); }),
                 .tempFolder = svc_.tempFolder}) {
  // Sets Colors through MapColors and also derives Bits. FRegColor then copies the default
  // RegionColor1.
  SetColors(pf32bit);
  FUi.FRegColor = RegionColor1();
  // The compressor catalogue (replacing the list's first entry) and the
  // audio lists.
  vfw::InstallCompressors();
  RefreshCodecList();
  // Building the format list here is what moves AudioFormatsIndex off -1.
  AudioFormatsList();
  AudioInputNames();
  // The destructor clears this handler again, so the application never calls into a dead camera.
  if (svc_.application) svc_.application->SetOnMinimize([this] { AppMinimize(); });
  // Keys bound once for the program's life are all registered now.
  if (svc_.hotKeys && !svc_.hotKeys->RegistersAnyTime()) {
    using platform::Key;
    HoldHotKey(FUi.FHotKey1, true, platform::ModShift, Key::Escape, &TScreenCamera::HotKeyStop);
    HoldHotKey(FUi.FHotKey2, true, platform::ModNone, Key::Escape, &TScreenCamera::HotKeyCancel);
    HoldHotKey(FUi.FHotKey3, true, platform::ModControl, Key::Return, &TScreenCamera::HotKeySelect);
    HoldHotKey(FUi.FHotKey4, true, platform::ModNone, Key::Pause, &TScreenCamera::HotKeyPause);
    // This flag is set only after the four registrations. HoldHotKey returns at once when it is
    // true, so setting it earlier would register nothing, and it also makes later UpdateHotKeys
    // calls do nothing.
    FUi.FKeysForLife = true;
  }
  // Set last, so OnSaving and OnDeleting go through only once the camera is fully built.
  ScreenCameraInstance.store(true);
}

TScreenCamera::~TScreenCamera() {
  // The recording thread is cancelled and joined first. No event can then arrive from it while the
  // flags below change.
  FRecorder.CancelAndJoin();
  // Cleared before the members are destroyed, so the recorder's deletion of the temporary files
  // raises no OnDeleting.
  ScreenCameraInstance.store(false);
  *FAlive = false;
  FUi.FPreviewTimer.reset();
  FUi.FFrame.reset();
  if (svc_.hotKeys) {
    // Ids of 0 were never held and are skipped. Keys registered for life are released here too.
    for (int id : {FUi.FHotKey1, FUi.FHotKey2, FUi.FHotKey3, FUi.FHotKey4})
      if (id > 0) svc_.hotKeys->Unregister(id);
  }
  if (svc_.application) svc_.application->SetOnMinimize(nullptr);
  // The recorder, destroyed next, deletes the temporary files (OnDeleting is
  // no longer raised).
}

// --- Properties ----------------------------------------------------------------

std::string TScreenCamera::About() const { return *FAbout.Lock(); }
void TScreenCamera::SetAbout(const std::string& v) { *FAbout.Lock() = v; }

// The range check and the store run in one Change call, against the current value s.*field.
// OnError is raised only after Change has returned. Example: with a range starting at 1, v = 0
// gets a refusal text, the field keeps its value, and false is returned.
bool TScreenCamera::TakeRanged(int32_t TCameraSettings::*field, const TSettingRange& range, int32_t v) {
  const std::optional<std::string> refused = FSettings.Change([&](TCameraSettings& s) -> std::optional<std::string> {
    std::optional<std::string> text = RefusalText(range, v, s.*field);
    if (!text) s.*field = v;
    return text;
  });
  if (refused) RaiseError(*refused);
  return !refused;
}

void TScreenCamera::SetCurrentMonitor(int32_t v) {
  // The upper bound is the monitor count at the moment of the call. With two monitors, 3 is
  // refused.
  TakeRanged(&TCameraSettings::CurrentMonitor, {"CurrentMonitor", 1, MonitorsCount()}, v);
}
void TScreenCamera::SetUpdateRate(int32_t v) { TakeRanged(&TCameraSettings::UpdateRate, kUpdateRateRange, v); }
void TScreenCamera::SetPlayBack_FPS(int32_t v) { TakeRanged(&TCameraSettings::PlayBack_FPS, kPlayBack_FPSRange, v); }
void TScreenCamera::SetRecord_MSPF(int32_t v) { TakeRanged(&TCameraSettings::Record_MSPF, kRecord_MSPFRange, v); }
void TScreenCamera::SetCompressionQuality(int32_t v) {
  TakeRanged(&TCameraSettings::CompressionQuality, kCompressionQualityRange, v);
}
void TScreenCamera::SetColors(TPixelFormat v) {
  const TPixelFormat mapped = MapColors(v);
  // Colors and Bits change in one step, so no reader sees a format with the other format's bit
  // depth.
  FSettings.Change([mapped](TCameraSettings& s) {
    s.Colors = mapped;
    s.Bits = BitsOf(mapped);
  });
}

void TScreenCamera::SetVideoPriority(TThreadPriority v) {
  // An unchanged priority returns early. A new one is stored and also handed to the recorder for
  // its running thread.
  if (v == VideoPriority()) return;
  FSettings.Set(&TCameraSettings::VideoPriority, v);
  FRecorder.SetPriority(v);
}

void TScreenCamera::SetUseFilters(effects::TUseFilters v) {
  // ApplyNoiseRule gets the old set as well as the new one, so it can tell which noise effect was
  // just added.
  FSettings.Change([v](TCameraSettings& s) { s.UseFilters = ApplyNoiseRule(s.UseFilters, v); });
}

std::string TScreenCamera::ElapsedTime() const { return FormatElapsedTime(ElapsedParts()); }

std::string TScreenCamera::VideoCodecName() const { return *Codec().StrCodec.Lock(); }

std::string TScreenCamera::RecordFileName() const { return FRecorder.RecordFileName(); }

int32_t TScreenCamera::MonitorsCount() const { return static_cast<int32_t>(svc_.desktop.Monitors().size()); }

void TScreenCamera::ShowAbout() {
  svc_.dialogs.Notice("About", std::string("Tessaview screen camera ") + kHalcyonVersion);
}

// --- Events ----------------------------------------------------------------------

void TScreenCamera::RaiseError(const std::string& text) {
  if (auto e = FOnError.Get()) (*e)(*this, text);
}
void TScreenCamera::Raise(const TEvent<TSCEvent>& ev) {
  if (auto e = ev.Get()) (*e)(*this);
}
void TScreenCamera::RaisePreview(TBitmap* bitmap, bool preview, bool recording) {
  if (auto e = FOnPreview.Get()) (*e)(*this, bitmap, preview, recording);
}

// On the UI thread f runs inline. Otherwise it is queued with its own copy of FAlive, which
// outlives the camera, so a late call finds false and drops f.
void TScreenCamera::OnUiThread(std::function<void()> f) {
  if (svc_.ui.IsUiThread()) {
    f();
    return;
  }
  svc_.ui.Post([alive = FAlive, f = std::move(f)] {
    if (*alive) f();
  });
}

// --- The recording's events ------------------------------------------------------

void TScreenCamera::TCameraEvents::Error(const std::string& text) { cam_.RaiseError(text); }
void TScreenCamera::TCameraEvents::Started() { cam_.Raise(cam_.FOnStart); }
void TScreenCamera::TCameraEvents::Stopped() { cam_.Raise(cam_.FOnStop); }
void TScreenCamera::TCameraEvents::Paused() { cam_.Raise(cam_.FOnPause); }
void TScreenCamera::TCameraEvents::Resumed() { cam_.Raise(cam_.FOnResume); }
void TScreenCamera::TCameraEvents::Updated() { cam_.Raise(cam_.FOnUpdate); }
void TScreenCamera::TCameraEvents::Preview(TBitmap* bitmap, bool preview, bool recording) {
  cam_.RaisePreview(bitmap, preview, recording);
}
bool TScreenCamera::TCameraEvents::Saving(int32_t percent, const std::string& caption) {
  bool cont = true;
  // Same gate as RaiseDeleting: no save progress is raised once the instance flag is cleared.
  if (!cam_.ScreenCameraInstance.load()) return cont;
  if (auto e = cam_.FOnSaving.Get()) (*e)(cam_, percent, caption, cont);
  return cont;
}
bool TScreenCamera::TCameraEvents::Deleting(int32_t percent, const std::string& caption) {
  return cam_.RaiseDeleting(percent, caption);
}
void TScreenCamera::TCameraEvents::StopRecording() { cam_.StopRecording(); }
void TScreenCamera::TCameraEvents::RestoreApplication() { cam_.RestoreApplication(); }
void TScreenCamera::TCameraEvents::HideFrameAndStopTimer() { cam_.HideFrameAndStopTimer(); }
void TScreenCamera::TCameraEvents::RecordThreadEnded() {
  // Always posted, never run inline. The recording thread does not wait, and
  // RecordThreadTerminated runs later on the UI thread only if the camera still lives.
  cam_.svc_.ui.Post([alive = cam_.FAlive, &cam = cam_] {
    if (*alive) cam.RecordThreadTerminated();
  });
}

// --- Hot keys -------------------------------------------------------------------

void TScreenCamera::EndRecording() {
  // Acts only while recording. Setting ShowPreview to its own value refreshes the preview and
  // frame state on the UI thread.
  if (Flags().RecordState.load()) {
    Flags().RecordState.store(false);
    OnUiThread([this] { SetShowPreview(ShowPreview()); });
  }
}

void TScreenCamera::RestoreApplication() {
  if (svc_.application) OnUiThread([this] { svc_.application->Restore(); });
}

void TScreenCamera::HoldHotKey(int& id, bool hold, uint32_t modifiers, platform::Key key,
                               void (TScreenCamera::*action)()) {
  // Returns early when there is no hot-key service, when the keys are held for life, or when the
  // key is already in the asked state (id > 0 means held). For example, hold true with id 5 does
  // nothing.
  if (!svc_.hotKeys || FUi.FKeysForLife || hold == (id > 0)) return;
  if (!hold) {
    svc_.hotKeys->Unregister(id);
    id = 0;
    return;
  }
  // A key press already queued to the UI thread when the camera goes away
  // finds it gone and does nothing.
  id = svc_.hotKeys->Register(modifiers, key, [this, alive = FAlive, action] {
    if (*alive) (this->*action)();
  });
}

void TScreenCamera::UpdateHotKeys() {
  using platform::Key;
  // Ctrl+Enter (FHotKey3) is not held by this rule.
  const bool running = Flags().RecordState.load() || Flags().FPendingStart.load() || ShowPreview();
  HoldHotKey(FUi.FHotKey1, running, platform::ModShift, Key::Escape, &TScreenCamera::HotKeyStop);
  HoldHotKey(FUi.FHotKey2, running, platform::ModNone, Key::Escape, &TScreenCamera::HotKeyCancel);
  HoldHotKey(FUi.FHotKey4, running, platform::ModNone, Key::Pause, &TScreenCamera::HotKeyPause);
}

void TScreenCamera::HotKeyStop() {
  // The stop mode is stored before EndRecording clears RecordState.
  Flags().FStopMode.store(StopSave);
  EndRecording();
}

void TScreenCamera::HotKeyCancel() {
  Flags().FStopMode.store(StopCancel);
  // Only a pick that is showing is cancelled.
  if (svc_.picker && (svc_.picker->FreeHandShowing() || svc_.picker->WindowPickShowing())) svc_.picker->CancelPick();
  Flags().FPendingStart.store(false);
  if ((ShowPreview() || Flags().RecordState.load()) && RestoreAppOnStop()) RestoreApplication();
  // Preview is switched off only when it runs without a recording.
  if (ShowPreview() && !Flags().RecordState.load()) SetShowPreview(false);
  EndRecording();
  // Runs after the flags are cleared, so the keys are released once nothing is running.
  UpdateHotKeys();
}

void TScreenCamera::HotKeySelect() {
  // Ctrl+Enter only confirms the window pick; it does not end a running
  // recording (which would save or discard it by a stale stop request).
  if (svc_.picker && svc_.picker->WindowPickShowing())
    svc_.picker->ConfirmWindowPick(FScreenArea.ScreenWidth() != 0 && FScreenArea.ScreenHeight() != 0);
}

// Each press flips the pause flag.
void TScreenCamera::HotKeyPause() { Flags().FPauseRecording.store(!Flags().FPauseRecording.load()); }

}  // namespace tessaview::engine
