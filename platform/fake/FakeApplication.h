#pragma once
// The application object for tests: counts minimise and restore calls;
// SimulateMinimize() runs the installed handler as the system would.
#include <atomic>

#include "platform/Application.h"

namespace tessaview::platform::fake {

class FakeApplication final : public Application {
 public:
  void Minimize() override {}
  void Restore() override { ++restored_; }
  void SetOnMinimize(std::function<void()> handler) override { onMinimize_ = std::move(handler); }

  void SimulateMinimize() {
    if (onMinimize_) onMinimize_();
  }
  int Restored() const { return restored_.load(); }
  bool HasMinimizeHandler() const { return static_cast<bool>(onMinimize_); }

 private:
  std::atomic<int> restored_{0};
  std::function<void()> onMinimize_;
};

}  // namespace tessaview::platform::fake
