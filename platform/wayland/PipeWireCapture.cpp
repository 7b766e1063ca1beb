/*
 * Runs PipeWire on its own thread loop and keeps, for each screen-cast node, the newest usable
 * buffer until a newer one arrives. Open connects through the portal's descriptor and creates
 * every stream under the loop lock. It then polls until each stream has delivered a picture, has
 * ended, or has run out of time. On PipeWire's thread, OnParamChanged fixes the pixel format and
 * asks for buffers and metadata, OnProcess swaps in pictures and ReadPointer records the pointer,
 * all in the stream's Guarded Shared. Grab, Cursor, CursorPos and Places read only that Shared,
 * under its lock.
 */
#include "platform/wayland/PipeWireCapture.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Guarded.h"
#include "platform/wayland/StreamPixels.h"

namespace tessaview::platform::wayland {
namespace {

// The largest cursor bitmap asked for beside each frame.
constexpr int kCursorSide = 256;
// Bytes asked for one cursor meta: both headers plus a w×h bitmap at 4 bytes a pixel, so 64×64
// adds 16384 bytes and kCursorSide adds 262144.
constexpr int CursorMetaSize(int w, int h) {
  return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + w * h * 4;
}

}  // namespace

// Eight 32-bit layouts are accepted because cursor bitmaps are checked with this as well as stream
// formats; any other format returns false and leaves out untouched.
bool ByteOrderOf(uint32_t format, ByteOrder& out) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx: out = kBGRx; return true;
    case SPA_VIDEO_FORMAT_BGRA: out = kBGRA; return true;
    case SPA_VIDEO_FORMAT_RGBx: out = kRGBx; return true;
    case SPA_VIDEO_FORMAT_RGBA: out = kRGBA; return true;
    case SPA_VIDEO_FORMAT_ARGB: out = kARGB; return true;
    case SPA_VIDEO_FORMAT_ABGR: out = kABGR; return true;
    case SPA_VIDEO_FORMAT_xRGB: out = kxRGB; return true;
    case SPA_VIDEO_FORMAT_xBGR: out = kxBGR; return true;
    default: return false;
  }
}

struct PipeWireCapture::Impl {
  // What a stream shares between PipeWire's thread and the readers.
  struct Shared {
    // Given back to PipeWire only when a newer picture replaces it, when PipeWire removes it, or
    // in ~Impl, so frame.data stays readable under the lock.
    pw_buffer* held = nullptr;  // the newest buffer with a picture, not yet given back
    StreamFrame frame;          // its picture (data null when none is held)
    // left and top come from the Source and never change; width and height follow each picture
    // received.
    Rect place;
    // Counts the pictures taken in; Open waits for this to pass zero.
    uint64_t frames = 0;
    // Set once, with why holding the first reason; later failures do not overwrite it.
    bool ended = false;
    std::string why;
    // The pointer: its position on the stream, and its picture.
    bool pointerKnown = false, pointerShown = false;
    int32_t px = 0, py = 0, hotX = 0, hotY = 0, cw = 0, ch = 0;
    std::vector<uint32_t> argb;
    // A value of the shared pointerTicks counter, so the stream that saw the pointer most recently
    // holds the largest tick.
    uint64_t pointerTick = 0;  // when it last changed, over all streams
  };
  struct Stream {
    Impl* owner = nullptr;
    uint32_t node = 0;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // The negotiated format; PipeWire's thread only.
    ByteOrder order;
    int32_t width = 0, height = 0;
    bool negotiated = false;
    Guarded<Shared> shared;
  };

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  std::vector<std::unique_ptr<Stream>> streams;
  // Starts at 0 and is pre-incremented, so every recorded tick is at least 1 and no two streams
  // share one.
  std::atomic<uint64_t> pointerTicks{0};
  static const pw_core_events kCoreEvents;
  static const pw_stream_events kStreamEvents;

  // Marks every stream ended but keeps any reason a stream already stored.
  void EndAll(const std::string& why) {
    for (auto& s : streams) {
      auto sh = s->shared.Lock();
      if (!sh->ended) sh->ended = true, sh->why = why;
    }
  }

