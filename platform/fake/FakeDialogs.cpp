#include "platform/fake/FakeDialogs.h"

namespace tessaview::platform::fake {

bool FakeDialogs::AskYesNo(const std::string& title, const std::string& text) {
  auto s = state_.Lock();
  s->shown.push_back({"question", title, text});
  if (s->answers.empty()) return s->defaultAnswer;
  bool answer = s->answers.front();
  s->answers.pop_front();
  return answer;
}

void FakeDialogs::Notice(const std::string& title, const std::string& text) {
  state_.Lock()->shown.push_back({"notice", title, text});
}

void FakeDialogs::QueueAnswers(std::initializer_list<bool> answers) {
  auto s = state_.Lock();
  s->answers.insert(s->answers.end(), answers.begin(), answers.end());
}

void FakeDialogs::SetDefaultAnswer(bool yes) { state_.Lock()->defaultAnswer = yes; }

std::vector<FakeDialogs::Shown> FakeDialogs::History() { return state_.Lock()->shown; }

}  // namespace tessaview::platform::fake
