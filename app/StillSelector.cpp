/*
 * Lets the user pick a region on a still image: the still is fitted into the whole window, a
 * left-button drag is drawn over it with the rest dimmed, and the release maps the drag back to
 * the still's pixels. FitInView and DraggedOnStill do the geometry in 64-bit integers; Answer
 * hands the result to the picked callback at most once, with an empty rectangle on Escape, close
 * or destruction.
 */
#include "app/StillSelector.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace tessaview::app {

using platform::Rect;

Rect FitInView(int32_t stillW, int32_t stillH, int32_t viewW, int32_t viewH) {
  // Any empty size gives the empty rectangle.
  if (stillW <= 0 || stillH <= 0 || viewW <= 0 || viewH <= 0) return {};
  // The view's width is the limit when viewW / stillW <= viewH / stillH.
  int64_t w = viewW, h = viewH;
  // The ratios are cross-multiplied to compare them without division. A 1920 by 1080 still in a
  // 1000 by 1000 view gives 1,080,000 against 1,920,000, so the width limits, h is 562 and the
  // result is {0, 219, 1000, 562}.
  if (int64_t(viewW) * stillH <= int64_t(viewH) * stillW)
    h = std::max<int64_t>(1, int64_t(viewW) * stillH / stillW);
  else
    w = std::max<int64_t>(1, int64_t(viewH) * stillW / stillH);
  return Rect{static_cast<int32_t>((viewW - w) / 2), static_cast<int32_t>((viewH - h) / 2), static_cast<int32_t>(w),
              static_cast<int32_t>(h)};
}

namespace {
// floor(a / b) and ceil(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Integer division truncates toward zero, so negatives are adjusted: FloorDiv(-3, 2) is -2 and
// CeilDiv(3, 2) is 2.
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }
}  // namespace

Rect DraggedOnStill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Rect& shown, int32_t stillW, int32_t stillH) {
  if (shown.width <= 0 || shown.height <= 0 || stillW <= 0 || stillH <= 0) return {};
  // The view's pixel edges [from, to) in the still's pixels: the first and
  // the last pixel each taken whole.
  const int64_t vl = std::min(x0, x1) - int64_t(shown.left), vr = std::max(x0, x1) + 1 - int64_t(shown.left);
  const int64_t vt = std::min(y0, y1) - int64_t(shown.top), vb = std::max(y0, y1) + 1 - int64_t(shown.top);
  // Left and top round down and right and bottom round up, so a view pixel covering part of a
  // still pixel takes it whole; clamping cuts off what lies beside the picture. In the example
  // above, x from 100 to 199 gives l = 192 and r = 384.
  const int64_t l = std::clamp<int64_t>(FloorDiv(vl * stillW, shown.width), 0, stillW);
  const int64_t r = std::clamp<int64_t>(CeilDiv(vr * stillW, shown.width), 0, stillW);
  const int64_t t = std::clamp<int64_t>(FloorDiv(vt * stillH, shown.height), 0, stillH);
  const int64_t b = std::clamp<int64_t>(CeilDiv(vb * stillH, shown.height), 0, stillH);
  // A drag wholly beside the picture clamps both edges together and gives a width or height of 0.
  return Rect{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(std::max<int64_t>(r - l, 0)),
              static_cast<int32_t>(std::max<int64_t>(b - t, 0))};
}

TStillSelector::TStillSelector(QImage still, std::function<void(const platform::Rect&)> picked)
    : still_(std::move(still)), picked_(std::move(picked)) {
  setWindowTitle(kTitle);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // The paint event fills the whole window itself, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
  setMouseTracking(false);
}

// A window destroyed without an answer still gives the caller an empty rectangle.
TStillSelector::~TStillSelector() { Answer({}); }

void TStillSelector::Answer(const platform::Rect& r) {
  if (!picked_) return;
  // The callback is cleared before the call, so one that closes or deletes this window cannot be
  // answered twice.
  auto picked = std::move(picked_);
  picked_ = nullptr;
  picked(r);
}

void TStillSelector::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const platform::Rect shown = FitInView(still_.width(), still_.height(), width(), height());
  const QRect place(shown.left, shown.top, shown.width, shown.height);
  p.drawImage(place, still_);
  // Dimmed but for the rectangle being dragged.
  const QRect dragged = dragging_ ? QRect(from_, to_).normalized() : QRect();
  // The dim layer is clipped away from the dragged rectangle, leaving that rectangle at full
  // brightness.
  const QRegion dim = QRegion(rect()).subtracted(QRegion(dragged));
  p.setClipRegion(dim);
  p.fillRect(rect(), QColor(0, 0, 0, 110));
  p.setClipping(false);
  if (dragging_) {
    p.setPen(QPen(QColor(255, 40, 40), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(dragged);
  } else {
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(std::max(14, height() / 40));
    p.setFont(f);
    p.drawText(rect().adjusted(0, height() / 20, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
               "Drag the region to record, Esc to give up");
  }
}

void TStillSelector::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  from_ = to_ = e->position().toPoint();
  update();
}

void TStillSelector::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  to_ = e->position().toPoint();
  update();
}

void TStillSelector::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_ || e->button() != Qt::LeftButton) return;
  dragging_ = false;
  to_ = e->position().toPoint();
  const platform::Rect shown = FitInView(still_.width(), still_.height(), width(), height());
  const platform::Rect r =
      DraggedOnStill(from_.x(), from_.y(), to_.x(), to_.y(), shown, still_.width(), still_.height());
  // A click, or a drag beside the picture, is no region: drag again.
  if (r.width < 2 || r.height < 2) {
    update();
    return;
  }
  Answer(r);
  // close() leads to closeEvent, whose empty Answer is then a no-op.
  close();
}

void TStillSelector::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    Answer({});
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TStillSelector::closeEvent(QCloseEvent* e) {
  Answer({});
  QWidget::closeEvent(e);
}

}  // namespace tessaview::app
