#pragma once
// The format (BITMAPINFOHEADER bytes) of a top-down 32-bit w×h DIB, as the
// screen's frames come to a compressor.
#include <cstdint>
#include <vector>

#include "engine/avi/scVfw.h"

namespace tessaview::tests {

inline std::vector<uint8_t> TopDown32Format(int32_t w, int32_t h) {
  engine::vfw::BITMAPINFOHEADER header;
  header.biWidth = w;
  header.biHeight = -h;
  header.biBitCount = 32;
  std::vector<uint8_t> format(engine::vfw::BITMAPINFOHEADER::kBytes);
  header.WriteTo(format.data());
  return format;
}

}  // namespace tessaview::tests
