#pragma once
// A scripted screen for tests: the desktop is a picture given as a function
// of desktop coordinates inside a bounding rectangle (black outside it), and
// the cursor is whatever the test set last.  Thread-safe: the test may change
// the script while another thread grabs.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Guarded.h"
#include "platform/Screen.h"

namespace tessaview::platform::fake {

class FakeScreen final : public Screen {
 public:
  using Picture = std::function<uint32_t(int32_t x, int32_t y)>;

  // The default desktop: 1920 x 1080 at (0, 0) showing Pattern.
  FakeScreen();

  // A colour that tells every desktop pixel apart (B = x & 0xFF,
  // G = y & 0xFF, R = ((x >> 8) & 0x0F) | ((y >> 4) & 0xF0)), X = 0.
  static uint32_t Pattern(int32_t x, int32_t y);

  void SetPicture(Rect bounds, Picture picture);
  // No cursor when empty (hidden).
  void SetCursor(std::optional<CursorImage> cursor);
  // While set, Grab fails as an unreadable display does.
  void SetFailGrabs(bool fail) { failGrabs_.store(fail); }
  // From then on the display is gone: Lost() is true and grabs fail.
  void SetLost() { lost_.store(true); }
  bool Lost() override { return lost_.load(); }
  // While set, GrabLent lends pixels of the fake's own (as a screen with
  // shared memory does), at most `most` leases at once; otherwise it
  // declines and callers use Grab.
  void SetLendPixels(bool lend, int most = 4) {
    lend_.store(lend);
    mostLent_.store(most);
  }
  // Leases of GrabLent that are still held.
  int LentOut() const;
  // Runs at the start of every Grab, on the grabbing thread.
  void SetOnGrab(std::function<void()> hook);

  // While set, NothingChanged answers from the script: false on the first
  // call and after any SetPicture, true otherwise.
  void SetTracksChanges(bool track) {
    changed_.store(true);
    tracks_.store(track);
  }
  // Changes the picture and says that only `changed` (desktop coordinates)
  // differs: ChangedAreas then names that place alone.
  void ChangePicture(Picture picture, Rect changed);
  // Runs at the start of every NothingChanged, on the grabbing thread.
  void SetOnChangeQuery(std::function<void()> hook);

  // The screen's size or monitors changed (the test sets the desktop's
  // new monitors): LayoutSerial moves on.
  void ChangeLayout() { layoutSerial_.fetch_add(1); }
  uint64_t LayoutSerial() override { return layoutSerial_.load(); }

  int GrabCount() const { return grabs_.load(); }
  // Pixels copied by Grab, GrabLent and GrabInto so far.
  int64_t PixelsGrabbed() const { return pixelsGrabbed_.load(); }
  // Of those, the pixels lent by GrabLent (the rest were copied into the
  // caller's memory).
  int64_t PixelsLent() const { return pixelsLent_.load(); }
  int CursorQueries() const { return cursorQueries_.load(); }

  bool Grab(int32_t left, int32_t top, int32_t width, int32_t height, Image& out) override;
  std::shared_ptr<ImageView> GrabLent(int32_t left, int32_t top, int32_t width, int32_t height) override;
  bool GetCursor(CursorImage& out) override;
  bool GrabInto(int32_t left, int32_t top, ImageView out) override;
  bool NothingChanged(int32_t left, int32_t top, int32_t width, int32_t height) override;
  // From the script: false on the first call and after SetPicture; else
  // the places given to ChangePicture since the last call.
  bool ChangedAreas(int32_t left, int32_t top, int32_t width, int32_t height, RectList& out) override;

 private:
  struct Script {
    Rect bounds{0, 0, 1920, 1080};
    Picture picture;
    std::optional<CursorImage> cursor;
    std::function<void()> onGrab;
    std::function<void()> onChangeQuery;
    RectList changedPlaces;  // given to ChangePicture since the last query
  };
  // The start of a change query: runs the hook, and says whether the whole
  // screen may have changed and which places did.
  bool TakeChanges(RectList& places);
  Guarded<Script> script_;
  std::atomic<bool> failGrabs_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> lend_{false};
  std::atomic<int> mostLent_{4};
  // Every lease's memory made so far (one that is not out is used again),
  // shared with the leases.
  struct Lease {
    Image pixels;
    ImageView view;
    bool out = false;
  };
  struct Leases {
    std::mutex mutex;
    std::vector<std::unique_ptr<Lease>> all;
  };
  std::shared_ptr<Leases> leases_ = std::make_shared<Leases>();
  std::atomic<int> grabs_{0};
  std::atomic<int64_t> pixelsGrabbed_{0};
  std::atomic<int64_t> pixelsLent_{0};
  std::atomic<bool> tracks_{false}, changed_{true};
  std::atomic<int> cursorQueries_{0};
  std::atomic<uint64_t> layoutSerial_{0};
};

}  // namespace tessaview::platform::fake
