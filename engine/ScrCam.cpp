// TScreenCamera: construction and destruction, properties, hot keys,
// temporary files.
#include "engine/ScrCam.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "engine/ScrCamThread.h"
#include "timer/scHighTimer.h"

namespace tessaview::engine {

// --- Temporary files ---------------------------------------------------------

bool IsFileInUse(const std::string& fileName) {
  struct stat st {};
  if (stat(fileName.c_str(), &st) != 0) return false;  // missing: not in use
  int fd = open(fileName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  bool inUse = false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) inUse = true;
  if (!inUse) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      inUse = errno == EWOULDBLOCK;
    } else {
      flock(fd, LOCK_UN);
    }
  }
  close(fd);
  return inUse;
}

namespace {
bool FileExists(const std::string& name) {
  struct stat st {};
  return lstat(name.c_str(), &st) == 0;
}
}  // namespace

bool TScreenCamera::RaiseDeleting(int32_t percent, const std::string& caption) {
  bool cont = true;
  if (!ScreenCameraInstance.load()) return cont;
  if (auto e = FOnDeleting.Get()) (*e)(*this, percent, caption, cont);
  return cont;
}

bool TScreenCamera::DeleteTempFile(const std::string& fileName) {
  // There is no removal at the next restart here: a file that cannot be
  // removed now (in use, or refused) reports failure.
  const bool pathA = !IsFileInUse(fileName) && FileExists(fileName);
  bool result = false;
  for (int i = 1; i <= 50; ++i) {
    if (!FileExists(fileName)) {
      RaiseDeleting(100, "");
      return true;
    }
    if (!RaiseDeleting(i * 2, "Deleting Temp File")) {
      RaiseDeleting(100, "");
      return false;
    }
    if (pathA) {
      result = unlink(fileName.c_str()) == 0 || errno == ENOENT;
    } else {
      result = false;
    }
  }
  return result;
}

// --- Create / Destroy ----------------------------------------------------------

TScreenCamera::TScreenCamera(TCameraServices services)
    : svc_(std::move(services)), FGrabber(svc_.screen), FAlive(std::make_shared<bool>(true)) {
  std::string folder = svc_.tempFolder;
  if (folder.empty()) {
    // A folder of this camera's own: another recorder of the same user must
    // not reuse (and remove) this one's temporary files.
    FFiles.FRunFolder = TRunFolder::Make(PrivateTempFolder());
    folder = FFiles.FRunFolder ? FFiles.FRunFolder->Path() : PrivateTempFolder();
  }
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (!folder.empty()) {
    FFiles.FTempFolder = folder;
    FFiles.FTempVideoFileName = folder + kTempVideoName;
    FFiles.FTempAudioFileName = folder + kTempAudioName;
  }
  FFlags.RecordState.store(false);
  platform::Rect desk = svc_.desktop.VirtualDesktop();
  MaxXScreen = desk.width;
  MaxYScreen = desk.height;
  FCodec.FourCC = vfw::MakeFourCC('M', 'S', 'V', 'C');
  *FCodec.StrCodec.Lock() = "MS Video Codec";
  FCodec.FSelCodecRepeat.store(false);
  FFlags.FSaveSucceeded.store(false);
  FFlags.FPendingStart.store(false);
  SetColors(pf32bit);
  FUi.FRegColor = RegionColor1();
  FFlags.FStopMode.store(StopNone);
  // The compressor catalogue (replacing the list's first entry) and the
  // audio lists.
  FCodec.FCompressors.Lock()->list = {"MS Video Codec"};
  vfw::InstallCompressors();
  RefreshCodecList();
  AudioFormatsList();
  AudioInputNames();
  if (svc_.application) svc_.application->SetOnMinimize([this] { AppMinimize(); });
  // Keys bound once for the program's life are all registered now.
  if (svc_.hotKeys && !svc_.hotKeys->RegistersAnyTime()) {
    using platform::Key;
    HoldHotKey(FUi.FHotKey1, true, platform::ModShift, Key::Escape, &TScreenCamera::HotKeyStop);
    HoldHotKey(FUi.FHotKey2, true, platform::ModNone, Key::Escape, &TScreenCamera::HotKeyCancel);
    HoldHotKey(FUi.FHotKey3, true, platform::ModControl, Key::Return, &TScreenCamera::HotKeySelect);
    HoldHotKey(FUi.FHotKey4, true, platform::ModNone, Key::Pause, &TScreenCamera::HotKeyPause);
    FUi.FKeysForLife = true;
  }
  ScreenCameraInstance.store(true);
}

