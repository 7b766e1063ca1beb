#pragma once
// Screen-cast streams received through PipeWire (libpipewire-0.3): one
// connection (the portal's descriptor), one stream per portal node, shared-
// memory buffers in BGRx, BGRA, RGBx or RGBA.  Each stream keeps the newest
// buffer it has received, and the pointer's metadata, until a newer one
// comes; readers copy out of it under the stream's lock.  PipeWire's own
// thread receives; any thread may read.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Image.h"
#include "platform/Screen.h"
#include "platform/wayland/StreamPixels.h"

namespace tessaview::platform::wayland {

// Where the bytes of a pixel of the SPA video format `format` (an
// spa_video_format) lie in memory; false for a format that is not 32-bit
// RGB, which no stream is taken in.
bool ByteOrderOf(uint32_t format, ByteOrder& out);

class PipeWireCapture {
 public:
  struct Source {
    uint32_t node = 0;
    Rect place;  // where the stream's picture lies on the desktop
  };
  // Connects through `fd` (taken over, also on failure) to the sources'
  // nodes and waits up to `seconds` for a first picture of each; null with
  // `error` set when that fails.
  static std::unique_ptr<PipeWireCapture> Open(int fd, const std::vector<Source>& sources, int seconds,
                                               std::string& error);
  ~PipeWireCapture();
  PipeWireCapture(const PipeWireCapture&) = delete;
  PipeWireCapture& operator=(const PipeWireCapture&) = delete;

  // Copies the desktop rectangle out of the newest pictures; parts of it on
  // no stream are black.  False (with `error` set) once a stream has ended:
  // PipeWire is gone, or the compositor stopped the cast.
  bool Grab(const Rect& area, Image& out, std::string& error);
  // The pointer from the streams' metadata, in desktop coordinates: false
  // when it is on none of them or no stream carries it.
  bool Cursor(CursorImage& out);
  bool CursorPos(int32_t& x, int32_t& y);
  // The streams' current places on the desktop (their sizes follow the
  // pictures received).
  std::vector<Rect> Places();

 private:
  struct Impl;
  explicit PipeWireCapture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaview::platform::wayland
