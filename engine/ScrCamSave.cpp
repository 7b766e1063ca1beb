// TRecorder: the checks of the output, the final save — the temporary
// streams into the output file — and a failed save's recording kept.
// Recording thread.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "engine/ScrCamRecorder.h"
#include "engine/codecs/Catalogue.h"
#include "engine/mux/MediaSave.h"

namespace tessaview::engine {

void TRecorder::FinalSave() {
  tempCompressed_[0] = nullptr;
  tempCompressed_[1] = nullptr;
  bool whole = false;
  OpenStreamFile(tempVideoFileName_, tempCompressed_[0], &whole);
  if (ports_.settings.Get(&TCameraSettings::UseAudioRecord)) OpenStreamFile(tempAudioFileName_, tempCompressed_[1]);
  vfw::PAVISTREAM opened[2];
  int32_t count = 0;
  for (auto& s : tempCompressed_)
    if (s) opened[count++] = s;
  // A picture compressed while recording, closed properly and alone, is
  // already the output file: it is moved into place instead of copied
  // (where both are on one file system), which costs nothing however long
  // the recording and needs no room for a second copy.
  if (count == 1 && whole && opened[0] == tempCompressed_[0] &&
      ports_.settings.Get(&TCameraSettings::RecordType) == CompressOnFly &&
      mux::OutputTypeOf(RecordFileName()) == mux::TOutputType::Avi) {
    vfw::AVIStreamRelease(opened[0]);
    vfw::AVIStreamRelease(tempCompressed_[0]);
    if (MoveIntoPlace(tempVideoFileName_, RecordFileName())) {
      SaveProgressCallback(100);
      flags_.FSaveSucceeded.store(true);
      saveFailed_ = false;
      return;
    }
    OpenStreamFile(tempVideoFileName_, tempCompressed_[0]);
    opened[0] = tempCompressed_[0];
    if (!opened[0]) count = 0;
  }
  if (count > 0) flags_.FSaveSucceeded.store(SaveAVIFile(RecordFileName(), count, opened));
  saveFailed_ = !flags_.FSaveSucceeded.load();
  for (auto& s : opened) vfw::AVIStreamRelease(s);
  for (auto& s : tempCompressed_) vfw::AVIStreamRelease(s);
}

void TRecorder::OpenStreamFile(const std::string& fileName, vfw::PAVISTREAM& stream, bool* whole) {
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
  if (!text.empty()) ports_.events.Error(text);
  if (hr == 0 && file) {
    if (vfw::AVIFileGetStream(file, stream, 0, 0) != 0) {
      stream = nullptr;
      ports_.events.Error("Unable to get stream");
    }
    vfw::AVIFileRelease(file);
  }
}

bool TRecorder::SaveAVIFile(const std::string& FileName, int32_t count, const vfw::PAVISTREAM* streams) {
  // The video stream is compressed here only with CompressAfterRecord; every
  // other stream is copied unchanged.
  vfw::AVICOMPRESSOPTIONS videoOptions;
  videoOptions.fccType = vfw::streamtypeVIDEO;
  videoOptions.fccHandler = codec_.CompfccHandler.load();
  videoOptions.dwKeyFrameEvery = static_cast<uint32_t>(ports_.settings.Get(&TCameraSettings::KeyFramesEvery));
  videoOptions.dwQuality = static_cast<uint32_t>(ports_.settings.Get(&TCameraSettings::CompressionQuality));
  videoOptions.dwBytesPerSecond = 0;
  videoOptions.dwFlags = vfw::AVICOMPRESSF_KEYFRAMES | vfw::AVICOMPRESSF_VALID;
  const vfw::AVICOMPRESSOPTIONS* options[2] = {nullptr, nullptr};
  for (int32_t i = 0; i < count && i < 2; ++i)
    if (ports_.settings.Get(&TCameraSettings::RecordType) == CompressAfterRecord && streams[i] == tempCompressed_[0])
      options[i] = &videoOptions;

  // The file is written beside the output and replaces it only once it is
  // complete and on the disk: a failed save leaves an older file as it was.
  // A file to send (MP4, Matroska, WebM) is written through libavformat.
  vfw::HRESULT hr = vfw::AVIERR_OK;
  bool renameFailed = false;
  std::string problem;  // names the cause where the new file or its rename failed
  std::string sendProblem;
  int writeError = 0;  // errno of a failed write
  const mux::TOutputType type = mux::OutputTypeOf(FileName);
  const mux::TSendOptions sendOptions{.quality = static_cast<int32_t>(videoOptions.dwQuality),
                                      .keyFramesEvery = static_cast<int32_t>(videoOptions.dwKeyFrameEvery)};
  const auto progress = [this](int32_t percent) { return SaveProgressCallback(percent); };
  const bool saved = ReplaceFile(
      FileName,
      [&](const std::string& partial) {
        errno = 0;
        hr = type == mux::TOutputType::Avi
                 ? vfw::AVISaveVW(partial, nullptr, progress, count, streams, options)
                 : mux::SaveForSending(partial, type, progress, count, streams, sendOptions, sendProblem);
        if (hr != vfw::AVIERR_OK) writeError = errno;
        return hr == vfw::AVIERR_OK;
      },
      renameFailed, problem);
  if (problem.empty()) problem = sendProblem;
  if (saved) return true;
  if (renameFailed) {
    ports_.events.Error("Can not delete existing video file. " + problem);
    return false;
  }
  // The system's text, then the file and the cause (not for a save the
  // user stopped).
  if (problem.empty() && hr != vfw::AVIERR_USERABORT) problem = WriteProblemText(FileName, writeError);
  ports_.events.Error(SaveErrorText(hr == vfw::AVIERR_OK ? vfw::AVIERR_FILEWRITE : hr) +
                      (problem.empty() ? std::string() : " " + problem));
  ports_.events.Stopped();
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

bool TRecorder::CheckOutput(const std::string& output, std::unique_ptr<TOutputLock>& lock) {
  const std::string folder = FolderOf(output);
  if (output.empty() || output.back() == '/' || IsFolder(output)) {
    ports_.events.Error("The output \"" + output + "\" is a folder: give the name of a file to record into.");
    return false;
  }
  if (const std::string special = SpecialFileProblem(output); !special.empty()) {
    ports_.events.Error(special);
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    ports_.events.Error("The folder \"" + folder +
                        "\" cannot be written to: choose an output folder you may write in.");
    return false;
  }
  if (const std::string tooLong = OutputNameProblem(output); !tooLong.empty()) {
    ports_.events.Error(tooLong);
    return false;
  }
  bool busy = false;
  std::string lockProblem;
  lock = TOutputLock::Take(output, busy, lockProblem);
  if (!lock && busy) {
    ports_.events.Error("Another recording is being made into \"" + output + "\": choose another output file.");
    return false;
  }
  if (!lock && !lockProblem.empty()) {
    ports_.events.Error(lockProblem);
    return false;
  }
  // A file to send takes only the compressors it can hold (or code again
  // at the save).
  if (const mux::TOutputType type = mux::OutputTypeOf(output);
      type != mux::TOutputType::Avi && ports_.settings.Get(&TCameraSettings::RecordType) != NoCompress) {
    vfw::ICINFO entry;
    const int32_t selected = ports_.settings.Get(&TCameraSettings::SelectedCompressor);
    const bool chosen = selected >= 0 && codec_.Entry(selected, entry);
    const uint32_t fourcc = chosen ? entry.fccHandler : codec_.FourCC;
    const codecs::TCodecEntry* known = codecs::FindCodec(fourcc);
    if (mux::CarryOf(type, fourcc, known && known->lossless) == mux::TCarry::Refused) {
      ports_.events.Error(mux::RefusalText(type, chosen ? entry.szName : std::string("MS Video Codec")));
      return false;
    }
  }
  const int32_t left = ports_.frames.Area().ScreenLeft(), top = ports_.frames.Area().ScreenTop();
  const int32_t width = ports_.frames.Area().ScreenWidth(), height = ports_.frames.Area().ScreenHeight();
  bool onMonitor = startMonitors_.empty();  // nothing known: not refused
  for (const platform::Rect& m : startMonitors_)
    if (int64_t{left} < int64_t{m.left} + m.width && int64_t{m.left} < int64_t{left} + width &&
        int64_t{top} < int64_t{m.top} + m.height && int64_t{m.top} < int64_t{top} + height)
      onMonitor = true;
  if (!onMonitor) {
    ports_.events.Error("The region " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                        std::to_string(left) + "," + std::to_string(top) + " is not on any monitor.");
    return false;
  }
  // Nor may it be larger than the desktop that holds every monitor: the rest
  // would be black and every frame needlessly large.
  if (!startMonitors_.empty()) {
    int64_t x0 = startMonitors_[0].left, y0 = startMonitors_[0].top, x1 = x0, y1 = y0;
    for (const platform::Rect& m : startMonitors_) {
      x0 = std::min<int64_t>(x0, m.left);
      y0 = std::min<int64_t>(y0, m.top);
      x1 = std::max<int64_t>(x1, int64_t{m.left} + m.width);
      y1 = std::max<int64_t>(y1, int64_t{m.top} + m.height);
    }
    if (width > x1 - x0 || height > y1 - y0) {
      ports_.events.Error("The region " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                          std::to_string(left) + "," + std::to_string(top) + " is larger than the desktop (" +
                          std::to_string(x1 - x0) + "x" + std::to_string(y1 - y0) + ").");
      return false;
    }
  }
  // What a recording killed before its save was meant for (see FindLeftovers).
  if (!tempFolder_.empty())
    NoteOutput(tempFolder_, Absolute(output), ports_.settings.Get(&TCameraSettings::UseAudioRecord));
  return true;
}

void TRecorder::KeepAfterFailedSave(const std::string& output) {
  if (tempFolder_.empty() || !IsFolder(tempFolder_)) return;
  struct stat st {};
  if (stat(tempVideoFileName_.c_str(), &st) != 0) return;
  const std::string kept = KeepRecording(tempFolder_, Absolute(output));
  if (kept == tempFolder_) keepTempFiles_.store(true);
  *keptRecording_.Lock() = kept;
  ports_.events.Error("The recording was not saved to \"" + output + "\"; it is kept in " + kept +
                      ". Save it again with: " + RecoverCommand(kept + kTempVideoName, Absolute(output)));
}

int32_t TRecorder::SaveProgressCallback(int32_t percent) {
  return ports_.events.Saving(percent, "Saving Video...") ? 0 : -1;
}

}  // namespace tessaview::engine