  static void OnCoreError(void* data, uint32_t id, int, int res, const char* message) {
    // Only errors on the core object end the cast, and errors reported for other objects are
    // ignored; the reason is the message, or else strerror(-res).
    if (id != PW_ID_CORE) return;
    static_cast<Impl*>(data)->EndAll(std::string("The PipeWire connection of the screen cast ended (") +
                                     (message ? message : std::strerror(-res)) + ").");
  }

  static void OnState(void* data, pw_stream_state, pw_stream_state state, const char* message) {
    auto* s = static_cast<Stream*>(data);
    // Other transitions, such as connecting, paused or streaming, change nothing.
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
    auto sh = s->shared.Lock();
    if (sh->ended) return;
    sh->ended = true;
    sh->why = state == PW_STREAM_STATE_ERROR
                  ? std::string("The screen-cast stream failed: ") + (message ? message : "no reason given") + "."
                  : "The compositor stopped the screen cast (its monitor or window is gone).";
  }

  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<Stream*>(data);
    // Only a set Format matters; a null param is ignored and the earlier negotiation stays.
    if (!param || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0 ||
        !ByteOrderOf(info.format, s->order)) {
      // Refuses anything that is not raw video in a 32-bit RGB layout; this puts the stream into
      // its error state, which OnState turns into the stream's end.
      pw_stream_set_error(s->stream, -EINVAL, "unusable video format");
      return;
    }
    s->width = static_cast<int32_t>(info.size.width);
    s->height = static_cast<int32_t>(info.size.height);
    // PictureOf rejects every buffer until this is set.
    s->negotiated = true;

