/*
 * Works out a flash frame's window around a rectangle, with a label strip above it, as window
 * coordinates plus the rectangles cut out of it; Visible tests a point against those cuts.
 */
#include "region/scFlashGeometry.h"

#include <algorithm>

namespace tessaview::region {

TFrameGeometry FrameGeometry(int32_t x, int32_t y, int32_t width, int32_t height, bool clearLine, int32_t textWidth,
                             int32_t textHeight, const TFrameStyle& style) {
  const int32_t b = style.border, c = style.cornerArm;
  width = std::max(width, 0);
  height = std::max(height, 0);
  textWidth = std::max(textWidth, 0);
  textHeight = std::max(textHeight, 0);

  TFrameGeometry g;
  // Example: x=100, y=50, width=40, height=30, border 2, textHeight 10 gives left 96, top 36, size
  // 46 by 43, hole {2, 12, 44, 42}.
  g.left = x - 2 * b;
  g.top = y - textHeight - 2 * b;
  g.width = width + 3 * b;
  g.height = height + textHeight + 3 * b;
  const int32_t ww = g.width, wh = g.height;

  g.cRect = {0, textHeight, ww, wh};
  g.label = {0, 0, std::min(textWidth, ww), textHeight};
  g.labelCut = {textWidth, 0, ww, textHeight};
  g.hole = {b, textHeight + b, width + 2 * b, height + textHeight + 2 * b};
  g.clearLine = clearLine;
  if (clearLine) {
    // With both bands cut out, only the corner arms, `c` long, remain of the border.
    g.band1 = {0, textHeight + c, ww, wh - c};
    g.band2 = {c, textHeight, ww - c, wh};
  }
  return g;
}

bool TFrameGeometry::Visible(int32_t x, int32_t y) const {
  // A point outside the window is never visible, whatever the cuts.
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  TRectL cuts[4];
  int count = 0;
  Cuts(cuts, count);
  for (int i = 0; i < count; ++i)
    if (cuts[i].Contains(x, y)) return false;
  return true;
}

void TFrameGeometry::Cuts(TRectL (&out)[4], int& count) const {
  out[0] = labelCut;
  out[1] = hole;
  count = 2;
  if (clearLine) {
    out[2] = band1;
    out[3] = band2;
    count = 4;
  }
}

}  // namespace tessaview::region
