/*
 * Paints the window's controls by hand rather than through the style: gradient push buttons,
 * settings buttons showing a digit over a drawn symbol, a segmented gauge and a round light. It
 * also has a helper that shrinks a label's font until its text fits. PaintBody draws the button
 * body that both button classes share, so they differ only in what they draw on top. Each setter
 * stores its value and calls update(), so the change shows at the next paint.
 */
#include "app/Widgets.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace tessaview::app {

// Steps the pixel size down one pixel at a time from the parent's size. Example: a 12-pixel font,
// text 300 pixels wide and room 200 wide. At 12 the one-line test fails, so wrap is set and the
// wrapped height is measured. If that still overflows the room, 11 is tried, and so on, stopping
// at 8 whatever the height.
void FitText(QLabel* label, const QString& text) {
  const QFont normal = label->parentWidget() ? label->parentWidget()->font() : label->font();
  QRect room = label->contentsRect();
  // A negative indent, the label's default, counts as none here.
  room.setLeft(room.left() + std::max(0, label->indent()));
  QFont font = normal;
  bool wrap = false;
  for (int px = QFontInfo(normal).pixelSize();; --px) {
    font.setPixelSize(px);
    const QFontMetrics m(font);
    // A one-line fit wins at the largest size that gives one, and it turns wrapping back off.
    if (m.horizontalAdvance(text) <= room.width()) {
      wrap = false;
      break;
    }
    wrap = true;
    // The 1 << 16 height only gives the measure unlimited room, so the result is the text's full
    // wrapped height.
    if (px <= 8 || m.boundingRect(QRect(0, 0, room.width(), 1 << 16), Qt::TextWordWrap, text).height() <= room.height())
      break;
  }
  // When no shrinking was needed, the unchanged font is set rather than a pixel-sized copy of it.
  if (QFontInfo(font).pixelSize() == QFontInfo(normal).pixelSize()) font = normal;
  label->setFont(font);
  label->setWordWrap(wrap);
  label->setText(text);
  label->setToolTip(text);
}

TGradientButton::TGradientButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setCursor(Qt::PointingHandCursor);
}

void TGradientButton::SetColors(QColor top, QColor bottom, QColor text) {
  top_ = top;
  bottom_ = bottom;
  text_ = text;
  update();
}

namespace {
// Shared by both button kinds: the rounded gradient body, dimmed when disabled.
void PaintBody(QPainter& p, const QPushButton& b, QColor top, QColor bottom) {
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the outline's pen on pixel centres, so the antialiased border stays
  // sharp and inside the widget.
  QRectF r = QRectF(b.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Pressed swaps the gradient, so a pushed button looks lit from below.
  if (b.isDown()) std::swap(top, bottom);
  if (!b.isEnabled()) {
    // Disabled colours are light greys taken from each colour's luminance. A top of grey level 192
    // gives 192/3 + 150 = 214; any top lands in 150 to 235 and any bottom in 100 to 185.
    const int t = qGray(top.rgb()) / 3 + 150, bt = qGray(bottom.rgb()) / 3 + 100;
    top = QColor(t, t, t);
    bottom = QColor(bt, bt, bt);
  } else if (b.underMouse()) {
    top = top.lighter(115);
    bottom = bottom.lighter(115);
  }
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  QPainterPath path;
  path.addRoundedRect(r, 5, 5);
  p.fillPath(path, g);
  QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.center().y()));
  gloss.setColorAt(0, QColor(255, 255, 255, 90));
  gloss.setColorAt(1, QColor(255, 255, 255, 10));
  QPainterPath upper;
  upper.addRoundedRect(r.adjusted(1.5, 1.5, -1.5, -r.height() / 2), 4, 4);
  p.fillPath(upper, gloss);
  // Keyboard focus shows as a 2-pixel gold outline in place of the dark 1-pixel one.
  p.setPen(QPen(b.hasFocus() ? QColor(255, 215, 0) : QColor(40, 40, 40, 180), b.hasFocus() ? 2 : 1));
  p.drawPath(path);
}
}  // namespace

// The style's painting is replaced entirely, so the caption is drawn here, bold and centred, in
// light grey when the button is disabled.
void TGradientButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintBody(p, *this, top_, bottom_);
  QFont f = font();
  f.setBold(true);
  p.setFont(f);
  p.setPen(isEnabled() ? text_ : QColor(230, 230, 230));
  p.drawText(rect(), Qt::AlignCenter, text());
}

TSettingsButton::TSettingsButton(const QString& digit, Picture picture, QWidget* parent)
    : TGradientButton(digit, parent), picture_(picture) {
  // The text colour given here is stored, but paintEvent below draws the digit in its own ink
  // colour.
  SetColors(QColor(0, 255, 255), QColor(0, 0, 255), QColor(0, 0, 128));
}

void TSettingsButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintBody(p, *this, TopColor(), BottomColor());
  QColor ink = isEnabled() ? QColor(0, 0, 128) : QColor(90, 90, 120);
  QFont f = font();
  f.setBold(true);
  f.setPixelSize(26);
  p.setFont(f);
  p.setPen(ink);
  // The digit takes the top 34-pixel band. The symbol starts at y 38 and ends at 66, so the button
  // needs at least 66 pixels of height.
  p.drawText(QRect(0, 2, width(), 34), Qt::AlignCenter, text());

  // The picture: a 36 x 28 symbol centred under the digit.
  QRectF box(width() / 2.0 - 18, 38, 36, 28);
  p.setPen(QPen(ink, 2));
  p.setBrush(Qt::white);
  switch (picture_) {
    case Region:  // a screen with a dashed selection
      p.drawRect(box.adjusted(0, 0, 0, -6));
      p.setPen(QPen(Qt::red, 1.5, Qt::DashLine));
      p.setBrush(Qt::NoBrush);
      p.drawRect(box.adjusted(7, 5, -7, -11));
      p.setPen(QPen(ink, 2));
      p.drawLine(QPointF(box.center().x(), box.bottom() - 6), QPointF(box.center().x(), box.bottom()));
      p.drawLine(QPointF(box.left() + 10, box.bottom()), QPointF(box.right() - 10, box.bottom()));
      break;
    case Video: {  // a camera
      p.drawRoundedRect(QRectF(box.left(), box.top() + 6, 24, 18), 3, 3);
      QPolygonF lens;
      lens << QPointF(box.left() + 24, box.top() + 15) << QPointF(box.right(), box.top() + 7)
           << QPointF(box.right(), box.top() + 23);
      p.setBrush(ink);
      p.drawPolygon(lens);
      p.setBrush(Qt::red);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(box.left() + 6, box.top() + 11), 2.5, 2.5);
      break;
    }
    case Audio: {  // a microphone
      p.drawRoundedRect(QRectF(box.center().x() - 6, box.top(), 12, 18), 6, 6);
      p.setBrush(Qt::NoBrush);
      // Angles are in sixteenths of a degree: 180 degrees from the left side, running through the
      // bottom, gives the lower half-circle of the stand.
      p.drawArc(QRectF(box.center().x() - 10, box.top() + 6, 20, 18), 180 * 16, 180 * 16);
      p.drawLine(QPointF(box.center().x(), box.top() + 24), QPointF(box.center().x(), box.bottom()));
      p.drawLine(QPointF(box.center().x() - 7, box.bottom()), QPointF(box.center().x() + 7, box.bottom()));
      break;
    }
    case Output: {  // a film strip
      QRectF strip = box.adjusted(2, 3, -2, -3);
      p.setBrush(QColor(30, 30, 30));
      p.drawRect(strip);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      for (int i = 0; i < 5; ++i) {
        p.drawRect(QRectF(strip.left() + 2 + i * 6.4, strip.top() + 2, 3, 3));
        p.drawRect(QRectF(strip.left() + 2 + i * 6.4, strip.bottom() - 5, 3, 3));
      }
      p.setBrush(QColor(0, 200, 255));
      p.drawRect(QRectF(strip.left() + 4, strip.top() + 7, strip.width() - 8, strip.height() - 14));
      break;
    }
    case General: {  // a gear
      QPointF c = box.center();
      p.setBrush(Qt::white);
      // Eight teeth, each a rectangle pointing up from the centre, turned in 45-degree steps.
      // save/restore keeps one turn from adding to the next.
      for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(c);
        p.rotate(i * 45);
        p.drawRect(QRectF(-2.5, -13, 5, 6));
        p.restore();
      }
      p.drawEllipse(c, 9, 9);
      p.setBrush(ink);
      p.drawEllipse(c, 3, 3);
      break;
    }
  }
}

TSegmentedGauge::TSegmentedGauge(QWidget* parent) : QWidget(parent) {}

void TSegmentedGauge::SetPosition(int percent) {
  // Input out of range is clamped, not refused: 150 shows as 100 and -5 as 0.
  position_ = std::clamp(percent, 0, 100);
  update();
}

// Integer division rounds down: 50 lights 50*41/100 = 20 segments, 100 lights all 41, and anything
// under 3 lights none.
int TSegmentedGauge::LitSegments() const { return position_ * kSegments / 100; }

void TSegmentedGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(20, 20, 30));
  const double gap = 2;
  // The widget minus a 1-pixel border on each side and 40 gaps, split 41 ways. At 451 wide, (451 -
  // 2 - 80)/41 = 9, so segments start every 11 pixels and the last one ends at 450.
  const double w = (width() - 2 - gap * (kSegments - 1)) / kSegments;
  const int lit = LitSegments();
  for (int i = 0; i < kSegments; ++i) {
    QRectF seg(1 + i * (w + gap), 2, w, height() - 4);
    p.fillRect(seg, i < lit ? QColor(0, 255, 255) : QColor(128, 128, 128));
  }
}

TLed::TLed(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

void TLed::SetStatus(bool on) {
  on_ = on;
  update();
}

void TLed::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient g(QPointF(width() * 0.35, height() * 0.35), width() * 0.6);
  g.setColorAt(0, on_ ? QColor(190, 255, 190) : QColor(200, 200, 200));
  g.setColorAt(1, on_ ? QColor(0, 170, 0) : QColor(70, 70, 70));
  p.setBrush(g);
  p.setPen(QPen(QColor(30, 30, 30), 1));
  p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
}

}  // namespace tessaview::app
