#include "region/scFrameWidget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>

#include "region/scDesktopPlace.h"

namespace tessaview::region {
namespace {

QColor ToQColor(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

TFrameWidget::TFrameWidget(const TFrameStyle& style)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint),
      style_(style) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(0, 16, 300, 300);
}

void TFrameWidget::SetUpRegion(int32_t x, int32_t y, int32_t width, int32_t height, bool clearLine,
                               const QString& text) {
  if (!measured_ || text != measuredText_ || font() != measuredFont_) {
    const QFontMetrics metrics(font());
    measuredText_ = text;
    measuredFont_ = font();
    measuredWidth_ = metrics.horizontalAdvance(text);
    measuredHeight_ = metrics.height();
    measured_ = true;
  }
  // Desktop coordinates are the X server's pixels, the window's are Qt's: on
  // a scaled desktop the frame goes around the smallest logical rectangle
  // that covers the device one, so it never reaches into the rectangle.
  width = std::max(width, 0);
  height = std::max(height, 0);
  const int32_t rootX = origin_.x() + x, rootY = origin_.y() + y;
  scale_ = QtPixelScaleAt(rootX + width / 2, rootY + height / 2);
  TRectL area = scale_.ToLogical({rootX, rootY, rootX + width, rootY + height});
  // At a fractional ratio Qt rounds the window's place and its shape each on
  // its own: one logical pixel more on each side absorbs that.
  if (!scale_.Integral()) area = {area.Left - 1, area.Top - 1, area.Right + 1, area.Bottom + 1};
  TFrameGeometry g = FrameGeometry(area.Left, area.Top, area.Right - area.Left, area.Bottom - area.Top, clearLine,
                                   measuredWidth_, measuredHeight_, style_);
  const QRect bounds(g.left, g.top, g.width, g.height);
  g.left -= origin_.x();
  g.top -= origin_.y();
  bounds_ = bounds;
  if (bounds != geometry()) setGeometry(bounds);
  // Re-shaping costs a round trip to the X server: only when the shape moved.
  if (!shaped_ || g.width != geometry_.width || g.height != geometry_.height || g.label != geometry_.label ||
      g.hole != geometry_.hole || g.clearLine != geometry_.clearLine) {
    QRegion shape(0, 0, g.width, g.height);
    TRectL cuts[4];
    int count = 0;
    g.Cuts(cuts, count);
    for (int i = 0; i < count; ++i)
      if (!cuts[i].Empty()) shape -= QRegion(ToQRect(cuts[i]));
    setMask(shape);
    update(shape);
  }
  geometry_ = g;
  shaped_ = true;
}

platform::Rect TFrameWidget::DesktopBounds() const {
  const TRectL d = scale_.ToDevice(ToRectL(bounds_));
  return {d.Left - origin_.x(), d.Top - origin_.y(), d.Right - d.Left, d.Bottom - d.Top};
}

bool TFrameWidget::ShowsDesktopPoint(int32_t x, int32_t y) const {
  if (!shaped_) return false;
  const double lx = scale_.LogicalX(x + origin_.x()), ly = scale_.LogicalY(y + origin_.y());
  return geometry_.Visible(static_cast<int32_t>(std::floor(lx)) - bounds_.left(),
                           static_cast<int32_t>(std::floor(ly)) - bounds_.top());
}

void TFrameWidget::PaintBorder(uint32_t color, const QString& text) {
  if (style_.ownFrameColor) color = style_.frameColor;
  if (color == color_ && text == text_) return;
  color_ = color;
  text_ = text;
  // Only the shape shows: painting and sending the rest of the window to
  // the X server would be wasted on every blink.
  update(mask());
}

void TFrameWidget::ShowOnTop() {
  if (!isVisible()) show();
  raise();
}

void TFrameWidget::paintEvent(QPaintEvent*) {
  if (geometry_.cRect.Empty()) return;
  QPainter painter(this);
  const QRect label = ToQRect(geometry_.label);
  if (!label.isEmpty()) {
    painter.fillRect(label, ToQColor(style_.labelColor));
    painter.setPen(ToQColor(style_.textColor));
    painter.setClipRect(label);
    painter.drawText(label, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text_);
    painter.setClipping(false);
  }
  painter.fillRect(ToQRect(geometry_.cRect), ToQColor(color_));
}

}  // namespace tessaview::region
