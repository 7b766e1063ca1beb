/*
 * Frame pixels are copied into an image of a desktop area, and cursor bitmaps are converted to
 * premultiplied ARGB. Overlap intersects a frame's desktop rectangle with the area, and CopyFrame
 * copies just that intersection to its area-relative place in out.
 */
#include "platform/wayland/StreamPixels.h"

#include <algorithm>
#include <cstring>

namespace tessaview::platform::wayland {

Rect Overlap(const StreamFrame& frame, const Rect& area) {
  // 64-bit sums keep left + width from overflowing; e.g. a frame at 0 of width 1920 and an area at
  // 1800 of width 400 give left 1800, width 120.
  const int64_t l = std::max<int64_t>(frame.left, area.left), t = std::max<int64_t>(frame.top, area.top);
  const int64_t r = std::min<int64_t>(int64_t(frame.left) + frame.width, int64_t(area.left) + area.width);
  const int64_t b = std::min<int64_t>(int64_t(frame.top) + frame.height, int64_t(area.top) + area.height);
  // Without overlap the clamped corner is kept with zero size.
  if (r <= l || b <= t) return Rect{static_cast<int32_t>(l), static_cast<int32_t>(t), 0, 0};
  return Rect{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r - l),
              static_cast<int32_t>(b - t)};
}

void CopyFrame(const StreamFrame& frame, const Rect& area, const ImageView& out) {
  const Rect o = Overlap(frame, area);
  if (o.width <= 0 || o.height <= 0 || !frame.data) return;
  const int32_t sx = o.left - frame.left, sy = o.top - frame.top;
  const int32_t dx = o.left - area.left, dy = o.top - area.top;
  // order holds each channel's byte index; b, g, r at 0, 1, 2 matches out's layout, so rows are
  // copied whole and only byte 3 is cleared.
  const bool plain = frame.order.b == 0 && frame.order.g == 1 && frame.order.r == 2;
  for (int32_t y = 0; y < o.height; ++y) {
    const uint8_t* s = frame.data + frame.stride * (sy + y) + ptrdiff_t(sx) * 4;
    uint8_t* d = out.Row(dy + y) + ptrdiff_t(dx) * 4;
    if (plain) {
      std::memcpy(d, s, size_t(o.width) * 4);
      for (int32_t x = 0; x < o.width; ++x) d[x * 4 + 3] = 0;
      continue;
    }
    const int r = frame.order.r, g = frame.order.g, b = frame.order.b;
    for (int32_t x = 0; x < o.width; ++x, s += 4, d += 4) {
      d[0] = s[b];
      d[1] = s[g];
      d[2] = s[r];
      d[3] = 0;
    }
  }
}

bool CursorPixels(const uint8_t* data, ptrdiff_t stride, int32_t width, int32_t height, ByteOrder order,
                  std::vector<uint32_t>& argb) {
  argb.clear();
  // On rejection argb stays empty: no data, an empty or over-1024 side, or rows shorter than width
  // * 4 bytes.
  if (!data || width <= 0 || height <= 0 || width > 1024 || height > 1024 || stride < ptrdiff_t(width) * 4)
    return false;
  argb.resize(size_t(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = data + stride * y;
    for (int32_t x = 0; x < width; ++x, s += 4) {
      // A negative order.a means opaque; colours are premultiplied with rounding, e.g. 200 at
      // alpha 128 gives (25600 + 127) / 255 = 100.
      const uint32_t a = order.a < 0 ? 255 : s[order.a];
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      argb[size_t(y) * width + x] = a << 24 | pre(s[order.r]) << 16 | pre(s[order.g]) << 8 | pre(s[order.b]);
    }
  }
  return true;
}

}  // namespace tessaview::platform::wayland