TScreenCamera::~TScreenCamera() {
  if (FUi.FRecordAVIThread) {
    FFlags.RecordState.store(false);
    FFlags.FStopMode.store(StopCancel);
    FUi.FRecordAVIThread->Join();
    FUi.FRecordAVIThread.reset();
  }
  ScreenCameraInstance.store(false);
  *FAlive = false;
  FUi.FPreviewTimer.reset();
  FUi.FFrame.reset();
  if (svc_.hotKeys) {
    for (int id : {FUi.FHotKey1, FUi.FHotKey2, FUi.FHotKey3, FUi.FHotKey4})
      if (id > 0) svc_.hotKeys->Unregister(id);
  }
  if (svc_.application) svc_.application->SetOnMinimize(nullptr);
  if (FFiles.FKeepTempFiles.load()) return;
  if (!FFiles.FTempVideoFileName.empty()) DeleteTempFile(FFiles.FTempVideoFileName);
  if (!FFiles.FTempAudioFileName.empty()) DeleteTempFile(FFiles.FTempAudioFileName);
  if (!FFiles.FTempFolder.empty()) unlink((FFiles.FTempFolder + kOutputNoteName).c_str());
}

// --- Properties ----------------------------------------------------------------

std::string TScreenCamera::About() const { return *FAbout.Lock(); }
void TScreenCamera::SetAbout(const std::string& v) { *FAbout.Lock() = v; }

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
  FSettings.Change([mapped](TCameraSettings& s) {
    s.Colors = mapped;
    s.Bits = BitsOf(mapped);
  });
}

void TScreenCamera::SetVideoPriority(TThreadPriority v) {
  if (v == VideoPriority()) return;
  FSettings.Set(&TCameraSettings::VideoPriority, v);
  if (FUi.FRecordAVIThread) FUi.FRecordAVIThread->SetPriority(v);
}

void TScreenCamera::SetUseFilters(effects::TUseFilters v) {
  FSettings.Change([v](TCameraSettings& s) { s.UseFilters = ApplyNoiseRule(s.UseFilters, v); });
}

std::string TScreenCamera::ElapsedTime() const { return FormatElapsedTime(ElapsedParts()); }

std::string TScreenCamera::VideoCodecName() const { return *FCodec.StrCodec.Lock(); }

std::string TScreenCamera::RecordFileName() const { return *FFiles.FRecordFileName.Lock(); }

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

void TScreenCamera::OnUiThread(std::function<void()> f) {
  if (svc_.ui.IsUiThread()) {
    f();
    return;
  }
  svc_.ui.Post([alive = FAlive, f = std::move(f)] {
    if (*alive) f();
  });
}

// --- Hot keys -------------------------------------------------------------------

void TScreenCamera::EndRecording() {
  if (FFlags.RecordState.load()) {
    FFlags.RecordState.store(false);
    OnUiThread([this] { SetShowPreview(ShowPreview()); });
  }
}

void TScreenCamera::RestoreApplication() {
  if (svc_.application) OnUiThread([this] { svc_.application->Restore(); });
}

void TScreenCamera::HoldHotKey(int& id, bool hold, uint32_t modifiers, platform::Key key,
                               void (TScreenCamera::*action)()) {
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
  const bool running = FFlags.RecordState.load() || FFlags.FPendingStart.load() || ShowPreview();
  HoldHotKey(FUi.FHotKey1, running, platform::ModShift, Key::Escape, &TScreenCamera::HotKeyStop);
  HoldHotKey(FUi.FHotKey2, running, platform::ModNone, Key::Escape, &TScreenCamera::HotKeyCancel);
  HoldHotKey(FUi.FHotKey4, running, platform::ModNone, Key::Pause, &TScreenCamera::HotKeyPause);
}

void TScreenCamera::HotKeyStop() {
  FFlags.FStopMode.store(StopSave);
  EndRecording();
}

void TScreenCamera::HotKeyCancel() {
  FFlags.FStopMode.store(StopCancel);
  if (svc_.picker && (svc_.picker->FreeHandShowing() || svc_.picker->WindowPickShowing())) svc_.picker->CancelPick();
  FFlags.FPendingStart.store(false);
  if ((ShowPreview() || FFlags.RecordState.load()) && RestoreAppOnStop()) RestoreApplication();
  if (ShowPreview() && !FFlags.RecordState.load()) SetShowPreview(false);
  EndRecording();
  UpdateHotKeys();
}

void TScreenCamera::HotKeySelect() {
  // Ctrl+Enter only confirms the window pick; it does not end a running
  // recording (which would save or discard it by a stale stop request).
  if (svc_.picker && svc_.picker->WindowPickShowing())
    svc_.picker->ConfirmWindowPick(FScreenArea.ScreenWidth() != 0 && FScreenArea.ScreenHeight() != 0);
}

void TScreenCamera::HotKeyPause() { FFlags.FPauseRecording.store(!FFlags.FPauseRecording.load()); }

}  // namespace tessaview::engine
