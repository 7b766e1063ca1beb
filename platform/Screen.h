#pragma once
// Pixels of the desktop and the mouse cursor's picture.
#include <cstdint>
#include <vector>

#include "platform/Image.h"

namespace tessaview::platform {

struct CursorImage {
  int32_t x = 0, y = 0;        // pointer position, desktop coordinates
  int32_t hotX = 0, hotY = 0;  // hot spot inside the picture
  int32_t width = 0, height = 0;
  // width*height pixels, premultiplied A, R, G, B in a 32-bit value.
  std::vector<uint32_t> argb;
};

class Screen {
 public:
  virtual ~Screen() = default;
  // Copies the desktop rectangle into `out` (resized to width x height).
  // Parts of the rectangle outside the screen are black.  False when the
  // display cannot be read.  Called from one thread at a time.
  virtual bool Grab(int32_t left, int32_t top, int32_t width, int32_t height, Image& out) = 0;
  // Like Grab, into pixel memory the screen keeps, which saves a copy:
  // `out` shows it (32-bit, top-down) until the next grab on this screen, and
  // the caller may change it.  False when the display cannot be read or the
  // screen has no such memory for this rectangle; callers then use Grab.
  virtual bool GrabInPlace(int32_t left, int32_t top, int32_t width, int32_t height, ImageView& out) {
    (void)left, (void)top, (void)width, (void)height, (void)out;
    return false;
  }
  // The cursor's picture and position; false when it is hidden or cannot be
  // had (then no cursor is drawn).
  virtual bool GetCursor(CursorImage& out) = 0;
};

}  // namespace tessaview::platform
