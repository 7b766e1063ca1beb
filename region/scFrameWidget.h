#pragma once
// The shaped, click-through top-level window that shows a region frame: only
// the frame bars and the label are part of its shape, and it takes no input
// at all (clicks reach the windows below).  Used by the flashing frame and the
// window selector with their own constants.  GUI thread only.
#include <QFont>
#include <QPoint>
#include <QString>
#include <QWidget>

#include "platform/Desktop.h"
#include "region/scFlashGeometry.h"
#include "region/scPixelScale.h"

namespace tessaview::region {

class TFrameWidget final : public QWidget {
 public:
  explicit TFrameWidget(const TFrameStyle& style);

  // Root-window coordinates of the desktop point (0, 0).
  void SetDesktopOrigin(QPoint origin) { origin_ = origin; }
  // Places the window around the desktop rectangle (device pixels) and
  // shapes it; the label size is `text` measured with the window's font.  On
  // a scaled desktop the window and its frame are in Qt's logical pixels
  // around the rectangle, which they never cover.
  void SetUpRegion(int32_t x, int32_t y, int32_t width, int32_t height, bool clearLine, const QString& text);
  // Paints the label with `text` and the area below it in `color` (0x00BBGGRR;
  // styles with their own frame colour ignore it).  Nothing before the first
  // SetUpRegion.
  void PaintBorder(uint32_t color, const QString& text);
  // Shows it (or keeps it shown) above the other windows without focus.
  void ShowOnTop();

  // The frame in Qt's logical pixels (its left and top less the desktop
  // origin): the desktop's own pixels where Qt does not scale.
  const TFrameGeometry& Geometry() const { return geometry_; }
  // The window in desktop coordinates (device pixels).
  platform::Rect DesktopBounds() const;
  // Whether the desktop pixel (x, y) is on the frame or its label (its
  // shape), shown or not.
  bool ShowsDesktopPoint(int32_t x, int32_t y) const;
  // The X window id, for lookups that must skip our own windows.
  uint64_t NativeId() { return static_cast<uint64_t>(winId()); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const TFrameStyle style_;
  QPoint origin_;
  TFrameGeometry geometry_;
  TPixelScale scale_;  // at the rectangle last set up
  QRect bounds_;       // the window's logical geometry as last set up
  bool shaped_ = false;
  uint32_t color_ = 0;
  QString text_;
  // The last label measured and its size: the frame is set up on every tick
  // of the preview timer, and shaping the text each time is the widget's
  // largest cost while recording.
  QString measuredText_;
  QFont measuredFont_;
  int measuredWidth_ = 0, measuredHeight_ = 0;
  bool measured_ = false;
};

}  // namespace tessaview::region
