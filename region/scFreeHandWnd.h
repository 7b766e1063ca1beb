#pragma once
// The free-hand region selector: a borderless window over the whole virtual
// desktop showing a still copy of the screen taken when it opens, red guide
// lines that follow the mouse, and a tooltip with the position and the size
// dragged.  Drag with the left button, confirm with Ctrl + left click.  GUI
// thread only; runs modally inside the caller.
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include "platform/Desktop.h"
#include "platform/RegionFrame.h"
#include "platform/Screen.h"
#include "region/scModal.h"
#include "region/scPixelScale.h"

namespace tessaview::region {

class TFreeHandWindow final : public QWidget {
 public:
  TFreeHandWindow(platform::Screen& screen, platform::Desktop& desktop);
  ~TFreeHandWindow() override;

  // Freezes the screen, covers the desktop with the copy and runs until the
  // user confirms (true) or SetModalResult ends it.
  bool ShowModal();
  void SetModalResult(bool ok) { modal_.End(ok); }
  bool Showing() const { return modal_.Running(); }

  // The result: desktop left and top, width in Right, height in Bottom.
  struct TRegion {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  };
  TRegion PRegion;
  bool RegionOK() const { return regionOK_; }
  // The tooltip's text as last built (lines joined by "\n\r").
  const QString& HintText() const { return hint_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct TShape {
    bool visible = false;
    QRect bounds;
  };
  void FormShow();
  // The cursor in desktop coordinates (device pixels).
  QPoint CursorAt(const QMouseEvent* event) const;
  // The window's (logical) pixel that shows the desktop pixel.
  QPoint LocalAt(int32_t desktopX, int32_t desktopY) const;
  void SetShape(TShape& shape, bool visible, QRect bounds);
  void VerticalLine(TShape& shape, int32_t desktopX);
  void HorizontalLine(TShape& shape, int32_t desktopY);
  void ComputeRegion();
  // The hint for the desktop point `at` as a tooltip at the global point.
  void ShowHint(QPoint at, QPoint global);

  platform::Screen& screen_;
  platform::Desktop& desktop_;
  TModalLoop modal_;
  platform::Rect desk_;  // the virtual desktop this window covers
  QPoint origin_;        // global coordinates of the desktop point (0, 0)
  TPixelScale scale_;    // Qt's scale where the window is
  QRect bounds_;         // the window in Qt's logical coordinates
  QImage fBMP;
  TShape Shape1{false, {24, 0, 2, 201}}, Shape2{false, {0, 19, 289, 2}}, Shape3{false, {266, 0, 2, 201}},
      Shape4{false, {0, 180, 289, 2}};
  bool SelectRegion1 = false;
  bool regionOK_ = false;
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  QString hint_;
};

// The tooltip of the free-hand selector for the cursor at (x, y) and the
// region dragged so far.
QString FreeHandHint(int32_t x, int32_t y, int32_t width, int32_t height);

}  // namespace tessaview::region
