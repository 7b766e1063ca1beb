#pragma once
// Message boxes on the Qt GUI thread.  Callable from any thread: the asker
// waits until the box is closed.  When the GUI loop has ended a question is
// answered No and a notice is dropped.
#include "platform/Dialogs.h"
#include "platform/UiThread.h"

namespace tessaview::platform::qt {

class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(UiThread& ui) : ui_(ui) {}

  // A warning box with Yes and No.
  bool AskYesNo(const std::string& title, const std::string& text) override;
  // An information box with OK.
  void Notice(const std::string& title, const std::string& text) override;

 private:
  UiThread& ui_;
};

}  // namespace tessaview::platform::qt
