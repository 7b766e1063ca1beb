#pragma once
// What tv-portal-backend shows besides TestPattern.h's picture: the pointer,
// a small opaque square, and where it is in each frame.
#include <cstdint>

namespace tessaview::tests::portal {

inline constexpr int kCursorW = 12, kCursorH = 12, kHotX = 3, kHotY = 4;
inline constexpr uint32_t kCursorColour = 0xFF00FF;  // 0x00RRGGBB

// The pointer's position in frame `k`: (cx + k*dx, cy + k*dy), each
// coordinate wrapped into the monitor.
inline void PointerAt(uint64_t k, int cx, int cy, int dx, int dy, int width, int height, int& x, int& y) {
  auto wrap = [](int64_t v, int n) { return static_cast<int>(((v % n) + n) % n); };
  x = wrap(cx + int64_t(k) * dx, width);
  y = wrap(cy + int64_t(k) * dy, height);
}

}  // namespace tessaview::tests::portal
