#pragma once
// The connection to the X server that the screen and desktop services share,
// and where desktop coordinates begin.
//
// Desktop coordinates put the primary monitor's top-left at (0, 0), so a
// monitor left of or above it has negative coordinates; root-window
// coordinates are desktop coordinates plus Origin().
#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <string>

namespace tessaview::platform::x11 {

// Why a display cannot be used before trying it: a Wayland-only session
// (WAYLAND_DISPLAY set, DISPLAY not) or no DISPLAY at all; empty when there
// is a DISPLAY to try.  Pure: takes the two variables' values (null: unset).
std::string DisplayProblem(const char* display, const char* waylandDisplay);

class X11Display {
 public:
  // Connects to `name` (null: $DISPLAY).  Null with `error` set when there is
  // no usable X display.
  static std::unique_ptr<X11Display> Open(std::string& error, const char* name = nullptr);
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  xcb_connection_t* Connection() const { return connection_; }
  const xcb_screen_t& Screen() const { return *screen_; }
  xcb_window_t Root() const { return screen_->root; }
  // The display name connected to, for messages.
  const std::string& Name() const { return name_; }
  bool Broken() const { return xcb_connection_has_error(connection_) != 0; }

  // The primary monitor's top-left in root coordinates.  Updated by
  // RefreshOrigin (X11Desktop calls it whenever it reads the monitors).
  int32_t OriginX() const { return originX_.load(std::memory_order_relaxed); }
  int32_t OriginY() const { return originY_.load(std::memory_order_relaxed); }
  void SetOrigin(int32_t x, int32_t y) {
    originX_.store(x, std::memory_order_relaxed);
    originY_.store(y, std::memory_order_relaxed);
  }

  // The root window's size now; the connection's setup tells only the size
  // at the connection, and a new mode changes it.  Updated by X11Screen as
  // the server's notices come, and by X11Desktop when it asks the server.
  int32_t RootWidth() const { return rootWidth_.load(std::memory_order_relaxed); }
  int32_t RootHeight() const { return rootHeight_.load(std::memory_order_relaxed); }
  void SetRootSize(int32_t width, int32_t height) {
    rootWidth_.store(width, std::memory_order_relaxed);
    rootHeight_.store(height, std::memory_order_relaxed);
  }

 private:
  X11Display(xcb_connection_t* c, const xcb_screen_t* s, std::string name)
      : connection_(c),
        screen_(s),
        name_(std::move(name)),
        rootWidth_(s->width_in_pixels),
        rootHeight_(s->height_in_pixels) {}
  xcb_connection_t* connection_;
  const xcb_screen_t* screen_;
  std::string name_;
  std::atomic<int32_t> originX_{0}, originY_{0};
  std::atomic<int32_t> rootWidth_, rootHeight_;
};

// Owns one reply or event that xcb allocated.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// Writes a line on stderr the first time `flag` is seen false.
void SayOnce(std::atomic<bool>& flag, const std::string& text);

}  // namespace tessaview::platform::x11
