/*
 * Checks the frame window drawn around a captured rectangle. FrameGeometry turns a desktop
 * rectangle, a label size and a frame style into the window's placement and the rectangles cut out
 * of it, and Visible answers which window-local pixels show. The table pins the numbers for two
 * styles, negative desktop coordinates and a label wider than the window. The pixel cases check
 * the same frame in desktop coordinates, both whole and in the corners-only mode that removes the
 * middle of each bar.
 */
#include <gtest/gtest.h>

#include "region/scFlashGeometry.h"

namespace tessaview::region {
namespace {

// One row per case: the inputs x through style, then the expected window placement and cut
// rectangles in window-local pixels.
struct Case {
  const char* name;
  int32_t x, y, w, h;
  bool clearLine;
  int32_t tw, th;
  const TFrameStyle* style;
  int32_t left, top, width, height;
  TRectL cRect, labelCut, hole, band1, band2;
};

TEST(FlashGeometry, WindowCutsAndBands) {
  // For the recording frame, left = 100 - 4 and top = 200 - 4 - 13 (the label height), width = 640
  // + 4 + 2 and height = 480 + 4 + 2 + 13. The hole starts 2 pixels in and ends 2 before the far
  // edges, giving 2-pixel bars with a 2-pixel gap on the left and top only. In corners-only mode,
  // band1 (rows 43 to 469, 30 inside cRect's top and bottom) and band2 (columns 30 to 616) are cut
  // as well, leaving 30-pixel arms at each corner.
  const Case cases[] = {
      {"recording frame",
       100,
       200,
       640,
       480,
       false,
       120,
       13,
       &FlashingStyle,
       96,
       183,
       646,
       499,
       {0, 13, 646, 499},
       {120, 0, 646, 13},
       {2, 15, 644, 497},
       {},
       {}},
      {"corners only",
       100,
       200,
       640,
       480,
       true,
       120,
       13,
       &FlashingStyle,
       96,
       183,
       646,
       499,
       {0, 13, 646, 499},
       {120, 0, 646, 13},
       {2, 15, 644, 497},
       {0, 43, 646, 469},
       {30, 13, 616, 499}},
      {"selector",
       200,
       150,
       800,
       600,
       false,
       90,
       13,
       &SelectorStyle,
       198,
       135,
       803,
       616,
       {0, 13, 803, 616},
       {90, 0, 803, 13},
       {1, 14, 802, 615},
       {},
       {}},
      {"left of the primary monitor",
       -1280,
       -40,
       300,
       300,
       false,
       120,
       13,
       &FlashingStyle,
       -1284,
       -57,
       306,
       319,
       {0, 13, 306, 319},
       {120, 0, 306, 13},
       {2, 15, 304, 317},
       {},
       {}},
      // The label is wider than the window: nothing of the strip is cut.
      {"narrow rectangle",
       10,
       30,
       20,
       20,
       false,
       120,
       13,
       &FlashingStyle,
       6,
       13,
       26,
       39,
       {0, 13, 26, 39},
       {120, 0, 26, 13},
       {2, 15, 24, 37},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // band1 and band2 matter only in corners-only mode, so the other rows leave them empty and
    // skip that check.
    TFrameGeometry g = FrameGeometry(c.x, c.y, c.w, c.h, c.clearLine, c.tw, c.th, *c.style);
    EXPECT_EQ(g.left, c.left);
    EXPECT_EQ(g.top, c.top);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(g.cRect, c.cRect);
    EXPECT_EQ(g.labelCut, c.labelCut);
    EXPECT_EQ(g.hole, c.hole);
    EXPECT_EQ(g.clearLine, c.clearLine);
    if (c.clearLine) {
      EXPECT_EQ(g.band1, c.band1);
      EXPECT_EQ(g.band2, c.band2);
    }
  }
}

// Which desktop pixels of the frame around (100, 200, 640, 480) show.
TEST(FlashGeometry, VisiblePixels) {
  const int32_t x = 100, y = 200, w = 640, h = 480, tw = 120, th = 13;
  TFrameGeometry full = FrameGeometry(x, y, w, h, false, tw, th, FlashingStyle);
  TFrameGeometry corners = FrameGeometry(x, y, w, h, true, tw, th, FlashingStyle);
  struct Pixel {
    const char* what;
    int32_t dx, dy;  // desktop coordinates
    bool full, corners;
  };
  // Each pixel is listed in desktop coordinates with whether it shows in the whole frame and in
  // the corners-only frame. Arm pixels at offset 29 show and those at 30 do not, matching the
  // 30-pixel bands.
  const Pixel pixels[] = {
      {"left bar, outer column", x - 4, y + 100, true, false},
      {"left bar, inner column", x - 3, y + 100, true, false},
      {"gap left of the rectangle", x - 2, y + 100, false, false},
      {"gap above the rectangle", x + 100, y - 1, false, false},
      {"top bar", x + 100, y - 3, true, false},
      {"above the top bar: label strip right of the text", x + 200, y - 5, false, false},
      {"right bar", x + w, y + 100, true, false},
      {"right bar, outer column", x + w + 1, y + 100, true, false},
      {"past the right bar", x + w + 2, y + 100, false, false},
      {"bottom bar", x + 100, y + h + 1, true, false},
      {"captured rectangle, first pixel", x, y, false, false},
      {"captured rectangle, last pixel", x + w - 1, y + h - 1, false, false},
      {"label, first pixel", x - 4, y - th - 4, true, true},
      {"label, last pixel", x - 4 + tw - 1, y - 5, true, true},
      {"top-left corner", x - 4, y - 4, true, true},
      {"top-left corner, end of the horizontal arm", x - 4 + 29, y - 3, true, true},
      {"top-left corner, past the horizontal arm", x - 4 + 30, y - 3, true, false},
      {"top-left corner, end of the vertical arm", x - 3, y - 4 + 29, true, true},
      {"top-left corner, past the vertical arm", x - 3, y - 4 + 30, true, false},
      {"bottom-right corner", x + w + 1, y + h + 1, true, true},
      {"bottom-right corner, end of the arm", x + w + 1 - 29, y + h + 1, true, true},
      {"bottom-right corner, past the arm", x + w + 1 - 30, y + h + 1, true, false},
  };
  for (const Pixel& p : pixels) {
    SCOPED_TRACE(p.what);
    // Visible takes window-local coordinates, so subtracting the window's left and top maps each
    // desktop pixel into it.
    EXPECT_EQ(full.Visible(p.dx - full.left, p.dy - full.top), p.full);
    EXPECT_EQ(corners.Visible(p.dx - corners.left, p.dy - corners.top), p.corners);
  }
}

TEST(FlashGeometry, RectangleStaysUncoveredWhenCornersOverlap) {
  // Smaller than two arms: the bands turn inside out and cut nothing.
  TFrameGeometry g = FrameGeometry(50, 60, 20, 10, true, 40, 13, FlashingStyle);
  // Here width is 26 and height 29, so band1 would run from row 43 to row -1 and band2 from column
  // 30 to -4. Such inverted bands are expected to cut nothing, and every pixel of the 20x10
  // rectangle stays hidden.
  for (int32_t dy = 60; dy < 70; ++dy)
    for (int32_t dx = 50; dx < 70; ++dx) EXPECT_FALSE(g.Visible(dx - g.left, dy - g.top)) << dx << "," << dy;
  // The frame's bottom-left pixel belongs to a corner and still shows.
  EXPECT_TRUE(g.Visible(0, g.height - 1));
}

TEST(FlashGeometry, NegativeSizesCountAsZero) {
  // Sizes clamp to zero: width 0 + 6 = 6 and height 0 + 6 + 13 = 19.
  TFrameGeometry g = FrameGeometry(10, 10, -5, -7, false, 30, 13, FlashingStyle);
  EXPECT_EQ(g.width, 6);
  EXPECT_EQ(g.height, 19);
}

}  // namespace
}  // namespace tessaview::region
