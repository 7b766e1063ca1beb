/*
 * Checks TPixelScale's conversions between device and logical pixels on one monitor, and
 * PixelScaleAt's choice of monitor for a point. Conversions measure from the monitor's origin,
 * which has the same coordinates on both sides. Rectangles round outward, so each round trip below
 * covers the device rectangle it started from.
 */
#include <gtest/gtest.h>

#include "region/scPixelScale.h"

namespace tessaview::region {
namespace {

TEST(PixelScale, DeviceRectanglesCoveredInLogicalPixels) {
  struct Case {
    const char* name;
    TPixelScale scale;
    TRectL device, logical, back;
  };
  // At 150 %, 101 / 1.5 = 67.3 rounds down to 67 and 301 / 1.5 = 200.7 rounds up to 201. Back in
  // device pixels, 67 and 201 become 101 and 302, which still enclose 101..301. On the second
  // monitor, 2120 maps to 1920 + 200 / 2 = 2020.
  const Case cases[] = {
      {"unscaled", {0, 0, 1}, {100, 200, 740, 680}, {100, 200, 740, 680}, {100, 200, 740, 680}},
      {"200 %", {0, 0, 2}, {200, 200, 600, 500}, {100, 100, 300, 250}, {200, 200, 600, 500}},
      // Odd edges: the logical rectangle reaches past them on each side.
      {"200 %, odd edges", {0, 0, 2}, {101, 201, 301, 401}, {50, 100, 151, 201}, {100, 200, 302, 402}},
      {"150 %", {0, 0, 1.5}, {101, 100, 301, 250}, {67, 66, 201, 167}, {101, 99, 302, 251}},
      {"125 %, exact", {0, 0, 1.25}, {100, 200, 500, 600}, {80, 160, 400, 480}, {100, 200, 500, 600}},
      // A monitor right of a 1920-pixel one keeps its top-left.
      {"200 % on a second monitor",
       {1920, 0, 2},
       {2120, 100, 2520, 400},
       {2020, 50, 2220, 200},
       {2120, 100, 2520, 400}},
      {"200 % left of the primary", {-1280, 0, 2}, {-1080, 0, -680, 300}, {-1180, 0, -980, 150}, {-1080, 0, -680, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRectL logical = c.scale.ToLogical(c.device);
    EXPECT_EQ(logical, c.logical);
    const TRectL back = c.scale.ToDevice(logical);
    EXPECT_EQ(back, c.back);
    // Never inside the device rectangle.
    EXPECT_LE(back.Left, c.device.Left);
    EXPECT_LE(back.Top, c.device.Top);
    EXPECT_GE(back.Right, c.device.Right);
    EXPECT_GE(back.Bottom, c.device.Bottom);
  }
}

TEST(PixelScale, PointsBothWays) {
  const TPixelScale x2{0, 0, 2}, second{1920, 0, 2}, x15{0, 0, 1.5};
  EXPECT_EQ(x2.LogicalX(201), 100.5);
  EXPECT_EQ(x2.DeviceX(100.5), 201);
  EXPECT_EQ(x2.DeviceY(250), 500);
  EXPECT_EQ(second.DeviceX(2020), 2120);
  EXPECT_EQ(second.LogicalX(2120), 2020);
  EXPECT_EQ(x15.DeviceX(x15.LogicalX(301)), 301);
  EXPECT_TRUE(x2.Integral());
  EXPECT_FALSE(x15.Integral());
}

TEST(PixelScale, TheMonitorAtAPoint) {
  // Qt's geometry: a 200 % monitor of 1920x1080 device pixels at (0, 0) and
  // an unscaled one right of it.
  const std::vector<TMonitorScale> monitors{{{0, 0, 960, 540}, 2}, {{1920, 0, 3200, 1024}, 1}};
  struct Case {
    int32_t x, y;
    int32_t originX;
    double ratio;
  } cases[] = {{0, 0, 0, 2}, {1919, 1079, 0, 2}, {1920, 0, 1920, 1}, {3199, 1023, 1920, 1}, {5000, 5000, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const TPixelScale s = PixelScaleAt(monitors, c.x, c.y);
    EXPECT_EQ(s.originX, c.originX);
    EXPECT_EQ(s.ratio, c.ratio);
  }
  // With no monitors at all, the scale is 1.
  EXPECT_EQ(PixelScaleAt({}, 10, 10).ratio, 1);
}

}  // namespace
}  // namespace tessaview::region
