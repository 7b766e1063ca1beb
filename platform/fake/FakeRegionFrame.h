#pragma once
// Region frame and pickers for tests.  The frame records what it was told;
// the picker answers from a script and records what it was asked.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Guarded.h"
#include "platform/RegionFrame.h"

namespace tessaview::platform::fake {

class FakeRegionFrame final : public RegionFrame {
 public:
  struct Log {
    int setUps = 0, paints = 0, shows = 0, hides = 0, restores = 0;
    bool showing = false;
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool lineRectClear = false;
    std::string text;
    std::vector<uint32_t> colors;  // every PaintBorder colour in order
  };
  // `log` outlives the frame, so a test can read it after the owner freed it.
  explicit FakeRegionFrame(std::shared_ptr<Guarded<Log>> log) : log_(std::move(log)) {}

  void SetUpRegion(int32_t left, int32_t top, int32_t width, int32_t height, bool lineRectClear,
                   const std::string& text) override {
    auto l = log_->Lock();
    ++l->setUps;
    l->left = left;
    l->top = top;
    l->width = width;
    l->height = height;
    l->lineRectClear = lineRectClear;
    l->text = text;
  }
  void PaintBorder(uint32_t color, const std::string& text) override {
    auto l = log_->Lock();
    ++l->paints;
    l->colors.push_back(color);
    l->text = text;
  }
  void Show() override {
    auto l = log_->Lock();
    ++l->shows;
    l->showing = true;
  }
  void Hide() override {
    auto l = log_->Lock();
    ++l->hides;
    l->showing = false;
  }
  bool IsShowing() override { return log_->Lock()->showing; }
  void Restore() override { ++log_->Lock()->restores; }

 private:
  std::shared_ptr<Guarded<Log>> log_;
};

class FakeRegionPicker final : public RegionPicker {
 public:
  // What the next pick does: runs `during` while "showing" (the test may
  // press hot keys there), then answers `confirm` with `pick` unless a
  // CancelPick/ConfirmWindowPick call decided otherwise meanwhile.
  struct Script {
    bool confirm = true;
    PickedRegion pick;
    std::function<void()> during;
  };
  void SetScript(Script s) { script_ = std::move(s); }
  int FreeHandPicks() const { return freeHandPicks_; }

  bool PickFreeHand(PickedRegion& out) override {
    ++freeHandPicks_;
    return Run(freeHand_, out);
  }
  bool PickWindow(PickedRegion& out) override { return Run(window_, out); }
  bool FreeHandShowing() override { return freeHand_; }
  bool WindowPickShowing() override { return window_; }
  void CancelPick() override { decided_ = 0; }
  void ConfirmWindowPick(bool accept) override {
    if (window_) decided_ = accept ? 1 : 0;
  }

 private:
  bool Run(bool& showing, PickedRegion& out) {
    showing = true;
    decided_ = -1;
    if (script_.during) script_.during();
    showing = false;
    bool ok = decided_ == -1 ? script_.confirm : decided_ == 1;
    if (ok) out = script_.pick;
    return ok;
  }
  Script script_;
  bool freeHand_ = false, window_ = false;
  int decided_ = -1;
  int freeHandPicks_ = 0;
};

}  // namespace tessaview::platform::fake
