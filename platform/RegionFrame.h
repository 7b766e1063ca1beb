#pragma once
// The blinking click-through frame around the capture rectangle, and the two
// modal region pickers.  UI thread only.
#include <cstdint>
#include <string>

namespace tessaview::platform {

class RegionFrame {
 public:
  virtual ~RegionFrame() = default;
  // Places the frame around the rectangle (desktop coordinates) with the
  // status label; `lineRectClear` shows only the corners.
  virtual void SetUpRegion(int32_t left, int32_t top, int32_t width, int32_t height, bool lineRectClear,
                           const std::string& text) = 0;
  // Paints the frame in `color` (0x00BBGGRR) with the label text.
  virtual void PaintBorder(uint32_t color, const std::string& text) = 0;
  // Shows it on top of every window without taking the focus.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsShowing() = 0;
  // Brings it back after the application was minimised.
  virtual void Restore() = 0;
};

// The result of a pick: left and top in desktop coordinates, then the size.
struct PickedRegion {
  int32_t left = 0, top = 0, width = 0, height = 0;
};

class RegionPicker {
 public:
  virtual ~RegionPicker() = default;
  // Each runs modally (its own event loop) until the user confirms (true,
  // with the pick) or cancels (false).
  virtual bool PickFreeHand(PickedRegion& out) = 0;
  virtual bool PickWindow(PickedRegion& out) = 0;
  virtual bool FreeHandShowing() = 0;
  virtual bool WindowPickShowing() = 0;
  // Ends the open picker as cancelled (Esc).
  virtual void CancelPick() = 0;
  // Ends the window picker (Ctrl+Enter): confirmed when `accept` and a window
  // with a size has been picked, else cancelled.
  virtual void ConfirmWindowPick(bool accept) = 0;
};

}  // namespace tessaview::platform
