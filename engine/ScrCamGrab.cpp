#include "engine/ScrCamGrab.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "engine/avi/Dib.h"

namespace tessaview::engine {

namespace {

// Largest pixel block a frame may have: the AVI writer takes sizes as
// signed 32-bit values.
constexpr uint64_t kMaxFrameBytes = static_cast<uint64_t>(INT32_MAX) - 2048;

// dst * (255 - a) / 255 + src, per channel, for a premultiplied source.
inline uint32_t BlendPremultiplied(uint32_t dst, uint32_t argb) {
  uint32_t a = argb >> 24;
  if (a == 255) return argb & 0x00FFFFFFu;
  if (a == 0 && (argb & 0x00FFFFFFu) == 0) return dst;
  uint32_t inv = 255 - a;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t t = ((dst >> shift) & 0xFF) * inv + 128;
    uint32_t d = (t + (t >> 8)) >> 8;
    uint32_t c = std::min<uint32_t>(255, d + ((argb >> shift) & 0xFF));
    out |= c << shift;
  }
  return out | (dst & 0xFF000000u);
}

}  // namespace

// What the previous tracked frame was made of.
struct TTracked {
  bool valid = false;
  int32_t left = 0, top = 0, width = 0, height = 0;
  int bits = 0;
  bool invert = false, topDown = false, cursorShown = false;
  platform::CursorImage cursor;  // when shown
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
  // places are copied), lent like the screen's memory; `index` names it.
  // `partly` says whether it was brought up to date place by place (else
  // copied whole), `copied` then holds a box around the desktop places
  // copied.  Null when none is free, its memory cannot be had, or the
  // screen cannot be read.
  std::shared_ptr<platform::ImageView> Take(platform::Screen& screen, int& index, platform::RectList& copied,
                                            bool& partly);
};

struct TFrameGrabber::Work {
  platform::Image frame;         // the memory context: the frame being built
  platform::CursorImage cursor;  // reused between frames
  TTracked tracked;
  platform::RectList changes;  // the screen's answer for this frame
  TKeptFrames kept;
  std::vector<uint8_t> working;      // the working image at the chosen depth
  std::vector<uint32_t> previewRow;  // one reduced row for the preview copy
  std::vector<std::unique_ptr<TPackedFrame>> pool;
};

TFrameGrabber::TFrameGrabber(platform::Screen& screen) : screen_(screen), work_(std::make_unique<Work>()) {}

TFrameGrabber::~TFrameGrabber() = default;

namespace {

void Invert(platform::ImageView v) {
  for (int32_t y = 0; y < v.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(v.Row(y));
    for (int32_t x = 0; x < v.width; ++x) row[x] ^= 0x00FFFFFFu;
  }
}

// Draws the cursor with its hot spot on the pointed pixel, clipped to the frame.
void DrawCursor(platform::ImageView v, int32_t left, int32_t top, const platform::CursorImage& c) {
  if (c.width <= 0 || c.height <= 0 || c.argb.size() < static_cast<size_t>(c.width) * c.height) return;
  int64_t ox = static_cast<int64_t>(c.x) - left - c.hotX;
  int64_t oy = static_cast<int64_t>(c.y) - top - c.hotY;
  int64_t x0 = std::max<int64_t>(0, ox), x1 = std::min<int64_t>(v.width, ox + c.width);
  int64_t y0 = std::max<int64_t>(0, oy), y1 = std::min<int64_t>(v.height, oy + c.height);
  for (int64_t y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(v.Row(static_cast<int32_t>(y)));
    const uint32_t* src = c.argb.data() + (y - oy) * c.width - ox;
    for (int64_t x = x0; x < x1; ++x) row[x] = BlendPremultiplied(row[x], src[x]);
  }
}

}  // namespace

namespace {

// Pixels of the places (overlaps counted twice: never less than their union).
int64_t AreaOf(const platform::RectList& places) {
  int64_t area = 0;
  for (int i = 0; i < places.count; ++i) area += int64_t{places.rects[i].width} * places.rects[i].height;
  return area;
}

// The part of `view` (showing g's rectangle) that shows desktop place `r`.
platform::ImageView Part(const platform::ImageView& view, const TKeptGeometry& g, const platform::Rect& r) {
  platform::ImageView part = view;
  part.data = view.Row(r.top - g.top) + static_cast<ptrdiff_t>(r.left - g.left) * 4;
  part.width = r.width;
  part.height = r.height;
  return part;
}

}  // namespace

void TKeptFrames::Note(bool known, const platform::RectList& changes, const TKeptGeometry& g) {
  ++frames;
  const bool usable = known && g == geometry;
  geometry = g;
  const platform::Rect bounds{g.left, g.top, g.width, g.height};
  for (State& k : state) {
    if (!usable) k.valid = false;
    if (k.valid) k.stale.Add(changes, bounds);
  }
}

