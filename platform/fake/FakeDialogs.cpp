/*
 * Scripted dialogs for tests. Each call appends a Shown record to the history, then takes its
 * answer from a queue: yes/no answers for questions, option edits for options dialogs. All state
 * sits in one guarded block, so queueing and answering can happen on different threads.
 */
#include "platform/fake/FakeDialogs.h"

namespace tessaview::platform::fake {

bool FakeDialogs::AskYesNo(const std::string& title, const std::string& text) {
  auto s = state_.Lock();
  s->shown.push_back({"question", title, text});
  // The question is recorded even when the queue is empty and the default answer is used.
  if (s->answers.empty()) return s->defaultAnswer;
  bool answer = s->answers.front();
  s->answers.pop_front();
  return answer;
}

void FakeDialogs::Notice(const std::string& title, const std::string& text) {
  state_.Lock()->shown.push_back({"notice", title, text});
}

bool FakeDialogs::EditOptions(const std::string& title, std::vector<DialogOption>& options) {
  auto s = state_.Lock();
  std::string text;
  for (const auto& o : options) text += o.name + "=" + o.value + "\n";
  s->shown.push_back({"options", title, text});
  // With no queued edit the dialog counts as accepted and every option keeps its value.
  if (s->edits.empty()) return true;
  auto [values, accept] = s->edits.front();
  s->edits.pop_front();
  // Edits apply only on acceptance; names that match no option are ignored, and options without an
  // entry keep their value.
  if (accept)
    for (auto& o : options)
      if (auto it = values.find(o.name); it != values.end()) o.value = it->second;
  return accept;
}

void FakeDialogs::QueueOptionEdits(std::map<std::string, std::string> values, bool accept) {
  state_.Lock()->edits.emplace_back(std::move(values), accept);
}

void FakeDialogs::QueueAnswers(std::initializer_list<bool> answers) {
  auto s = state_.Lock();
  s->answers.insert(s->answers.end(), answers.begin(), answers.end());
}

void FakeDialogs::SetDefaultAnswer(bool yes) { state_.Lock()->defaultAnswer = yes; }

std::vector<FakeDialogs::Shown> FakeDialogs::History() { return state_.Lock()->shown; }

}  // namespace tessaview::platform::fake
