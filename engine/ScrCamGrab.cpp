#include "engine/ScrCamGrab.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "engine/ScrCamGrabStages.h"
#include "engine/avi/Dib.h"

namespace tessaview::engine {

using grab::TChangeLook;
using grab::TFrameJob;
using grab::TFrameSource;

struct TFrameGrabber::Work {
  grab::TFramePool frames;
  grab::TChangeWatch watch;
  platform::Image frame;             // the memory context: the frame being built
  platform::CursorImage cursor;      // reused between frames
  std::vector<uint8_t> working;      // the working image at the chosen depth
  std::vector<uint32_t> previewRow;  // one reduced row for the preview copy
};

TFrameGrabber::TFrameGrabber(platform::Screen& screen) : screen_(screen), work_(std::make_unique<Work>()) {}

TFrameGrabber::~TFrameGrabber() = default;

namespace grab {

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

// The desktop place the cursor's picture covers.
platform::Rect CursorPlace(const platform::CursorImage& c) {
  return platform::Rect{c.x - c.hotX, c.y - c.hotY, c.width, c.height};
}

bool SameCursor(const platform::CursorImage& a, const platform::CursorImage& b) {
  return a.x == b.x && a.y == b.y && a.hotX == b.hotX && a.hotY == b.hotY && a.width == b.width &&
         a.height == b.height && a.argb == b.argb;
}

// Pixels of the places (overlaps counted twice: never less than their union).
int64_t AreaOf(const platform::RectList& places) {
  int64_t area = 0;
  for (int i = 0; i < places.count; ++i) area += int64_t{places.rects[i].width} * places.rects[i].height;
  return area;
}

// Inverts every pixel of the places (desktop rectangles inside g's, which
// `view` shows) once, however they overlap.
void InvertPlaces(const platform::ImageView& view, const TKeptGeometry& g, const platform::RectList& places) {
  const platform::Rect box = places.Bounds();
  std::array<std::pair<int32_t, int32_t>, platform::RectList::kMost> spans;  // [from, to) in the row
  for (int32_t y = box.top; y < box.top + box.height; ++y) {
    int n = 0;  // the row's spans, in order of their start
    for (int i = 0; i < places.count; ++i) {
      const platform::Rect& r = places.rects[i];
      if (y < r.top || y >= r.top + r.height) continue;
      int k = n++;
      for (; k > 0 && spans[k - 1].first > r.left - g.left; --k) spans[k] = spans[k - 1];
      spans[k] = {r.left - g.left, r.left - g.left + r.width};
    }
    auto* row = reinterpret_cast<uint32_t*>(view.Row(y - g.top));
    int32_t done = 0;
    for (int k = 0; k < n; ++k) {
      for (int32_t x = std::max(spans[k].first, done); x < spans[k].second; ++x) row[x] ^= 0x00FFFFFFu;
      done = std::max(done, spans[k].second);
    }
  }
}

}  // namespace

TFrameJob TFrameJob::Of(TCaptureMode mode, TBitmap* preview, platform::Rect area, bool invert, const TGrabSettings& s) {
  TFrameJob job{s, preview, area, invert};
  job.bits = (s.bits == 8 || s.bits == 16 || s.bits == 24) ? s.bits : 32;
  job.wantFrame = mode != PreviewOnly;
  job.wantPreview = mode != FrameOnly && preview != nullptr;
  job.rowBytes = DibRowBytes(area.width, job.bits);
  job.imageBytes = job.rowBytes * static_cast<uint64_t>(area.height > 0 ? area.height : 0);
  return job;
}

// ---- The packed frame's memory -------------------------------------------

TPackedFrame* TFramePool::Reserve(const TFrameJob& job, const char*& error) {
  if (job.imageBytes > kMaxFrameBytes) {
    error = kDibAllocError;
    return nullptr;
  }
  try {
    TPackedFrame* frame = nullptr;
    for (auto& f : frames_)
      if (!f->lent_) {
        frame = f.get();
        break;
      }
    if (!frame) {
      frames_.push_back(std::make_unique<TPackedFrame>());
      frame = frames_.back().get();
    }
    frame->formatSize_ = vfw::BITMAPINFOHEADER::kBytes + DibColorTableBytes(job.bits);
    frame->size_ = frame->formatSize_ + job.imageBytes;
    if (frame->capacity_ < frame->size_) {
      frame->block_.reset();
      frame->capacity_ = 0;
      frame->block_ = std::make_unique_for_overwrite<uint8_t[]>(frame->size_);
      frame->capacity_ = frame->size_;
    }
    frame->unchanged_ = false;
    frame->changedKnown_ = false;
    return frame;
  } catch (const std::bad_alloc&) {
    error = kDibAllocError;
    return nullptr;
  }
}

// ---- What changed since the previous tracked frame ------------------------

bool TTrackedFrame::Follow(const Layout& now, bool cursorShown, const platform::CursorImage& cursor,
                           TChangeLook& look) {
  look.sameLayout = valid_ && layout_ == now;
  look.cursorWas.reset();
  if (look.sameLayout && cursorShown_) look.cursorWas = CursorPlace(cursor_);
  const bool same = look.sameLayout && cursorShown_ == cursorShown && (!cursorShown || SameCursor(cursor_, cursor));
  valid_ = true;
  layout_ = now;
  cursorShown_ = cursorShown;
  if (cursorShown) {
    cursor_.x = cursor.x, cursor_.y = cursor.y, cursor_.hotX = cursor.hotX, cursor_.hotY = cursor.hotY;
    cursor_.width = cursor.width, cursor_.height = cursor.height;
    cursor_.argb.assign(cursor.argb.begin(), cursor.argb.end());
  }
  return same;
}

TChangeLook TChangeWatch::Look(platform::Screen& screen, const TFrameJob& job, platform::CursorImage& cursor) {
  const platform::Rect& a = job.area;
  TChangeLook look;
  look.asked = true;
  // The screen's record of changes is read before the grab: a change
  // after it shows in the grab and again in the next answer.
  if (!job.Empty()) {
    look.known = screen.ChangedAreas(a.left, a.top, a.width, a.height, changes_);
    kept_.Note(look.known, changes_, TKeptGeometry{a.left, a.top, a.width, a.height, job.invert});
  }
  // The cursor counts as a change: asked for first.
  look.cursorShown = job.s.recordCursor && screen.GetCursor(cursor);
  const TTrackedFrame::Layout layout{a.left, a.top, a.width, a.height, job.bits, job.invert, job.s.topDown};
  const bool same = tracked_.Follow(layout, look.cursorShown, cursor, look);
  // Effects and the turn read settings that may change between frames
  // (and effects a random state): not judged, the frame is made whole.
  const bool quiet = look.known && changes_.count == 0;
  look.unchanged = quiet && same && job.s.allowUnchanged && !job.Draws() && !job.wantPreview;
  return look;
}

// ---- The frame's source: a kept frame, or the screen's rows ---------------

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

int TKeptFrames::Choose() {
  // The most recently used free one that shows the rectangle, else any
  // free one.
  std::lock_guard<std::mutex> lock(pool->mutex);
  int index = -1;
  for (int i = 0; i < kKeptFrames; ++i) {
    if (pool->kept[i].busy) continue;
    if (index < 0 || (state[i].valid && (!state[index].valid || state[i].used > state[index].used))) index = i;
  }
  if (index >= 0) pool->kept[index].busy = true;
  return index;
}

bool TKeptFrames::Refresh(platform::Screen& screen, int index, bool& partly) {
  const TKeptGeometry& g = geometry;
  TKeptPool::Kept& kept = pool->kept[index];
  const State& st = state[index];
  try {
    kept.pixels.Resize(g.width, g.height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (kept.pixels.Width() != g.width || kept.pixels.Height() != g.height) return false;
  kept.view = kept.pixels.View();
  if (!st.valid) {
    const bool ok = screen.GrabInto(g.left, g.top, kept.view);
    if (ok && g.invert) Invert(kept.view);
    return ok;
  }
  partly = screen.GrabPlaces(st.stale, g.left, g.top, kept.view);
  if (partly && g.invert) InvertPlaces(kept.view, g, st.stale);
  return partly;
}

bool TKeptFrames::Take(platform::Screen& screen, TFrameSource& out) {
  const int index = Choose();
  if (index < 0) return false;
  auto giveBack = [keep = pool, index](platform::ImageView*) {
    std::lock_guard<std::mutex> lock(keep->mutex);
    keep->kept[index].busy = false;
  };
  State& st = state[index];
  bool partly = false;
  const bool ok = Refresh(screen, index, partly);
  // The screen may copy the places' bounding box in one (X11 does): all
  // of it may show changes made since the screen was asked.
  const int copiedCount = partly && st.stale.count > 0 ? 1 : 0;
  const platform::Rect copied = st.stale.Bounds();
  st.stale.Clear();
  st.valid = ok;
  st.used = frames;
  if (!ok) {
    giveBack(nullptr);
    return false;
  }
  out.lease = std::shared_ptr<platform::ImageView>(&pool->kept[index].view, giveBack);
  out.view = pool->kept[index].view;
  out.grabbed = true;
  out.kept = index;
  out.partly = partly;
  out.copied.count = copiedCount;
  out.copied.rects[0] = copied;
  return true;
}

bool FewChanged(const platform::RectList& changes, const platform::Rect& area) {
  return 2 * AreaOf(changes) < int64_t{area.width} * area.height;
}

void GrabWhole(platform::Screen& screen, const platform::Rect& a, platform::Image& own, TFrameSource& out) {
  try {
    out.lease = screen.GrabLent(a.left, a.top, a.width, a.height);
    if (out.lease && (out.lease->width != a.width || out.lease->height != a.height || out.lease->bitsPerPixel != 32))
      out.lease.reset();
    if (out.lease) {
      out.view = *out.lease;
      out.grabbed = true;
    } else {
      out.grabbed =
          screen.Grab(a.left, a.top, a.width, a.height, own) && own.Width() == a.width && own.Height() == a.height;
      out.view = own.View();
    }
  } catch (const std::bad_alloc&) {
    out.grabbed = false;
  }
}

// ---- Inversion and cursor; the places the frame changed -------------------

std::optional<platform::Rect> InvertAndDrawCursor(platform::Screen& screen, const TFrameJob& job,
                                                  const TChangeLook& look, const TFrameSource& source,
                                                  platform::CursorImage& cursor) {
  if (job.invert && source.kept < 0) Invert(source.view);
  const bool shown = look.asked ? look.cursorShown : job.s.recordCursor && screen.GetCursor(cursor);
  if (!shown) return std::nullopt;
  DrawCursor(source.view, job.area.left, job.area.top, cursor);
  return CursorPlace(cursor);
}

platform::RectList ChangedPlaces(const platform::RectList& copied, const std::optional<platform::Rect>& cursorWas,
                                 const std::optional<platform::Rect>& cursorIs, const platform::Rect& area) {
  platform::RectList places = copied;
  if (cursorWas) places.Add(*cursorWas, area);
  if (cursorIs) places.Add(*cursorIs, area);
  for (int i = 0; i < places.count; ++i) {
    places.rects[i].left -= area.left;
    places.rects[i].top -= area.top;
  }
  return places;
}

// ---- Overlay, effects and turn; the preview -------------------------------

namespace {

// Colour depth and effects: a working copy at the frame's depth, then the
// turn on the 32-bit frame.
void ApplyEffects(platform::ImageView view, const TFrameJob& job, std::vector<uint8_t>& working) {
  const int32_t width = job.area.width, height = job.area.height;
  const size_t stride = static_cast<size_t>(job.rowBytes);
  working.resize(stride * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y)
    PackRow(reinterpret_cast<const uint32_t*>(view.Row(y)), width, job.bits, working.data() + stride * y);
  if (job.s.effectStep)
    job.s.effectStep(platform::ImageView{working.data(), static_cast<ptrdiff_t>(stride), width, height, job.bits});
  for (int32_t y = 0; y < height; ++y)
    UnpackRow(working.data() + stride * y, width, job.bits, reinterpret_cast<uint32_t*>(view.Row(y)));
  if (job.s.rotationStep) job.s.rotationStep(view);
}

}  // namespace

void DrawOwnerSteps(platform::ImageView view, const TFrameJob& job, std::vector<uint8_t>& working) {
  const TGrabSettings& s = job.s;
  const bool overlay = s.overlayDrawing && static_cast<bool>(s.onOverlay);
  if (overlay && s.effectToOverlayDraw) {
    if (job.invert) Invert(view);
    s.onOverlay(view, job.area.width, job.area.height);
    if (job.invert) Invert(view);
  }
  if (s.effectStep || s.rotationStep) ApplyEffects(view, job, working);
  if (overlay && !s.effectToOverlayDraw) s.onOverlay(view, job.area.width, job.area.height);
}

void CopyPreview(TBitmap& preview, const platform::ImageView& view, int bits, std::vector<uint32_t>& row) {
  if (!preview.TryLock()) return;
  preview.image.Resize(view.width, view.height);
  platform::ImageView out = preview.image.View();
  for (int32_t y = 0; y < view.height; ++y) {
    auto* src = reinterpret_cast<const uint32_t*>(view.Row(y));
    auto* dst = reinterpret_cast<uint32_t*>(out.Row(y));
    if (bits >= 24) {
      std::memcpy(dst, src, static_cast<size_t>(view.width) * 4);
    } else {
      // Reduce through the packed form: one row of scratch at most.
      row.resize(static_cast<size_t>(view.width));
      PackRow(src, view.width, bits, reinterpret_cast<uint8_t*>(row.data()));
      UnpackRow(reinterpret_cast<const uint8_t*>(row.data()), view.width, bits, dst);
    }
  }
  preview.Unlock();
}

// ---- The packed frame -----------------------------------------------------

void TFramePool::WriteFormat(TPackedFrame& frame, const TFrameJob& job) {
  FillDIBHeader(frame.header_, job.area.width, job.area.height, job.bits);
  if (job.TopDown()) frame.header_.biHeight = -job.area.height;
  frame.header_.WriteTo(frame.block_.get());
  WriteDibColorTable(frame.block_.get() + vfw::BITMAPINFOHEADER::kBytes, job.bits);
}

TPackedFrame* TFramePool::LendUnchanged(TPackedFrame& frame, const TFrameJob& job) {
  WriteFormat(frame, job);
  frame.rows_ = nullptr;
  frame.unchanged_ = true;
  frame.lent_ = true;
  return &frame;
}

void TFramePool::SetChangedPlaces(TPackedFrame& frame, const platform::RectList& places) {
  frame.changed_ = places;
  frame.changedKnown_ = true;
}

const char* TFramePool::Pack(TPackedFrame& frame, const TFrameJob& job, TFrameSource& source) {
  const int32_t width = job.area.width, height = job.area.height;
  const bool topDown = job.TopDown();
  // The rows as they are, when they already make the frame.
  const bool lendRows = source.lease && topDown && source.view.stride == static_cast<ptrdiff_t>(job.rowBytes);
  WriteFormat(frame, job);
  frame.rows_ = lendRows ? std::move(source.lease) : nullptr;
  const char* error = nullptr;
  uint8_t* pixels = frame.Bits();
  if (lendRows) {
    // The screen's rows are the frame: nothing to pack.
  } else if (source.grabbed) {
    const size_t used = static_cast<size_t>(width) * static_cast<size_t>(job.bits / 8);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* dst = pixels + job.rowBytes * static_cast<uint64_t>(topDown ? y : height - 1 - y);
      PackRow(reinterpret_cast<const uint32_t*>(source.view.Row(y)), width, job.bits, dst);
      if (used < job.rowBytes) std::memset(dst + used, 0, static_cast<size_t>(job.rowBytes - used));
    }
  } else {
    // Black, and opaque at 32 bits as packed rows are.
    std::memset(pixels, 0, frame.BitsSize());
    if (job.bits == 32)
      for (size_t at = 3; at < frame.BitsSize(); at += 4) pixels[at] = 0xFF;
    error = kDibBitsError;
  }
  frame.lent_ = true;
  return error;
}

std::shared_ptr<platform::ImageView> TFramePool::GiveBack(TPackedFrame& frame) {
  frame.lent_ = false;
  return std::move(frame.rows_);
}

}  // namespace grab

// ---- The frame, stage by stage --------------------------------------------

TPackedFrame* TFrameGrabber::CaptureScreenFrame(TCaptureMode mode, TBitmap* preview, int32_t left, int32_t top,
                                                int32_t width, int32_t height, bool invert, const TGrabSettings& s) {
  const TFrameJob job = TFrameJob::Of(mode, preview, platform::Rect{left, top, width, height}, invert, s);
  const char* error = nullptr;
  TPackedFrame* result = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result = MakeFrame(job, error);
  }
  if (error && s.onPackError) s.onPackError(error);
  return result;
}

