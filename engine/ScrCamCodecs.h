#pragma once
// Pure helpers of the compressor choice.
#include <cstdint>

namespace tessaview::engine {

// One step of the size fitting: `value` rounded up to a multiple of `b`,
// or down when up would pass `max`; unchanged when it is one already.
int32_t FitToMultiple(int32_t value, int32_t b, int32_t max);

}  // namespace tessaview::engine
