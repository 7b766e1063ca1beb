#pragma once
// Modal questions and notices, shown on the UI thread and callable from any
// thread (the asking thread waits for the answer).
#include <string>

namespace tessaview::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
  // A notice with an OK button.
  virtual void Notice(const std::string& title, const std::string& text) = 0;
};

}  // namespace tessaview::platform
