// tv-portal-backend [options]
//
// A portal back end for tests: serves org.freedesktop.impl.portal.ScreenCast
// as org.freedesktop.impl.portal.desktop.tessaview on the session D-Bus, for
// the real portal front end (xdg-desktop-portal) to hand our stream out, and
// a PipeWire video node showing TestPattern.h's picture with the pointer's
// metadata beside each frame:
//   picture k (k = 0, 1, ...) is the pattern with column (x + k * STEP) mod
//   WIDTH at x; the pointer is a CURSOR_W x CURSOR_H opaque magenta square
//   with its hot spot at (kHotX, kHotY), at (CX + k * DX, CY + k * DY) on the
//   monitor, each coordinate wrapped into the monitor.
// A window asked for (source type 2) is the first monitor's picture, handed
// out with a size and no place.
// Options:
//   --size WxH        the monitor (default 640x480)
//   --position X,Y    where the portal says the monitor lies (default 0,0)
//   --fps N           pictures a second (default 30)
//   --step S          columns the picture scrolls per frame (default 0)
//   --format F        BGRx (default), BGRA, RGBx or RGBA
//   --cursor CX,CY[,DX,DY]   the pointer (default 100,100,0,0)
//   --cursor-modes M  AvailableCursorModes (default 7: hidden, embedded, metadata)
//   --answer A        how the dialog ends: ok (default), cancel or refuse
//   --dialog-ms N     the dialog takes N ms to end (default 0); a Close of
//                     its request meanwhile ends it as cancelled ("request
//                     closed")
//   --shortcuts no    serve no GlobalShortcuts
//   --monitors 2      a second monitor right of the first (same picture, no
//                     pointer), handed out when every monitor is asked for
// GlobalShortcuts binds whatever is asked; the tests press a shortcut with
// this back end's own method org.tessaview.PortalTest.Activate(s id) on
// /org/freedesktop/portal/desktop, and change the first monitor's size
// mid-stream with org.tessaview.PortalTest.Resize(u width, u height).
// Prints "ready NODE" once it is on the bus and the node exists, and lines
// saying what the front end asked; runs until SIGTERM or SIGINT.
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <sys/mman.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/helpers/PortalTestPicture.h"
#include "tests/helpers/TestPattern.h"

using tessaview::tests::TestPatternPixel;
namespace pic = tessaview::tests::portal;

namespace {

// Set by the SIGTERM and SIGINT handler. The node wait and the bus loop in main poll it and end
// once it is set.
std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

// Each line is flushed at once, so a test reading this program through a pipe sees "ready ..." and
// each request line as it happens, not when a buffer fills.
void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Filled from the command line in main and then copied into each Producer and into the Backend.
// Only a Producer's own width and height change later, on Resize.
struct Config {
  int width = 640, height = 480, x = 0, y = 0, fps = 30, step = 0;
  int cx = 100, cy = 100, dx = 0, dy = 0;
  uint32_t format = SPA_VIDEO_FORMAT_BGRx;
  // A bit set of the cursor modes, using the same values as Producer::cursorMode: 1 | 2 | 4 = 7.
  uint32_t cursorModes = 7;
  std::string answer = "ok";
  int dialogMs = 0;
  bool shortcuts = true;
  int monitors = 1;
};

// --- The PipeWire node -----------------------------------------------------

struct Producer {
  Config cfg;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_source* timer = nullptr;
  // k, the number of the next picture handed out; the scroll and the pointer's place both follow
  // it.
  uint64_t frame = 0;
  // node and failed are atomic because OnState sets them on the loop's thread while main polls
  // them from its own.
  std::atomic<uint32_t> node{SPA_ID_INVALID};
  std::atomic<bool> failed{false};
  uint32_t cursorMode = 4;  // what SelectSources asked for: 1 hidden, 2 embedded, 4 metadata
  bool pointer = true;      // the pointer is on this monitor

  // Four bytes a pixel with no padding, so a 640-pixel row is 2560 bytes. The buffer size check,
  // the chunk stride and the Buffers param all use it.
  int Stride() const { return cfg.width * 4; }
};

// Byte positions of red, green, blue, alpha in the node's format.
void Order(uint32_t format, int& r, int& g, int& b, int& a) {
  // Positions count from the lowest address. a = -1 means the fourth byte is not written. BGRx,
  // like any value not listed, takes the default order.
  switch (format) {
    case SPA_VIDEO_FORMAT_RGBx: r = 0, g = 1, b = 2, a = -1; break;
    case SPA_VIDEO_FORMAT_RGBA: r = 0, g = 1, b = 2, a = 3; break;
    case SPA_VIDEO_FORMAT_BGRA: r = 2, g = 1, b = 0, a = 3; break;
    default: r = 2, g = 1, b = 0, a = -1; break;
  }
}

void Fill(Producer& p, uint8_t* data, uint64_t k, int px, int py) {
  int r, g, b, a;
  Order(p.cfg.format, r, g, b, a);
  const int w = p.cfg.width, h = p.cfg.height;
  // The scroll of picture k. With width 640 and step 8, picture 100 shifts by 800 % 640 = 160, so
  // column 0 shows the pattern's column 160.
  const int shift = static_cast<int>((k * p.cfg.step) % w);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = data + ptrdiff_t(y) * p.Stride();
    for (int x = 0; x < w; ++x) {
      uint32_t c = TestPatternPixel((x + shift) % w, y, w, h);
      // The compositor draws the pointer into the picture when asked to.
      if (p.pointer && p.cursorMode == 2 && x >= px - pic::kHotX && x < px - pic::kHotX + pic::kCursorW &&
          y >= py - pic::kHotY && y < py - pic::kHotY + pic::kCursorH)
        c = pic::kCursorColour;
      // Splits c (0x00RRGGBB) into the byte positions that Order gave.
      uint8_t* d = row + x * 4;
      d[r] = uint8_t(c >> 16);
      d[g] = uint8_t(c >> 8);
      d[b] = uint8_t(c);
      if (a >= 0) d[a] = 0xFF;
    }
  }
}

