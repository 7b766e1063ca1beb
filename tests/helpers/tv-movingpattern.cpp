// tv-movingpattern X Y WIDTH HEIGHT [--step PIXELS] [--interval MS]
//
// Shows TestPattern.h's picture scrolling to the left in a window at (X, Y)
// of the root window: picture k (k = 0, 1, 2, ...) is the pattern with
// column (x + k * STEP) mod WIDTH at x, shown INTERVAL ms after picture
// k - 1 (defaults: 8 pixels, 40 ms).  Each picture reaches the screen in one
// request when it fits in one, so a grab sees whole pictures only.  Prints
// "ready WINDOW" once the first picture is on the screen and runs until it
// is killed (SIGTERM).
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/helpers/TestPattern.h"

using tessaview::tests::ParseInt;
using tessaview::tests::TestPatternPixel;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: tv-movingpattern X Y WIDTH HEIGHT [--step PIXELS] [--interval MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  int x, y, width, height, step = 8, interval = 40;
  if (!ParseInt(argv[1], x) || !ParseInt(argv[2], y) || !ParseInt(argv[3], width) || !ParseInt(argv[4], height) ||
      width <= 0 || height <= 0)
    return Usage();
  for (int i = 5; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--step" && i + 1 < argc) {
      if (!ParseInt(argv[++i], step) || step < 0) return Usage();
    } else if (a == "--interval" && i + 1 < argc) {
      if (!ParseInt(argv[++i], interval) || interval <= 0) return Usage();
    } else {
      return Usage();
    }
  }

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "tv-movingpattern: cannot open the X display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (screen->root_depth != 24) {
    std::fprintf(stderr, "tv-movingpattern: needs a 24-bit screen\n");
    return 1;
  }
  xcb_window_t win = xcb_generate_id(c);
  uint32_t values[] = {0, 1};  // back pixel, override-redirect
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, win, 0, nullptr);
  xcb_map_window(c, win);

  // The request limit, in bytes, less the request's own header.
  const size_t maxBytes = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const int rowsPerRequest = static_cast<int>(std::max<size_t>(1, maxBytes / rowBytes));
  std::vector<uint32_t> picture(static_cast<size_t>(width) * height);
  auto next = std::chrono::steady_clock::now();
  for (long k = 0;; ++k) {
    const int shift = static_cast<int>((k * step) % width);
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width; ++col)
        picture[static_cast<size_t>(row) * width + col] = TestPatternPixel((col + shift) % width, row, width, height);
    for (int top = 0; top < height; top += rowsPerRequest) {
      const int rows = std::min(rowsPerRequest, height - top);
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, gc, static_cast<uint16_t>(width), static_cast<uint16_t>(rows), 0,
                    static_cast<int16_t>(top), 0, 24, static_cast<uint32_t>(rows * rowBytes),
                    reinterpret_cast<const uint8_t*>(&picture[static_cast<size_t>(top) * width]));
    }
    // A round trip: the picture is on the screen once the reply is here.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c)) return 1;
    if (k == 0) {
      std::printf("ready %u\n", win);
      std::fflush(stdout);
    }
    next += std::chrono::milliseconds(interval);
    std::this_thread::sleep_until(next);
  }
}
