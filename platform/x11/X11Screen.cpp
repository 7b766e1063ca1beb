#include "platform/x11/X11Screen.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>

namespace tessaview::platform::x11 {

namespace {

// The visual of the root window, for its colour masks.
const xcb_visualtype_t* RootVisual(const xcb_screen_t& screen) {
  for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen.root_visual) return v.data;
  return nullptr;
}

int BitsPerPixelOfDepth(const xcb_setup_t* setup, uint8_t depth) {
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) return f.data->bits_per_pixel;
  return 0;
}

}  // namespace

std::unique_ptr<X11Screen> X11Screen::Create(X11Display& display, std::string& error) {
  xcb_connection_t* c = display.Connection();
  const xcb_screen_t& screen = display.Screen();
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_visualtype_t* visual = RootVisual(screen);
  bool bgrx = (screen.root_depth == 24 || screen.root_depth == 32) &&
              BitsPerPixelOfDepth(setup, screen.root_depth) == 32 &&
              setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && visual && visual->red_mask == 0xFF0000 &&
              visual->green_mask == 0x00FF00 && visual->blue_mask == 0x0000FF;
  if (!bgrx) {
    error = "The X display \"" + display.Name() + "\" has a colour depth of " + std::to_string(screen.root_depth) +
            " bits; Tessaview records displays of 24 or 32 bits (8 bits each of red, green and blue).";
    return nullptr;
  }
  std::unique_ptr<X11Screen> s(new X11Screen(display));

  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (shm && shm->present) {
    XcbPtr<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    s->shmUsable_ = v != nullptr;
  }
  if (!s->shmUsable_)
    SayOnce(s->saidNoShm_, "the X server offers no MIT-SHM; grabbing the screen through plain GetImage requests");

  const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (fixes && fixes->present) {
    XcbPtr<xcb_xfixes_query_version_reply_t> v(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    s->xfixes_ = v && v->major_version >= 1;
    // Cursor-change events tell when the cached picture is stale.
    if (s->xfixes_) xcb_xfixes_select_cursor_input(c, display.Root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  }
  if (!s->xfixes_) SayOnce(s->saidNoXFixes_, "the X server offers no XFixes; frames are recorded without the cursor");

  // The root window's size and monitors: its ConfigureNotify comes with a
  // new size and with RandR's monitors set or removed; RandR's own screen
  // change besides.
  const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, display.Root(), XCB_CW_EVENT_MASK, &structure);
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr && randr->present) {
    XcbPtr<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (v) {
      s->randrEvent_ = randr->first_event;
      xcb_randr_select_input(c, display.Root(), XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    }
  }
  xcb_flush(c);
  return s;
}

X11Screen::~X11Screen() {
  if (damage_ == Damage::Tracking && !display_.Broken()) {
    xcb_damage_destroy(display_.Connection(), damageId_);
    xcb_xfixes_destroy_region(display_.Connection(), damageRegion_);
  }
  // The server lets go of every segment now; memory still lent out stays
  // mapped until its leases end.
  for (Segment& s : pool_->segments)
    if (s.seg) {
      xcb_shm_detach(display_.Connection(), s.seg);
      s.seg = 0;
    }
  xcb_flush(display_.Connection());
}

X11Screen::Pool::~Pool() {
  for (Segment& s : segments)
    if (s.addr) shmdt(s.addr);
}

void X11Screen::DropSegment(Segment& s) {
  if (s.seg) {
    xcb_shm_detach(display_.Connection(), s.seg);
    xcb_flush(display_.Connection());
    s.seg = 0;
  }
  if (s.addr) {
    shmdt(s.addr);
    s.addr = nullptr;
  }
  s.size = 0;
}

bool X11Screen::MakeSegment(Segment& s, size_t bytes) {
  xcb_connection_t* c = display_.Connection();
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  xcb_shm_seg_t seg = xcb_generate_id(c);
  XcbPtr<xcb_generic_error_t> err(xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, 0)));
  // Marked for removal now: it goes away once both sides have detached.
  shmctl(id, IPC_RMID, nullptr);
  if (err) {
    shmdt(addr);
    return false;
  }
  // Every frame in the segment is read in full (by an encoder, or by the
  // copy into an image): its pages are mapped now in one call rather than
  // one page fault at a time on the first reading.  Best effort: a kernel
  // without it faults them in as before.
  madvise(addr, bytes, MADV_POPULATE_READ);
  s.seg = seg;
  s.addr = static_cast<uint8_t*>(addr);
  s.size = bytes;
  return true;
}

