#pragma once
// A scripted desktop for tests: monitors, the pointer and the window under
// it are whatever the test set last.  Thread-safe.
#include <algorithm>
#include <optional>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Guarded.h"

namespace tessaview::platform::fake {

class FakeDesktop final : public Desktop {
 public:
  // One 1920 x 1080 monitor at (0, 0), the pointer at (0, 0), no windows.
  FakeDesktop() = default;

  void SetMonitors(std::vector<Rect> monitors) { state_.Lock()->monitors = std::move(monitors); }
  void SetCursor(int32_t x, int32_t y) {
    auto s = state_.Lock();
    s->x = x;
    s->y = y;
  }
  void SetWindow(std::optional<Rect> outer) { state_.Lock()->window = outer; }

  std::vector<Rect> Monitors() override { return state_.Lock()->monitors; }
  // The bounding box of the monitors.
  Rect VirtualDesktop() override {
    auto s = state_.Lock();
    if (s->monitors.empty()) return {};
    int32_t l = s->monitors[0].left, t = s->monitors[0].top, r = l, b = t;
    for (const Rect& m : s->monitors) {
      l = std::min(l, m.left);
      t = std::min(t, m.top);
      r = std::max(r, m.left + m.width);
      b = std::max(b, m.top + m.height);
    }
    return {l, t, r - l, b - t};
  }
  bool CursorPos(int32_t& x, int32_t& y) override {
    auto s = state_.Lock();
    x = s->x;
    y = s->y;
    return true;
  }
  bool WindowAt(int32_t, int32_t, const std::vector<uint64_t>&, Rect& outer) override {
    auto s = state_.Lock();
    if (!s->window) return false;
    outer = *s->window;
    return true;
  }

 private:
  struct State {
    std::vector<Rect> monitors{Rect{0, 0, 1920, 1080}};
    int32_t x = 0, y = 0;
    std::optional<Rect> window;
  };
  Guarded<State> state_;
};

}  // namespace tessaview::platform::fake
