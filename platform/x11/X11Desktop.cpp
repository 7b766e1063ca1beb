/*
 * Serves the Desktop on an X server through xcb requests on the shared display connection:
 * monitors, the virtual desktop, the pointer and the window under a point. The constructor picks
 * RandR 1.5 or Xinerama once, interns WM_STATE and reads the monitors. Monitors sets the display's
 * origin to the first monitor's corner, and every method converts between the server's root
 * coordinates and desktop coordinates through that origin, which other users of the same display
 * share.
 */
#include "platform/x11/X11Desktop.h"

#include <xcb/randr.h>
#include <xcb/xinerama.h>

#include <algorithm>

namespace tessaview::platform::x11 {

X11Desktop::X11Desktop(X11Display& display) : display_(display) {
  xcb_connection_t* c = display.Connection();
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr && randr->present) {
    XcbPtr<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // GetMonitors needs RandR 1.5, so the agreed version must be at least 1.5; no reply counts as
    // older.
    randr15_ = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
  }
  // Xinerama is tried only without RandR 1.5; with neither, RootMonitors falls back to the root
  // window.
  if (!randr15_) {
    const xcb_query_extension_reply_t* xin = xcb_get_extension_data(c, &xcb_xinerama_id);
    if (xin && xin->present) {
      XcbPtr<xcb_xinerama_is_active_reply_t> a(xcb_xinerama_is_active_reply(c, xcb_xinerama_is_active(c), nullptr));
      xinerama_ = a && a->state;
    }
  }
  // With only_if_exists 0 the server creates the atom if needed; without a reply it stays NONE and
  // WindowAt never swaps a client for its frame.
  static const char kWmState[] = "WM_STATE";
  XcbPtr<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kWmState - 1, kWmState), nullptr));
  if (atom) wmState_ = atom->atom;
  // Read at once so the display's origin is set before any coordinate is converted.
  Monitors();
}

std::vector<Rect> X11Desktop::RootMonitors() {
  xcb_connection_t* c = display_.Connection();
  std::vector<Rect> out;
  if (randr15_) {
    // The last argument asks for active monitors only.
    XcbPtr<xcb_randr_get_monitors_reply_t> r(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, display_.Root(), 1), nullptr));
    if (r) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& m = *it.data;
        // Zero-sized monitors are skipped.
        if (m.width == 0 || m.height == 0) continue;
        Rect rect{m.x, m.y, m.width, m.height};
        // The primary goes to the front so Monitors takes its corner as the origin.
        if (m.primary)
          out.insert(out.begin(), rect);
        else
          out.push_back(rect);
      }
    }
  } else if (xinerama_) {
    XcbPtr<xcb_xinerama_query_screens_reply_t> r(
        xcb_xinerama_query_screens_reply(c, xcb_xinerama_query_screens(c), nullptr));
    if (r)
      for (auto it = xcb_xinerama_query_screens_screen_info_iterator(r.get()); it.rem;
           xcb_xinerama_screen_info_next(&it))
        if (it.data->width && it.data->height)
          out.push_back(Rect{it.data->x_org, it.data->y_org, it.data->width, it.data->height});
  }
  // When neither extension yields a monitor, the whole root window stands as the only one.
  if (out.empty()) out.push_back(Rect{0, 0, RootSize().width, RootSize().height});
  return out;
}

Rect X11Desktop::RootSize() {
  xcb_connection_t* c = display_.Connection();
  XcbPtr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, display_.Root()), nullptr));
  // When the request fails, the size last known to the display is returned.
  if (g) display_.SetRootSize(g->width, g->height);
  return Rect{0, 0, display_.RootWidth(), display_.RootHeight()};
}

std::vector<Rect> X11Desktop::Monitors() {
  std::vector<Rect> monitors = RootMonitors();
  // Example: primary at root (1280, 0) and another at (0, 0) become (0, 0) and (-1280, 0).
  display_.SetOrigin(monitors.front().left, monitors.front().top);
  for (Rect& m : monitors) {
    m.left -= display_.OriginX();
    m.top -= display_.OriginY();
  }
  return monitors;
}

