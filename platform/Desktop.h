#pragma once
// Monitors, the virtual desktop, the pointer and the window under it.
// Coordinates are desktop pixels: negative left of or above the primary
// monitor's origin.
#include <cstdint>
#include <vector>

namespace tessaview::platform {

struct Rect {
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The monitors, the primary one first, the rest in the system's order.
  virtual std::vector<Rect> Monitors() = 0;
  // The rectangle that holds every monitor.
  virtual Rect VirtualDesktop() = 0;
  virtual bool CursorPos(int32_t& x, int32_t& y) = 0;
  // The deepest visible top-level-or-child window under the desktop point,
  // skipping `ignore` (our own windows); its outer rectangle (frame
  // included).  False when there is none.
  virtual bool WindowAt(int32_t x, int32_t y, const std::vector<uint64_t>& ignore, Rect& outer) = 0;
};

}  // namespace tessaview::platform