std::shared_ptr<platform::ImageView> TKeptFrames::Take(platform::Screen& screen, int& index, platform::RectList& copied,
                                                       bool& partly) {
  const TKeptGeometry& g = geometry;
  index = -1;
  partly = false;
  copied.Clear();
  {
    // The most recently used free one that shows the rectangle, else any
    // free one.
    std::lock_guard<std::mutex> lock(pool->mutex);
    for (int i = 0; i < kKeptFrames; ++i) {
      if (pool->kept[i].busy) continue;
      if (index < 0 || (state[i].valid && (!state[index].valid || state[i].used > state[index].used))) index = i;
    }
    if (index < 0) return nullptr;
    pool->kept[index].busy = true;
  }
  auto giveBack = [keep = pool, i = index](platform::ImageView*) {
    std::lock_guard<std::mutex> lock(keep->mutex);
    keep->kept[i].busy = false;
  };
  TKeptPool::Kept& kept = pool->kept[index];
  State& st = state[index];
  bool ok = true;
  try {
    kept.pixels.Resize(g.width, g.height);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  ok = ok && kept.pixels.Width() == g.width && kept.pixels.Height() == g.height;
  if (ok) {
    kept.view = kept.pixels.View();
    if (!st.valid) {
      ok = screen.GrabInto(g.left, g.top, kept.view);
      if (ok && g.invert) Invert(kept.view);
    } else {
      ok = screen.GrabPlaces(st.stale, g.left, g.top, kept.view);
      for (int i = 0; ok && g.invert && i < st.stale.count; ++i) Invert(Part(kept.view, g, st.stale.rects[i]));
      // The screen may copy the places' bounding box in one (X11 does): all
      // of it may show changes made since the screen was asked.
      if (st.stale.count > 0) {
        copied.count = 1;
        copied.rects[0] = st.stale.Bounds();
      }
      partly = ok;
    }
  }
  st.stale.Clear();
  st.valid = ok;
  st.used = frames;
  if (!ok) {
    giveBack(nullptr);
    return nullptr;
  }
  return std::shared_ptr<platform::ImageView>(&kept.view, giveBack);
}

TPackedFrame* TFrameGrabber::CaptureScreenFrame(TCaptureMode mode, TBitmap* preview, int32_t left, int32_t top,
                                                int32_t width, int32_t height, bool invert, const TGrabSettings& s) {
  const char* error = nullptr;
  TPackedFrame* result = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Work& w = *work_;
    const int bits = (s.bits == 8 || s.bits == 16 || s.bits == 24) ? s.bits : 32;
    const bool wantFrame = mode != PreviewOnly;
    const bool wantPreview = mode != FrameOnly && preview != nullptr;

    // The packed frame's memory comes first, so a refusal costs no grab.
    TPackedFrame* packed = nullptr;
    uint64_t rowBytes = DibRowBytes(width, bits);
    uint64_t imageBytes = rowBytes * static_cast<uint64_t>(height > 0 ? height : 0);
    if (wantFrame) {
      if (imageBytes > kMaxFrameBytes) {
        error = kDibAllocError;
      } else {
        try {
          for (auto& f : w.pool)
            if (!f->lent_) {
              packed = f.get();
              break;
            }
          if (!packed) {
            w.pool.push_back(std::make_unique<TPackedFrame>());
            packed = w.pool.back().get();
          }
          packed->formatSize_ = vfw::BITMAPINFOHEADER::kBytes + DibColorTableBytes(bits);
          packed->size_ = packed->formatSize_ + imageBytes;
          if (packed->capacity_ < packed->size_) {
            packed->block_.reset();
            packed->capacity_ = 0;
            packed->block_ = std::make_unique_for_overwrite<uint8_t[]>(packed->size_);
            packed->capacity_ = packed->size_;
          }
        } catch (const std::bad_alloc&) {
          packed = nullptr;
          error = kDibAllocError;
        }
      }
    }

    // The screen's record of changes is read before the grab: a change
    // after it shows in the grab and again in the next answer.
    const bool tracking = s.trackChanges && width > 0 && height > 0 && packed;
    const bool known = tracking && screen_.ChangedAreas(left, top, width, height, w.changes);
    if (tracking) w.kept.Note(known, w.changes, TKeptGeometry{left, top, width, height, invert});
    const bool quiet = known && w.changes.count == 0;
    // The cursor counts as a change: asked for first when tracking.
    const bool cursorAsked = s.trackChanges && packed;
    bool cursorShown = cursorAsked && s.recordCursor && screen_.GetCursor(w.cursor);
    // What the previous tracked frame was, for the places this one changed.
    const TTracked& before = w.tracked;
    const bool sameLayout = cursorAsked && before.valid && before.left == left && before.top == top &&
                            before.width == width && before.height == height && before.bits == bits &&
                            before.invert == invert && before.topDown == s.topDown;
    const bool cursorBefore = sameLayout && before.cursorShown;
    const platform::Rect cursorWas{before.cursor.x - before.cursor.hotX, before.cursor.y - before.cursor.hotY,
                                   before.cursor.width, before.cursor.height};
    if (s.trackChanges && packed) {
      TTracked& t = w.tracked;
      const bool overlay = s.overlayDrawing && static_cast<bool>(s.onOverlay);
      const bool same =
          t.valid && t.left == left && t.top == top && t.width == width && t.height == height && t.bits == bits &&
          t.invert == invert && t.topDown == s.topDown && t.cursorShown == cursorShown &&
          (!cursorShown || (t.cursor.x == w.cursor.x && t.cursor.y == w.cursor.y && t.cursor.hotX == w.cursor.hotX &&
                            t.cursor.hotY == w.cursor.hotY && t.cursor.width == w.cursor.width &&
                            t.cursor.height == w.cursor.height && t.cursor.argb == w.cursor.argb));
      // Effects and the turn read settings that may change between frames
      // (and effects a random state): not judged, the frame is made whole.
      const bool unchanged =
          quiet && same && s.allowUnchanged && !overlay && !s.effectStep && !s.rotationStep && !wantPreview;
      t.valid = true;
      t.left = left, t.top = top, t.width = width, t.height = height, t.bits = bits;
      t.invert = invert, t.topDown = s.topDown, t.cursorShown = cursorShown;
      if (cursorShown) {
        t.cursor.x = w.cursor.x, t.cursor.y = w.cursor.y, t.cursor.hotX = w.cursor.hotX, t.cursor.hotY = w.cursor.hotY;
        t.cursor.width = w.cursor.width, t.cursor.height = w.cursor.height;
        t.cursor.argb.assign(w.cursor.argb.begin(), w.cursor.argb.end());
      }
      if (unchanged) {
        FillDIBHeader(packed->header_, width, height, bits);
        if (s.topDown && bits == 32) packed->header_.biHeight = -height;
        packed->header_.WriteTo(packed->block_.get());
        WriteDibColorTable(packed->block_.get() + vfw::BITMAPINFOHEADER::kBytes, bits);
        packed->rows_ = nullptr;
        packed->unchanged_ = true;
        packed->lent_ = true;
        return packed;
      }
    }
    if (packed) {
      packed->unchanged_ = false;
      packed->changedKnown_ = false;
    }

    // The frame being built: the screen's own memory when it lends it, else
    // our image.  The screen's memory goes back at the end of the capture
    // unless the frame keeps it.
    bool grabbed = false;
    std::shared_ptr<platform::ImageView> lease;
    platform::ImageView view;
    // Where the screen named the places that changed and nothing is drawn
    // that depends on more than the screen and the cursor, a kept frame is
    // brought up to date instead: it comes inverted already.  Copying
    // places costs the server their copy and us a second one, the screen's
    // memory lent whole one copy of the server's: where half the rectangle
    // or more changed, the frame is grabbed whole, and the kept frames,
    // which noted the places, catch up once the screen calms.
    int kept = -1;
    bool partly = false;  // the kept frame was brought up to date place by place
    platform::RectList copied;
    const bool fewChanged = known && 2 * AreaOf(w.changes) < int64_t{width} * height;
    if (fewChanged && !(s.overlayDrawing && s.onOverlay) && !s.effectStep && !s.rotationStep) {
      lease = w.kept.Take(screen_, kept, copied, partly);
      grabbed = lease != nullptr;
      if (grabbed) view = *lease;
    }
    if (!grabbed && width > 0 && height > 0 && (wantFrame ? packed != nullptr : wantPreview)) {
      kept = -1;
      try {
        lease = screen_.GrabLent(left, top, width, height);
        if (lease && (lease->width != width || lease->height != height || lease->bitsPerPixel != 32)) lease.reset();
        grabbed = lease != nullptr;
        if (grabbed) {
          view = *lease;
        } else {
          grabbed =
              screen_.Grab(left, top, width, height, w.frame) && w.frame.Width() == width && w.frame.Height() == height;
          view = w.frame.View();
        }
      } catch (const std::bad_alloc&) {
        grabbed = false;
      }
    }

    if (grabbed) {
      if (invert && kept < 0) Invert(view);
      if (!cursorAsked) cursorShown = s.recordCursor && screen_.GetCursor(w.cursor);
      if (cursorShown) DrawCursor(view, left, top, w.cursor);
      const platform::Rect bounds{left, top, width, height};
      const platform::Rect cursorIs{w.cursor.x - w.cursor.hotX, w.cursor.y - w.cursor.hotY, w.cursor.width,
                                    w.cursor.height};
      // The kept frame differs from the screen where the cursor is.
      if (cursorShown && kept >= 0) w.kept.state[kept].stale.Add(cursorIs, bounds);
      // Beside the places copied (every change since the kept frame's last
      // use, which covers every change since the previous tracked frame,
      // whichever frame that was made in), the frame differs from the
      // previous one where either cursor was drawn.  A frame grabbed whole
      // may show changes the screen names only next time: not known.
      if (packed && kept >= 0 && partly && sameLayout) {
        platform::RectList& places = packed->changed_;
        places = copied;
        if (cursorBefore) places.Add(cursorWas, bounds);
        if (cursorShown) places.Add(cursorIs, bounds);
        for (int i = 0; i < places.count; ++i) {
          places.rects[i].left -= left;
          places.rects[i].top -= top;
        }
        packed->changedKnown_ = true;
      }

      const bool overlay = s.overlayDrawing && static_cast<bool>(s.onOverlay);
      if (overlay && s.effectToOverlayDraw) {
        if (invert) Invert(view);
        s.onOverlay(view, width, height);
        if (invert) Invert(view);
      }

      // Colour depth and effects: a working copy at `bits` per pixel.
      if (s.effectStep || s.rotationStep) {
        size_t stride = static_cast<size_t>(rowBytes);
        w.working.resize(stride * static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y)
          PackRow(reinterpret_cast<const uint32_t*>(view.Row(y)), width, bits, w.working.data() + stride * y);
        if (s.effectStep)
          s.effectStep(platform::ImageView{w.working.data(), static_cast<ptrdiff_t>(stride), width, height, bits});
        for (int32_t y = 0; y < height; ++y)
          UnpackRow(w.working.data() + stride * y, width, bits, reinterpret_cast<uint32_t*>(view.Row(y)));
        if (s.rotationStep) s.rotationStep(view);
      }

      if (overlay && !s.effectToOverlayDraw) s.onOverlay(view, width, height);

      if (wantPreview && preview->TryLock()) {
        preview->image.Resize(width, height);
        platform::ImageView out = preview->image.View();
        for (int32_t y = 0; y < height; ++y) {
          auto* src = reinterpret_cast<const uint32_t*>(view.Row(y));
          auto* dst = reinterpret_cast<uint32_t*>(out.Row(y));
          if (bits >= 24) {
            std::memcpy(dst, src, static_cast<size_t>(width) * 4);
          } else {
            // Reduce through the packed form: one row of scratch at most.
            w.previewRow.resize(static_cast<size_t>(width));
            PackRow(src, width, bits, reinterpret_cast<uint8_t*>(w.previewRow.data()));
            UnpackRow(reinterpret_cast<const uint8_t*>(w.previewRow.data()), width, bits, dst);
          }
        }
        preview->Unlock();
      }
    }

    if (packed) {
      // 32-bit frames top-down when asked for: the screen's rows as they
      // are, when they already make the frame.
      const bool topDown = s.topDown && bits == 32;
      const bool lendRows = lease && topDown && view.stride == static_cast<ptrdiff_t>(rowBytes);
      FillDIBHeader(packed->header_, width, height, bits);
      if (topDown) packed->header_.biHeight = -height;
      packed->rows_ = lendRows ? std::move(lease) : nullptr;
      uint8_t* block = packed->block_.get();
      packed->header_.WriteTo(block);
      WriteDibColorTable(block + vfw::BITMAPINFOHEADER::kBytes, bits);
      uint8_t* pixels = packed->Bits();
      if (lendRows) {
        // The screen's rows are the frame: nothing to pack.
      } else if (grabbed) {
        size_t used = static_cast<size_t>(width) * static_cast<size_t>(bits / 8);
        for (int32_t y = 0; y < height; ++y) {
          uint8_t* dst = pixels + rowBytes * static_cast<uint64_t>(topDown ? y : height - 1 - y);
          PackRow(reinterpret_cast<const uint32_t*>(view.Row(y)), width, bits, dst);
          if (used < rowBytes) std::memset(dst + used, 0, static_cast<size_t>(rowBytes - used));
        }
      } else {
        std::memset(pixels, 0, packed->BitsSize());
        error = kDibBitsError;
      }
      packed->lent_ = true;
      result = packed;
    }
  }
  if (error && s.onPackError) s.onPackError(error);
  return result;
}

void TFrameGrabber::FreeDIB(TPackedFrame*& frame) {
  if (!frame) return;
  std::shared_ptr<platform::ImageView> rows;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame->lent_ = false;
    rows = std::move(frame->rows_);
  }
  frame = nullptr;
  // The screen's memory goes back outside the lock (unless someone else
  // still holds it).
}

}  // namespace tessaview::engine