int X11Screen::TakeSegment(size_t bytes, bool& error) {
  error = false;
  Pool& pool = *pool_;
  int index = -1;
  {
    // A free segment that is large enough, else a free one to replace
    // (before a new one in an empty place), else none.
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (size_t i = 0; i < kMaxSegments; ++i) {
      const Segment& s = pool.segments[i];
      if (s.busy) continue;
      if (s.addr && s.size >= bytes) {
        index = static_cast<int>(i);
        break;
      }
      if (index < 0 || (!pool.segments[index].addr && s.addr)) index = static_cast<int>(i);
    }
    if (index < 0) return -1;
    pool.segments[index].busy = true;
  }
  // Made or replaced outside the lock: while busy, only this thread uses it.
  Segment& s = pool.segments[index];
  if (s.addr && s.size >= bytes) return index;
  DropSegment(s);
  if (MakeSegment(s, bytes)) return index;
  GiveBackSegment(index);
  error = true;
  return -1;
}

void X11Screen::GiveUpSharedMemory() {
  shmUsable_ = false;
  SayOnce(saidNoShm_, "MIT-SHM cannot be used with this X server; grabbing the screen through plain GetImage requests");
}

void X11Screen::GiveBackSegment(int index) {
  std::lock_guard<std::mutex> lock(pool_->mutex);
  pool_->segments[index].busy = false;
}

bool X11Screen::ShmGet(int index, int32_t x, int32_t y, int32_t w, int32_t h) {
  xcb_connection_t* c = display_.Connection();
  xcb_generic_error_t* e = nullptr;
  XcbPtr<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
      c,
      xcb_shm_get_image(c, display_.Root(), static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                        static_cast<uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, pool_->segments[index].seg, 0),
      &e));
  free(e);
  return r != nullptr;
}

std::shared_ptr<ImageView> X11Screen::GrabLent(int32_t left, int32_t top, int32_t width, int32_t height) {
  if (!shmUsable_ || width <= 0 || height <= 0 || display_.Broken()) return nullptr;
  int64_t rx = static_cast<int64_t>(left) + display_.OriginX();
  int64_t ry = static_cast<int64_t>(top) + display_.OriginY();
  if (rx < 0 || ry < 0 || rx + width > display_.RootWidth() || ry + height > display_.RootHeight()) return nullptr;
  bool error = false;
  const int index = TakeSegment(static_cast<size_t>(width) * 4 * height, error);
  if (index < 0) {
    if (error) GiveUpSharedMemory();
    return nullptr;
  }
  if (!ShmGet(index, static_cast<int32_t>(rx), static_cast<int32_t>(ry), width, height)) {
    GiveBackSegment(index);
    return nullptr;
  }
  Segment& s = pool_->segments[index];
  s.view = ImageView{s.addr, static_cast<ptrdiff_t>(width) * 4, width, height, 32};
  // The lease keeps the pool: the segment stays mapped while it lives.
  std::shared_ptr<Pool> pool = pool_;
  return std::shared_ptr<ImageView>(&s.view, [pool, index](ImageView*) {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->segments[index].busy = false;
  });
}

