// Our ZMBV encoder against libavcodec's on the same frame sequences, each
// frame handed over as a recording hands it (32 bits, top-down, read where
// it is; an unchanged frame as unchanged), at the catalogue's settings
// (zlib level 1, motion range 1, a key frame every 300 frames):
//   moving  the test pattern scrolling left 8 pixels a frame over the
//           whole picture (the moving content of bench/codecs/run);
//   still   a desktop-like picture that does not change;
//   small   a 64×64 window of the moving pattern on the still desktop;
//   scroll  a terminal of 800×608 pixels on the desktop whose text scrolls
//           up one 16-pixel line a frame.
// Encoders: "ours" is told the changed places (the whole picture for
// moving, the window or terminal otherwise) as the grabber tells them;
// "ours_unknown" is not (every block compared); "libav" is libavcodec's
// encoder (it compares every block whatever it is told).  CPU time per
// frame is the process's; KB_per_frame is the compressed size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/avi/scVfw.h"
#include "engine/codecs/Catalogue.h"
#include "engine/codecs/Encoder.h"
#include "platform/Screen.h"
#include "riff/Riff.h"
#include "tests/helpers/DibFormat.h"

namespace {

using namespace tessaview::engine;
using tessaview::platform::Rect;
using tessaview::platform::RectList;

enum Scene { kMoving, kStill, kSmall, kScroll };
enum Who { kOurs, kOursUnknown, kLibav };

constexpr uint32_t kDesktop = 0x2E3440;

// A text-like row of glyphs 8×16 (strokes from a hash of the character),
// dark on light, for line `line` of the terminal.
void TextLine(uint32_t* row0, size_t stride, int width, int line) {
  for (int y = 0; y < 16; ++y) {
    uint32_t* row = row0 + y * stride;
    for (int x = 0; x < width; ++x) {
      const int column = x / 8, gx = x % 8;
      const uint32_t c = static_cast<uint32_t>((line * 131 + column * 17) * 2654435761u) >> 24;
      const bool blank = c < 40 || (column + line * 3) % 23 > 18;
      const bool on = !blank && y >= 3 && y < 13 && gx < 6 &&
                      ((c >> (gx % 5)) & 1 ? (gx == 1 || gx == 4) : (y == 3 || y == 8 || y == 12));
      row[x] = on ? 0x202020u : 0xF0F0F0u;
    }
  }
}

struct Sequence {
  int w, h;
  Scene scene;
  std::vector<uint32_t> desktop;  // the still picture
  std::vector<uint32_t> wide;     // the pattern twice as wide, for the moving picture
  std::vector<uint32_t> text;     // the terminal's text, many lines
  static constexpr int kTermX = 100, kTermY = 100, kTermW = 800, kTermH = 608, kLines = 400;

  Sequence(int w, int h, Scene scene) : w(w), h(h), scene(scene) {
    desktop.assign(static_cast<size_t>(w) * h, kDesktop);
    // Two windows with title bars and text.
    for (int win = 0; win < 2; ++win) {
      const int x0 = 60 + win * w / 2, y0 = 40 + win * 60, ww = w / 2 - 120, wh = h - 200;
      for (int y = y0; y < y0 + wh; ++y)
        for (int x = x0; x < x0 + ww; ++x)
          desktop[static_cast<size_t>(y) * w + x] = y < y0 + 24 ? 0x4C566Au : 0xECEFF4u;
      for (int l = 0; l < (wh - 40) / 16; ++l)
        TextLine(&desktop[static_cast<size_t>(y0 + 32 + l * 16) * w + x0 + 8], w, ww - 16, l + 1000 * win);
    }
    if (scene == kMoving || scene == kSmall) {
      const int pw = scene == kMoving ? w : 64, ph = scene == kMoving ? h : 64;
      wide.resize(static_cast<size_t>(pw) * 2 * ph);
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < 2 * pw; ++x) {
          const int xs = x % pw;
          const bool right = xs >= pw / 2, bottom = y >= ph / 2;
          wide[static_cast<size_t>(y) * 2 * pw + x] =
              bottom ? (right ? 0xFFFFFFu : 0x0000FFu) : (right ? 0x00FF00u : 0xFF0000u);
        }
    }
    if (scene == kScroll) {
      text.resize(static_cast<size_t>(kTermW) * 16 * kLines);
      for (int l = 0; l < kLines; ++l) TextLine(&text[static_cast<size_t>(l) * 16 * kTermW], kTermW, kTermW, l);
    }
  }

