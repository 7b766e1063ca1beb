#pragma once
// Modal questions and notices, shown on the UI thread and callable from any
// thread (the asking thread waits for the answer).
#include <string>
#include <vector>

namespace tessaview::platform {

// One setting in an options dialog.
struct DialogOption {
  std::string name;                  // the setting's key
  std::string description;           // what it does, for the label
  std::string value;                 // current value; the dialog edits it in place
  std::vector<std::string> choices;  // the allowed values; empty = free text
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
  // A notice with an OK button.
  virtual void Notice(const std::string& title, const std::string& text) = 0;
  // An options dialog: shows `options` and lets the user change their
  // values; true when the user accepted (the values are then the edited
  // ones).  A front end without such a dialog declines (false, unchanged).
  virtual bool EditOptions(const std::string& /*title*/, std::vector<DialogOption>& /*options*/) { return false; }
};

}  // namespace tessaview::platform
