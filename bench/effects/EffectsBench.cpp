// Per-frame cost of each frame effect on a 1920 x 1080 32-bit frame.  Every
// iteration starts from the same noisy picture (restored outside the timing).
// Run with --benchmark_repetitions=N to get medians.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <vector>

#include "effects/scImageEffects.h"

namespace {

using namespace tessaview::effects;
using tessaview::platform::ImageView;

constexpr int kWidth = 1920, kHeight = 1080;

// Built once on first use and shared by every benchmark. An xorshift generator (shifts 13, 17 and
// 5) started from a fixed seed fills each byte with the low 8 bits of its state, so every run sees
// the same bytes.
const std::vector<uint8_t>& Picture() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(static_cast<size_t>(kWidth) * kHeight * 4);
    uint32_t x = 2463534242u;
    for (auto& v : b) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      v = static_cast<uint8_t>(x);
    }
    return b;
  }();
  return bytes;
}

// Works on a private copy so the shared picture stays intact. The view is built once over that
// copy, so restoring its bytes in each iteration is all that is needed.
void Run(benchmark::State& state, const std::function<void(const ImageView&)>& effect) {
  std::vector<uint8_t> frame = Picture();
  const ImageView view{frame.data(), kWidth * 4, kWidth, kHeight, 32};
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(frame.data(), Picture().data(), frame.size());
    state.ResumeTiming();
    effect(view);
    // ClobberMemory after each call keeps the effect's writes from being dropped as unused.
    benchmark::ClobberMemory();
  }
}

// Shared by all benchmarks: the noise effects draw from one generator whose state carries across
// iterations and benchmarks, and both rotations are handed the same scratch buffer on every call.
TEffectRandom random;
TPixelBuffer scratch;

void Brightness(benchmark::State& s) {
  Run(s, [](auto& v) { ApplyBrightness(v, 60); });
}
void Contrast(benchmark::State& s) {
  Run(s, [](auto& v) { ApplyContrast(v, 90); });
}
void Darkness(benchmark::State& s) {
  Run(s, [](auto& v) { ApplyDarkness(v, 40); });
}
void Saturation(benchmark::State& s) {
  Run(s, [](auto& v) { ApplySaturation(v, 400); });
}
void ColorNoise(benchmark::State& s) {
  Run(s, [](auto& v) { ApplyColorNoise(v, 40, random); });
}
void MonoNoise(benchmark::State& s) {
  Run(s, [](auto& v) { ApplyMonoNoise(v, 40, random); });
}
void Posterize(benchmark::State& s) {
  Run(s, [](auto& v) { ApplyPosterize(v, 24); });
}
void ColorAdjust(benchmark::State& s) {
  Run(s, [](auto& v) { ApplyColorAdjust(v, 40, -30, 10); });
}
void GrayScale(benchmark::State& s) {
  Run(s, [](auto& v) { ApplyGrayScale(v); });
}
void Sepia(benchmark::State& s) {
  Run(s, [](auto& v) { ApplySepia(v); });
}
void RotateLeft(benchmark::State& s) {
  Run(s, [](auto& v) { ApplyRotation(v, TScreenRotate::RLeft, scratch); });
}
void FlipBoth(benchmark::State& s) {
  Run(s, [](auto& v) { ApplyRotation(v, TScreenRotate::RReverse, scratch); });
}

}  // namespace

// Each benchmark reports milliseconds per call; repetitions come only from the command line.
BENCHMARK(Brightness)->Unit(benchmark::kMillisecond);
BENCHMARK(Contrast)->Unit(benchmark::kMillisecond);
BENCHMARK(Darkness)->Unit(benchmark::kMillisecond);
BENCHMARK(Saturation)->Unit(benchmark::kMillisecond);
BENCHMARK(ColorNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(MonoNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(Posterize)->Unit(benchmark::kMillisecond);
BENCHMARK(ColorAdjust)->Unit(benchmark::kMillisecond);
BENCHMARK(GrayScale)->Unit(benchmark::kMillisecond);
BENCHMARK(Sepia)->Unit(benchmark::kMillisecond);
BENCHMARK(RotateLeft)->Unit(benchmark::kMillisecond);
BENCHMARK(FlipBoth)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
