#pragma once
// A grabber's list of changed places holding the given rectangles as they
// are (not clipped), to tell an encoder where a frame may differ.
#include <initializer_list>

#include "platform/Screen.h"

namespace tessaview::tests {

inline platform::RectList Places(std::initializer_list<platform::Rect> rects) {
  platform::RectList list;
  for (const platform::Rect& r : rects) list.rects[list.count++] = r;
  return list;
}

}  // namespace tessaview::tests
