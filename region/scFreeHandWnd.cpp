/*
 * Lets the user drag a rectangle over a frozen copy of the virtual desktop. ShowModal calls
 * FormShow, which grabs the screen into fBMP and sizes the window in Qt's logical pixels, then
 * shows the window and runs a modal loop. A left press fixes the first corner and its two guide
 * lines (Shape1, Shape2), a drag moves the second corner's lines (Shape3, Shape4), and a release
 * decides regionOK_. Cursor positions are kept in desktop device pixels, while guide lines are
 * placed in window pixels through LocalAt. A Ctrl + left click on a valid region ends the loop
 * with true, and PRegion holds the result.
 */
#include "region/scFreeHandWnd.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "platform/Image.h"
#include "region/scDesktopPlace.h"

namespace tessaview::region {

// The position line is always present, and the size line is added only when both sizes are
// non-zero. The separator and the instruction always close the hint.
QString FreeHandHint(int32_t x, int32_t y, int32_t width, int32_t height) {
  const QString lineBreak = QStringLiteral("\n\r");
  QString hint = QStringLiteral("X: %1 Y: %2").arg(x).arg(y);
  if (height != 0 && width != 0) hint += lineBreak + QStringLiteral("Selected Area : %1 x %2").arg(width).arg(height);
  hint += lineBreak + QString(40, QLatin1Char('-')) + lineBreak + QStringLiteral("For Select Press (Ctrl+Left Click)");
  return hint;
}

TFreeHandWindow::TFreeHandWindow(platform::Screen& screen, platform::Desktop& desktop)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint),
      screen_(screen),
      desktop_(desktop) {
  // The frozen copy covers every pixel: nothing is erased before painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
}

// A tooltip still showing would otherwise outlive the window.
TFreeHandWindow::~TFreeHandWindow() { QToolTip::hideText(); }

void TFreeHandWindow::FormShow() {
  desk_ = desktop_.VirtualDesktop();
  origin_ = DesktopOrigin(desktop_);
  // Copied before the window shows, so the copy is of the desktop alone.  A
  // screen that cannot be read leaves the copy black.
  platform::Image copy;
  // The copy is used only when the grab succeeds and its size matches the desktop, because the
  // loop below writes fBMP rows with the copy's size.
  const bool grabbed = screen_.Grab(desk_.left, desk_.top, desk_.width, desk_.height, copy) &&
                       copy.Width() == desk_.width && copy.Height() == desk_.height;
  // At least 1 x 1, so a zero-sized desktop still yields an image to paint from.
  fBMP = QImage(std::max(desk_.width, 1), std::max(desk_.height, 1), QImage::Format_RGB32);
  fBMP.fill(Qt::black);
  if (grabbed) {
    for (int32_t y = 0; y < copy.Height(); ++y) {
      const uint32_t* from = copy.Pixels() + static_cast<size_t>(y) * copy.Width();
      auto* to = reinterpret_cast<uint32_t*>(fBMP.scanLine(y));
      // Format_RGB32 expects the top byte to be 0xFF.
      for (int32_t x = 0; x < copy.Width(); ++x) to[x] = from[x] | 0xFF000000u;
    }
  }
  // The copy is in device pixels, the window in Qt's logical ones.
  const int32_t rootX = origin_.x() + desk_.left, rootY = origin_.y() + desk_.top;
  scale_ = QtPixelScaleAt(rootX + desk_.width / 2, rootY + desk_.height / 2);
  // paintEvent reads the ratio back. At 1.5, a damaged logical rectangle of 20 x 20 at (10, 10) is
  // drawn from the device pixels 30 x 30 at (15, 15).
  fBMP.setDevicePixelRatio(scale_.ratio);
  bounds_ = ToQRect(scale_.ToLogical({rootX, rootY, rootX + desk_.width, rootY + desk_.height}));
  setGeometry(bounds_);
  // Each run starts with no region and all guide lines hidden.
  regionOK_ = false;
  for (TShape* s : {&Shape1, &Shape2, &Shape3, &Shape4}) s->visible = false;
}

bool TFreeHandWindow::ShowModal() {
  modal_.Start();
  FormShow();
  show();
  raise();
  // The hint from the start, where the pointer is: how to confirm is seen
  // before the first move.
  const QPoint global = QCursor::pos();
  // Qt's global position is logical; it is scaled to device pixels, then made desktop-relative by
  // subtracting the origin.
  ShowHint(QPoint(scale_.DeviceX(global.x()), scale_.DeviceY(global.y())) - origin_, global);
  const bool ok = modal_.Run();
  hide();
  QToolTip::hideText();
  return ok;
}

QPoint TFreeHandWindow::CursorAt(const QMouseEvent* event) const {
  const QPointF at = event->globalPosition();
  return QPoint(scale_.DeviceX(at.x()), scale_.DeviceY(at.y())) - origin_;
}

