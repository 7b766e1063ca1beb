#pragma once
// The stages of one frame, in the order its pixels go through them.
// TFrameGrabber::CaptureScreenFrame runs them, one frame at a time under its
// lock; this header is their seam for tests, no one else's.
//
//   TFramePool::Reserve      the packed frame's memory, first, so that a
//                            refusal costs no grab
//   TChangeWatch::Look       (tracked frames) the places the screen says
//                            changed, told to the kept frames; the cursor;
//                            the previous tracked frame compared: an
//                            unchanged frame stops here
//   TKeptFrames::Take        a kept frame brought up to date where few
//                            places changed,
//   GrabWhole                else the screen's rows, lent or copied
//   InvertAndDrawCursor      the inversion and the cursor; ChangedPlaces
//                            names where a kept frame's picture moved on
//   DrawOwnerSteps           the owner's overlay, the effects and the turn
//   CopyPreview              the preview picture
//   TFramePool::Pack         the packed rows, or the rows lent as they are
//
// Nothing here allocates once a recording runs: the buffers are kept and
// reused, RectList has a fixed size.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/ScrCamGrab.h"
#include "platform/Image.h"
#include "platform/Screen.h"

namespace tessaview::engine::grab {

// One call's request, with its sizes worked out once.
struct TFrameJob {
  const TGrabSettings& s;
  TBitmap* preview = nullptr;  // filled when wantPreview
  platform::Rect area;         // the capture rectangle, desktop coordinates
  bool invert = false;
  int bits = 32;             // s.bits when 8, 16 or 24, else 32
  bool wantFrame = false;    // a packed frame is asked for
  bool wantPreview = false;  // the preview is asked for, and there is one
  uint64_t rowBytes = 0;     // of a packed row at `bits`
  uint64_t imageBytes = 0;   // of the packed rows (none for a negative height)

  static TFrameJob Of(TCaptureMode mode, TBitmap* preview, platform::Rect area, bool invert, const TGrabSettings& s);
  bool Empty() const { return area.width <= 0 || area.height <= 0; }
  // The overlay, an effect or the turn is drawn: the frame shows more than
  // the screen and the cursor.
  bool Draws() const { return (s.overlayDrawing && s.onOverlay) || s.effectStep || s.rotationStep; }
  // 32-bit frames come top-down when asked for; other depths bottom-up.
  bool TopDown() const { return s.topDown && bits == 32; }
};

// Where a frame is built, from the source stage to the packing.
struct TFrameSource {
  bool grabbed = false;  // `view` shows the rectangle (else: unreadable, or not asked)
  // A kept frame or the screen's rows: given back when the frame is packed,
  // unless the packed frame lends them on.
  std::shared_ptr<platform::ImageView> lease;
  platform::ImageView view;
  int kept = -1;              // the kept frame it is; -1 when none
  bool partly = false;        // that kept frame was brought up to date place by place
  platform::RectList copied;  // then: a box around the desktop places copied
};

// What a tracked frame learns before it is made (all false for a frame
// that is not tracked).
struct TChangeLook {
  bool asked = false;        // tracked: the changes and the cursor were asked for first
  bool known = false;        // the screen named the places that changed (TChangeWatch::Changes)
  bool cursorShown = false;  // the cursor is shown (in the grabber's cursor picture)
  // The previous tracked frame showed the same rectangle at the same depth,
  // inversion and row order ...
  bool sameLayout = false;
  // ... and had the cursor drawn there (desktop coordinates).
  std::optional<platform::Rect> cursorWas;
  // Nothing can differ from the previous tracked frame, which the caller
  // wrote last: the frame comes back Unchanged, without a grab.
  bool unchanged = false;
};

// What the previous tracked frame was made of.
class TTrackedFrame {
 public:
  struct Layout {
    int32_t left = 0, top = 0, width = 0, height = 0;
    int bits = 0;
    bool invert = false, topDown = false;
    bool operator==(const Layout&) const = default;
  };
  // Compares a tracked frame with the previous one (look.sameLayout,
  // look.cursorWas) and remembers it in its place.  True when it shows the
  // same layout and the same cursor (the same picture at the same place, or
  // none both times).  Allocates only while the cursor picture grows.
  bool Follow(const Layout& now, bool cursorShown, const platform::CursorImage& cursor, TChangeLook& look);

 private:
  bool valid_ = false;
  Layout layout_;
  bool cursorShown_ = false;
  platform::CursorImage cursor_;  // when shown
};

// Frames kept between tracked frames, so that a frame in which a few places
// changed copies only those places from the screen.  Each holds the capture
// rectangle as of its last use (inverted when asked, the cursor drawn); it
// is lent to the packed frame as the screen's own memory is, and is used
// again once its last holder lets go.
constexpr int kKeptFrames = 6;
struct TKeptPool {
  struct Kept {
    platform::Image pixels;
    platform::ImageView view;
    bool busy = false;  // lent out
  };
  std::mutex mutex;  // guards `busy`
  std::array<Kept, kKeptFrames> kept;
};
struct TKeptGeometry {
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool invert = false;
  bool operator==(const TKeptGeometry&) const = default;
};
// The kept frames and what the grabbing thread knows of their pixels.
struct TKeptFrames {
  struct State {
    bool valid = false;        // it shows the rectangle of `geometry`
    platform::RectList stale;  // desktop places where it differs from the screen
    uint64_t used = 0;         // the frame number of its last use
  };
  std::shared_ptr<TKeptPool> pool = std::make_shared<TKeptPool>();
  std::array<State, kKeptFrames> state;
  TKeptGeometry geometry;
  uint64_t frames = 0;

