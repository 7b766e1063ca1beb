#include "app/StillSelector.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/wayland/StreamPixels.h"

namespace tessaview::app {

using platform::wayland::DraggedOnStill;
using platform::wayland::FitInView;

TStillSelector::TStillSelector(QImage still, std::function<void(const platform::Rect&)> picked)
    : still_(std::move(still)), picked_(std::move(picked)) {
  setWindowTitle(kTitle);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
  setMouseTracking(false);
}

TStillSelector::~TStillSelector() { Answer({}); }

void TStillSelector::Answer(const platform::Rect& r) {
  if (!picked_) return;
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
