// TScreenCamera: the final save — the temporary streams into the output file.
// Recording thread.
#include <sys/stat.h>

#include "engine/ScrCam.h"

namespace tessaview::engine {

void TScreenCamera::FinalSave() {
  FFiles.TempCompressed[0] = nullptr;
  FFiles.TempCompressed[1] = nullptr;
  OpenStreamFile(FFiles.FTempVideoFileName, FFiles.TempCompressed[0]);
  if (UseAudioRecord()) OpenStreamFile(FFiles.FTempAudioFileName, FFiles.TempCompressed[1]);
  vfw::PAVISTREAM opened[2];
  int32_t count = 0;
  for (auto& s : FFiles.TempCompressed)
    if (s) opened[count++] = s;
  if (count > 0) FFlags.FSaveSucceeded.store(SaveAVIFile(RecordFileName(), count, opened));
  for (auto& s : opened) vfw::AVIStreamRelease(s);
  for (auto& s : FFiles.TempCompressed) vfw::AVIStreamRelease(s);
}

void TScreenCamera::OpenStreamFile(const std::string& fileName, vfw::PAVISTREAM& stream) {
  struct stat st {};
  if (fileName.empty() || stat(fileName.c_str(), &st) != 0) return;
  vfw::PAVIFILE file;
  vfw::HRESULT hr = vfw::AVIFileOpenW(file, fileName, vfw::OF_READ);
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

  if (!DeleteTempFile(FileName)) {
    RaiseError("Can not delete existing video file.");
    return false;
  }
  vfw::HRESULT hr = vfw::AVISaveVW(
      FileName, nullptr, [this](int32_t percent) { return SaveProgressCallback(percent); }, count, streams, options);
  if (hr == 0) return true;
  RaiseError(SaveErrorText(hr));
  Raise(FOnStop);
  return false;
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
