#pragma once
// Pixels of the desktop and the mouse cursor's picture.
#include <cstdint>
#include <memory>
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
  // Like Grab (and like it, from one thread at a time), into pixel memory
  // the screen lends out, which saves a copy: the view shows the rectangle
  // (32-bit, top-down), and the screen does not use that memory again while
  // any copy of the pointer lives.  The holders may change the pixels, and
  // may let go of the memory on any thread.  Null when the display cannot be
  // read, when the screen has no such memory for this rectangle, or when all
  // it will lend is out; callers then use Grab.
  virtual std::shared_ptr<ImageView> GrabLent(int32_t left, int32_t top, int32_t width, int32_t height) {
    (void)left, (void)top, (void)width, (void)height;
    return nullptr;
  }
  // The cursor's picture and position; false when it is hidden or cannot be
  // had (then no cursor is drawn).
  virtual bool GetCursor(CursorImage& out) = 0;
  // Change tracking: true when no pixel of the desktop rectangle can have
  // changed since the previous call (whatever its rectangle), false when one
  // may have.  A screen that cannot tell answers false, as does the first
  // call.  A change made after the call shows in the next call's answer
  // (and in grabs made after the call).  From the grabbing thread.
  virtual bool NothingChanged(int32_t left, int32_t top, int32_t width, int32_t height) {
    (void)left, (void)top, (void)width, (void)height;
    return false;
  }
  // True once the display is gone for good (its server went away): no later
  // grab can succeed.  Any thread.
  virtual bool Lost() { return false; }
};

}  // namespace tessaview::platform
