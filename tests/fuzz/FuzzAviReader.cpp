// The AVI/WAV reader on arbitrary bytes: opening and reading every stream
// must give a code or data, never a crash or a read past a buffer.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/avi/AviReader.h"

using namespace tessaview::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<avi::AviReader> reader;
  auto source = std::make_unique<tessaview::riff::MemoryStream>(std::vector<uint8_t>(data, data + size));
  if (avi::AviReader::Open(std::move(source), reader) != vfw::AVIERR_OK) return 0;
  std::vector<uint8_t> buffer;
  for (int s = 0; s < reader->StreamCount(); ++s) {
    vfw::AVISTREAMINFO info = reader->Info(s);
    (void)info;
    int32_t start = reader->Start(s), length = reader->Length(s);
    std::vector<int32_t> positions = {start - 1, start + length, start + length - 1};
    for (int32_t i = 0; i < std::min(length, 64); ++i) positions.push_back(start + i);
    for (int32_t pos : positions) {
      int32_t bytes = 0, samples = 0;
      reader->IsKeyFrame(s, pos);
      if (reader->Read(s, pos, 3, nullptr, 0, &bytes, &samples) != vfw::AVIERR_OK) continue;
      buffer.resize(static_cast<size_t>(bytes));
      reader->Read(s, pos, 3, buffer.data(), bytes, &bytes, &samples);
      reader->Read(s, pos, 3, buffer.data(), bytes / 2, &bytes, &samples);
    }
  }
  return 0;
}
