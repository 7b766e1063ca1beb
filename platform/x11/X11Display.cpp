/*
 * Opens the X connection that the screen and desktop share, first telling a Wayland-only session
 * apart from a missing DISPLAY so the message says which; also prints one-time notices.
 */
#include "platform/x11/X11Display.h"

#include <cstdio>
#include <cstdlib>

namespace tessaview::platform::x11 {

std::string DisplayProblem(const char* display, const char* waylandDisplay) {
  bool hasDisplay = display && *display;
  if (hasDisplay) return {};
  if (waylandDisplay && *waylandDisplay)
    return "This is a Wayland session without X11 (WAYLAND_DISPLAY is set, DISPLAY is not). "
           "An X11 desktop was asked for (TESSAVIEW_SESSION=x11): leave it unset to record the Wayland "
           "desktop.";
  return "Cannot open the X display: DISPLAY is not set.";
}

std::unique_ptr<X11Display> X11Display::Open(std::string& error, const char* name) {
  const char* display = name ? name : std::getenv("DISPLAY");
  // With an explicit name the Wayland variable is ignored, so only a missing $DISPLAY can yield
  // the Wayland message.
  error = DisplayProblem(display, name ? nullptr : std::getenv("WAYLAND_DISPLAY"));
  if (!error.empty()) return nullptr;
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display, &screenNumber);
  // xcb_connect returns a connection even on failure, and it must still be disconnected.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    error = std::string("Cannot open the X display \"") + display + "\".";
    return nullptr;
  }
  const xcb_screen_t* screen = nullptr;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The screen number from the display name picks among the setup's roots; a number past the last
  // leaves screen null.
  for (int i = 0; it.rem; ++i, xcb_screen_next(&it))
    if (i == screenNumber) screen = it.data;
  if (!screen) {
    xcb_disconnect(c);
    error = std::string("Cannot open the X display \"") + display + "\": it has no screen " +
            std::to_string(screenNumber) + ".";
    return nullptr;
  }
  return std::unique_ptr<X11Display>(new X11Display(c, screen, display));
}

X11Display::~X11Display() { xcb_disconnect(connection_); }

void SayOnce(std::atomic<bool>& flag, const std::string& text) {
  // exchange sets the flag and returns the old value, so only the first caller across threads
  // prints.
  if (!flag.exchange(true)) std::fprintf(stderr, "tessaview: %s\n", text.c_str());
}

}  // namespace tessaview::platform::x11
