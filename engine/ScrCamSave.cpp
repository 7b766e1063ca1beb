// TScreenCamera: the final save — the temporary streams into the output file.
// Recording thread.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "engine/ScrCam.h"

namespace tessaview::engine {

void TScreenCamera::FinalSave() {
  FFiles.TempCompressed[0] = nullptr;
  FFiles.TempCompressed[1] = nullptr;
  bool whole = false;
  OpenStreamFile(FFiles.FTempVideoFileName, FFiles.TempCompressed[0], &whole);
  if (UseAudioRecord()) OpenStreamFile(FFiles.FTempAudioFileName, FFiles.TempCompressed[1]);
  vfw::PAVISTREAM opened[2];
  int32_t count = 0;
  for (auto& s : FFiles.TempCompressed)
    if (s) opened[count++] = s;
  // A picture compressed while recording, closed properly and alone, is
  // already the output file: it is moved into place instead of copied
  // (where both are on one file system), which costs nothing however long
  // the recording and needs no room for a second copy.
  if (count == 1 && whole && opened[0] == FFiles.TempCompressed[0] && RecordType() == CompressOnFly) {
    vfw::AVIStreamRelease(opened[0]);
    vfw::AVIStreamRelease(FFiles.TempCompressed[0]);
    if (MoveIntoPlace(FFiles.FTempVideoFileName, RecordFileName())) {
      SaveProgressCallback(100);
      FFlags.FSaveSucceeded.store(true);
      FFiles.FSaveFailed = false;
      return;
    }
    OpenStreamFile(FFiles.FTempVideoFileName, FFiles.TempCompressed[0]);
    opened[0] = FFiles.TempCompressed[0];
    if (!opened[0]) count = 0;
  }
  if (count > 0) FFlags.FSaveSucceeded.store(SaveAVIFile(RecordFileName(), count, opened));
  FFiles.FSaveFailed = !FFlags.FSaveSucceeded.load();
  for (auto& s : opened) vfw::AVIStreamRelease(s);
  for (auto& s : FFiles.TempCompressed) vfw::AVIStreamRelease(s);
}

void TScreenCamera::OpenStreamFile(const std::string& fileName, vfw::PAVISTREAM& stream, bool* whole) {
  if (whole) *whole = false;
  struct stat st {};
  if (fileName.empty() || stat(fileName.c_str(), &st) != 0) return;
  vfw::PAVIFILE file;
  vfw::HRESULT hr = vfw::AVIFileOpenW(file, fileName, vfw::OF_READ);
  if (whole) *whole = hr == vfw::AVIERR_OK;
  // A temporary file that could not be closed properly (its disk filled up)
  // still holds what was written: it is read by scanning.
  if (hr != vfw::AVIERR_OK && vfw::AVIFileOpenW(file, fileName, vfw::OF_READ | vfw::OF_RECOVER) == vfw::AVIERR_OK)
    hr = vfw::AVIERR_OK;
  std::string text = OpenStreamErrorText(hr);
  if (!text.empty()) RaiseError(text);
  if (hr == 0 && file) {
    if (vfw::AVIFileGetStream(file, stream, 0, 0) != 0) {
      stream = nullptr;
      RaiseError("Unable to get stream");
    }
    vfw::AVIFileRelease(file);
  }
}

bool TScreenCamera::SaveAVIFile(const std::string& FileName, int32_t count, const vfw::PAVISTREAM* streams) {
  // The video stream is compressed here only with CompressAfterRecord; every
  // other stream is copied unchanged.
  vfw::AVICOMPRESSOPTIONS videoOptions;
  videoOptions.fccType = vfw::streamtypeVIDEO;
  videoOptions.fccHandler = FCodec.CompfccHandler.load();
  videoOptions.dwKeyFrameEvery = static_cast<uint32_t>(KeyFramesEvery());
  videoOptions.dwQuality = static_cast<uint32_t>(CompressionQuality());
  videoOptions.dwBytesPerSecond = 0;
  videoOptions.dwFlags = vfw::AVICOMPRESSF_KEYFRAMES | vfw::AVICOMPRESSF_VALID;
  const vfw::AVICOMPRESSOPTIONS* options[2] = {nullptr, nullptr};
  for (int32_t i = 0; i < count && i < 2; ++i)
    if (RecordType() == CompressAfterRecord && streams[i] == FFiles.TempCompressed[0]) options[i] = &videoOptions;

  // The file is written beside the output and replaces it only once it is
  // complete and on the disk: a failed save leaves an older file as it was.
  vfw::HRESULT hr = vfw::AVIERR_OK;
  bool renameFailed = false;
  std::string problem;  // names the cause where the new file or its rename failed
  const bool saved = ReplaceFile(
      FileName,
      [&](const std::string& partial) {
        hr = vfw::AVISaveVW(
            partial, nullptr, [this](int32_t percent) { return SaveProgressCallback(percent); }, count, streams,
            options);
        return hr == vfw::AVIERR_OK;
      },
      renameFailed, problem);
  if (saved) return true;
  if (renameFailed) {
    RaiseError("Can not delete existing video file. " + problem);
    return false;
  }
  RaiseError(SaveErrorText(hr == vfw::AVIERR_OK ? vfw::AVIERR_FILEWRITE : hr) +
             (problem.empty() ? std::string() : " " + problem));
  Raise(FOnStop);
  return false;
}

namespace {

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) return path;
  return std::string(buffer) + "/" + path;
}

}  // namespace