TPackedFrame* TFrameGrabber::MakeFrame(const TFrameJob& job, const char*& error) {
  Work& w = *work_;
  // The packed frame's memory comes first, so a refusal costs no grab.
  TPackedFrame* packed = job.wantFrame ? w.frames.Reserve(job, error) : nullptr;
  TChangeLook look;
  if (packed && job.s.trackChanges) {
    look = w.watch.Look(screen_, job, w.cursor);
    if (look.unchanged) return w.frames.LendUnchanged(*packed, job);
  }

  // The frame being built.  Where the screen named the places that changed
  // and nothing is drawn that depends on more than the screen and the
  // cursor, a kept frame brought up to date; it comes inverted already.
  // Copying places costs the server their copy and us a second one, the
  // screen's memory lent whole one copy of the server's: where half the
  // rectangle or more changed, the frame is grabbed whole, and the kept
  // frames, which noted the places, catch up once the screen calms.  The
  // screen's memory goes back when the frame is made, unless it keeps it.
  TFrameSource source;
  if (look.known && grab::FewChanged(w.watch.Changes(), job.area) && !job.Draws()) w.watch.Kept().Take(screen_, source);
  if (!source.grabbed && !job.Empty() && (job.wantFrame ? packed != nullptr : job.wantPreview))
    grab::GrabWhole(screen_, job.area, w.frame, source);

  if (source.grabbed) {
    const std::optional<platform::Rect> cursorIs = grab::InvertAndDrawCursor(screen_, job, look, source, w.cursor);
    // The kept frame differs from the screen where the cursor is.
    if (cursorIs && source.kept >= 0) w.watch.Kept().Drawn(source.kept, *cursorIs);
    // A frame grabbed whole may show changes the screen names only next
    // time: its places are not known.
    if (packed && source.partly && look.sameLayout)
      grab::TFramePool::SetChangedPlaces(*packed,
                                         grab::ChangedPlaces(source.copied, look.cursorWas, cursorIs, job.area));
    grab::DrawOwnerSteps(source.view, job, w.working);
    if (job.wantPreview) grab::CopyPreview(*job.preview, source.view, job.bits, w.previewRow);
  }
  if (packed) error = w.frames.Pack(*packed, job, source);
  return packed;
}

uint64_t TFrameGrabber::LayoutSerial() {
  std::lock_guard<std::mutex> lock(mutex_);
  return screen_.LayoutSerial();
}

void TFrameGrabber::FreeDIB(TPackedFrame*& frame) {
  if (!frame) return;
  std::shared_ptr<platform::ImageView> rows;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rows = grab::TFramePool::GiveBack(*frame);
  }
  frame = nullptr;
  // The screen's memory goes back outside the lock (unless someone else
  // still holds it).
}

}  // namespace tessaview::engine
