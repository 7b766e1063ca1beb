#pragma once
// TCameraFrames: the camera's frame source — its grabber, its rectangle, and
// the grab settings made from its settings (the cursor, the overlay, the
// effects).  The recording thread grabs through it, the status tick takes
// its preview pictures and the catalogue its test frames.
#include <functional>
#include <string>

#include "engine/ScrCamPorts.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/Screen.h"

namespace tessaview::engine {

class TCameraFrames final : public TFrameSource {
 public:
  struct TOwner {
    // OnOverlay's handler, if any (on the grabbing thread).
    std::function<void(platform::ImageView surface, int32_t w, int32_t h)> overlay;
    std::function<bool()> overlayAssigned;
    // A packing failure ends what runs (the camera's cancel).
    std::function<void(const std::string& text)> packError;
  };
  // Every reference must outlive the frame source.
  TCameraFrames(platform::Screen& screen, platform::Desktop& desktop, TScreenArea& area, TSharedSettings& settings,
                platform::Dialogs& dialogs, TOwner owner);

  TGrabSettings GrabSettings(const TCameraSettings& s) override;
  void SetEffectSteps(TGrabSettings& g, TEffectState& state) override;
  TPackedFrame* TestFrame(TGrabSettings g) override;
  TPackedFrame* Grab(TCaptureMode mode, TBitmap* preview, int32_t left, int32_t top, int32_t width, int32_t height,
                     bool invert, const TGrabSettings& g) override {
    return grabber_.CaptureScreenFrame(mode, preview, left, top, width, height, invert, g);
  }
  void Free(TPackedFrame*& frame) override { grabber_.FreeDIB(frame); }
  TScreenArea& Area() override { return area_; }
  int32_t DesktopWidth() const override { return desktopWidth_; }
  int32_t DesktopHeight() const override { return desktopHeight_; }
  bool Lost() override { return screen_.Lost(); }
  uint64_t LayoutSerial() override { return grabber_.LayoutSerial(); }
  TDesktopLayout DesktopLayout() override { return {desktop_.Monitors(), desktop_.VirtualDesktop()}; }
  bool OverlayAssigned() const override { return owner_.overlayAssigned(); }

 private:
  platform::Screen& screen_;
  platform::Desktop& desktop_;
  TFrameGrabber grabber_;
  TScreenArea& area_;
  TSharedSettings& settings_;
  platform::Dialogs& dialogs_;
  const int32_t desktopWidth_, desktopHeight_;
  TOwner owner_;
};

}  // namespace tessaview::engine
