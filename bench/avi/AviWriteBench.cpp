// Cost of writing one 1920x1080x32 frame to an AVI file (the recording
// path), and of opening a recorded file's index.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "engine/avi/scVfw.h"

using namespace tessaview::engine::vfw;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

std::string BenchPath() { return (std::filesystem::temp_directory_path() / "tv_avi_bench.avi").native(); }

PAVISTREAM NewVideo(PAVIFILE& file) {
  AVIFileOpenW(file, BenchPath(), OF_WRITE | OF_CREATE);
  BITMAPINFOHEADER h;
  h.biWidth = kWidth;
  h.biHeight = kHeight;
  h.biBitCount = 32;
  h.biSizeImage = kWidth * kHeight * 4;
  uint8_t format[BITMAPINFOHEADER::kBytes];
  h.WriteTo(format);
  AVISTREAMINFO info;
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1;
  info.dwRate = 30;
  PAVISTREAM video;
  AVIFileCreateStream(file, video, info);
  AVIStreamSetFormat(video, 0, format, sizeof format);
  return video;
}

void BM_WriteFullHdFrame(benchmark::State& state) {
  std::vector<uint8_t> pixels(kWidth * kHeight * 4, 0x5A);
  PAVIFILE file;
  PAVISTREAM video = NewVideo(file);
  int32_t pos = 0;
  for (auto _ : state) {
    // A new file now and then keeps the disk use bounded.
    if (pos == 120) {
      video.reset();
      file.reset();
      video = NewVideo(file);
      pos = 0;
    }
    if (AVIStreamWrite(video, pos++, 1, pixels.data(), static_cast<int32_t>(pixels.size()), AVIIF_KEYFRAME) !=
        AVIERR_OK) {
      state.SkipWithError("write refused");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
  video.reset();
  file.reset();
  std::filesystem::remove(BenchPath());
}
BENCHMARK(BM_WriteFullHdFrame)->Unit(benchmark::kMillisecond);

void BM_OpenRecordedFile(benchmark::State& state) {
  {
    // An hour at 30 fps of small compressed frames: 108000 index entries.
    PAVIFILE file;
    PAVISTREAM video = NewVideo(file);
    std::vector<uint8_t> frame(64, 1);
    for (int32_t i = 0; i < 108000; ++i) AVIStreamWrite(video, i, 1, frame.data(), 64, i % 30 ? 0 : AVIIF_KEYFRAME);
  }
  for (auto _ : state) {
    PAVIFILE file;
    benchmark::DoNotOptimize(AVIFileOpenW(file, BenchPath(), OF_READ));
  }
  std::filesystem::remove(BenchPath());
}
BENCHMARK(BM_OpenRecordedFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
