#pragma once
// The two modal region pickers on Qt windows: the free-hand selector and the
// window selector.  GUI thread only; each pick runs its own event loop inside
// the caller until it is confirmed or cancelled.
#include <memory>

#include "platform/Desktop.h"
#include "platform/RegionFrame.h"
#include "platform/Screen.h"

namespace tessaview::region {

class TFreeHandWindow;
class TSelObjWindow;

class TRegionPicker final : public platform::RegionPicker {
 public:
  TRegionPicker(platform::Screen& screen, platform::Desktop& desktop);
  ~TRegionPicker() override;

  // False at once when a pick is already running.
  bool PickFreeHand(platform::PickedRegion& out) override;
  bool PickWindow(platform::PickedRegion& out) override;
  bool FreeHandShowing() override;
  bool WindowPickShowing() override;
  void CancelPick() override;
  // Confirms only a pick with a size; otherwise (or without `accept`) cancels.
  void ConfirmWindowPick(bool accept) override;

  // The open selectors, for tests; null when none is open.
  TFreeHandWindow* FreeHandWindow() { return freeHand_; }
  TSelObjWindow* SelObjWindow() { return selObj_; }

 private:
  platform::Screen& screen_;
  platform::Desktop& desktop_;
  TFreeHandWindow* freeHand_ = nullptr;
  TSelObjWindow* selObj_ = nullptr;
};

}  // namespace tessaview::region