bool X11Screen::CopyArea(int32_t x, int32_t y, int32_t w, int32_t h, ImageView out, int32_t dx, int32_t dy) {
  xcb_connection_t* c = display_.Connection();
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  uint8_t* dst = out.Row(dy) + static_cast<size_t>(dx) * 4;
  const ptrdiff_t dstStride = out.stride;

  if (shmUsable_) {
    bool error = false;
    const int index = TakeSegment(rowBytes * h, error);
    if (index >= 0) {
      const bool got = ShmGet(index, x, y, w, h);
      if (got) {
        const uint8_t* src = pool_->segments[index].addr;
        for (int32_t row = 0; row < h; ++row) std::memcpy(dst + dstStride * row, src + rowBytes * row, rowBytes);
      }
      GiveBackSegment(index);
      return got;  // false: the display could not be read
    }
    if (error) GiveUpSharedMemory();
    // Every segment is lent out, or MIT-SHM does not work: GetImage.
  }

  // Plain GetImage, in bands that fit into one reply.
  const uint32_t maxBytes = std::max<uint32_t>(xcb_get_maximum_request_length(c) * 4u, 1u << 18);
  int32_t band = std::max<int32_t>(1, static_cast<int32_t>(maxBytes / rowBytes));
  for (int32_t row = 0; row < h; row += band) {
    int32_t n = std::min(band, h - row);
    xcb_generic_error_t* e = nullptr;
    XcbPtr<xcb_get_image_reply_t> r(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, display_.Root(), static_cast<int16_t>(x),
                      static_cast<int16_t>(y + row), static_cast<uint16_t>(w), static_cast<uint16_t>(n), ~0u),
        &e));
    free(e);
    if (!r || xcb_get_image_data_length(r.get()) < static_cast<int>(rowBytes * n)) return false;
    const uint8_t* src = xcb_get_image_data(r.get());
    for (int32_t i = 0; i < n; ++i) std::memcpy(dst + dstStride * (row + i), src + rowBytes * i, rowBytes);
  }
  return true;
}

bool X11Screen::Grab(int32_t left, int32_t top, int32_t width, int32_t height, Image& out) {
  if (width <= 0 || height <= 0 || display_.Broken()) return false;
  out.Resize(width, height);
  if (out.Width() != width || out.Height() != height) return false;
  return GrabInto(left, top, out.View());
}

bool X11Screen::GrabInto(int32_t left, int32_t top, ImageView out) {
  const int32_t width = out.width, height = out.height;
  if (width <= 0 || height <= 0 || out.bitsPerPixel != 32 || display_.Broken()) return false;
  // The requested rectangle in root coordinates, and its part on the root.
  int64_t rx = static_cast<int64_t>(left) + display_.OriginX();
  int64_t ry = static_cast<int64_t>(top) + display_.OriginY();
  int64_t x0 = std::max<int64_t>(rx, 0), y0 = std::max<int64_t>(ry, 0);
  int64_t x1 = std::min<int64_t>(rx + width, display_.RootWidth());
  int64_t y1 = std::min<int64_t>(ry + height, display_.RootHeight());
  bool whole = x0 == rx && y0 == ry && x1 == rx + width && y1 == ry + height;
  if (!whole)
    for (int32_t y = 0; y < height; ++y) std::memset(out.Row(y), 0, static_cast<size_t>(width) * 4);
  if (x0 >= x1 || y0 >= y1) return true;  // nothing of it is on the screen
  return CopyArea(static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                  static_cast<int32_t>(y1 - y0), out, static_cast<int32_t>(x0 - rx), static_cast<int32_t>(y0 - ry));
}

bool X11Screen::GrabPlaces(const RectList& places, int32_t left, int32_t top, ImageView out) {
  if (places.count <= 1 || display_.Broken()) return Screen::GrabPlaces(places, left, top, out);
  // The server answers one request at a time: the places' bounding box in
  // one copy is one picture, with no client drawing between two places
  // (and no server grab holding the other clients up).
  RectList whole;
  whole.count = 1;
  whole.rects[0] = places.rects[0];
  for (int i = 1; i < places.count; ++i) whole.rects[0] = RectList::Union(whole.rects[0], places.rects[i]);
  return Screen::GrabPlaces(whole, left, top, out);
}

void X11Screen::DrainEvents() {
  xcb_connection_t* c = display_.Connection();
  while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
    const uint8_t type = ev->response_type & 0x7F;
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (fixes && type == fixes->first_event + XCB_XFIXES_CURSOR_NOTIFY) {
      auto* n = reinterpret_cast<xcb_xfixes_cursor_notify_event_t*>(ev);
      if (n->cursor_serial != cursorSerial_) haveCursor_ = false;
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      auto* n = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
      if (n->window == display_.Root()) {
        display_.SetRootSize(n->width, n->height);
        ++layoutSerial_;
      }
    } else if (randrEvent_ != 0 && type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
      ++layoutSerial_;
    }
    free(ev);
  }
}