    // 1024 bytes hold all three param objects built below.
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3];
    // Buffers must be memfd or plain memory, both of which can be mapped, because PictureOf reads
    // d.data directly.
    params[0] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
                                   SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    // Cursor metadata sized for a 64×64 bitmap by default, within 1×1 to kCursorSide square;
    // ReadPointer checks bounds against whatever size was actually given.
    params[2] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                   SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                                   SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64, 64), CursorMetaSize(1, 1),
                                                            CursorMetaSize(kCursorSide, kCursorSide))));
    pw_stream_update_params(s->stream, params, 3);
  }

  // Runs on PipeWire's thread when a buffer is taken away; clearing held and frame.data under the
  // lock keeps readers from copying memory that is about to go.
  static void OnRemoveBuffer(void* data, pw_buffer* b) {
    auto* s = static_cast<Stream*>(data);
    auto sh = s->shared.Lock();
    if (sh->held == b) {
      sh->held = nullptr;
      sh->frame.data = nullptr;
    }
  }

  // The pointer's metadata of one buffer, when it brings news.
  void ReadPointer(Stream& s, pw_buffer* b) {
    auto* c =
        static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(b->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    // Without a valid cursor meta the buffer says nothing about the pointer, and the last known
    // state stays.
    if (!c || !spa_meta_cursor_is_valid(c)) return;
    spa_meta* meta = spa_buffer_find_meta(b->buffer, SPA_META_Cursor);
    auto sh = s.shared.Lock();
    sh->pointerKnown = true;
    sh->px = c->position.x;
    sh->py = c->position.y;
    // Position and tick are updated for every valid cursor meta, even when no new bitmap comes
    // with it.
    sh->pointerTick = ++pointerTicks;
    // A bitmap_offset of 0, or one that does not fit the meta, means no new picture: the previous
    // argb, hotspot and size are kept.
    if (c->bitmap_offset < sizeof(spa_meta_cursor) || !meta || c->bitmap_offset + sizeof(spa_meta_bitmap) > meta->size)
      return;  // the same picture as before
    auto* bm = SPA_PTROFF(c, c->bitmap_offset, spa_meta_bitmap);
    if (bm->format == 0) return;
    ByteOrder order;
    // The byte offset where the bitmap ends inside the meta; for example, a 32×32 bitmap with
    // stride 128 ends bitmap_offset + bm->offset + 4096 bytes in, and that must not pass
    // meta->size.
    const size_t end = size_t(c->bitmap_offset) + bm->offset + size_t(bm->stride) * bm->size.height;
    if (bm->offset < sizeof(spa_meta_bitmap) || bm->size.width == 0 || bm->size.height == 0 || end > meta->size ||
        !ByteOrderOf(bm->format, order) ||
        !CursorPixels(SPA_PTROFF(bm, bm->offset, const uint8_t), bm->stride, int32_t(bm->size.width),
                      int32_t(bm->size.height), order, sh->argb)) {
      sh->pointerShown = false;  // no picture: the pointer is hidden
      return;
    }
    sh->pointerShown = true;
    sh->hotX = c->hotspot.x;
    sh->hotY = c->hotspot.y;
    sh->cw = int32_t(bm->size.width);
    sh->ch = int32_t(bm->size.height);
  }

  // The picture of a buffer, or false when it holds none usable.
  static bool PictureOf(const Stream& s, pw_buffer* b, StreamFrame& f) {
    spa_buffer* sb = b->buffer;
    // Nothing can be read before the format is negotiated, or from a buffer without a data plane.
    if (sb->n_datas < 1 || !s.negotiated) return false;
    const spa_data& d = sb->datas[0];
    // d.data is null for a plane that was not mapped; empty and corrupted chunks are skipped, as
    // are buffers whose header marks them corrupted.
    if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
    if (auto* h =
            static_cast<spa_meta_header*>(spa_buffer_find_meta_data(sb, SPA_META_Header, sizeof(spa_meta_header))))
      if (h->flags & SPA_META_HEADER_FLAG_CORRUPTED) return false;
    f.order = s.order;
    f.width = s.width;
    f.height = s.height;
    // A chunk stride of 0 or less falls back to tightly packed rows, so a picture 1920 wide gives
    // 7680 bytes per row.
    f.stride = d.chunk->stride > 0 ? d.chunk->stride : ptrdiff_t(s.width) * 4;
    if (f.stride < ptrdiff_t(f.width) * 4) return false;
    // The chunk's offset is taken modulo maxsize, and then the whole picture must fit: 1080 rows
    // of 7680 bytes need 8294400 bytes past that offset, within maxsize.
    const size_t need = size_t(d.chunk->offset % d.maxsize) + size_t(f.stride) * size_t(f.height);
    if (need > d.maxsize) return false;
    f.data = static_cast<const uint8_t*>(d.data) + d.chunk->offset % d.maxsize;
    return true;
  }

  static void OnProcess(void* data) {
    auto* s = static_cast<Stream*>(data);
    pw_buffer* newest = nullptr;
    StreamFrame frame;
    // Drains everything queued so only the newest usable picture is kept; the pointer is read from
    // every buffer, usable or not.
    while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
      s->owner->ReadPointer(*s, b);
      StreamFrame f;
      if (PictureOf(*s, b, f)) {
        // Each buffer passed over, whether older or unusable, goes back to PipeWire at once, so
        // this stream keeps at most one buffer besides the one held.
        if (newest) pw_stream_queue_buffer(s->stream, newest);
        newest = b;
        frame = f;
      } else {
        pw_stream_queue_buffer(s->stream, b);
      }
    }
    if (!newest) return;
    pw_buffer* old = nullptr;
    {
      auto sh = s->shared.Lock();
      // The old buffer is given back only after held has been switched under the lock, so no
      // reader can still be copying from it.
      old = sh->held;
      sh->held = newest;
      // Readers see the picture at the source's desktop position with the picture's own current
      // size.
      frame.left = sh->place.left;
      frame.top = sh->place.top;
      sh->frame = frame;
      sh->place.width = frame.width;
      sh->place.height = frame.height;
      ++sh->frames;
    }
    if (old) pw_stream_queue_buffer(s->stream, old);
  }

  ~Impl() {
    if (loop) {
      // Holding the loop lock keeps PipeWire's callbacks from running while the streams are torn
      // down.
      pw_thread_loop_lock(loop);
      for (auto& s : streams) {
        if (!s->stream) continue;
        pw_buffer* held = nullptr;
        {
          auto sh = s->shared.Lock();
          held = sh->held;
          sh->held = nullptr;
        }
        if (held) pw_stream_queue_buffer(s->stream, held);
        // The listener is removed before the stream is destroyed, so no callback reaches a Stream
        // that is being freed.
        spa_hook_remove(&s->listener);
        pw_stream_destroy(s->stream);
      }
      if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
      }
      // pw_thread_loop_stop waits for the loop thread and must be called without the lock.
      pw_thread_loop_unlock(loop);
      pw_thread_loop_stop(loop);
    }
    // The context goes only after the thread has stopped, and the loop goes last because the
    // context was made on it.
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }
};

