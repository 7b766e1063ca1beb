// Writes a starting corpus for fuzz_wave_reader into the folder given: small
// WAV files in 8 and 16 bits, mono and stereo, with an odd data size and with
// extra format bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "audio/scWaveStorage.h"

using namespace tessaview::audio;
using tessaview::riff::FileStream;

namespace {

bool WriteWave(const std::string& path, TWaveFormatEx format, size_t bytes) {
  std::error_code ec;
  auto file = FileStream::Open(path, FileStream::Mode::Create, ec);
  if (!file) return false;
  TWaveStreamAdapter wave(std::move(file));
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 37);
  return wave.BeginRewrite(format) &&
         wave.Write(data.data(), static_cast<int32_t>(bytes)) == static_cast<int32_t>(bytes) && wave.EndRewrite();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  TWaveFormatEx extra = *PCMAudioFormat(TPCMFormat::Stereo16bit22050Hz);
  extra.extra = {1, 2};
  bool ok = WriteWave(dir + "/mono8.wav", *PCMAudioFormat(TPCMFormat::Mono8Bit8000Hz), 33) &&
            WriteWave(dir + "/stereo16.wav", *PCMAudioFormat(TPCMFormat::Stereo16bit44100Hz), 64) &&
            WriteWave(dir + "/extra.wav", extra, 40);
  return ok ? 0 : 1;
}