  // Draws frame k into `out` (which holds the frame drawn before it, or the
  // desktop) and says where it changed.
  void Draw(uint32_t* out, int k, RectList& changed) const {
    changed.Clear();
    const Rect all{0, 0, w, h};
    switch (scene) {
      case kMoving: {
        const int shift = (k * 8) % w;
        for (int y = 0; y < h; ++y)
          std::memcpy(out + static_cast<size_t>(y) * w, &wide[static_cast<size_t>(y) * 2 * w + shift], w * 4);
        changed.Add(all, all);
        break;
      }
      case kStill: break;
      case kSmall: {
        const int shift = (k * 8) % 64;
        for (int y = 0; y < 64; ++y)
          std::memcpy(out + static_cast<size_t>(200 + y) * w + 200, &wide[static_cast<size_t>(y) * 128 + shift],
                      64 * 4);
        changed.Add(Rect{200, 200, 64, 64}, all);
        break;
      }
      case kScroll: {
        const int first = k % (kLines - kTermH / 16);
        for (int y = 0; y < kTermH; ++y)
          std::memcpy(out + static_cast<size_t>(kTermY + y) * w + kTermX,
                      &text[(static_cast<size_t>(first) * 16 + y) * kTermW], kTermW * 4);
        changed.Add(Rect{kTermX, kTermY, kTermW, kTermH}, all);
        break;
      }
    }
  }
};

void Zmbv(benchmark::State& state, Scene scene, Who who) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  codecs::TCodecEntry entry = *codecs::FindCodec(tessaview::riff::FourCC("ZMBV"));
  if (who == kLibav) entry.own = codecs::TOwnEncoder::None;
  if (who != kLibav && entry.own != codecs::TOwnEncoder::Zmbv) entry.own = codecs::TOwnEncoder::Zmbv;
  const std::vector<uint8_t> format = tessaview::tests::TopDown32Format(w, h);
  codecs::TEncoderParams params;
  params.quality = 10000;
  params.keyFramesEvery = 300;
  params.rateNum = 50;
  auto enc = codecs::TVideoEncoder::Open(entry, format.data(), format.size(), params);
  if (!enc || !enc->CanWrap()) {
    state.SkipWithError("the encoder does not open or take frames where they are");
    return;
  }
  const Sequence seq(w, h, scene);
  // Two pictures in turn, as the grabber's kept frames are lent; each holds
  // the desktop to begin with.
  std::vector<uint32_t> pictures[2] = {seq.desktop, seq.desktop};
  size_t bytes = 0, frames = 0, keys = 0;
  auto sink = [&](int64_t, const uint8_t*, int32_t size, bool key) {
    bytes += static_cast<size_t>(size);
    keys += key;
    return vfw::AVIERR_OK;
  };
  RectList changed;
  int k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    uint32_t* picture = pictures[k % 2].data();
    // The kept frame catches up with the frame before it, then changes.
    if (k > 0) std::memcpy(picture, pictures[(k + 1) % 2].data(), static_cast<size_t>(w) * h * 4);
    seq.Draw(picture, k, changed);
    state.ResumeTiming();
    vfw::HRESULT hr;
    if (scene == kStill && k > 0) {
      hr = enc->SendUnchanged(k, sink);
    } else {
      hr = enc->Wrap(0, reinterpret_cast<uint8_t*>(picture), std::shared_ptr<void>(picture, [](void*) {}),
                     who == kOurs && k > 0 ? &changed : nullptr);
      if (hr == vfw::AVIERR_OK) hr = enc->Send(0, k, sink);
    }
    if (hr != vfw::AVIERR_OK) {
      state.SkipWithError("encoding failed");
      break;
    }
    ++k;
    ++frames;
  }
  enc->Flush(sink);
  state.counters["KB_per_frame"] = frames ? static_cast<double>(bytes) / 1e3 / static_cast<double>(frames) : 0;
  state.counters["keys"] = static_cast<double>(keys);
}

}  // namespace

#define TV_ZMBV_BENCH(name, scene, who)     \
  BENCHMARK_CAPTURE(Zmbv, name, scene, who) \
      ->Args({1280, 720})                   \
      ->Args({1920, 1080})                  \
      ->MeasureProcessCPUTime()             \
      ->UseRealTime()                       \
      ->Unit(benchmark::kMillisecond)       \
      ->Iterations(150)
TV_ZMBV_BENCH(moving_ours, kMoving, kOurs);
TV_ZMBV_BENCH(moving_libav, kMoving, kLibav);
TV_ZMBV_BENCH(still_ours, kStill, kOurs);
TV_ZMBV_BENCH(still_libav, kStill, kLibav);
TV_ZMBV_BENCH(small_ours, kSmall, kOurs);
TV_ZMBV_BENCH(small_ours_unknown, kSmall, kOursUnknown);
TV_ZMBV_BENCH(small_libav, kSmall, kLibav);
TV_ZMBV_BENCH(scroll_ours, kScroll, kOurs);
TV_ZMBV_BENCH(scroll_ours_unknown, kScroll, kOursUnknown);
TV_ZMBV_BENCH(scroll_libav, kScroll, kLibav);

BENCHMARK_MAIN();
