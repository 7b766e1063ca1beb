#pragma once
// Between the X server's pixels (device pixels: the screen, the engine and
// every desktop coordinate) and Qt's logical pixels on a scaled desktop
// (Xft.dpi, QT_SCALE_FACTOR).  Qt keeps each monitor's top-left where the X
// server has it and scales the rest of the monitor around that point by its
// device pixel ratio.  Pure code, no Qt.
#include <cstdint>
#include <vector>

#include "region/scFlashGeometry.h"

namespace tessaview::region {

struct TPixelScale {
  int32_t originX = 0, originY = 0;  // the monitor's top-left, the same in both
  double ratio = 1;                  // device pixels per logical pixel, > 0

  bool Integral() const;
  // The logical point of a device point (fractional where the ratio is).
  double LogicalX(double x) const { return (x - originX) / ratio + originX; }
  double LogicalY(double y) const { return (y - originY) / ratio + originY; }
  // The device pixel a logical point falls on.
  int32_t DeviceX(double x) const;
  int32_t DeviceY(double y) const;
  // The smallest logical rectangle that covers the device rectangle.
  TRectL ToLogical(const TRectL& device) const;
  // The device pixels of a logical rectangle (its corners rounded).
  TRectL ToDevice(const TRectL& logical) const;
};

// One monitor as Qt sees it.
struct TMonitorScale {
  TRectL logical;  // Qt's geometry of the monitor
  double ratio = 1;
};

// The scale of the monitor the device point (x, y) is on; the first monitor's
// (the primary's) off every monitor, and 1 without monitors.
TPixelScale PixelScaleAt(const std::vector<TMonitorScale>& monitors, int32_t x, int32_t y);

}  // namespace tessaview::region
