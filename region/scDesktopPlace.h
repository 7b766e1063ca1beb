#pragma once
// Between desktop coordinates (platform::Desktop: the primary monitor's
// top-left is (0, 0)) and the window system's global coordinates (the root
// window's, which Qt uses): the virtual desktop is the root window, so its
// top-left in desktop coordinates is minus the offset between the two.
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>

#include "platform/Desktop.h"
#include "region/scPixelScale.h"

namespace tessaview::region {

// Global coordinates of the desktop point (0, 0).
inline QPoint DesktopOrigin(platform::Desktop& desktop) {
  const platform::Rect vd = desktop.VirtualDesktop();
  return QPoint(-vd.left, -vd.top);
}

// Qt's scale at the root-window (device) point (x, y): the monitor it is on.
inline TPixelScale QtPixelScaleAt(int32_t x, int32_t y) {
  std::vector<TMonitorScale> monitors;
  QScreen* primary = QGuiApplication::primaryScreen();
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect g = s->geometry();
    const TMonitorScale m{{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()}, s->devicePixelRatio()};
    if (s == primary)
      monitors.insert(monitors.begin(), m);
    else
      monitors.push_back(m);
  }
  return PixelScaleAt(monitors, x, y);
}

inline TRectL ToRectL(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
inline QRect ToQRect(const TRectL& r) {
  return QRect(QPoint(r.Left, r.Top), QSize(r.Right - r.Left, r.Bottom - r.Top));
}

}  // namespace tessaview::region
