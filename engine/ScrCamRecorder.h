#pragma once
// TRecorder: the recording side of a camera — the flags, the measurements,
// the compressor choice, the temporary files, and the recording thread that
// runs the attempts (each a TRecordSession), the final save and the
// clean-up.
//
// Threads: made, started and destroyed on the UI thread; Execute and the
// final save run on the recording thread (one per recording).  The flags
// and measurements are atomics any thread may touch; the temporary names
// are set at creation.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/RunFolder.h"
#include "engine/ScrCamPorts.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/Thread.h"

namespace tessaview::engine {

// True when the file exists and cannot be opened for reading and writing,
// or another process holds a lock on it (POSIX record lock or flock),
// checked without waiting.  A missing file is not in use.
bool IsFileInUse(const std::string& fileName);

// Removes a file, retrying, with progress through `report` (false from it
// stops); true when it is gone.  There is no removal at the next restart: a
// file that cannot be removed now (in use, or refused) reports failure.
bool DeleteWithProgress(const std::string& fileName,
                        const std::function<bool(int32_t percent, const std::string& caption)>& report);

class TRecorder final : private TVideoSink {
 public:
  // What the recorder works through; every reference must outlive it.
  struct TPorts {
    platform::Clock& clock;
    platform::Dialogs& dialogs;
    const TSharedSettings& settings;
    TFrameSource& frames;
    TRecordEvents& events;
    TMakeSoundRecorder makeSoundRecorder;  // empty: no sound is recorded
    // The folder for the temporary files; empty: a folder of this
    // recorder's own in the private per-user one (see TRunFolder).
    std::string tempFolder;
  };
  explicit TRecorder(TPorts ports);
  // Cancels a running recording and waits for its thread; deletes the
  // temporary files unless a kept recording is among them.
  ~TRecorder();
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;

  TRecordFlags& Flags() { return flags_; }
  const TRecordFlags& Flags() const { return flags_; }
  TMeasurements& Measure() { return measure_; }
  const TMeasurements& Measure() const { return measure_; }
  TCompressorChoice& Codec() { return codec_; }
  const TCompressorChoice& Codec() const { return codec_; }

  // Starts the recording thread into `output` (RecordState set) with the
  // monitors of the moment; false while the last one still runs.  UI thread.
  bool Start(const std::string& output, std::vector<platform::Rect> monitors, platform::TThreadPriority priority);
  // A recording thread exists (recording, or in its wrap-up).  UI thread.
  bool ThreadRunning() const { return thread_ != nullptr; }
  // Joins the ended thread.  UI thread.
  void JoinEndedThread();
  // Cancels a running recording and waits for its thread.  UI thread.
  void CancelAndJoin();
  // Applied at once to the running recording thread, if any.  UI thread.
  void SetPriority(platform::TThreadPriority priority);

  std::string RecordFileName() const { return *recordFileName_.Lock(); }
  void SetRecordFileName(const std::string& name) { *recordFileName_.Lock() = name; }
  const std::string& TempVideoFileName() const override { return tempVideoFileName_; }
  const std::string& TempAudioFileName() const override { return tempAudioFileName_; }
  const std::string& TempFolder() const { return tempFolder_; }
  std::string KeptRecording() const { return *keptRecording_.Lock(); }
  // Removes a temporary file, with progress through OnDeleting.
  bool DeleteTempFile(const std::string& fileName) override;

 private:
  class TRecordAVIThread;

  // Recording thread: the checks, the attempts, the clean-up.
  void Execute();
  // The checks before a recording: false with the reason through OnError.
  // Takes the output's lock into `lock`.
  bool CheckOutput(const std::string& output, std::unique_ptr<TOutputLock>& lock);
  // After a failed final save: the temporary files move out of the way of
  // the next recording, and the user is told where they are.
  void KeepAfterFailedSave(const std::string& output);
  // TVideoSink.
  std::string OutputName() const override { return RecordFileName(); }
  void FinalSave() override;
  // Opens the first stream of a temporary file into `stream` (null when
  // there is none); `whole` tells whether the file was closed properly
  // (false when it had to be read by scanning).
  void OpenStreamFile(const std::string& fileName, vfw::PAVISTREAM& stream, bool* whole = nullptr);
  bool SaveAVIFile(const std::string& FileName, int32_t count, const vfw::PAVISTREAM* streams);
  int32_t SaveProgressCallback(int32_t percent);

  TPorts ports_;
  TRecordFlags flags_;
  TMeasurements measure_;
  TCompressorChoice codec_;
  std::unique_ptr<TRecordAVIThread> thread_;  // the UI thread's own

  // Files: the output name is set by Start and read by the recording
  // thread; the temporary names are set at creation.
  mutable platform::Guarded<std::string> recordFileName_;
  std::string tempVideoFileName_, tempAudioFileName_;
  vfw::PAVISTREAM tempCompressed_[2];                     // the final save's streams (recording thread)
  std::unique_ptr<TRunFolder> runFolder_;                 // the temporary files' folder, when it is the recorder's own
  std::string tempFolder_;                                // "/" at the end
  mutable platform::Guarded<std::string> keptRecording_;  // any thread
  // The final save of the running recording failed (recording thread).
  bool saveFailed_ = false;
  // Set when a kept recording could not be moved: it stays in the temporary
  // folder, and the recorder leaves it there when destroyed.
  std::atomic<bool> keepTempFiles_{false};
  // The monitors when the recording was started (written by Start, read by
  // the recording thread once it runs).
  std::vector<platform::Rect> startMonitors_;
};

}  // namespace tessaview::engine
