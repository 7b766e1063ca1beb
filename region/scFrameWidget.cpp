#include "region/scFrameWidget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegion>

namespace tessaview::region {
namespace {

QColor ToQColor(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QRect ToQRect(const TRectL& r) { return QRect(QPoint(r.Left, r.Top), QSize(r.Right - r.Left, r.Bottom - r.Top)); }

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
  TFrameGeometry g = FrameGeometry(x, y, width, height, clearLine, measuredWidth_, measuredHeight_, style_);
  const QRect bounds(origin_.x() + g.left, origin_.y() + g.top, g.width, g.height);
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