uint64_t X11Screen::LayoutSerial() {
  DrainEvents();
  return layoutSerial_;
}

bool X11Screen::NothingChanged(int32_t left, int32_t top, int32_t width, int32_t height) {
  return ChangedAreas(left, top, width, height, changes_) && changes_.count == 0;
}

bool X11Screen::ChangedAreas(int32_t left, int32_t top, int32_t width, int32_t height, RectList& out) {
  out.Clear();
  if (damage_ == Damage::Missing || display_.Broken()) return false;
  xcb_connection_t* c = display_.Connection();
  if (damage_ == Damage::NotStarted) {
    // Regions need XFixes 2.
    damage_ = Damage::Missing;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
    XcbPtr<xcb_xfixes_query_version_reply_t> fixes(
        xfixes_ ? xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr) : nullptr);
    XcbPtr<xcb_damage_query_version_reply_t> v(
        ext && ext->present ? xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr) : nullptr);
    if (!v || !fixes || fixes->major_version < 2) {
      SayOnce(saidNoDamage_, "the X server offers no DAMAGE; every frame is grabbed whole");
      return false;
    }
    damageRegion_ = xcb_generate_id(c);
    xcb_xfixes_create_region(c, damageRegion_, 0, nullptr);
    damageId_ = xcb_generate_id(c);
    xcb_damage_create(c, damageId_, display_.Root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    damage_ = Damage::Tracking;
    xcb_flush(c);
    return false;
  }
  // What changed since the last call moves into the region: a grab after
  // this request sees every change the region leaves out.
  xcb_damage_subtract(c, damageId_, XCB_NONE, damageRegion_);
  XcbPtr<xcb_xfixes_fetch_region_reply_t> r(
      xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, damageRegion_), nullptr));
  DrainEvents();
  if (!r) return false;
  const Rect bounds{left, top, width, height};
  const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(r.get());
  const int n = xcb_xfixes_fetch_region_rectangles_length(r.get());
  for (int i = 0; i < n; ++i) {
    const xcb_rectangle_t& d = rects[i];
    out.Add(Rect{d.x - display_.OriginX(), d.y - display_.OriginY(), d.width, d.height}, bounds);
  }
  return true;
}

bool X11Screen::GetCursor(CursorImage& out) {
  if (!xfixes_ || display_.Broken()) return false;
  xcb_connection_t* c = display_.Connection();
  // A cursor change since the picture was fetched makes it stale.
  DrainEvents();
  if (haveCursor_) {
    XcbPtr<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, xcb_query_pointer(c, display_.Root()), nullptr));
    if (!p || !p->same_screen) return false;
    cursor_.x = p->root_x - display_.OriginX();
    cursor_.y = p->root_y - display_.OriginY();
  } else {
    XcbPtr<xcb_xfixes_get_cursor_image_reply_t> r(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!r) return false;
    int n = xcb_xfixes_get_cursor_image_cursor_image_length(r.get());
    if (n < static_cast<int>(r->width) * r->height) return false;
    const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r.get());
    cursor_.width = r->width;
    cursor_.height = r->height;
    cursor_.hotX = r->xhot;
    cursor_.hotY = r->yhot;
    cursor_.argb.assign(px, px + static_cast<size_t>(r->width) * r->height);
    cursor_.x = r->x - display_.OriginX();
    cursor_.y = r->y - display_.OriginY();
    cursorSerial_ = r->cursor_serial;
    haveCursor_ = true;
  }
  if (cursor_.width == 0 || cursor_.height == 0) return false;
  // Copy into the caller's picture; its buffer is reused when large enough.
  out.x = cursor_.x;
  out.y = cursor_.y;
  out.hotX = cursor_.hotX;
  out.hotY = cursor_.hotY;
  out.width = cursor_.width;
  out.height = cursor_.height;
  out.argb.assign(cursor_.argb.begin(), cursor_.argb.end());
  return true;
}

}  // namespace tessaview::platform::x11
