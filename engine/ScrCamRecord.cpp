// TScreenCamera: start, stop, pause.  TRecorder: the recording thread and
// its attempts (each a TRecordSession), the temporary files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "engine/ScrCam.h"
#include "engine/ScrCamSession.h"
#include "engine/ScrCamThread.h"
#include "timer/scHighTimer.h"

namespace tessaview::engine {

// --- Recording thread -----------------------------------------------------------

TRecorder::TRecordAVIThread::TRecordAVIThread(TRecorder& recorder, platform::TThreadPriority priority)
    : priority_(priority) {
  // The thread starts running Body at once, so `recorder` must be fully built and must outlive
  // this object. Only the thread object itself is kept in `thread_`.
  thread_ = std::thread([this, &recorder] { Body(recorder); });
}

// Stores the priority before reading the thread id, while Body stores the id before reading the
// priority. So a change that races with the thread's start is applied by one side or the other,
// and never lost.
void TRecorder::TRecordAVIThread::SetPriority(platform::TThreadPriority priority) {
  priority_.store(priority);
  pid_t tid = tid_.load();
  if (tid != 0) platform::SetThreadPriority(tid, priority);
}

void TRecorder::TRecordAVIThread::Body(TRecorder& recorder) {
  pid_t tid = platform::CurrentThreadId();
  tid_.store(tid);
  platform::SetThreadPriority(tid, priority_.load());
  // Nothing escapes the recording thread. Any exception becomes an Error event, and
  // RecordThreadEnded is still sent afterwards as the thread's last call.
  try {
    recorder.Execute();
  } catch (const std::exception& e) {
    recorder.ports_.events.Error(std::string("Recording failed: ") + e.what());
  } catch (...) {
    recorder.ports_.events.Error("Recording failed.");
  }
  recorder.ports_.events.RecordThreadEnded();
}

// --- The recorder -----------------------------------------------------------------

namespace {
bool FileExists(const std::string& name) {
  struct stat st {};
  return lstat(name.c_str(), &st) == 0;
}
}  // namespace

// pathA is decided once, before the loop. A file that is in use stays in place: progress climbs 2,
// 4 … 100 and the call returns false. For a free file, turn 1 reports 2 and unlinks it; turn 2
// finds it gone, reports 100 and returns true. A false from `report` ends the call with 100 and
// false.
bool DeleteWithProgress(const std::string& fileName,
                        const std::function<bool(int32_t percent, const std::string& caption)>& report) {
  const bool pathA = !IsFileInUse(fileName) && FileExists(fileName);
  bool result = false;
  for (int i = 1; i <= 50; ++i) {
    if (!FileExists(fileName)) {
      report(100, "");
      return true;
    }
    if (!report(i * 2, "Deleting Temp File")) {
      report(100, "");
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

// With no folder given, the recorder uses a run folder of its own. If that folder cannot be made,
// it falls back to the shared private folder. A '/' is appended so the temporary names can be
// built by concatenation. An empty folder leaves all three names empty, and the destructor then
// deletes nothing.
TRecorder::TRecorder(TPorts ports) : ports_(std::move(ports)) {
  std::string folder = ports_.tempFolder;
  if (folder.empty()) {
    // A folder of this recorder's own: another recorder of the same user
    // must not reuse (and remove) this one's temporary files.
    runFolder_ = TRunFolder::Make(PrivateTempFolder());
    folder = runFolder_ ? runFolder_->Path() : PrivateTempFolder();
  }
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (!folder.empty()) {
    tempFolder_ = folder;
    tempVideoFileName_ = folder + kTempVideoName;
    tempAudioFileName_ = folder + kTempAudioName;
  }
  codec_.FourCC = vfw::MakeFourCC('M', 'S', 'V', 'C');
  *codec_.StrCodec.Lock() = "MS Video Codec";
  codec_.FCompressors.Lock()->list = {"MS Video Codec"};
}

// The thread is joined first so it no longer writes to the temporary files. A kept recording,
// marked by keepTempFiles_, leaves every file in place.
TRecorder::~TRecorder() {
  CancelAndJoin();
  if (keepTempFiles_.load()) return;
  if (!tempVideoFileName_.empty()) DeleteTempFile(tempVideoFileName_);
  if (!tempAudioFileName_.empty()) DeleteTempFile(tempAudioFileName_);
  if (!tempFolder_.empty()) unlink((tempFolder_ + kOutputNoteName).c_str());
}

bool TRecorder::DeleteTempFile(const std::string& fileName) {
  return DeleteWithProgress(fileName, [this](int32_t percent, const std::string& caption) {
    return ports_.events.Deleting(percent, caption);
  });
}

bool TRecorder::Start(const std::string& output, std::vector<platform::Rect> monitors,
                      platform::TThreadPriority priority) {
  // Refuses while a recording runs or while the last thread has not been joined. RecordState is
  // set before the thread exists, so the loop's first check already sees it set.
  if (flags_.RecordState.load() || thread_) return false;
  SetRecordFileName(output);
  startMonitors_ = std::move(monitors);
  flags_.RecordState.store(true);
  thread_ = std::make_unique<TRecordAVIThread>(*this, priority);
  return true;
}

// Clearing RecordState here covers a thread that ended by a fault before its flag was cleared.
// Join only waits for a thread that is already finishing.
void TRecorder::JoinEndedThread() {
  flags_.RecordState.store(false);
  if (thread_) {
    thread_->Join();
    thread_.reset();
  }
}

// StopCancel is stored along with the cleared state, so the loop that is running ends the attempt
// without a save. The join blocks the UI thread until the thread's wrap-up is done.
void TRecorder::CancelAndJoin() {
  if (!thread_) return;
  flags_.RecordState.store(false);
  flags_.FStopMode.store(StopCancel);
  thread_->Join();
  thread_.reset();
}

void TRecorder::SetPriority(platform::TThreadPriority priority) {
  if (thread_) thread_->SetPriority(priority);
}

// --- Execute (recording thread) -------------------------------------------------------

void TRecorder::Execute() {
  // These flags describe only the recording now starting. A leftover FSaveSucceeded would
  // otherwise report a save that never happened.
  flags_.FSaveSucceeded.store(false);
  flags_.FEndedByFault.store(false);
  saveFailed_ = false;
  keptRecording_.Lock()->clear();
  // Held from here until the final save is done.
  std::unique_ptr<TOutputLock> outputLock;
  if (!IsFolder(FolderOf(RecordFileName()))) {
    // The system's text, then which folder and why.
    const std::string why = FolderProblemText(RecordFileName());
    ports_.events.Error("Not exist file path." + (why.empty() ? std::string() : " " + why));
  } else if (CheckOutput(RecordFileName(), outputLock)) {
    // Each attempt is a session of its own, with the settings of its start;
    // the final save reads RecordFileName anew.
    const TSessionPorts session{ports_.clock, ports_.dialogs,          ports_.settings, ports_.frames,
                                *this,        ports_.events,           flags_,          measure_,
                                codec_,       ports_.makeSoundRecorder};
    // Each Retry builds a new session from the settings as they are now, so a changed compressor
    // or size takes effect on the next attempt. Any other result ends the loop.
    while (TRecordSession(ports_.settings.Get(), session).RecordVideo() == TRecordSession::Retry) {
    }
    if (flags_.FSaveSucceeded.load()) ports_.events.Saving(100, "Saving Success...");
  }
  // A recording whose save failed is kept for a later save.
  if (saveFailed_) KeepAfterFailedSave(RecordFileName());
  if (keepTempFiles_.load()) return;
  DeleteTempFile(tempVideoFileName_);
  DeleteTempFile(tempAudioFileName_);
}

// --- Control (UI thread) ----------------------------------------------------------

void TScreenCamera::RecordThreadTerminated() {
  FRecorder.JoinEndedThread();
  UpdateHotKeys();
}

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

// A free-hand or window region first has to be picked. In that case this call only marks
// FPendingStart and returns false; TakePick calls it again once the pick is made, with the region
// then FixedStable.
bool TScreenCamera::StartRecording(const std::string& szFileName) {
  if (Flags().RecordState.load()) return false;
  // The previous recording is still in its wrap-up (final save, clean-up):
  // it owns the temporary files until its thread has ended.
  if (FRecorder.ThreadRunning()) return false;
  FRecorder.SetRecordFileName(szFileName);
  if (MinimizeAppOnStart() && svc_.application) svc_.application->Minimize();
  UpdateModeFlags();
  EnsurePreviewTimer();
  FUi.FPreviewTimer->SetEnabled(true);
  if (FUi.FFreeHandMode || FUi.FSelectObject) {
    Flags().FPendingStart.store(true);
    UpdateHotKeys();
    return false;
  }
  Flags().FPendingStart.store(false);
  if (FUi.FFullScreen) SetSizeFullScreen();
  FRecorder.Start(szFileName, svc_.desktop.Monitors(), VideoPriority());
  UpdateHotKeys();
  return true;
}

void TScreenCamera::StopRecording() {
  // The pause is cleared as well, so a paused recording does not stay paused. The preview refresh
  // is posted because this may be called from the recording thread, for instance by the timed
  // stop.
  Flags().EndWith(StopSave);
  Flags().FPauseRecording.store(false);
  OnUiThread([this] { SetShowPreview(ShowPreview()); });
}

void TScreenCamera::PauseRecording() { Flags().FPauseRecording.store(true); }

void TScreenCamera::ResumeRecording() {
  // Only a pause that is set gets cleared; resuming a recording that is not paused changes
  // nothing.
  if (Flags().FPauseRecording.load()) Flags().FPauseRecording.store(false);
}

void TScreenCamera::OnPackError(const std::string& text) {
  // As if the cancel key had been pressed, then the failure.
  OnUiThread([this] { HotKeyCancel(); });
  // The order matters: the cancel key is posted to the UI thread first, the error is raised, then
  // the recording is ended with StopCancel, and OnStop is raised last.
  RaiseError(text);
  Flags().EndWith(StopCancel);
  Raise(FOnStop);
}

void TScreenCamera::HideFrameAndStopTimer() {
  // Posted, never run inline, because the frame and the timer belong to the UI thread.
  OnUiThread([this] {
    if (FUi.FFrame) FUi.FFrame->Hide();
    if (FUi.FPreviewTimer) FUi.FPreviewTimer->SetEnabled(false);
  });
}

}  // namespace tessaview::engine
