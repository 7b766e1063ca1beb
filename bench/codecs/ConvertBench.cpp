// The colour conversion alone: one 1920×1080 32-bit frame, stored bottom-up
// as the recorder hands it over, into each converting encoder's pixel
// format, by libswscale with the flags the encoders used before
// (point sampling, accurate rounding, bit-exact, full chroma in and out) and
// by our converter on each path this processor runs.  CPU time per frame is
// the figure; one thread.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "engine/codecs/ColourConvert.h"
#include "engine/codecs/LibAv.h"

namespace {

using namespace tessaview::engine::codecs;

constexpr int kWidth = 1920, kHeight = 1080;

// Screen-like content: flat areas, edges, a gradient, some noise.
const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> f(static_cast<size_t>(kWidth) * kHeight * 4);
    std::mt19937 rng(1);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &f[(static_cast<size_t>(y) * kWidth + x) * 4];
        p[0] = static_cast<uint8_t>((x / 64) * 37);
        p[1] = static_cast<uint8_t>(y * 255 / kHeight);
        p[2] = static_cast<uint8_t>((x + y) % 97 < 3 ? rng() : 200);
        p[3] = static_cast<uint8_t>(rng());
      }
    return f;
  }();
  return frame;
}

struct Target {
  AVPixelFormat format;
  const char* name;
};
const Target kTargets[] = {{AV_PIX_FMT_YUVJ420P, "yuvj420p (MJPG)"},
                           {AV_PIX_FMT_YUV420P, "yuv420p (H264, FMP4)"},
                           {AV_PIX_FMT_RGB24, "rgb24 (HFYU, cvid, MPNG)"},
                           {AV_PIX_FMT_BGR24, "bgr24 (MJLS)"},
                           {AV_PIX_FMT_GBRP, "gbrp (FFVH, ULRG, M8RG)"},
                           {AV_PIX_FMT_YUV422P, "yuv422p"},
                           {AV_PIX_FMT_YUV444P, "yuv444p"}};

struct Output {
  FramePtr frame{av_frame_alloc()};
  explicit Output(AVPixelFormat f) {
    frame->format = f;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame.get(), 0);
  }
};

const uint8_t* Top() { return Frame().data() + static_cast<size_t>(kHeight - 1) * kWidth * 4; }
constexpr int kStride = -kWidth * 4;

void Libswscale(benchmark::State& state, AVPixelFormat f) {
  QuietLibAv quiet;
  SwsContextPtr sws(
      sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kWidth, kHeight, f,
                     SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                     nullptr, nullptr));
  Output out(f);
  const uint8_t* src[4] = {Top(), nullptr, nullptr, nullptr};
  const int stride[4] = {kStride, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(sws.get(), src, stride, 0, kHeight, out.frame->data, out.frame->linesize);
    benchmark::ClobberMemory();
  }
}

void Ours(benchmark::State& state, AVPixelFormat f, TSimd simd) {
  auto conv = TColourConverter::Make(f, kWidth, kHeight, simd);
  Output out(f);
  for (auto _ : state) {
    conv->Convert(Top(), kStride, out.frame->data, out.frame->linesize);
    benchmark::ClobberMemory();
  }
}

const bool registered = [] {
  for (const auto& t : kTargets) {
    benchmark::RegisterBenchmark((std::string("Convert1080p/") + t.name + "/libswscale-old-flags").c_str(), Libswscale,
                                 t.format)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    for (TSimd simd : SupportedSimd())
      benchmark::RegisterBenchmark((std::string("Convert1080p/") + t.name + "/ours-" + SimdName(simd)).c_str(), Ours,
                                   t.format, simd)
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