// Only the error event is set; every other core callback stays null.
const pw_core_events PipeWireCapture::Impl::kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = &PipeWireCapture::Impl::OnCoreError;
  return e;
}();
// Four stream events are handled; the rest stay null.
const pw_stream_events PipeWireCapture::Impl::kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &PipeWireCapture::Impl::OnState;
  e.param_changed = &PipeWireCapture::Impl::OnParamChanged;
  e.remove_buffer = &PipeWireCapture::Impl::OnRemoveBuffer;
  e.process = &PipeWireCapture::Impl::OnProcess;
  return e;
}();

PipeWireCapture::PipeWireCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeWireCapture::~PipeWireCapture() = default;

std::unique_ptr<PipeWireCapture> PipeWireCapture::Open(int fd, const std::vector<Source>& sources, int seconds,
                                                       std::string& error) {
  pw_init(nullptr, nullptr);
  auto impl = std::make_unique<Impl>();
  impl->loop = pw_thread_loop_new("tv-pipewire", nullptr);
  if (impl->loop) impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
  // The descriptor is closed here because pw_context_connect_fd, which would take it over, has not
  // been reached.
  if (!impl->loop || !impl->context || pw_thread_loop_start(impl->loop) < 0) {
    if (fd >= 0) close(fd);
    error = "Cannot start PipeWire's client.";
    return nullptr;
  }
  // Core and stream setup happen under the loop lock because the loop thread is already running;
  // each failure below unlocks before returning, because ~Impl takes the lock itself.
  pw_thread_loop_lock(impl->loop);
  impl->core = pw_context_connect_fd(impl->context, fd, nullptr, 0);  // owns fd from here on
  if (!impl->core) {
    pw_thread_loop_unlock(impl->loop);
    error = std::string("Cannot connect to PipeWire through the screen-cast portal: ") + std::strerror(errno) + ".";
    return nullptr;
  }
  pw_core_add_listener(impl->core, &impl->coreListener, &Impl::kCoreEvents, impl.get());

  // Sizes from 1×1 to 16384×16384 are accepted with 1920×1080 preferred; the rate range 0/1 to
  // 1000/1 takes whatever rate the source offers.
  spa_rectangle defSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
  spa_fraction defRate{0, 1}, minRate{0, 1}, maxRate{1000, 1};
  for (const auto& source : sources) {
    auto s = std::make_unique<Impl::Stream>();
    s->owner = impl.get();
    s->node = source.node;
    // Stored before the stream exists, so the first picture already finds its desktop position.
    s->shared.Lock()->place = source.place;
    s->stream = pw_stream_new(impl->core, "tessaview",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s->stream) {
      pw_thread_loop_unlock(impl->loop);
      error = "Cannot make a PipeWire stream for the screen cast.";
      return nullptr;
    }
    // The listener's data is the Stream, which every stream callback casts back.
    pw_stream_add_listener(s->stream, &s->listener, &Impl::kStreamEvents, s.get());
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // The enum choice counts its default: 5 is BGRx as the preferred value, followed by the four
    // accepted layouts.
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
    // MAP_BUFFERS has PipeWire map each buffer so d.data is set; AUTOCONNECT links the stream to
    // the given node.
    const int r = pw_stream_connect(
        s->stream, PW_DIRECTION_INPUT, source.node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
    // Kept in streams before r is checked, so ~Impl also destroys a stream that failed to connect.
    impl->streams.push_back(std::move(s));
    if (r < 0) {
      pw_thread_loop_unlock(impl->loop);
      error = std::string("Cannot connect to the screen-cast stream: ") + std::strerror(-r) + ".";
      return nullptr;
    }
  }
  pw_thread_loop_unlock(impl->loop);

  // The first picture of every stream, so that their sizes are known.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Polls every 5 ms; an ended stream is reported with its own reason, even before the time limit.
  for (;;) {
    bool all = true;
    for (auto& s : impl->streams) {
      auto sh = s->shared.Lock();
      if (sh->ended) {
        error = sh->why;
        return nullptr;
      }
      // A single stream without a picture keeps the wait going.
      all = all && sh->frames > 0;
    }
    if (all) break;
    // The time limit is checked only after a full pass, so a stream that becomes ready just in
    // time is still accepted.
    if (std::chrono::steady_clock::now() > until) {
      error = "The screen-cast stream sent no picture within " + std::to_string(seconds) + " s.";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::unique_ptr<PipeWireCapture>(new PipeWireCapture(std::move(impl)));
}

// out is resized to area even on failure; a stream found ended partway through leaves out partly
// copied.
bool PipeWireCapture::Grab(const Rect& area, Image& out, std::string& error) {
  out.Resize(area.width, area.height);
  const ImageView view = out.View();
  // Black first unless one stream covers the whole rectangle.
  bool cleared = false;
  for (auto& s : impl_->streams) {
    auto sh = s->shared.Lock();
    if (sh->ended) {
      error = sh->why;
      return false;
    }
    // Only the first stream decides. If its picture covers all of area (say 1920×1080 at 0,0
    // against area 100,100 800×600), clearing is skipped; otherwise the whole image is zeroed once
    // before any copying.
    if (!cleared) {
      const Rect o = Overlap(sh->frame, area);
      if (!sh->frame.data || o.width != area.width || o.height != area.height) {
        std::memset(out.Pixels(), 0, size_t(area.width) * area.height * 4);
      }
      cleared = true;
    }
    // A stream whose buffer was removed has no data and contributes nothing.
    if (sh->frame.data) CopyFrame(sh->frame, area, view);
  }
  return true;
}

bool PipeWireCapture::Cursor(CursorImage& out) {
  uint64_t newest = 0;
  bool found = false;
  for (auto& s : impl_->streams) {
    auto sh = s->shared.Lock();
    // Streams are visited in order, and each one with a newer tick replaces the earlier choice.
    if (!sh->pointerKnown || sh->pointerTick < newest) continue;
    newest = sh->pointerTick;
    // found is reset for each newer stream, so a hidden pointer on the stream that saw it last
    // gives false, even though out may still hold an older stream's values.
    found = sh->pointerShown && !sh->argb.empty();
    if (!found) continue;
    // Stream coordinates are shifted by the stream's desktop position.
    out.x = sh->place.left + sh->px;
    out.y = sh->place.top + sh->py;
    out.hotX = sh->hotX;
    out.hotY = sh->hotY;
    out.width = sh->cw;
    out.height = sh->ch;
    out.argb.assign(sh->argb.begin(), sh->argb.end());
  }
  return found;
}

bool PipeWireCapture::CursorPos(int32_t& x, int32_t& y) {
  uint64_t newest = 0;
  bool found = false;
  for (auto& s : impl_->streams) {
    auto sh = s->shared.Lock();
    // The same choice as in Cursor, but the position is reported whether or not a picture came
    // with it.
    if (!sh->pointerKnown || sh->pointerTick < newest) continue;
    newest = sh->pointerTick;
    x = sh->place.left + sh->px;
    y = sh->place.top + sh->py;
    found = true;
  }
  return found;
}

std::vector<Rect> PipeWireCapture::Places() {
  std::vector<Rect> out;
  // Each place is copied under its own lock, so places of different streams may come from
  // different moments.
  for (auto& s : impl_->streams) out.push_back(s->shared.Lock()->place);
  return out;
}

}  // namespace tessaview::platform::wayland