void OnProcess(void* data) {
  auto& p = *static_cast<Producer*>(data);
  // With no free buffer this tick's picture is dropped. Since the return comes before frame++, k
  // does not advance, and the next picture handed out keeps its number.
  pw_buffer* b = pw_stream_dequeue_buffer(p.stream);
  if (!b) return;
  spa_buffer* sb = b->buffer;
  // k counts only pictures that were handed out; seq below carries it, so a consumer can tell
  // which scroll and pointer place to expect.
  const uint64_t k = p.frame++;
  int px = 0, py = 0;
  pic::PointerAt(k, p.cfg.cx, p.cfg.cy, p.cfg.dx, p.cfg.dy, p.cfg.width, p.cfg.height, px, py);
  // A buffer of the size before a change (the new one is being negotiated)
  // goes out empty.
  if (sb->datas[0].data && sb->datas[0].maxsize < uint32_t(p.Stride() * p.cfg.height)) {
    sb->datas[0].chunk->size = 0;
  } else if (sb->datas[0].data) {
    // Fill writes Stride() * height bytes, which the size check above guarantees the buffer holds.
    Fill(p, static_cast<uint8_t*>(sb->datas[0].data), k, px, py);
    sb->datas[0].chunk->offset = 0;
    sb->datas[0].chunk->size = uint32_t(p.Stride() * p.cfg.height);
    sb->datas[0].chunk->stride = p.Stride();
  }
  // The header meta is present only when the consumer took the Meta param from OnParamChanged.
  if (auto* h =
          static_cast<spa_meta_header*>(spa_buffer_find_meta_data(sb, SPA_META_Header, sizeof(spa_meta_header)))) {
    h->pts = -1;
    h->flags = 0;
    h->seq = k;
    h->dts_offset = 0;
  }
  spa_meta* meta = spa_buffer_find_meta(sb, SPA_META_Cursor);
  // A cursor meta smaller than spa_meta_cursor is left as it is.
  if (meta && meta->size >= sizeof(spa_meta_cursor)) {
    auto* c = static_cast<spa_meta_cursor*>(meta->data);
    if (p.cursorMode != 4 || !p.pointer) {
      // id 0 marks a buffer with no pointer. It is sent when the session did not ask for metadata
      // (cursorMode is not 4) or on the second monitor, which has no pointer.
      c->id = 0;
    } else {
      c->id = 1;
      c->flags = 0;
      c->position.x = px;
      c->position.y = py;
      c->hotspot.x = pic::kHotX;
      c->hotspot.y = pic::kHotY;
      // An offset of 0 means no bitmap follows; only the branch below sets it.
      c->bitmap_offset = 0;
      // The picture in every tenth buffer (and the first); a position only in the others.
      const size_t need = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + pic::kCursorW * pic::kCursorH * 4;
      // For a 12×12 BGRA picture, need is the two structs plus 576 bytes. OnParamChanged asked for
      // room for 64×64, so this normally fits. The bitmap goes in for k = 0, 10, 20, ...
      if (k % 10 == 0 && meta->size >= need) {
        c->bitmap_offset = sizeof(spa_meta_cursor);
        // The bitmap header sits right after the cursor struct, and its pixels right after the
        // bitmap header; each offset counts from the struct before it.
        auto* bm = SPA_PTROFF(c, c->bitmap_offset, spa_meta_bitmap);
        bm->format = SPA_VIDEO_FORMAT_BGRA;
        bm->size.width = pic::kCursorW;
        bm->size.height = pic::kCursorH;
        bm->stride = pic::kCursorW * 4;
        bm->offset = sizeof(spa_meta_bitmap);
        auto* px4 = SPA_PTROFF(bm, bm->offset, uint8_t);
        for (int i = 0; i < pic::kCursorW * pic::kCursorH; ++i) {
          // In BGRA order blue is the colour's low byte and red its third byte.
          px4[i * 4 + 0] = uint8_t(pic::kCursorColour);
          px4[i * 4 + 1] = uint8_t(pic::kCursorColour >> 8);
          px4[i * 4 + 2] = uint8_t(pic::kCursorColour >> 16);
          px4[i * 4 + 3] = 0xFF;
        }
      }
    }
  }
  // Every dequeued buffer is queued back, including one sent empty.
  pw_stream_queue_buffer(p.stream, b);
}