Rect X11Desktop::VirtualDesktop() {
  const Rect root = RootSize();
  // The root begins at minus the origin; with origin (1280, 0) it is {-1280, 0, width, height}.
  return Rect{-display_.OriginX(), -display_.OriginY(), root.width, root.height};
}

bool X11Desktop::CursorPos(int32_t& x, int32_t& y) {
  xcb_connection_t* c = display_.Connection();
  XcbPtr<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, xcb_query_pointer(c, display_.Root()), nullptr));
  // same_screen false puts the pointer on another screen, where these root coordinates do not
  // apply.
  if (!p || !p->same_screen) return false;
  x = p->root_x - display_.OriginX();
  y = p->root_y - display_.OriginY();
  return true;
}

bool X11Desktop::WindowAt(int32_t x, int32_t y, const std::vector<uint64_t>& ignore, Rect& outer) {
  xcb_connection_t* c = display_.Connection();
  // 64 bits keep the origin shift and the sums below from overflowing.
  const int64_t px = static_cast<int64_t>(x) + display_.OriginX();
  const int64_t py = static_cast<int64_t>(y) + display_.OriginY();

  struct Found {
    xcb_window_t window;
    Rect outer;  // root coordinates
  };
  std::vector<Found> path;  // from a child of the root down to the deepest
  xcb_window_t parent = display_.Root();
  int64_t innerX = 0, innerY = 0;  // the parent's inside, in root coordinates
  // Each round descends one level into the window found at the point; 64 bounds the depth.
  for (int depth = 0; depth < 64; ++depth) {
    XcbPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    if (!tree) break;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    int n = xcb_query_tree_children_length(tree.get());
    // Ask for every child's state at once, then look from the top of the
    // stacking order down.
    std::vector<xcb_get_window_attributes_cookie_t> attrs(n);
    std::vector<xcb_get_geometry_cookie_t> geoms(n);
    for (int i = 0; i < n; ++i) {
      attrs[i] = xcb_get_window_attributes(c, kids[i]);
      geoms[i] = xcb_get_geometry(c, kids[i]);
    }
    const Found* hit = nullptr;
    Found candidate{};
    // Children come bottom to top in stacking order, so the first hit from the end is the topmost.
    for (int i = n - 1; i >= 0; --i) {
      XcbPtr<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
      XcbPtr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geoms[i], nullptr));
      if (hit || !a || !g) continue;  // the replies are still collected
      // Unviewable and input-only windows cannot be seen, so the point passes through them.
      if (a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
      if (std::find(ignore.begin(), ignore.end(), static_cast<uint64_t>(kids[i])) != ignore.end()) continue;
      // Child positions are relative to the parent's inside, and the outer size adds the border on
      // both sides. Example: inside at (100, 50), child at (10, 20) of 300 x 200 with border 2:
      // left 110, top 70, 304 x 204, its own inside at (112, 72).
      int64_t left = innerX + g->x, top = innerY + g->y;
      int64_t w = g->width + 2 * g->border_width, h = g->height + 2 * g->border_width;
      if (px < left || py < top || px >= left + w || py >= top + h) continue;
      candidate = Found{kids[i], Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(w),
                                      static_cast<int32_t>(h)}};
      hit = &candidate;
      innerX = left + g->border_width;
      innerY = top + g->border_width;
    }
    // No child covers the point, so the deepest window found so far is the answer.
    if (!hit) break;
    path.push_back(candidate);
    parent = candidate.window;
  }
  if (path.empty()) return false;

  Rect result = path.back().outer;
  // A managed top-level client (it carries WM_STATE) inside a frame: the frame.
  if (path.size() > 1 && wmState_ != XCB_ATOM_NONE) {
    XcbPtr<xcb_get_property_reply_t> p(
        xcb_get_property_reply(c, xcb_get_property(c, 0, path.back().window, wmState_, XCB_ATOM_ANY, 0, 0), nullptr));
    // A zero-length read learns only the property's type; when the deepest window has WM_STATE,
    // the child of the root on the path, its frame, is reported instead.
    if (p && p->type != XCB_ATOM_NONE) result = path.front().outer;
  }
  // Back to desktop coordinates.
  result.left -= display_.OriginX();
  result.top -= display_.OriginY();
  outer = result;
  return true;
}

}  // namespace tessaview::platform::x11
