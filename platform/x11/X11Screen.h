#pragma once
// platform::Screen on X11: MIT-SHM grabs of the root window (a plain
// GetImage when MIT-SHM is missing) and the XFixes cursor image.
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/Screen.h"
#include "platform/x11/X11Display.h"

namespace tessaview::platform::x11 {

class X11Screen final : public Screen {
 public:
  // Null with `error` set when the root window's depth is not 24 or 32 bits
  // of B, G, R, X pixels.
  static std::unique_ptr<X11Screen> Create(X11Display& display, std::string& error);
  ~X11Screen() override;

  bool Grab(int32_t left, int32_t top, int32_t width, int32_t height, Image& out) override;
  // The shared-memory segment itself, for rectangles wholly on the root
  // window while MIT-SHM works.
  bool GrabInPlace(int32_t left, int32_t top, int32_t width, int32_t height, ImageView& out) override;
  bool GetCursor(CursorImage& out) override;

  bool UsesSharedMemory() const { return shmUsable_; }

 private:
  explicit X11Screen(X11Display& display) : display_(display) {}
  bool EnsureSegment(size_t bytes);
  // Fetches root rectangle (x, y, w, h) into the segment, rows packed.
  bool ShmGet(int32_t x, int32_t y, int32_t w, int32_t h);
  void ReleaseSegment();
  // Copies root rectangle (x, y, w, h), all inside the root, into `out` at
  // (dx, dy).
  bool CopyArea(int32_t x, int32_t y, int32_t w, int32_t h, Image& out, int32_t dx, int32_t dy);

  X11Display& display_;
  bool shmUsable_ = false;
  xcb_shm_seg_t shmSeg_ = 0;
  int shmId_ = -1;
  uint8_t* shmAddr_ = nullptr;
  size_t shmSize_ = 0;
  bool xfixes_ = false;
  uint32_t cursorSerial_ = 0;
  bool haveCursor_ = false;
  CursorImage cursor_;  // the cached picture of cursorSerial_
  std::atomic<bool> saidNoShm_{false}, saidNoXFixes_{false};
};

}  // namespace tessaview::platform::x11
