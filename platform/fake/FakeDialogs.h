#pragma once
// Scripted dialogs: answers come from a queue set by the test (default answer
// when it runs dry), and every question and notice is recorded.
#include <deque>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Guarded.h"

namespace tessaview::platform::fake {

class FakeDialogs final : public Dialogs {
 public:
  struct Shown {
    std::string kind;  // "question" or "notice"
    std::string title;
    std::string text;
  };

  bool AskYesNo(const std::string& title, const std::string& text) override;
  void Notice(const std::string& title, const std::string& text) override;

  void QueueAnswers(std::initializer_list<bool> answers);
  void SetDefaultAnswer(bool yes);
  std::vector<Shown> History();

 private:
  struct State {
    std::deque<bool> answers;
    bool defaultAnswer = false;
    std::vector<Shown> shown;
  };
  Guarded<State> state_;
};

}  // namespace tessaview::platform::fake
