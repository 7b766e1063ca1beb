// The recorder's write path (one Write per 20 ms device buffer into a file)
// and a whole-block format conversion.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "audio/scWaveStorage.h"

using namespace tessaview::audio;

static void BM_RecorderWrites20msBuffers(benchmark::State& state) {
  // At 48000 Hz with two 16-bit channels a sample frame is 4 bytes, so the 20 ms buffer below is
  // 960 frames, 3840 bytes.
  const TWaveFormatEx format = *PCMAudioFormat(TPCMFormat::Stereo16bit48000Hz);
  std::vector<uint8_t> buffer(CalcWaveBufferSize(format, 20), 7);
  // The process id in the name keeps benchmark runs going on side by side from writing to the same
  // file.
  const auto path = std::filesystem::temp_directory_path() / ("tv-bench-" + std::to_string(getpid()) + ".wav");
  std::error_code ec;
  TWaveStreamAdapter wave(
      tessaview::riff::FileStream::Open(path.string(), tessaview::riff::FileStream::Mode::Create, ec));
  // BeginRewrite writes the header that the Write calls append to; if it fails, nothing is timed.
  if (!wave.BeginRewrite(format)) {
    state.SkipWithError("cannot start the file");
    return;
  }
  for (auto _ : state) {
    if (wave.Write(buffer.data(), static_cast<int32_t>(buffer.size())) != static_cast<int32_t>(buffer.size())) {
      state.SkipWithError("short write");
      break;
    }
    // Past 1 GiB the file is closed and begun anew, so the disk use stays bounded during long
    // runs.
    if (wave.Position() > (1 << 30)) {  // stay far from the 4 GiB limit
      wave.EndRewrite();
      wave.BeginRewrite(format);
    }
  }
  // Completes the open chunks before the file is removed.
  wave.EndRewrite();
  std::filesystem::remove(path, ec);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_RecorderWrites20msBuffers);

static void BM_ConvertOneSecond44100StereoTo8000Mono(benchmark::State& state) {
  const TWaveFormatEx from = *PCMAudioFormat(TPCMFormat::Stereo16bit44100Hz);
  const TWaveFormatEx to = *PCMAudioFormat(TPCMFormat::Mono8Bit8000Hz);
  // One second of source data, nAvgBytesPerSec bytes; out is reused by every call.
  std::vector<uint8_t> data(from.nAvgBytesPerSec, 3), out;
  for (auto _ : state) {
    bool ok = ConvertWaveFormat(from, data.data(), static_cast<uint32_t>(data.size()), out, to);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ConvertOneSecond44100StereoTo8000Mono);

BENCHMARK_MAIN();
