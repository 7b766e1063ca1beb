#include "region/scFlashWnd.h"

namespace tessaview::region {

TFlashingWnd::TFlashingWnd(QPoint desktopOrigin) : window_(FlashingStyle) { window_.SetDesktopOrigin(desktopOrigin); }

void TFlashingWnd::SetUpRegion(int32_t left, int32_t top, int32_t width, int32_t height, bool lineRectClear,
                               const std::string& text) {
  window_.SetUpRegion(left, top, width, height, lineRectClear, QString::fromStdString(text));
}

void TFlashingWnd::PaintBorder(uint32_t color, const std::string& text) {
  window_.PaintBorder(color, QString::fromStdString(text));
}

void TFlashingWnd::Show() { window_.ShowOnTop(); }

void TFlashingWnd::Hide() { window_.hide(); }

bool TFlashingWnd::IsShowing() { return window_.isVisible(); }

void TFlashingWnd::Restore() {
  if (window_.isVisible()) window_.ShowOnTop();
}

}  // namespace tessaview::region
