#pragma once
// Hot keys for tests: registrations are recorded; Press() runs the action of
// a registered chord on the calling thread (the test's UI thread).
#include <map>
#include <set>
#include <utility>

#include "platform/HotKeys.h"

namespace tessaview::platform::fake {

class FakeHotKeys final : public HotKeys {
 public:
  // Chords in this set are "held by another client": Register returns 0.
  void Refuse(uint32_t modifiers, Key key) { refused_.insert({modifiers, key}); }

  int Register(uint32_t modifiers, Key key, std::function<void()> action) override {
    if (refused_.count({modifiers, key}) || (bindOnce && bound)) return 0;
    int id = ++lastId_;
    keys_[id] = Entry{modifiers, key, std::move(action)};
    return id;
  }
  void Unregister(int id) override { keys_.erase(id); }
  // As a portal that binds the keys once: they cannot come and go, and once
  // `bound` no key is registered any more.
  bool bindOnce = false;
  bool bound = false;
  bool RegistersAnyTime() const override { return !bindOnce; }

  // False when no registration has that chord.
  bool Press(uint32_t modifiers, Key key) {
    for (auto& [id, e] : keys_) {
      if (e.modifiers == modifiers && e.key == key) {
        auto action = e.action;
        action();
        return true;
      }
    }
    return false;
  }
  size_t Registered() const { return keys_.size(); }

 private:
  struct Entry {
    uint32_t modifiers = 0;
    Key key = Key::Escape;
    std::function<void()> action;
  };
  std::map<int, Entry> keys_;
  std::set<std::pair<uint32_t, Key>> refused_;
  int lastId_ = 0;
};

}  // namespace tessaview::platform::fake
