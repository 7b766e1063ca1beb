// A fake screen driven through the changes of a desktop, one set per turn
// of the caller's counter: a square that moves (its old and new place
// named), the cursor that moves and at turn 40 hides, everything at turn 25
// (a wash over the whole screen), and at every fifth turn a dot that changes
// after the screen was asked what changed, that is during the copy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/fake/FakeScreen.h"

namespace tessaview::testing {

class TChangingScene {
 public:
  // Sets the screen's picture, cursor and hooks; `turn` is read at each
  // question and grab.  The hooks go with the scene.
  TChangingScene(platform::fake::FakeScreen& screen, const int& turn, platform::CursorImage cursor)
      : screen_(screen), turn_(turn), cursor_(std::move(cursor)) {
    screen_.SetPicture({0, 0, 1920, 1080}, Picture(now_));
    screen_.SetCursor(cursor_);
    screen_.SetOnChangeQuery([this] { OnChangeQuery(); });
    screen_.SetOnGrab([this] { OnGrab(); });
  }
  ~TChangingScene() {
    screen_.SetOnChangeQuery(nullptr);
    screen_.SetOnGrab(nullptr);
  }
  TChangingScene(const TChangingScene&) = delete;
  TChangingScene& operator=(const TChangingScene&) = delete;

 private:
  struct Scene {
    int32_t squareX = 110;
    uint32_t dotColour = 0x00FFFF00u;
    int32_t dotX = 120;
    uint32_t wash = 0;  // XORed over everything
  };

  static platform::fake::FakeScreen::Picture Picture(Scene now) {
    return [now](int32_t x, int32_t y) -> uint32_t {
      uint32_t v = platform::fake::FakeScreen::Pattern(x, y);
      if (x >= now.squareX && x < now.squareX + 5 && y >= 60 && y < 66) v = 0x00FF8000u;
      if (y == 90 && x >= now.dotX && x < now.dotX + 2) v = now.dotColour;
      return v ^ now.wash;
    };
  }

  void OnChangeQuery() {
    using platform::Rect;
    const int turn = turn_;
    lateDone_ = false;
    if (turn % 3 == 0) {
      const int32_t from = now_.squareX;
      now_.squareX = 110 + (turn * 7) % 70;
      screen_.ChangePicture(Picture(now_),
                            Rect{std::min(from, now_.squareX), 60, 5 + std::abs(from - now_.squareX), 6});
    }
    if (turn % 4 == 1) {
      cursor_.x = 110 + (turn * 13) % 80;
      cursor_.y = 55 + (turn * 5) % 50;
      screen_.SetCursor(cursor_);
    }
    if (turn == 40) screen_.SetCursor(std::nullopt);
    if (turn == 25) {
      now_.wash ^= 0x00010101u;
      screen_.ChangePicture(Picture(now_), Rect{0, 0, 1920, 1080});
    }
  }

  void OnGrab() {
    using platform::Rect;
    const int turn = turn_;
    if (lateDone_ || turn % 5 != 2) return;
    lateDone_ = true;
    const int32_t from = now_.dotX;
    now_.dotColour ^= 0x00FF00FFu;
    now_.dotX = 104 + (turn * 11) % 80;
    screen_.ChangePicture(Picture(now_), Rect{from, 90, 2, 1});
    screen_.ChangePicture(Picture(now_), Rect{now_.dotX, 90, 2, 1});
  }

  platform::fake::FakeScreen& screen_;
  const int& turn_;
  platform::CursorImage cursor_;
  Scene now_;
  bool lateDone_ = false;
};

}  // namespace tessaview::testing
