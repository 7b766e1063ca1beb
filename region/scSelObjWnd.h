#pragma once
// The window selector: every 40 ms it takes the window under the mouse
// cursor as the pick and draws a thin red frame labelled
// "Select: Ctrl+Enter" around it.  Its result is set from outside (the
// confirm and cancel hot keys).  GUI thread only; runs modally inside the
// caller.
#include <QTimer>
#include <vector>

#include "platform/Desktop.h"
#include "region/scFrameWidget.h"
#include "region/scModal.h"

namespace tessaview::region {

inline constexpr const char* kSelObjLabel = "Select: Ctrl+Enter";

class TSelObjWindow {
 public:
  // `ignore`: our own windows that are never the answer (the selector's own
  // window is added to them).
  TSelObjWindow(platform::Desktop& desktop, std::vector<uint64_t> ignore);

  // Looks once, shows the frame and runs until SetModalResult.
  bool ShowModal();
  void SetModalResult(bool ok) { modal_.End(ok); }
  bool Showing() const { return modal_.Running(); }
  // Stops following the mouse (the pick stays as it is).
  void StopTimer() { Timer1.stop(); }
  // The polling step.
  void Timer1Timer();

  // The result: desktop left and top, width in Right, height in Bottom.
  struct TRegion {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  };
  TRegion PRegion;
  TFrameWidget& Window() { return window_; }

 private:
  platform::Desktop& desktop_;
  std::vector<uint64_t> ignore_;
  TFrameWidget window_;
  QTimer Timer1;
  TModalLoop modal_;
};

}  // namespace tessaview::region
