// One 1920x1080 frame from the X display: grab, cursor and packing at 32 and
// 24 bits, beside a plain memcpy of the packed frame's bytes.  Needs an X
// display (e.g. scripts/testenv build/bench/grab/bench_grab).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/ScrCamGrab.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Screen.h"

using namespace tessaview;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

// Opens the display, then the screen on it. When either step fails, screen stays null and error
// keeps the reason, which BM_GrabCursorPack reports through SkipWithError.
struct Display {
  std::unique_ptr<platform::x11::X11Display> display;
  std::unique_ptr<platform::x11::X11Screen> screen;
  std::string error;
  Display() {
    display = platform::x11::X11Display::Open(error);
    if (display) screen = platform::x11::X11Screen::Create(*display, error);
  }
};

// A function-local static, so the connection is made once, on first use, and shared by every
// benchmark and repetition; opening it is never timed.
Display& TheDisplay() {
  static Display d;
  return d;
}

void BM_Memcpy(benchmark::State& state) {
  // The packed frame's size: 1920 × 1080 × 32 / 8 = 8,294,400 bytes at 32 bits, and 6,220,800
  // bytes at 24 bits.
  const size_t bytes = static_cast<size_t>(kWidth) * kHeight * state.range(0) / 8;
  std::vector<uint8_t> src(bytes, 1), dst(bytes, 2);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

void BM_GrabCursorPack(benchmark::State& state) {
  Display& d = TheDisplay();
  if (!d.screen) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  engine::TFrameGrabber grabber(*d.screen);
  engine::TGrabSettings s;
  s.recordCursor = true;
  s.bits = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Each pass grabs a 1920 × 1080 rectangle with recordCursor set. The frame is handed back with
    // FreeDIB before the next pass.
    engine::TPackedFrame* f = grabber.CaptureScreenFrame(engine::FrameOnly, nullptr, 0, 0, kWidth, kHeight, false, s);
    if (!f) {
      state.SkipWithError("no frame");
      break;
    }
    benchmark::DoNotOptimize(f->Bits());
    grabber.FreeDIB(f);
  }
}

}  // namespace

BENCHMARK(BM_Memcpy)->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_GrabCursorPack)
    ->Arg(32)
    ->Arg(24)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
