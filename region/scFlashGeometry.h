#pragma once
// Where the region frame's window goes and which of its pixels show: the
// window around a capture rectangle, the area below the label (`cRect`), the
// parts cut away (the strip right of the label, the hole over the rectangle,
// and in corner-only mode two bands that leave the four corners).  Pure code,
// shared by the flashing frame and the window selector.
#include <cstdint>

namespace tessaview::region {

// Colours as 0x00BBGGRR.
inline constexpr uint32_t clBlack = 0x000000;
inline constexpr uint32_t clRed = 0x0000FF;
inline constexpr uint32_t clLime = 0x00FF00;
inline constexpr uint32_t clYellow = 0x00FFFF;
inline constexpr uint32_t clWhite = 0xFFFFFF;

// Left, top, right, bottom; right and bottom exclusive.  A rectangle whose
// right is not past its left (or bottom past its top) is empty.
struct TRectL {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int32_t x, int32_t y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  bool operator==(const TRectL&) const = default;
};

// The constants of one kind of frame.
struct TFrameStyle {
  int32_t border;       // B: frame thickness and the gap on the left and top
  int32_t cornerArm;    // C: arm length of a corner mark in corner-only mode
  uint32_t textColor;   // label text
  uint32_t labelColor;  // label background
  bool ownFrameColor;   // true: the frame is always `frameColor`
  uint32_t frameColor;
};

// The blinking frame of a recording (frame colour from the caller).
inline constexpr TFrameStyle FlashingStyle{2, 30, clBlack, clYellow, false, clBlack};
// The window selector's frame.
inline constexpr TFrameStyle SelectorStyle{1, 20, clWhite, clRed, true, clRed};

struct TFrameGeometry {
  // Window bounds in desktop coordinates.
  int32_t left = 0, top = 0, width = 0, height = 0;
  // Window coordinates from here on.
  TRectL cRect;     // the area below the label, painted in the frame colour
  TRectL label;     // the label box the text is drawn in (clipped to the window)
  TRectL labelCut;  // cut away: the label strip right of the text
  TRectL hole;      // cut away: over the captured rectangle
  bool clearLine = false;
  TRectL band1, band2;  // cut away in corner-only mode

  // Whether the window pixel (x, y) shows (is part of the window's shape).
  bool Visible(int32_t x, int32_t y) const;
  // The cut-away rectangles in order (empty ones included); `count` set to 2 or 4.
  void Cuts(TRectL (&out)[4], int& count) const;
};

// The frame around the desktop rectangle (x, y, width, height) with a label
// of textWidth x textHeight pixels.  Negative sizes count as 0.
TFrameGeometry FrameGeometry(int32_t x, int32_t y, int32_t width, int32_t height, bool clearLine, int32_t textWidth,
                             int32_t textHeight, const TFrameStyle& style);

}  // namespace tessaview::region
