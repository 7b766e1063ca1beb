// Throughput of the compressed stream: 32-bit frames of a moving picture
// written as a recording writes them, compressed into a stream that keeps
// nothing.  Wall time per frame is what the record loop waits at most;
// CPU time per frame is what compression costs (all threads).
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/codecs/CompressedStream.h"
#include "riff/Riff.h"

namespace {

using namespace tessaview::engine::vfw;

// A target that keeps nothing: it accepts every format and write and only counts bytes, so the
// timing covers compression and not storage.
class NullStream final : public AviStream {
 public:
  AVISTREAMINFO Info() override {
    AVISTREAMINFO i;
    i.fccType = streamtypeVIDEO;
    i.dwScale = 1;
    i.dwRate = 50;
    return i;
  }
  HRESULT SetFormat(int32_t, const void*, int32_t) override { return AVIERR_OK; }
  HRESULT ReadFormat(int32_t, std::vector<uint8_t>&) override { return AVIERR_OK; }
  HRESULT Write(int32_t, int32_t, const void*, int32_t size, uint32_t, int32_t*, int32_t*) override {
    bytes += size;
    return AVIERR_OK;
  }
  HRESULT Read(int32_t, int32_t, void*, int32_t, int32_t*, int32_t*) override { return AVIERR_UNSUPPORTED; }
  int32_t Start() override { return 0; }
  int32_t Length() override { return 0; }
  bool IsKeyFrame(int32_t) override { return false; }
  int64_t bytes = 0;
};

// Runs one codec, named by its four-character code, at the width and height given as the
// benchmark's two arguments.
void Compress(benchmark::State& state, const char* fcc) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto target = std::make_shared<NullStream>();
  AVICOMPRESSOPTIONS opts;
  opts.fccHandler = tessaview::riff::MakeFourCC(fcc[0], fcc[1], fcc[2], fcc[3]);
  // Highest quality setting; dwKeyFrameEvery asks for a key frame every 300 frames.
  opts.dwQuality = 10000;
  opts.dwKeyFrameEvery = 300;
  PAVISTREAM stream;
  tessaview::engine::codecs::MakeCompressedStream(stream, target, opts);
  BITMAPINFOHEADER bih;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biBitCount = 32;
  uint8_t header[BITMAPINFOHEADER::kBytes] = {};
  bih.WriteTo(header);
  // A refused format skips the run before anything is timed.
  if (stream->SetFormat(0, header, sizeof header) != AVIERR_OK) {
    state.SkipWithError("the compressor does not open");
    return;
  }
  // A picture of bars, moved by 8 pixels each frame.
  const size_t row = static_cast<size_t>(w) * 4;
  // The picture is twice as wide as a frame, so a window w pixels wide can slide by any shift
  // below w without leaving the row.
  std::vector<uint8_t> wide(row * 2 * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 2 * w; ++x) {
      uint8_t* p = &wide[(static_cast<size_t>(y) * 2 * w + x) * 4];
      p[0] = static_cast<uint8_t>((x / 64) * 40), p[1] = static_cast<uint8_t>((y / 32) * 20), p[2] = 200, p[3] = 0;
    }
  std::vector<uint8_t> frame(row * h);
  int32_t pos = 0;
  for (auto _ : state) {
    // Copying the window into the frame is left out of the timing; only Write is measured.
    state.PauseTiming();
    // The window moves 8 pixels per frame and wraps at w: at width 1280, frame 160 is back at
    // shift 0.
    const int shift = (pos * 8) % w;
    for (int y = 0; y < h; ++y) std::memcpy(&frame[y * row], &wide[(static_cast<size_t>(y) * 2 * w + shift) * 4], row);
    state.ResumeTiming();
    if (stream->Write(pos++, 1, frame.data(), static_cast<int32_t>(frame.size()), AVIIF_KEYFRAME, nullptr, nullptr) !=
        AVIERR_OK) {
      state.SkipWithError("write failed");
      break;
    }
  }
  // Flushes what the compressor still holds, so target->bytes is the complete output before MB_out
  // is read from it.
  tessaview::engine::codecs::FinishCompressedStream(stream);
  state.counters["MB_out"] = static_cast<double>(target->bytes) / 1e6;
}

}  // namespace

// Each codec at 720p and 1080p for 100 frames; real time together with process CPU time counts the
// work of every compressor thread.
#define TV_CODEC_BENCH(fcc)              \
  BENCHMARK_CAPTURE(Compress, fcc, #fcc) \
      ->Args({1280, 720})                \
      ->Args({1920, 1080})               \
      ->MeasureProcessCPUTime()          \
      ->UseRealTime()                    \
      ->Unit(benchmark::kMillisecond)    \
      ->Iterations(100)
TV_CODEC_BENCH(ZMBV);
TV_CODEC_BENCH(MJPG);
TV_CODEC_BENCH(H264);
TV_CODEC_BENCH(MSVC);
TV_CODEC_BENCH(FFV1);
TV_CODEC_BENCH(HFYU);
TV_CODEC_BENCH(ULRG);

BENCHMARK_MAIN();