  // A tracked frame's changes (`known` false: the screen could not tell)
  // go to every kept frame; when the rectangle or the inversion differ from
  // the last ones, no kept frame is of use any more.
  void Note(bool known, const platform::RectList& changes, const TKeptGeometry& g);
  // A free kept frame brought up to date with the screen (only its stale
  // places are copied), lent like the screen's memory: `out` gets it as
  // its lease and view, its index as `kept`, whether it was brought up to
  // date place by place (else copied whole) as `partly`, and then a box
  // around the desktop places copied.  False, with `out` untouched, when
  // none is free, its memory cannot be had or the screen cannot be read.
  bool Take(platform::Screen& screen, TFrameSource& out);
  // Take's two steps: a free kept frame marked lent (-1 when none is free),
  // then its pixels brought up to date: copied whole when it does not show
  // the rectangle, else its stale places alone (`partly`).  False when its
  // memory cannot be had or the screen cannot be read.
  int Choose();
  bool Refresh(platform::Screen& screen, int index, bool& partly);
  // Kept frame `index` (drawn on) differs from the screen at `place`.
  void Drawn(int index, const platform::Rect& place) {
    state[index].stale.Add(place, platform::Rect{geometry.left, geometry.top, geometry.width, geometry.height});
  }
};

// The screen's record of changes, the kept frames it keeps up to date and
// the previous tracked frame.
class TChangeWatch {
 public:
  // For a tracked frame that has its packed frame: asks the screen what
  // changed in the rectangle since the previous tracked frame (not for an
  // empty one) and tells the kept frames, asks for the cursor (into
  // `cursor`), and compares with the previous tracked frame, which this one
  // becomes.
  TChangeLook Look(platform::Screen& screen, const TFrameJob& job, platform::CursorImage& cursor);
  // The screen's last answer: valid while the look's `known` is.
  const platform::RectList& Changes() const { return changes_; }
  TKeptFrames& Kept() { return kept_; }

 private:
  platform::RectList changes_;
  TKeptFrames kept_;
  TTrackedFrame tracked_;
};

// Places that changed covering less than half the rectangle: copying them
// into a kept frame costs less than the screen's rows whole.
bool FewChanged(const platform::RectList& changes, const platform::Rect& area);

// The screen's rows of the rectangle into `out`: lent when the screen lends
// them at the right size, else copied into `own`.  `out.grabbed` says
// whether that worked.
void GrabWhole(platform::Screen& screen, const platform::Rect& area, platform::Image& own, TFrameSource& out);

// Inverts the frame's pixels when asked (a kept frame comes inverted
// already) and draws the cursor over them, asked for now unless the look
// asked already.  Where the cursor was drawn (desktop coordinates), when it
// was.
std::optional<platform::Rect> InvertAndDrawCursor(platform::Screen& screen, const TFrameJob& job,
                                                  const TChangeLook& look, const TFrameSource& source,
                                                  platform::CursorImage& cursor);

// The places (from the rectangle's top-left) where a frame made in a kept
// frame may differ from the previous tracked frame of the same layout: the
// places copied into the kept frame (every change since its last use, which
// covers every change since the previous tracked frame, whichever frame
// that was made in), and wherever either frame's cursor was drawn.
platform::RectList ChangedPlaces(const platform::RectList& copied, const std::optional<platform::Rect>& cursorWas,
                                 const std::optional<platform::Rect>& cursorIs, const platform::Rect& area);

// The owner's overlay (before the effects, and then on the picture as the
// screen shows it, when it takes the effects; else after them), the effects
// on a working copy at the frame's depth, and the turn.
void DrawOwnerSteps(platform::ImageView view, const TFrameJob& job, std::vector<uint8_t>& working);

// The frame into the preview, its colours reduced to the frame's depth
// (through `row`, one packed row), when the preview's lock can be had at
// once; else the preview keeps its old pixels.
void CopyPreview(TBitmap& preview, const platform::ImageView& view, int bits, std::vector<uint32_t>& row);

// The packed frames, reused: at most as many as are lent at once.
class TFramePool {
 public:
  // A free frame with room for the job's frame, or null with `error` set
  // (kDibAllocError) when that room cannot be had.
  TPackedFrame* Reserve(const TFrameJob& job, const char*& error);
  // Lends `frame` as Unchanged: the format, no pixels.
  TPackedFrame* LendUnchanged(TPackedFrame& frame, const TFrameJob& job);
  // `frame` may differ from the previous tracked frame only at `places`.
  static void SetChangedPlaces(TPackedFrame& frame, const platform::RectList& places);
  // Writes the format and the pixels of `source` (lent on as they are, when
  // they make a top-down frame; packed otherwise) and lends `frame`.  A
  // source that could not be grabbed makes a black frame: kDibBitsError.
  const char* Pack(TPackedFrame& frame, const TFrameJob& job, TFrameSource& source);
  // Takes `frame` back; the rows it lent, for the caller to let go of.
  static std::shared_ptr<platform::ImageView> GiveBack(TPackedFrame& frame);

 private:
  static void WriteFormat(TPackedFrame& frame, const TFrameJob& job);
  std::vector<std::unique_ptr<TPackedFrame>> frames_;
};

}  // namespace tessaview::engine::grab
