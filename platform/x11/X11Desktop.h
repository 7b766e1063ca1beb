#pragma once
// platform::Desktop on X11: monitors from RandR 1.5 (Xinerama, else the root
// window, when it is missing), the pointer and the window under it.
#include <memory>
#include <string>

#include "platform/Desktop.h"
#include "platform/x11/X11Display.h"

namespace tessaview::platform::x11 {

class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(X11Display& display);

  // The primary monitor first.  Also moves the display's origin of desktop
  // coordinates to the primary monitor's top-left.
  std::vector<Rect> Monitors() override;
  // The root window, in desktop coordinates.
  Rect VirtualDesktop() override;
  bool CursorPos(int32_t& x, int32_t& y) override;
  // The deepest viewable window under the point.  A top-level client window
  // reports the rectangle of the window manager's frame around it; other
  // windows their own rectangle, border included.
  bool WindowAt(int32_t x, int32_t y, const std::vector<uint64_t>& ignore, Rect& outer) override;

 private:
  // Monitors in root coordinates, the primary first.
  std::vector<Rect> RootMonitors();
  // The root window's size as the server tells it now (also given to the
  // display); at (0, 0).
  Rect RootSize();
  X11Display& display_;
  bool randr15_ = false;
  bool xinerama_ = false;
  xcb_atom_t wmState_ = XCB_ATOM_NONE;
};

}  // namespace tessaview::platform::x11
