#pragma once
// The blinking frame around the capture rectangle while a recording or a
// preview runs.  GUI thread only; needs a QApplication.
#include "platform/Desktop.h"
#include "platform/RegionFrame.h"
#include "region/scFrameWidget.h"

namespace tessaview::region {

class TFlashingWnd final : public platform::RegionFrame {
 public:
  // `desktop` places desktop coordinates on the screen; without one they are
  // the window system's own.
  explicit TFlashingWnd(platform::Desktop* desktop = nullptr);

  void SetUpRegion(int32_t left, int32_t top, int32_t width, int32_t height, bool lineRectClear,
                   const std::string& text) override;
  void PaintBorder(uint32_t color, const std::string& text) override;
  void Show() override;
  void Hide() override;
  bool IsShowing() override;
  void Restore() override;

  TFrameWidget& Window() { return window_; }

 private:
  platform::Desktop* desktop_;
  TFrameWidget window_;
};

}  // namespace tessaview::region
