/*
 * Polls every 40 ms, shaping its frame around the window under the cursor, and records that
 * window's rectangle in PRegion until the modal result is set from outside.
 */
#include "region/scSelObjWnd.h"

#include "region/scDesktopPlace.h"

namespace tessaview::region {

TSelObjWindow::TSelObjWindow(platform::Desktop& desktop, std::vector<uint64_t> ignore)
    : desktop_(desktop), ignore_(std::move(ignore)), window_(SelectorStyle) {
  window_.setGeometry(192, 114, 303, 200);
  // The selector's own frame is never returned by WindowAt.
  ignore_.push_back(window_.NativeId());
  Timer1.setInterval(40);
  QObject::connect(&Timer1, &QTimer::timeout, [this] { Timer1Timer(); });
}

bool TSelObjWindow::ShowModal() {
  modal_.Start();
  Timer1Timer();
  Timer1.start();
  const bool ok = modal_.Run();
  Timer1.stop();
  window_.hide();
  return ok;
}

void TSelObjWindow::Timer1Timer() {
  int32_t x = 0, y = 0;
  // A tick without a cursor position changes nothing.
  if (!desktop_.CursorPos(x, y)) return;
  // On our own frame or label the selector's own rectangle is the answer;
  // everywhere else the window below it.
  platform::Rect outer;
  // The pointer is on our own frame, so its bounds keep the current pick instead of selecting the
  // window below.
  if (window_.isVisible() && window_.ShowsDesktopPoint(x, y)) {
    outer = window_.DesktopBounds();
  } else if (!desktop_.WindowAt(x, y, ignore_, outer)) {
    return;
  }
  PRegion = {outer.left, outer.top, outer.width, outer.height};
  window_.SetDesktopOrigin(DesktopOrigin(desktop_));
  const QString label = QString::fromLatin1(kSelObjLabel);
  window_.SetUpRegion(PRegion.Left, PRegion.Top, PRegion.Right, PRegion.Bottom, false, label);
  window_.PaintBorder(clRed, label);
  window_.ShowOnTop();
}

}  // namespace tessaview::region
