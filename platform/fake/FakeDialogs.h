#pragma once
// Scripted dialogs: answers come from a queue set by the test (default answer
// when it runs dry), and every question and notice is recorded.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Guarded.h"

namespace tessaview::platform::fake {

class FakeDialogs final : public Dialogs {
 public:
  struct Shown {
    std::string kind;  // "question", "notice" or "options"
    std::string title;
    std::string text;
  };

  bool AskYesNo(const std::string& title, const std::string& text) override;
  void Notice(const std::string& title, const std::string& text) override;
  // Records the dialog (text: "name=value" lines as shown), applies the
  // queued edits and answers with the queued acceptance (default: accepted).
  bool EditOptions(const std::string& title, std::vector<DialogOption>& options) override;

  void QueueAnswers(std::initializer_list<bool> answers);
  void SetDefaultAnswer(bool yes);
  // The next options dialog sets these values and answers `accept`.
  void QueueOptionEdits(std::map<std::string, std::string> values, bool accept = true);
  std::vector<Shown> History();

 private:
  struct State {
    std::deque<bool> answers;
    bool defaultAnswer = false;
    std::vector<Shown> shown;
    std::deque<std::pair<std::map<std::string, std::string>, bool>> edits;
  };
  Guarded<State> state_;
};

}  // namespace tessaview::platform::fake