// The node is a driver (PW_STREAM_FLAG_DRIVER at connect), so nothing else paces it: each timer
// tick asks PipeWire to run OnProcess.
void OnTimeout(void* data, uint64_t) {
  auto& p = *static_cast<Producer*>(data);
  pw_stream_trigger_process(p.stream);
}

void OnState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto& p = *static_cast<Producer*>(data);
  if (state == PW_STREAM_STATE_ERROR) {
    std::fprintf(stderr, "tv-portal-backend: stream error: %s\n", error ? error : "?");
    p.failed = true;
  }
  // The node id is taken once, at the first PAUSED state. Main waits for it, and Start reports it
  // to the front end.
  if (state == PW_STREAM_STATE_PAUSED && p.node == SPA_ID_INVALID) p.node = pw_stream_get_node_id(p.stream);
  // Zero times disarm the timer, so any state other than STREAMING stops the ticks. In STREAMING
  // the first tick comes after 1 ns and then every 1e9 / fps ns, for example 33,333,333 ns at 30
  // fps.
  timespec interval{0, 0}, first{0, 0};
  if (state == PW_STREAM_STATE_STREAMING) {
    interval.tv_nsec = 1'000'000'000L / p.cfg.fps;
    first.tv_nsec = 1;
  }
  pw_loop_update_timer(pw_thread_loop_get_loop(p.loop), p.timer, &first, &interval, false);
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto& p = *static_cast<Producer*>(data);
  // Runs once a format is settled: first at connect, and again after each Resize. The params are
  // then built from the current size.
  if (!param || id != SPA_PARAM_Format) return;
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[3];
  // Asks for 4 buffers (from 2 to 8), each one block holding a whole picture, in memfd memory that
  // OnAddBuffer then creates, because the stream allocates its own buffers
  // (PW_STREAM_FLAG_ALLOC_BUFFERS).
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(p.Stride() * p.cfg.height),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(p.Stride()), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  // Room for the cursor struct, the bitmap header and a 64×64 BGRA picture (16384 bytes), more
  // than the 12×12 one that OnProcess writes.
  const int cursorSize = int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + 64 * 64 * 4;
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                                                     SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                                                                     SPA_PARAM_META_size, SPA_POD_Int(cursorSize)));
  // All three params live in the same 1024-byte stack buffer, which stays valid until this call
  // returns.
  pw_stream_update_params(p.stream, params, 3);
}

void OnAddBuffer(void* data, pw_buffer* b) {
  auto& p = *static_cast<Producer*>(data);
  spa_data& d = b->buffer->datas[0];
  // Only memfd buffers get memory here. Any other buffer is left as PipeWire gave it, and
  // OnProcess writes only when data is set.
  if (!(d.type & (1u << SPA_DATA_MemFd))) return;
  // The size comes from the current cfg. Buffers added after a resize get the new size; older ones
  // that are still smaller go out empty in OnProcess.
  const size_t size = size_t(p.Stride()) * p.cfg.height;
  int fd = memfd_create("tv-portal-backend", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, off_t(size)) < 0) {
    if (fd >= 0) close(fd);
    return;
  }
  void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mem == MAP_FAILED) {
    close(fd);
    return;
  }
  // The fd and the mapping now belong to the buffer until OnRemoveBuffer. maxsize doubles as the
  // length that munmap is given there.
  d.type = SPA_DATA_MemFd;
  d.flags = SPA_DATA_FLAG_READWRITE;
  d.fd = fd;
  d.mapoffset = 0;
  d.maxsize = uint32_t(size);
  d.data = mem;
}

void OnRemoveBuffer(void*, pw_buffer* b) {
  spa_data& d = b->buffer->datas[0];
  // Only buffers of memfd type are unmapped and closed here.
  if (d.type != SPA_DATA_MemFd) return;
  if (d.data) munmap(d.data, d.maxsize);
  if (d.fd >= 0) close(int(d.fd));
  d.data = nullptr;
}

// Value-initialized, so only the handlers set here are non-null. version tells PipeWire which
// members the struct has.
const pw_stream_events kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = OnState;
  e.param_changed = OnParamChanged;
  e.add_buffer = OnAddBuffer;
  e.remove_buffer = OnRemoveBuffer;
  e.process = OnProcess;
  return e;
}();

