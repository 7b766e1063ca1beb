/*
 * Turns the grabber's changed rectangles into one flag per block, and sets up the grid and the
 * flag buffer that EncodeChanged fills before each Code call.
 */
#include "engine/codecs/BlockEncoder.h"

#include <algorithm>

namespace tessaview::engine::codecs {

void MarkChangedBlocks(const platform::RectList& changed, int32_t block, int32_t columns, int32_t rows,
                       std::span<uint8_t> mayDiffer) {
  std::fill(mayDiffer.begin(), mayDiffer.end(), uint8_t{0});
  const int count = std::clamp(changed.count, 0, platform::RectList::kMost);
  for (int i = 0; i < count; ++i) {
    const platform::Rect& a = changed.rects[i];
    if (a.width <= 0 || a.height <= 0) continue;
    // Each rectangle becomes a half-open range of block columns and rows. Left and top round down;
    // right and bottom round up. With block 4, left 5 and width 6: x0 = 5/4 = 1 and x1 = (5+6+3)/4
    // = 3, so columns 1 and 2 are marked, covering pixels 4 to 11.
    const int64_t x0 = std::clamp<int64_t>(a.left / block, 0, columns), y0 = std::max<int64_t>(0, a.top / block);
    const int64_t x1 = std::min<int64_t>(columns, (int64_t{a.left} + a.width + block - 1) / block);
    const int64_t y1 = std::min<int64_t>(rows, (int64_t{a.top} + a.height + block - 1) / block);
    // x1 can fall below x0 for a rectangle lying wholly left of or beyond the grid. Taking
    // std::max(x0, x1) then gives an empty fill instead of a reversed range.
    for (int64_t by = y0; by < y1; ++by)
      std::fill(mayDiffer.begin() + by * columns + x0, mayDiffer.begin() + by * columns + std::max(x0, x1), uint8_t{1});
  }
}

TBlockEncoder::TBlockEncoder(int32_t block, int32_t columns, int32_t rows, int32_t keyEvery)
    : block_(block),
      columns_(columns),
      rows_(rows),
      keyEvery_(keyEvery),
      mayDiffer_(static_cast<size_t>(columns) * rows) {}

}  // namespace tessaview::engine::codecs
