#pragma once
// Pixel math of screen-cast streams: frames of the stream's format copied
// into desktop rectangles, cursor bitmaps into the cursor's picture.  Pure
// functions, no PipeWire.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Image.h"

namespace tessaview::platform::wayland {

// Where the red, green, blue and alpha bytes of a 32-bit pixel lie in
// memory (alpha -1: none, the byte is padding).
struct ByteOrder {
  int8_t r = 2, g = 1, b = 0, a = -1;
  bool operator==(const ByteOrder&) const = default;
};
inline constexpr ByteOrder kBGRx{2, 1, 0, -1}, kBGRA{2, 1, 0, 3}, kRGBx{0, 1, 2, -1}, kRGBA{0, 1, 2, 3},
    kARGB{1, 2, 3, 0}, kABGR{3, 2, 1, 0}, kxRGB{1, 2, 3, -1}, kxBGR{3, 2, 1, -1};

// A frame of a stream: `width` x `height` 32-bit pixels, `stride` bytes from
// one row to the next, placed at `at` (its top-left) on the desktop.
struct StreamFrame {
  const uint8_t* data = nullptr;
  ptrdiff_t stride = 0;
  int32_t width = 0, height = 0;
  ByteOrder order;
  int32_t left = 0, top = 0;
};

// The part of the desktop rectangle `area` that lies on the frame.
Rect Overlap(const StreamFrame& frame, const Rect& area);

// Copies the frame's pixels inside `area` into `out`, whose top-left pixel
// is the desktop point (area.left, area.top), as B, G, R, 0.  Pixels of
// `out` off the frame are left as they are.
void CopyFrame(const StreamFrame& frame, const Rect& area, const ImageView& out);

// A cursor bitmap (`width` x `height` pixels of `order`, straight alpha;
// without alpha every pixel is opaque) as premultiplied A, R, G, B values.
// False, `argb` emptied, when the sizes or the stride do not fit.
bool CursorPixels(const uint8_t* data, ptrdiff_t stride, int32_t width, int32_t height, ByteOrder order,
                  std::vector<uint32_t>& argb);

}  // namespace tessaview::platform::wayland