// The node's one format: the monitor's size and rate in the chosen pixel layout.
const spa_pod* FormatParam(const Producer& p, spa_pod_builder& b) {
  // A single size, rate and pixel layout, with no choices, so the client can only accept this
  // format.
  spa_rectangle size{uint32_t(p.cfg.width), uint32_t(p.cfg.height)};
  spa_fraction rate{uint32_t(p.cfg.fps), 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(p.cfg.format),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

// The monitor changes its size, as a compositor's output changes its mode:
// the node offers only the new size and PipeWire renegotiates the format
// (and the buffers) with the client.
void ResizeProducer(Producer& p, int width, int height) {
  // Callbacks on the loop's thread read cfg, so the size changes under the loop's lock, and the
  // new format goes out in the same locked step.
  pw_thread_loop_lock(p.loop);
  p.cfg.width = width;
  p.cfg.height = height;
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {FormatParam(p, b)};
  pw_stream_update_params(p.stream, params, 1);
  pw_thread_loop_unlock(p.loop);
}

bool StartProducer(Producer& p) {
  pw_init(nullptr, nullptr);
  p.loop = pw_thread_loop_new("tv-portal-backend", nullptr);
  p.context = pw_context_new(pw_thread_loop_get_loop(p.loop), nullptr, 0);
  // The loop's thread runs from here on, so the connect and the stream setup below happen under
  // its lock.
  if (pw_thread_loop_start(p.loop) < 0) return false;
  pw_thread_loop_lock(p.loop);
  p.core = pw_context_connect(p.context, nullptr, 0);
  if (!p.core) {
    pw_thread_loop_unlock(p.loop);
    std::fprintf(stderr, "tv-portal-backend: cannot connect to PipeWire\n");
    return false;
  }
  // The timer is created unarmed; OnState arms it once the stream is streaming.
  p.timer = pw_loop_add_timer(pw_thread_loop_get_loop(p.loop), OnTimeout, &p);
  // The node's name tells the monitors apart: "-0" is the one with the pointer, "-1" the second.
  const std::string name = std::string("tessaview-test-monitor-") + (p.pointer ? "0" : "1");
  p.stream =
      pw_stream_new(p.core, "tv-test-monitor",
                    pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, name.c_str(), nullptr));
  // &p is the data of every callback, so p must outlive the stream; StopProducer destroys the
  // stream before main's Producers go.
  pw_stream_add_listener(p.stream, &p.listener, &kEvents, &p);
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {FormatParam(p, b)};
  const int r =
      pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS), params, 1);
  pw_thread_loop_unlock(p.loop);
  return r >= 0;
}

void StopProducer(Producer& p) {
  // Returns at once for a Producer that was never started, such as second when --monitors is 1.
  if (!p.loop) return;
  pw_thread_loop_lock(p.loop);
  // The stream and the core go under the lock. The thread is stopped before the context and the
  // loop it runs on are destroyed.
  if (p.stream) pw_stream_destroy(p.stream);
  if (p.core) pw_core_disconnect(p.core);
  pw_thread_loop_unlock(p.loop);
  pw_thread_loop_stop(p.loop);
  pw_context_destroy(p.context);
  pw_thread_loop_destroy(p.loop);
}

// --- The portal back end -----------------------------------------------------

struct Backend {
  Config cfg;
  Producer* producer = nullptr;  // the first monitor, with the pointer
  Producer* second = nullptr;    // a second one to its right, or null
  sd_bus* bus = nullptr;
  std::map<std::string, sd_bus_slot*> sessions;                                   // session objects exported, by path
  bool shortcuts = true;                                                          // serve GlobalShortcuts
  bool multiple = false;                                                          // every monitor asked for
  bool window = false;                                                            // a window asked for (types 2)
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> bound;  // session: (id, trigger)
  // A Start whose dialog is still up: its call, answer, request object and
  // when it ends.
  sd_bus_message* pendingCall = nullptr;
  sd_bus_message* pendingAnswer = nullptr;
  sd_bus_slot* pendingRequest = nullptr;
  std::chrono::steady_clock::time_point pendingUntil;
};

// Ends the dialog under way with its answer, or as cancelled.
void EndDialog(Backend& be, bool cancelled) {
  // Does nothing when no dialog is up, as at exit with no Start pending.
  if (!be.pendingCall) return;
  // Cancelled answers response 1 with empty results. Otherwise the answer built in Start, with
  // response 0 and the streams, goes out unchanged.
  int r = cancelled ? sd_bus_reply_method_return(be.pendingCall, "ua{sv}", 1u, 0)
                    : sd_bus_send(nullptr, be.pendingAnswer, nullptr);
  if (r < 0) std::fprintf(stderr, "tv-portal-backend: Start's late answer failed: %s\n", std::strerror(-r));
  sd_bus_message_unref(be.pendingCall);
  sd_bus_message_unref(be.pendingAnswer);
  // Dropping the slot removes the Request object from the bus, so a later Close on that handle
  // finds nothing.
  sd_bus_slot_unref(be.pendingRequest);
  be.pendingCall = be.pendingAnswer = nullptr;
  be.pendingRequest = nullptr;
}

