// tv-testpattern X Y WIDTH HEIGHT [--child X,Y,W,H] [--border N]
//
// Shows TestPattern.h's picture in a window at (X, Y) of the root window,
// WIDTH x HEIGHT (not moved by a window manager).  --child adds a grey
// sub-window at (X, Y) inside it; --border gives the window a black border.
// Prints "ready WINDOW CHILD" (decimal ids, CHILD 0 when none) once the
// picture is on the screen, and runs until it is killed (SIGTERM).
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/helpers/TestPattern.h"

using tessaview::tests::ParseInt;
using tessaview::tests::TestPatternPixel;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: tv-testpattern X Y WIDTH HEIGHT [--child X,Y,W,H] [--border N]\n");
  return 2;
}

void Fill(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, uint32_t color, int16_t x, int16_t y, uint16_t wd,
          uint16_t ht) {
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &color);
  xcb_rectangle_t r{x, y, wd, ht};
  xcb_poly_fill_rectangle(c, w, gc, 1, &r);
}

void Paint(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, int width, int height) {
  int hw = width / 2, hh = height / 2;
  Fill(c, w, gc, TestPatternPixel(0, 0, width, height), 0, 0, hw, hh);
  Fill(c, w, gc, TestPatternPixel(hw, 0, width, height), hw, 0, width - hw, hh);
  Fill(c, w, gc, TestPatternPixel(0, hh, width, height), 0, hh, hw, height - hh);
  Fill(c, w, gc, TestPatternPixel(hw, hh, width, height), hw, hh, width - hw, height - hh);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  int x, y, width, height, border = 0;
  int child[4] = {0, 0, 0, 0};
  bool hasChild = false;
  if (!ParseInt(argv[1], x) || !ParseInt(argv[2], y) || !ParseInt(argv[3], width) || !ParseInt(argv[4], height) ||
      width <= 0 || height <= 0)
    return Usage();
  for (int i = 5; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--border" && i + 1 < argc) {
      if (!ParseInt(argv[++i], border) || border < 0) return Usage();
    } else if (a == "--child" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d,%d,%d", &child[0], &child[1], &child[2], &child[3]) != 4 || child[2] <= 0 ||
          child[3] <= 0)
        return Usage();
      hasChild = true;
    } else {
      return Usage();
    }
  }

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "tv-testpattern: cannot open the X display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t win = xcb_generate_id(c);
  uint32_t values[] = {0, 0, 1, XCB_EVENT_MASK_EXPOSURE};  // back pixel, border pixel, override-redirect, events
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<uint16_t>(border),
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_window_t sub = 0;
  if (hasChild) {
    sub = xcb_generate_id(c);
    uint32_t subValues[] = {0x808080};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, sub, win, static_cast<int16_t>(child[0]), static_cast<int16_t>(child[1]),
                      static_cast<uint16_t>(child[2]), static_cast<uint16_t>(child[3]), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, subValues);
    xcb_map_window(c, sub);
  }
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, win, 0, nullptr);
  xcb_map_window(c, win);
  xcb_flush(c);

  // Runs until a signal ends the process; the server then drops the window.
  bool announced = false;
  for (;;) {
    xcb_generic_event_t* ev = xcb_wait_for_event(c);
    if (!ev) break;
    if ((ev->response_type & 0x7F) == XCB_EXPOSE) {
      Paint(c, win, gc, width, height);
      // A round trip: the drawing is done once the reply is here.
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      if (!announced) {
        std::printf("ready %u %u\n", win, sub);
        std::fflush(stdout);
        announced = true;
      }
    }
    free(ev);
  }
  xcb_disconnect(c);
  return 0;
}
