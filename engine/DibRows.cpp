/*
 * Copies rows of 32-bit pixels with the byte at offset 3 of each pixel cleared: a scalar head up
 * to a 16-byte boundary of the output, SSE2 streaming stores for four pixels at a time, then a
 * scalar tail.
 */
#include "engine/DibRows.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TV_SSE2 1
#endif

namespace tessaview::engine {

namespace {

inline void CopyPixelClearingX(const uint8_t* in, uint8_t* out) {
  uint32_t v;
  std::memcpy(&v, in, 4);
  v &= 0x00FFFFFFu;
  std::memcpy(out, &v, 4);
}

}  // namespace

void CopyRowClearingX(const uint8_t* in, uint8_t* out, int32_t width) {
  int32_t x = 0;
#if TV_SSE2
  // Pixels up to a 16-byte boundary of `out`, then four at a time.
  for (; x < width && (reinterpret_cast<uintptr_t>(out + 4 * x) & 15) != 0; ++x)
    CopyPixelClearingX(in + 4 * x, out + 4 * x);
  // Fails when the head loop ran out of pixels before reaching alignment; the stream loop and
  // fence are then skipped and nothing is left for the tail.
  if ((reinterpret_cast<uintptr_t>(out + 4 * x) & 15) == 0) {
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
    for (; x + 4 <= width; x += 4)
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                       _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x)), mask));
    _mm_sfence();
  }
#endif
  for (; x < width; ++x) CopyPixelClearingX(in + 4 * x, out + 4 * x);
}

}  // namespace tessaview::engine