// The Close of a waiting Start's request object: the dialog ends at once as cancelled.
int RequestClose(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& be = *static_cast<Backend*>(data);
  Say("request closed");
  EndDialog(be, true);
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kRequestVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", RequestClose, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Skips over the a{sv} of options, noting the integer and boolean ones.
int ReadOptions(sd_bus_message* m, std::map<std::string, std::string>& seen) {
  // Each entry is a key and a variant. u, s and b values are kept as text (u 4 becomes "4", b true
  // becomes "true"); any other type is skipped and noted as "<" + type + ">".
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    const char* type = nullptr;
    sd_bus_message_peek_type(m, nullptr, &type);
    std::string value = type ? std::string("<") + type + ">" : "?";
    if (type && std::strcmp(type, "u") == 0) {
      uint32_t u = 0;
      sd_bus_message_enter_container(m, 'v', "u");
      sd_bus_message_read(m, "u", &u);
      sd_bus_message_exit_container(m);
      value = std::to_string(u);
    } else if (type && std::strcmp(type, "s") == 0) {
      const char* str = nullptr;
      sd_bus_message_enter_container(m, 'v', "s");
      sd_bus_message_read(m, "s", &str);
      sd_bus_message_exit_container(m);
      value = str ? str : "";
    } else if (type && std::strcmp(type, "b") == 0) {
      int b = 0;
      sd_bus_message_enter_container(m, 'v', "b");
      sd_bus_message_read(m, "b", &b);
      sd_bus_message_exit_container(m);
      value = b ? "true" : "false";
    } else {
      sd_bus_message_skip(m, "v");
    }
    // A later entry with the same key replaces the earlier one.
    seen[key ? key : ""] = value;
    sd_bus_message_exit_container(m);
  }
  return sd_bus_message_exit_container(m);
}

// Entries come in the map's sorted key order: {types=1, multiple=true} gives " multiple=true
// types=1".
std::string Flat(const std::map<std::string, std::string>& seen) {
  std::string s;
  for (auto& [k, v] : seen) s += " " + k + "=" + v;
  return s;
}

// Shared by ScreenCast and GlobalShortcuts sessions. It unexports the session object at this path
// and forgets its shortcuts; an unknown path only logs and replies.
int SessionClose(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& be = *static_cast<Backend*>(data);
  const std::string path = sd_bus_message_get_path(m);
  Say("session closed " + path);
  auto it = be.sessions.find(path);
  if (it != be.sessions.end()) {
    sd_bus_slot_unref(it->second);
    be.sessions.erase(it);
  }
  be.bound.erase(path);
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kSessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", SessionClose, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Closed", "", 0),
    SD_BUS_VTABLE_END,
};

int CreateSession(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& be = *static_cast<Backend*>(data);
  const char *handle = nullptr, *session = nullptr, *app = nullptr;
  sd_bus_message_read(m, "oos", &handle, &session, &app);
  std::map<std::string, std::string> seen;
  ReadOptions(m, seen);
  sd_bus_slot* slot = nullptr;
  // If the export fails, the session is not recorded, but the call still answers success (response
  // 0, no results).
  if (sd_bus_add_object_vtable(be.bus, &slot, session, "org.freedesktop.impl.portal.Session", kSessionVtable, &be) >= 0)
    be.sessions[session] = slot;
  Say(std::string("create-session ") + session);
  return sd_bus_reply_method_return(m, "ua{sv}", 0u, 0);
}

int SelectSources(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& be = *static_cast<Backend*>(data);
  const char *handle = nullptr, *session = nullptr, *app = nullptr;
  sd_bus_message_read(m, "oos", &handle, &session, &app);
  std::map<std::string, std::string> seen;
  ReadOptions(m, seen);
  // cursor_mode arrives as text from ReadOptions. The second monitor, when there is one, follows
  // the first's mode.
  if (seen.count("cursor_mode")) be.producer->cursorMode = uint32_t(std::stoul(seen["cursor_mode"]));
  if (be.second) be.second->cursorMode = be.producer->cursorMode;
  // Both flags are reset on each SelectSources, so Start uses the latest call's choices. Only
  // types equal to "2" counts as a window: 3 (monitors and windows) counts as a monitor.
  be.multiple = seen["multiple"] == "true";
  be.window = seen["types"] == "2";
  Say("select-sources" + Flat(seen));
  return sd_bus_reply_method_return(m, "ua{sv}", 0u, 0);
}

