#pragma once
// Screenshots of the whole root window taken by an outside tool,
// ImageMagick's `import`, for tests that judge what the X server shows.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tessaview::testing {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A colour given as 0x00BBGGRR.
inline Rgb FromColorRef(uint32_t c) { return {uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF)}; }

struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Black outside the picture.
  Rgb At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

inline bool TakeShot(Shot& shot) {
  FILE* pipe = popen("import -window root -depth 8 ppm:- 2>/dev/null", "r");
  if (!pipe) return false;
  int maxval = 0;
  bool ok = fscanf(pipe, "P6 %d %d %d", &shot.width, &shot.height, &maxval) == 3 && maxval == 255 && fgetc(pipe) != EOF;
  if (ok) {
    shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
    ok = fread(shot.rgb.data(), 1, shot.rgb.size(), pipe) == shot.rgb.size();
  }
  return pclose(pipe) == 0 && ok;
}

}  // namespace tessaview::testing
