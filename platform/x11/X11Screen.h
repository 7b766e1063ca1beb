#pragma once
// platform::Screen on X11: MIT-SHM grabs of the root window (a plain
// GetImage when MIT-SHM is missing), the XFixes cursor image, and the
// DAMAGE extension's record of what changed (none without it: every grab
// is then a whole one).
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Screen.h"
#include "platform/x11/X11Display.h"

namespace tessaview::platform::x11 {

class X11Screen final : public Screen {
 public:
  // Null with `error` set when the root window's depth is not 24 or 32 bits
  // of B, G, R, X pixels.
  static std::unique_ptr<X11Screen> Create(X11Display& display, std::string& error);
  ~X11Screen() override;

  bool Grab(int32_t left, int32_t top, int32_t width, int32_t height, Image& out) override;
  // A shared-memory segment of its own, for rectangles wholly on the root
  // window while MIT-SHM works; at most kMaxSegments are out at once.
  std::shared_ptr<ImageView> GrabLent(int32_t left, int32_t top, int32_t width, int32_t height) override;
  bool GrabInto(int32_t left, int32_t top, ImageView out) override;
  // Several places are copied as their bounding box, in one request, so
  // that no client draws between them.
  bool GrabPlaces(const RectList& places, int32_t left, int32_t top, ImageView out) override;
  bool GetCursor(CursorImage& out) override;
  // The root window's damage since the previous call, moved into an XFixes
  // region and fetched (one round trip); the first call starts tracking.
  bool NothingChanged(int32_t left, int32_t top, int32_t width, int32_t height) override;
  bool ChangedAreas(int32_t left, int32_t top, int32_t width, int32_t height, RectList& out) override;
  // The connection to the X server broke.
  bool Lost() override { return display_.Broken(); }
  // Moves on with each ConfigureNotify of the root window (a new size, and
  // RandR's notice of a monitor set or removed) and each RandR screen
  // change, read from the connection's events; the display's root size
  // follows.
  uint64_t LayoutSerial() override;

  bool UsesSharedMemory() const { return shmUsable_; }

  // Segments this screen makes at most: one per grab in flight.  A recording
  // with compression holds one in its grab, a few in its encoder's queue,
  // one in the encoder and the last one sent (kept to send again).
  static constexpr size_t kMaxSegments = 6;

 private:
  // One shared-memory segment, attached to the server while `seg` is set.
  struct Segment {
    xcb_shm_seg_t seg = 0;
    uint8_t* addr = nullptr;
    size_t size = 0;
    bool busy = false;  // grabbed into, or lent out
    ImageView view;     // what a lease of it shows
  };
  // The segments, shared with the leases: memory lent out stays mapped until
  // its last lease is gone, even when the screen goes first.  Only the
  // grabbing thread makes, replaces and fetches into segments; a lease that
  // ends only clears `busy`.
  struct Pool {
    std::mutex mutex;  // guards `busy`
    std::array<Segment, kMaxSegments> segments;
    ~Pool();
  };

  explicit X11Screen(X11Display& display) : display_(display), pool_(std::make_shared<Pool>()) {}
  // A segment of at least `bytes` marked busy, or -1: none free (`error`
  // false) or MIT-SHM does not work (`error` true).
  int TakeSegment(size_t bytes, bool& error);
  void GiveBackSegment(int index);
  // Segments cannot be made: later grabs use plain GetImage requests.
  void GiveUpSharedMemory();
  bool MakeSegment(Segment& s, size_t bytes);
  void DropSegment(Segment& s);
  // Fetches root rectangle (x, y, w, h) into segment `index`, rows packed.
  bool ShmGet(int index, int32_t x, int32_t y, int32_t w, int32_t h);
  // Copies root rectangle (x, y, w, h), all inside the root, into `out` at
  // (dx, dy).
  bool CopyArea(int32_t x, int32_t y, int32_t w, int32_t h, ImageView out, int32_t dx, int32_t dy);

  // Reads the events that reach this connection: a cursor change makes the
  // cached picture stale, a change of the root window or of RandR's screen
  // moves the layout serial on; the rest (damage notices) are of no
  // interest.
  void DrainEvents();

  X11Display& display_;
  bool shmUsable_ = false;
  enum class Damage { NotStarted, Tracking, Missing };
  Damage damage_ = Damage::NotStarted;
  uint32_t damageId_ = 0;      // xcb_damage_damage_t on the root window
  uint32_t damageRegion_ = 0;  // xcb_xfixes_region_t that takes the damage
  std::atomic<bool> saidNoDamage_{false};
  RectList changes_;  // NothingChanged's answer
  std::shared_ptr<Pool> pool_;
  bool xfixes_ = false;
  uint8_t randrEvent_ = 0;     // RandR's first event code; 0 without RandR
  uint64_t layoutSerial_ = 0;  // grabbing thread
  uint32_t cursorSerial_ = 0;
  bool haveCursor_ = false;
  CursorImage cursor_;  // the cached picture of cursorSerial_
  std::atomic<bool> saidNoShm_{false}, saidNoXFixes_{false};
};

}  // namespace tessaview::platform::x11