// The --answer option decides the reply. "cancel" gives response 1, anything but "ok" gives 2, and
// "ok" builds the streams below.
int Start(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& be = *static_cast<Backend*>(data);
  const char *handle = nullptr, *session = nullptr, *app = nullptr, *parent = nullptr;
  sd_bus_message_read(m, "ooss", &handle, &session, &app, &parent);
  std::map<std::string, std::string> seen;
  ReadOptions(m, seen);
  Say("start " + be.cfg.answer);
  if (be.cfg.answer == "cancel") return sd_bus_reply_method_return(m, "ua{sv}", 1u, 0);
  if (be.cfg.answer != "ok") return sd_bus_reply_method_return(m, "ua{sv}", 2u, 0);
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "u", 0u);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_open_container(reply, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(reply, "s", "streams");
  if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "a(ua{sv})");
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ua{sv})");
  // The second monitor is listed only when every monitor was asked for and one exists. Null
  // entries are skipped, and so is everything after an append error.
  for (Producer* p : {be.producer, be.multiple ? be.second : nullptr}) {
    if (!p || r < 0) continue;
    // The second monitor lies right of the first: with --position 0,0 and width 640 it starts at x
    // 640.
    const int left = be.cfg.x + (p == be.producer ? 0 : be.cfg.width);
    // A window (the first monitor's picture stands for it) has a size but
    // no place on the desktop.
    if (be.window)
      r = sd_bus_message_append(reply, "(ua{sv})", p->node.load(), 2, "size", "(ii)", be.cfg.width, be.cfg.height,
                                "source_type", "u", 2u);
    else
      r = sd_bus_message_append(reply, "(ua{sv})", p->node.load(), 3, "position", "(ii)", left, be.cfg.y, "size",
                                "(ii)", be.cfg.width, be.cfg.height, "source_type", "u", 1u);
  }
  // Closes, in turn, the stream list, its variant and the "streams" entry, leaving the results
  // array open for two more entries.
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  // Every "ok" answer also carries persist_mode 2 and restore_data ("tessaview-test", 1,
  // "monitor-0").
  if (r >= 0) r = sd_bus_message_append(reply, "{sv}", "persist_mode", "u", 2u);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(reply, "s", "restore_data");
  if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "(suv)");
  if (r >= 0) r = sd_bus_message_append(reply, "(suv)", "tessaview-test", 1u, "s", "monitor-0");
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  // Only one dialog can wait at a time: a Start that comes while one waits is answered at once.
  if (r >= 0 && be.cfg.dialogMs > 0 && !be.pendingCall) {
    // The dialog stays up a while; its request can be closed meanwhile.
    be.pendingCall = sd_bus_message_ref(m);
    be.pendingAnswer = reply;
    be.pendingUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(be.cfg.dialogMs);
    // Exports a Request object at the call's handle so its Close can cancel the dialog; the slot
    // is kept so EndDialog can remove it.
    sd_bus_add_object_vtable(be.bus, &be.pendingRequest, handle, "org.freedesktop.impl.portal.Request", kRequestVtable,
                             &be);
    // A positive return without a reply leaves the call open. Main's loop answers it once
    // pendingUntil has passed.
    return 1;
  }
  // With a null bus, sd_bus_send uses the bus the reply belongs to.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  if (r < 0) std::fprintf(stderr, "tv-portal-backend: Start's answer failed: %s\n", std::strerror(-r));
  return r;
}

// --- GlobalShortcuts ---------------------------------------------------------

int KeysCreateSession(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& be = *static_cast<Backend*>(data);
  const char *handle = nullptr, *session = nullptr, *app = nullptr;
  sd_bus_message_read(m, "oos", &handle, &session, &app);
  std::map<std::string, std::string> seen;
  ReadOptions(m, seen);
  sd_bus_slot* slot = nullptr;
  // Uses the same Session table as ScreenCast, so closing this session also drops its bound
  // shortcuts.
  if (sd_bus_add_object_vtable(be.bus, &slot, session, "org.freedesktop.impl.portal.Session", kSessionVtable, &be) >= 0)
    be.sessions[session] = slot;
  Say(std::string("shortcuts-session ") + session);
  return sd_bus_reply_method_return(m, "ua{sv}", 0u, 0);
}

// The shortcuts of a session as a(sa{sv}) with their descriptions and triggers.
int AppendShortcuts(sd_bus_message* reply, const std::vector<std::pair<std::string, std::string>>& keys) {
  // Each shortcut has two entries: its description (the id itself) and its trigger_description
  // (the preferred trigger that the client gave).
  int r = sd_bus_message_open_container(reply, 'a', "(sa{sv})");
  for (const auto& [id, trigger] : keys)
    if (r >= 0)
      r = sd_bus_message_append(reply, "(sa{sv})", id.c_str(), 2, "description", "s", id.c_str(), "trigger_description",
                                "s", trigger.c_str());
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// Replies response 0 with one result, "shortcuts", which lists keys.
int KeysReply(sd_bus_message* m, const std::vector<std::pair<std::string, std::string>>& keys) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "u", 0u);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_open_container(reply, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(reply, "s", "shortcuts");
  if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "a(sa{sv})");
  if (r >= 0) r = AppendShortcuts(reply, keys);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Binds every shortcut asked for, with its preferred trigger as given (empty text when none was
// given), and replaces any earlier binding of the session.
int KeysBind(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& be = *static_cast<Backend*>(data);
  const char *handle = nullptr, *session = nullptr, *app = nullptr;
  sd_bus_message_read(m, "oos", &handle, &session, &app);
  std::vector<std::pair<std::string, std::string>> keys;
  std::string said;
  if (sd_bus_message_enter_container(m, 'a', "(sa{sv})") >= 0) {
    while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
      const char* id = nullptr;
      sd_bus_message_read(m, "s", &id);
      std::map<std::string, std::string> seen;
      ReadOptions(m, seen);
      keys.emplace_back(id ? id : "", seen["preferred_trigger"]);
      said += std::string(" ") + (id ? id : "") + "=" + seen["preferred_trigger"];
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
  }
  // The session's options after the shortcut array are not read.
  be.bound[session] = keys;
  Say("bind-shortcuts" + said);
  return KeysReply(m, keys);
}

int KeysList(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& be = *static_cast<Backend*>(data);
  const char *handle = nullptr, *session = nullptr;
  sd_bus_message_read(m, "oo", &handle, &session);
  // An unknown session gets an empty list; operator[] also records it with no shortcuts.
  return KeysReply(m, be.bound[session ? session : ""]);
}

const sd_bus_vtable kShortcutsVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateSession", "oosa{sv}", "ua{sv}", KeysCreateSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("BindShortcuts", "ooa(sa{sv})sa{sv}", "ua{sv}", KeysBind, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListShortcuts", "oo", "ua{sv}", KeysList, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
    SD_BUS_SIGNAL("Deactivated", "osta{sv}", 0),
    SD_BUS_SIGNAL("ShortcutsChanged", "oa(sa{sv})", 0),
    SD_BUS_VTABLE_END,
};

