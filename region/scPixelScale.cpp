/*
 * Converts between device and logical pixels around one monitor's top-left, which both systems
 * share. Floor and Ceil absorb rounding noise, ToLogical widens a rectangle outward, and
 * PixelScaleAt finds the monitor under a device point.
 */
#include "region/scPixelScale.h"

#include <cmath>

namespace tessaview::region {
namespace {

// Rounding that leaves exact values alone: (x - o) / r + o computed in
// doubles lands a hair off a whole number for ratios such as 1.25.
constexpr double kSlack = 1e-6;

// For example, 4.9999999 floors to 5, not 4.
int32_t Floor(double v) { return static_cast<int32_t>(std::floor(v + kSlack)); }
int32_t Ceil(double v) { return static_cast<int32_t>(std::ceil(v - kSlack)); }

}  // namespace

bool TPixelScale::Integral() const { return std::abs(ratio - std::round(ratio)) < kSlack; }

int32_t TPixelScale::DeviceX(double x) const { return Floor((x - originX) * ratio + originX); }

int32_t TPixelScale::DeviceY(double y) const { return Floor((y - originY) * ratio + originY); }

TRectL TPixelScale::ToLogical(const TRectL& device) const {
  // Edges round outward. At ratio 1.5 with origin 0, device 0..10 becomes logical 0..6.67, which
  // gives 0..7 and covers every device pixel.
  return {Floor(LogicalX(device.Left)), Floor(LogicalY(device.Top)), Ceil(LogicalX(device.Right)),
          Ceil(LogicalY(device.Bottom))};
}

TRectL TPixelScale::ToDevice(const TRectL& logical) const {
  auto round = [](double v) { return static_cast<int32_t>(std::lround(v)); };
  return {round((logical.Left - originX) * ratio + originX), round((logical.Top - originY) * ratio + originY),
          round((logical.Right - originX) * ratio + originX), round((logical.Bottom - originY) * ratio + originY)};
}

TPixelScale PixelScaleAt(const std::vector<TMonitorScale>& monitors, int32_t x, int32_t y) {
  for (const TMonitorScale& m : monitors) {
    // A ratio that is not positive counts as 1.
    const double r = m.ratio > 0 ? m.ratio : 1;
    // The monitor's device extent keeps its logical top-left and scales its size: 1280 logical
    // pixels wide at 1.5 become 1920 device pixels.
    const TRectL device{m.logical.Left, m.logical.Top,
                        m.logical.Left + static_cast<int32_t>(std::lround((m.logical.Right - m.logical.Left) * r)),
                        m.logical.Top + static_cast<int32_t>(std::lround((m.logical.Bottom - m.logical.Top) * r))};
    if (device.Contains(x, y)) return {m.logical.Left, m.logical.Top, r};
  }
  if (monitors.empty()) return {};
  const TMonitorScale& primary = monitors.front();
  return {primary.logical.Left, primary.logical.Top, primary.ratio > 0 ? primary.ratio : 1};
}

}  // namespace tessaview::region
