// Our MS Video 1 encoder on 1920×1080 pictures of three kinds, every block
// coded (each frame a key frame) or every block unchanged: flat areas
// (one-colour blocks), text-like strokes (two colours and their blends) and
// noise (the worst case: eight colours nearly everywhere).  MB_out is the
// packet size; modes the share of blocks coded with one/two/eight colours.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/codecs/MsVideo1.h"

namespace {

using tessaview::engine::codecs::TMsVideo1Encoder;

constexpr int kW = 1920, kH = 1080;

std::vector<uint8_t> Picture(int kind) {
  std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 4);
  std::mt19937 rng(7);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint32_t v = 0;
      if (kind == 0) v = (x / 97 + y / 61) % 3 ? 0x303040u : 0xE0E0E0u;
      if (kind == 1) {
        // Glyph-like strokes on a light background, their edges blended.
        const bool stroke = ((x * 7 + y * 3) % 23 < 3 || (x % 9 == 0 && y % 17 < 11)) && (y % 20) < 14;
        const bool edge = (x * 7 + y * 3) % 23 == 3;
        v = stroke ? 0x202020u : edge ? 0x909090u : 0xF4F4F4u;
      }
      if (kind == 2) v = rng() & 0xFFFFFFu;
      std::memcpy(&p[(static_cast<size_t>(y) * kW + x) * 4], &v, 4);
    }
  return p;
}

void Encode(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bool unchanged = state.range(1) != 0;
  const auto picture = Picture(kind);
  TMsVideo1Encoder enc(kW, kH, 10000, unchanged ? 0 : 1);
  enc.Encode(picture.data(), kW * 4);
  size_t bytes = 0;
  for (auto _ : state) {
    const auto packet = enc.Encode(picture.data(), kW * 4);
    bytes = packet.size;
    benchmark::DoNotOptimize(packet.data);
  }
  const size_t* m = enc.ModeCounts();
  const double blocks = (kW / 4) * (kH / 4);
  state.counters["MB_out"] = static_cast<double>(bytes) / 1e6;
  state.counters["one"] = static_cast<double>(m[1]) / blocks;
  state.counters["two"] = static_cast<double>(m[2]) / blocks;
  state.counters["eight"] = static_cast<double>(m[3]) / blocks;
}

}  // namespace

BENCHMARK(Encode)
    ->ArgNames({"flat_text_noise", "unchanged"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