bool TScreenCamera::CheckOutput(const std::string& output, std::unique_ptr<TOutputLock>& lock) {
  const std::string folder = FolderOf(output);
  if (output.empty() || output.back() == '/' || IsFolder(output)) {
    RaiseError("The output \"" + output + "\" is a folder: give the name of a file to record into.");
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    RaiseError("The folder \"" + folder + "\" cannot be written to: choose an output folder you may write in.");
    return false;
  }
  if (const std::string tooLong = OutputNameProblem(output); !tooLong.empty()) {
    RaiseError(tooLong);
    return false;
  }
  bool busy = false;
  std::string lockProblem;
  lock = TOutputLock::Take(output, busy, lockProblem);
  if (!lock && busy) {
    RaiseError("Another recording is being made into \"" + output + "\": choose another output file.");
    return false;
  }
  if (!lock && !lockProblem.empty()) {
    RaiseError(lockProblem);
    return false;
  }
  const int32_t left = FScreenArea.ScreenLeft(), top = FScreenArea.ScreenTop();
  const int32_t width = FScreenArea.ScreenWidth(), height = FScreenArea.ScreenHeight();
  bool onMonitor = FFiles.FStartMonitors.empty();  // nothing known: not refused
  for (const platform::Rect& m : FFiles.FStartMonitors)
    if (int64_t{left} < int64_t{m.left} + m.width && int64_t{m.left} < int64_t{left} + width &&
        int64_t{top} < int64_t{m.top} + m.height && int64_t{m.top} < int64_t{top} + height)
      onMonitor = true;
  if (!onMonitor) {
    RaiseError("The region " + std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(left) +
               "," + std::to_string(top) + " is not on any monitor.");
    return false;
  }
  // What a recording killed before its save was meant for (see FindLeftovers).
  if (!FFiles.FTempFolder.empty()) NoteOutput(FFiles.FTempFolder, Absolute(output), UseAudioRecord());
  return true;
}

void TScreenCamera::KeepAfterFailedSave(const std::string& output) {
  if (FFiles.FTempFolder.empty() || !IsFolder(FFiles.FTempFolder)) return;
  struct stat st {};
  if (stat(FFiles.FTempVideoFileName.c_str(), &st) != 0) return;
  const std::string kept = KeepRecording(FFiles.FTempFolder, Absolute(output));
  if (kept == FFiles.FTempFolder) FFiles.FKeepTempFiles.store(true);
  *FFiles.FKeptRecording.Lock() = kept;
  RaiseError("The recording was not saved to \"" + output + "\"; it is kept in " + kept +
             ". Save it again with: " + RecoverCommand(kept + kTempVideoName, Absolute(output)));
}

int32_t TScreenCamera::SaveProgressCallback(int32_t percent) {
  if (!ScreenCameraInstance.load()) return 0;
  auto e = FOnSaving.Get();
  if (!e) return 0;
  bool cont = true;
  (*e)(*this, percent, "Saving Video...", cont);
  return cont ? 0 : -1;
}

}  // namespace tessaview::engine
