#pragma once
// Pixels of the desktop and the mouse cursor's picture.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Image.h"

namespace tessaview::platform {

struct CursorImage {
  int32_t x = 0, y = 0;        // pointer position, desktop coordinates
  int32_t hotX = 0, hotY = 0;  // hot spot inside the picture
  int32_t width = 0, height = 0;
  // width*height pixels, premultiplied A, R, G, B in a 32-bit value.
  std::vector<uint32_t> argb;
};

// A short list of rectangles that together cover every place added to it
// (perhaps more): past kMost rectangles, the list becomes their bounding
// box.  Fixed size: no allocation.
struct RectList {
  static constexpr int kMost = 8;
  int count = 0;
  std::array<Rect, kMost> rects{};

  void Clear() { count = 0; }
  // Adds `r` clipped to `bounds`; nothing when that leaves it empty.
  void Add(Rect r, const Rect& bounds) {
    const int64_t x0 = std::max<int64_t>(r.left, bounds.left), y0 = std::max<int64_t>(r.top, bounds.top);
    const int64_t x1 =
        std::min<int64_t>(static_cast<int64_t>(r.left) + r.width, static_cast<int64_t>(bounds.left) + bounds.width);
    const int64_t y1 =
        std::min<int64_t>(static_cast<int64_t>(r.top) + r.height, static_cast<int64_t>(bounds.top) + bounds.height);
    if (x0 >= x1 || y0 >= y1) return;
    Rect c{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
           static_cast<int32_t>(y1 - y0)};
    for (int i = 0; i < count; ++i)
      if (Contains(rects[i], c)) return;
    if (count == kMost) {
      for (int i = 1; i < count; ++i) c = Union(c, rects[i]);
      rects[0] = Union(c, rects[0]);
      count = 1;
      return;
    }
    rects[count++] = c;
  }
  void Add(const RectList& other, const Rect& bounds) {
    for (int i = 0; i < other.count; ++i) Add(other.rects[i], bounds);
  }

  // The bounding box of every place; empty when there is none.
  Rect Bounds() const {
    if (count == 0) return Rect{};
    Rect box = rects[0];
    for (int i = 1; i < count; ++i) box = Union(box, rects[i]);
    return box;
  }

  static bool Contains(const Rect& outer, const Rect& r) {
    return r.left >= outer.left && r.top >= outer.top &&
           static_cast<int64_t>(r.left) + r.width <= static_cast<int64_t>(outer.left) + outer.width &&
           static_cast<int64_t>(r.top) + r.height <= static_cast<int64_t>(outer.top) + outer.height;
  }
  static Rect Union(const Rect& a, const Rect& b) {
    const int32_t x0 = std::min(a.left, b.left), y0 = std::min(a.top, b.top);
    const int32_t x1 = std::max(a.left + a.width, b.left + b.width), y1 = std::max(a.top + a.height, b.top + b.height);
    return Rect{x0, y0, x1 - x0, y1 - y0};
  }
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
  // Like Grab, into `out` (32-bit, its own width and height) from the
  // desktop point (left, top).
  virtual bool GrabInto(int32_t left, int32_t top, ImageView out) {
    Image image;
    if (out.bitsPerPixel != 32 || !Grab(left, top, out.width, out.height, image)) return false;
    for (int32_t y = 0; y < out.height; ++y)
      std::memcpy(out.Row(y), image.Pixels() + static_cast<size_t>(y) * out.width, static_cast<size_t>(out.width) * 4);
    return true;
  }
  // GrabInto for each of `places` (desktop rectangles inside the one `out`
  // shows, whose top-left is the desktop point (left, top)), as one picture:
  // a screen whose clients may draw between two copies keeps them out
  // until the last place is copied.
  virtual bool GrabPlaces(const RectList& places, int32_t left, int32_t top, ImageView out) {
    for (int i = 0; i < places.count; ++i) {
      const Rect& r = places.rects[i];
      ImageView part = out;
      part.data = out.Row(r.top - top) + static_cast<ptrdiff_t>(r.left - left) * 4;
      part.width = r.width;
      part.height = r.height;
      if (!GrabInto(r.left, r.top, part)) return false;
    }
    return true;
  }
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
  // NothingChanged with the places: true when the screen can tell, with
  // `out` covering every place of the rectangle that may have changed
  // since the previous call (desktop coordinates, clipped to the
  // rectangle; empty when nothing did); false when it cannot tell (then
  // the whole rectangle may have changed).  Either of the two calls ends
  // the span the next one answers for.
  virtual bool ChangedAreas(int32_t left, int32_t top, int32_t width, int32_t height, RectList& out) {
    out.Clear();
    return NothingChanged(left, top, width, height);
  }
  // True once the display is gone for good (its server went away): no later
  // grab can succeed.  Any thread.
  virtual bool Lost() { return false; }
  // A number that changes whenever the screen's size or its monitors may
  // have changed (a new mode, a monitor added, removed or moved); the
  // Desktop then tells what they are now.  Constant for a screen that
  // cannot tell.  From the grabbing thread, like the grabs.
  virtual uint64_t LayoutSerial() { return 0; }
};

// LayoutSerial for a screen that learns its monitors from what it receives:
// each look gives the monitors now, and the serial grows when they differ
// from the last look's.
class LayoutWatch {
 public:
  uint64_t Note(const std::vector<Rect>& monitors) {
    if (monitors != last_) {
      last_ = monitors;
      ++serial_;
    }
    return serial_;
  }

 private:
  std::vector<Rect> last_;
  uint64_t serial_ = 0;
};

}  // namespace tessaview::platform
