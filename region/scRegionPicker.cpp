/*
 * Runs one selector at a time as a local on the stack. Its pointer is kept only for the length of
 * the modal run, so Cancel, Confirm and the Showing queries, called from events inside that loop,
 * reach it.
 */
#include "region/scRegionPicker.h"

#include <QApplication>
#include <QWidget>

#include "region/scFreeHandWnd.h"
#include "region/scSelObjWnd.h"

namespace tessaview::region {
namespace {

// Our own see-through windows (the recording frame among them) are never the
// window picked.
std::vector<uint64_t> OwnClickThroughWindows() {
  std::vector<uint64_t> ids;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowFlags().testFlag(Qt::WindowTransparentForInput))
      ids.push_back(static_cast<uint64_t>(w->winId()));
  return ids;
}

}  // namespace

TRegionPicker::TRegionPicker(platform::Screen& screen, platform::Desktop& desktop)
    : screen_(screen), desktop_(desktop) {}

TRegionPicker::~TRegionPicker() = default;

bool TRegionPicker::PickFreeHand(platform::PickedRegion& out) {
  // A second pick while one runs is refused rather than nested.
  if (freeHand_ || selObj_) return false;
  TFreeHandWindow window(screen_, desktop_);
  // The pointer must be cleared before the local window is destroyed.
  freeHand_ = &window;
  const bool ok = window.ShowModal();
  freeHand_ = nullptr;
  // The output is written only for a confirmed pick.
  if (ok) out = {window.PRegion.Left, window.PRegion.Top, window.PRegion.Right, window.PRegion.Bottom};
  return ok;
}

bool TRegionPicker::PickWindow(platform::PickedRegion& out) {
  if (freeHand_ || selObj_) return false;
  // The windows are collected now, so any of our frames shown at this moment are never picked.
  TSelObjWindow window(desktop_, OwnClickThroughWindows());
  selObj_ = &window;
  const bool ok = window.ShowModal();
  selObj_ = nullptr;
  if (ok) out = {window.PRegion.Left, window.PRegion.Top, window.PRegion.Right, window.PRegion.Bottom};
  return ok;
}

bool TRegionPicker::FreeHandShowing() { return freeHand_ && freeHand_->Showing(); }

bool TRegionPicker::WindowPickShowing() { return selObj_ && selObj_->Showing(); }

void TRegionPicker::CancelPick() {
  if (freeHand_) freeHand_->SetModalResult(false);
  if (selObj_) {
    // The timer is stopped first, so no further tick changes the pick before the loop ends.
    selObj_->StopTimer();
    selObj_->SetModalResult(false);
  }
}

void TRegionPicker::ConfirmWindowPick(bool accept) {
  if (!selObj_) return;
  selObj_->StopTimer();
  const auto& r = selObj_->PRegion;
  // A pick without positive size always ends as cancel.
  selObj_->SetModalResult(accept && r.Right > 0 && r.Bottom > 0);
}

}  // namespace tessaview::region
