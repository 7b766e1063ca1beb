// TCameraFrames: the grab settings, the effect steps and the test frame.
#include "engine/ScrCamFrames.h"

namespace tessaview::engine {

// The desktop size is read only once, here; the fit limits given by DesktopWidth and DesktopHeight
// do not follow later layout changes.
TCameraFrames::TCameraFrames(platform::Screen& screen, platform::Desktop& desktop, TScreenArea& area,
                             TSharedSettings& settings, platform::Dialogs& dialogs, TOwner owner)
    : screen_(screen),
      desktop_(desktop),
      grabber_(screen),
      area_(area),
      settings_(settings),
      dialogs_(dialogs),
      desktopWidth_(desktop.VirtualDesktop().width),
      desktopHeight_(desktop.VirtualDesktop().height),
      owner_(std::move(owner)) {}

TGrabSettings TCameraFrames::GrabSettings(const TCameraSettings& s) {
  TGrabSettings g;
  g.recordCursor = s.RecordCursor;
  // The overlay is drawn only when the setting is on and the owner reports a handler.
  g.overlayDrawing = s.OvelayDrawing && OverlayAssigned();
  g.effectToOverlayDraw = s.EffectToOvelayDraw;
  g.bits = s.Bits;
  g.onOverlay = owner_.overlay;
  g.onPackError = owner_.packError;
  return g;
}

void TCameraFrames::SetEffectSteps(TGrabSettings& g, TEffectState& state) {
  using namespace effects;
  const TUseFilters filters = settings_.Get(&TCameraSettings::UseFilters);
  // Reverse colour is applied as the grab's inversion and rotation has its own step, so only the
  // other filters need the pixel step.
  TUseFilters pixelEffects = filters;
  pixelEffects.Exclude(UseReverseColor);
  pixelEffects.Exclude(UseRotateImage);
  if (pixelEffects.Empty()) {
    g.effectStep = nullptr;
  } else if (!g.effectStep) {
    g.effectStep = [this, &state](platform::ImageView working) {
      const TCameraSettings now = settings_.Get();
      TUseFilters applied = now.UseFilters;
      ApplyEffects(working, applied, now.FilterValues, state.random, dialogs_);
      // An effect the width rule removed stays off for later frames.
      const auto removed = static_cast<uint16_t>(now.UseFilters.Mask() & ~applied.Mask());
      if (removed)
        settings_.Change([removed](TCameraSettings& c) {
          c.UseFilters = TUseFilters::FromMask(static_cast<uint16_t>(c.UseFilters.Mask() & ~removed));
        });
    };
  }
  if (!filters.Contains(UseRotateImage)) {
    g.rotationStep = nullptr;
  } else if (!g.rotationStep) {
    g.rotationStep = [this, &state](platform::ImageView frame) {
      ApplyRotation(frame, settings_.Get(&TCameraSettings::FilterValues).TypeScreenRotate(), state.scratch);
    };
  }
}

TPackedFrame* TCameraFrames::TestFrame(TGrabSettings g) {
  // Test frames are always top-down and only frames, so no preview is drawn.
  g.topDown = true;
  return grabber_.CaptureScreenFrame(FrameOnly, nullptr, area_.ScreenLeft(), area_.ScreenTop(), area_.ScreenWidth(),
                                     area_.ScreenHeight(),
                                     settings_.Get(&TCameraSettings::UseFilters).Contains(effects::UseReverseColor), g);
}

}  // namespace tessaview::engine
