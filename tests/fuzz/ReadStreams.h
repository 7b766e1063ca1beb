#pragma once
// Reads every stream of an opened file at its edges and its first positions,
// in full and into buffers too small: each read gives a code or data.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/avi/AviReader.h"

namespace tessaview::fuzz {

inline void ReadStreams(engine::avi::AviReader& reader) {
  namespace vfw = engine::vfw;
  std::vector<uint8_t> buffer;
  for (int s = 0; s < reader.StreamCount(); ++s) {
    vfw::AVISTREAMINFO info = reader.Info(s);
    (void)info;
    int32_t start = reader.Start(s), length = reader.Length(s);
    std::vector<int32_t> positions = {start - 1, start + length, start + length - 1};
    for (int32_t i = 0; i < std::min(length, 64); ++i) positions.push_back(start + i);
    for (int32_t pos : positions) {
      int32_t bytes = 0, samples = 0;
      reader.IsKeyFrame(s, pos);
      if (reader.Read(s, pos, 3, nullptr, 0, &bytes, &samples) != vfw::AVIERR_OK) continue;
      buffer.resize(static_cast<size_t>(bytes));
      reader.Read(s, pos, 3, buffer.data(), bytes, &bytes, &samples);
      reader.Read(s, pos, 3, buffer.data(), bytes / 2, &bytes, &samples);
    }
  }
}

}  // namespace tessaview::fuzz
