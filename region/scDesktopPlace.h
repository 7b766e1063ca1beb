#pragma once
// Between desktop coordinates (platform::Desktop: the primary monitor's
// top-left is (0, 0)) and the window system's global coordinates (the root
// window's, which Qt uses): the virtual desktop is the root window, so its
// top-left in desktop coordinates is minus the offset between the two.
#include <QPoint>
#include <QRect>

#include "platform/Desktop.h"

namespace tessaview::region {

// Global coordinates of the desktop point (0, 0).
inline QPoint DesktopOrigin(platform::Desktop& desktop) {
  const platform::Rect vd = desktop.VirtualDesktop();
  return QPoint(-vd.left, -vd.top);
}

}  // namespace tessaview::region
