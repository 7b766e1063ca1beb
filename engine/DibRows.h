#pragma once
// Row routines shared by the frame grabber and the encoders.
#include <cstdint>

namespace tessaview::engine {

// Copies one row of `width` 32-bit pixels (B, G, R, X) from `in` to `out`
// with the X byte cleared.  The row goes to memory without first being read
// into the cache (streaming stores, fenced before returning).  The rows may
// be unaligned.
void CopyRowClearingX(const uint8_t* in, uint8_t* out, int32_t width);

}  // namespace tessaview::engine
