#pragma once
// The free-hand selection where other programs' windows cannot be looked
// at (Wayland): a still of the monitor, taken from its screen cast, shown
// full-screen on that monitor; the user drags the rectangle to record, Esc
// gives up.  UI thread.
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "platform/Desktop.h"

namespace tessaview::app {

// Where a still of `stillW` x `stillH` pixels is shown in a view of `viewW` x
// `viewH`: as large as it fits whole, centred (empty when either is empty).
platform::Rect FitInView(int32_t stillW, int32_t stillH, int32_t viewW, int32_t viewH);

// The view's pixels from (x0, y0) to (x1, y1), both included and either
// corner first, as the still's pixels they cover, the still being shown at
// `shown`: clipped to the still; width or height 0 when they miss it.
platform::Rect DraggedOnStill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const platform::Rect& shown,
                              int32_t stillW, int32_t stillH);

class TStillSelector final : public QWidget {
 public:
  static constexpr const char* kTitle = "Tessaview - drag the region to record";
  // `still` is the monitor's picture in its own pixels; `picked` runs once,
  // with the still's pixels the dragged rectangle covers, or with an empty
  // rectangle when the user gave up (Esc, or the window closed).
  TStillSelector(QImage still, std::function<void(const platform::Rect&)> picked);
  ~TStillSelector() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Answer(const platform::Rect& r);
  QImage still_;
  std::function<void(const platform::Rect&)> picked_;
  QPoint from_, to_;
  bool dragging_ = false;
};

}  // namespace tessaview::app