QPoint TFreeHandWindow::LocalAt(int32_t desktopX, int32_t desktopY) const {
  const double x = scale_.LogicalX(desktopX + origin_.x()), y = scale_.LogicalY(desktopY + origin_.y());
  // A fractional logical point is floored to the pixel it falls in, then made window-relative.
  return QPoint(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))) - bounds_.topLeft();
}

void TFreeHandWindow::SetShape(TShape& shape, bool visible, QRect bounds) {
  // Unchanged shapes cost nothing. Otherwise both the old area and the new one are repainted, so a
  // moved line leaves no trace.
  if (shape.visible == visible && shape.bounds == bounds) return;
  if (shape.visible) update(shape.bounds);
  shape.visible = visible;
  shape.bounds = bounds;
  if (shape.visible) update(shape.bounds);
}

void TFreeHandWindow::VerticalLine(TShape& shape, int32_t desktopX) {
  // The line is 2 window pixels wide and spans the full window height.
  SetShape(shape, true, QRect(LocalAt(desktopX, desk_.top).x(), 0, 2, height()));
}

void TFreeHandWindow::HorizontalLine(TShape& shape, int32_t desktopY) {
  SetShape(shape, true, QRect(0, LocalAt(desk_.left, desktopY).y(), width(), 2));
}

// PRegion.Right and Bottom receive sizes, not edges. For example, X1 = 300 and X2 = 100 give Left
// 100 and Right 200.
void TFreeHandWindow::ComputeRegion() {
  // The lower corner value starts the span; the difference is its size.
  auto span = [](int32_t a, int32_t b, int32_t& start, int32_t& size) {
    start = a < b ? a : b;
    size = a < b ? b - a : a - b;
  };
  span(X1, X2, PRegion.Left, PRegion.Right);
  span(Y1, Y2, PRegion.Top, PRegion.Bottom);
}

void TFreeHandWindow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const qreal ratio = fBMP.devicePixelRatio();
  // Only the damaged parts of the copy are redrawn.
  for (const QRect& r : event->region())
    painter.drawImage(QRectF(r), fBMP, QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio));
  for (const TShape* s : {&Shape1, &Shape2, &Shape3, &Shape4})
    if (s->visible) painter.fillRect(s->bounds, Qt::red);
}

void TFreeHandWindow::mousePressEvent(QMouseEvent* event) {
  QToolTip::hideText();
  hint_.clear();
  // A Ctrl + left click confirms only a region already judged valid and with a size. In any other
  // case, a Ctrl + left click falls through and starts a new drag.
  if ((event->modifiers() & Qt::ControlModifier) && event->button() == Qt::LeftButton && regionOK_ &&
      PRegion.Right != 0 && PRegion.Bottom != 0) {
    SetModalResult(true);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = CursorAt(event);
  // Every left press starts over: the old result is cleared and the second corner's lines are
  // hidden.
  X1 = Y1 = X2 = Y2 = 0;
  PRegion = {};
  SelectRegion1 = true;
  regionOK_ = false;
  SetShape(Shape3, false, Shape3.bounds);
  SetShape(Shape4, false, Shape4.bounds);
  VerticalLine(Shape1, at.x());
  HorizontalLine(Shape2, at.y());
  X1 = at.x();
  Y1 = at.y();
}

void TFreeHandWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = CursorAt(event);
  // SelectRegion1 is set from a left press until the next release, so during a drag the second
  // corner follows the cursor.
  if (SelectRegion1) {
    SetShape(Shape1, true, Shape1.bounds);
    SetShape(Shape2, true, Shape2.bounds);
    VerticalLine(Shape3, at.x());
    HorizontalLine(Shape4, at.y());
    X2 = at.x();
    Y2 = at.y();
    regionOK_ = true;
  } else if (!regionOK_) {
    SetShape(Shape3, false, Shape3.bounds);
    SetShape(Shape4, false, Shape4.bounds);
    VerticalLine(Shape1, at.x());
    HorizontalLine(Shape2, at.y());
  }
  ComputeRegion();
  ShowHint(at, event->globalPosition().toPoint());
}

void TFreeHandWindow::ShowHint(QPoint at, QPoint global) {
  hint_ = FreeHandHint(at.x(), at.y(), PRegion.Right, PRegion.Bottom);
  // The tooltip shows the hint's lines.
  QString shown = hint_;
  shown.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
  QToolTip::showText(global, shown, this);
}

void TFreeHandWindow::mouseReleaseEvent(QMouseEvent*) {
  ComputeRegion();
  SelectRegion1 = false;
  // A region is rejected when its two vertical or its two horizontal lines share a window pixel,
  // or when no drag happened since the press.
  regionOK_ = !(Shape1.bounds.left() == Shape3.bounds.left() || Shape2.bounds.top() == Shape4.bounds.top() ||
                (!Shape3.visible && !Shape4.visible));
}

}  // namespace tessaview::region