// The tests' own method: presses the shortcut `id` of every session that
// bound it (Activated, then Deactivated); answers how many there were.
int TestActivate(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& be = *static_cast<Backend*>(data);
  const char* id = nullptr;
  sd_bus_message_read(m, "s", &id);
  uint32_t n = 0;
  // One steady-clock millisecond stamp is used for both signals of every session.
  const uint64_t now = uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  for (const auto& [session, keys] : be.bound)
    for (const auto& key : keys)
      if (key.first == (id ? id : "")) {
        // Activated and then Deactivated, back to back, on the portal's path, each with the
        // session handle, the id, the stamp and empty options.
        for (const char* signal : {"Activated", "Deactivated"})
          sd_bus_emit_signal(be.bus, "/org/freedesktop/portal/desktop", "org.freedesktop.impl.portal.GlobalShortcuts",
                             signal, "osta{sv}", session.c_str(), id, now, 0);
        // Counts each matching binding, so a session that bound the same id twice counts twice.
        ++n;
      }
  Say(std::string("activate ") + (id ? id : "") + " " + std::to_string(n));
  return sd_bus_reply_method_return(m, "u", n);
}

// The tests' own method: the first monitor takes the size `width` x `height`.
int TestResize(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& be = *static_cast<Backend*>(data);
  uint32_t width = 0, height = 0;
  sd_bus_message_read(m, "uu", &width, &height);
  // Each side must be from 16 to 8192; any other size gets InvalidArgs and nothing changes.
  if (width < 16 || height < 16 || width > 8192 || height > 8192)
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "no such size");
  // Only the first monitor's Producer changes. The second keeps its size.
  ResizeProducer(*be.producer, int(width), int(height));
  Say("resize " + std::to_string(width) + "x" + std::to_string(height));
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kTestVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Activate", "s", "u", TestActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Resize", "uu", "", TestResize, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int GetU(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* data, sd_bus_error*) {
  auto& be = *static_cast<Backend*>(data);
  uint32_t v = 0;
  // 3 is 1 | 2, monitors and windows; 4 is the interface version served.
  if (std::strcmp(property, "AvailableSourceTypes") == 0) v = 3;  // monitors and windows
  if (std::strcmp(property, "AvailableCursorModes") == 0) v = be.cfg.cursorModes;
  if (std::strcmp(property, "version") == 0) v = 4;
  return sd_bus_message_append(reply, "u", v);
}

