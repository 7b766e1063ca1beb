/*
 * Adapts the platform's region-frame calls to one TFrameWidget built with FlashingStyle: text
 * arrives as std::string and is passed on as QString, and each SetUpRegion first re-reads the
 * desktop origin when a desktop was given.
 */
#include "region/scFlashWnd.h"

#include "region/scDesktopPlace.h"

namespace tessaview::region {

TFlashingWnd::TFlashingWnd(platform::Desktop* desktop) : desktop_(desktop), window_(FlashingStyle) {}

void TFlashingWnd::SetUpRegion(int32_t left, int32_t top, int32_t width, int32_t height, bool lineRectClear,
                               const std::string& text) {
  // Monitors may come and go while the frame lives: placed anew every time.
  if (desktop_) window_.SetDesktopOrigin(DesktopOrigin(*desktop_));
  window_.SetUpRegion(left, top, width, height, lineRectClear, QString::fromStdString(text));
}

void TFlashingWnd::PaintBorder(uint32_t color, const std::string& text) {
  window_.PaintBorder(color, QString::fromStdString(text));
}

void TFlashingWnd::Show() { window_.ShowOnTop(); }

void TFlashingWnd::Hide() { window_.hide(); }

bool TFlashingWnd::IsShowing() { return window_.isVisible(); }

// Raises the frame again only while it is shown; a hidden frame stays hidden.
void TFlashingWnd::Restore() {
  if (window_.isVisible()) window_.ShowOnTop();
}

}  // namespace tessaview::region
