#pragma once
#include <cstdlib>
// The picture that tv-testpattern shows: four coloured quadrants (red
// top-left, green top-right, blue bottom-left, white bottom-right), so a
// mirrored, upside-down or colour-swapped copy is told apart at any colour
// depth.  Colours are 0x00RRGGBB.
#include <cstdint>

namespace tessaview::tests {

// Parses a whole decimal argument that fits an X coordinate or size.
inline bool ParseInt(const char* s, int& out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!s[0] || *end || v < -32768 || v > 32767) return false;
  out = static_cast<int>(v);
  return true;
}

inline constexpr uint32_t kPatternRed = 0xFF0000, kPatternGreen = 0x00FF00, kPatternBlue = 0x0000FF,
                          kPatternWhite = 0xFFFFFF;

// The colour at (x, y) of a width x height pattern.
constexpr uint32_t TestPatternPixel(int32_t x, int32_t y, int32_t width, int32_t height) {
  bool right = x >= width / 2, bottom = y >= height / 2;
  return bottom ? (right ? kPatternWhite : kPatternBlue) : (right ? kPatternGreen : kPatternRed);
}

}  // namespace tessaview::tests