const sd_bus_vtable kScreenCastVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateSession", "oosa{sv}", "ua{sv}", CreateSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SelectSources", "oosa{sv}", "ua{sv}", SelectSources, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Start", "oossa{sv}", "ua{sv}", Start, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("AvailableSourceTypes", "u", GetU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AvailableCursorModes", "u", GetU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("version", "u", GetU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// "640x480" with 'x' gives 640 and 480. The separator must come right after the first number, and
// nothing may follow the second.
bool Pair(const char* s, int& a, int& b, char sep) {
  char* end = nullptr;
  long x = std::strtol(s, &end, 10);
  if (*end != sep) return false;
  long y = std::strtol(end + 1, &end, 10);
  if (*end) return false;
  a = int(x), b = int(y);
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tv-portal-backend [--size WxH] [--position X,Y] [--fps N] [--step S] [--format F]\n"
               "         [--cursor CX,CY[,DX,DY]] [--cursor-modes M] [--answer ok|cancel|refuse] [--dialog-ms N]\n"
               "         [--shortcuts no] [--monitors 1|2]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value, so an option at the end with no value is a usage error.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return Usage();
    ++i;
    if (a == "--size") {
      if (!Pair(v, cfg.width, cfg.height, 'x') || cfg.width <= 0 || cfg.height <= 0) return Usage();
    } else if (a == "--position") {
      if (!Pair(v, cfg.x, cfg.y, ',')) return Usage();
    } else if (a == "--fps") {
      cfg.fps = std::atoi(v);
      if (cfg.fps <= 0 || cfg.fps > 1000) return Usage();
    } else if (a == "--step") {
      cfg.step = std::atoi(v);
    } else if (a == "--format") {
      const std::string f = v;
      cfg.format = f == "BGRx"   ? SPA_VIDEO_FORMAT_BGRx
                   : f == "BGRA" ? SPA_VIDEO_FORMAT_BGRA
                   : f == "RGBx" ? SPA_VIDEO_FORMAT_RGBx
                   : f == "RGBA" ? SPA_VIDEO_FORMAT_RGBA
                                 : 0;
      if (!cfg.format) return Usage();
    } else if (a == "--cursor") {
      // At least CX and CY must parse; DX and DY keep their default of 0 when left out.
      if (std::sscanf(v, "%d,%d,%d,%d", &cfg.cx, &cfg.cy, &cfg.dx, &cfg.dy) < 2) return Usage();
    } else if (a == "--cursor-modes") {
      cfg.cursorModes = uint32_t(std::atoi(v));
    } else if (a == "--answer") {
      cfg.answer = v;
    } else if (a == "--dialog-ms") {
      cfg.dialogMs = std::atoi(v);
    } else if (a == "--monitors") {
      cfg.monitors = std::atoi(v);
      if (cfg.monitors < 1 || cfg.monitors > 2) return Usage();
    } else if (a == "--shortcuts") {
      cfg.shortcuts = std::string(v) != "no";
    } else {
      return Usage();
    }
  }
  // The handler only sets gStop. The bus loop notices it within about 20 ms, the sd_bus_wait
  // limit.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  Producer producer, second;
  // Both monitors share the config and differ only in pointer, which also gives the second its
  // "-1" node name.
  producer.cfg = second.cfg = cfg;
  second.pointer = false;
  auto stopAll = [&] {
    StopProducer(producer);
    StopProducer(second);
  };
  // second is started only with --monitors 2.
  if (!StartProducer(producer) || (cfg.monitors == 2 && !StartProducer(second))) {
    stopAll();
    return 1;
  }
  auto waiting = [&] {
    return producer.node == SPA_ID_INVALID || (cfg.monitors == 2 && second.node == SPA_ID_INVALID);
  };
  // Waits up to 1000 × 10 ms = 10 s for every node to reach PAUSED, stopping early on a stream
  // error or a signal.
  for (int i = 0; i < 1000 && waiting() && !producer.failed && !second.failed && !gStop; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waiting()) {
    std::fprintf(stderr, "tv-portal-backend: the PipeWire node did not appear\n");
    stopAll();
    return 1;
  }

  Backend be;
  be.cfg = cfg;
  be.shortcuts = cfg.shortcuts;
  be.producer = &producer;
  if (cfg.monitors == 2) be.second = &second;
  int r = sd_bus_open_user(&be.bus);
  if (r >= 0)
    r = sd_bus_add_object_vtable(be.bus, nullptr, "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.impl.portal.ScreenCast", kScreenCastVtable, &be);
  if (r >= 0 && cfg.shortcuts)
    r = sd_bus_add_object_vtable(be.bus, nullptr, "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.impl.portal.GlobalShortcuts", kShortcutsVtable, &be);
  if (r >= 0)
    r = sd_bus_add_object_vtable(be.bus, nullptr, "/org/freedesktop/portal/desktop", "org.tessaview.PortalTest",
                                 kTestVtable, &be);
  // The name is requested only after every object is exported, so the front end finds the
  // interfaces as soon as the name appears.
  if (r >= 0) r = sd_bus_request_name(be.bus, "org.freedesktop.impl.portal.desktop.tessaview", 0);
  if (r < 0) {
    std::fprintf(stderr, "tv-portal-backend: cannot serve on the session D-Bus: %s\n", std::strerror(-r));
    stopAll();
    return 1;
  }
  // The node printed is the first monitor's; tests wait for this line before using the portal.
  Say("ready " + std::to_string(producer.node.load()));
  while (!gStop) {
    // Each sd_bus_process call handles at most one item. A positive result means more may be
    // queued, so the loop goes round again without waiting.
    r = sd_bus_process(be.bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    // The dialog's deadline is checked only when the bus is idle, and the 20,000 µs wait limit
    // bounds how late it is answered.
    if (be.pendingCall && std::chrono::steady_clock::now() >= be.pendingUntil) {
      Say("dialog answered");
      EndDialog(be, false);
      continue;
    }
    sd_bus_wait(be.bus, 20'000);
  }
  // A dialog still up at exit is answered as cancelled before the bus is flushed and closed.
  EndDialog(be, true);
  for (auto& [path, slot] : be.sessions) sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(be.bus);
  stopAll();
  return 0;
}
