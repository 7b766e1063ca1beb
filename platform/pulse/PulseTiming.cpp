#include "platform/pulse/PulseTiming.h"

namespace tessaview::platform::pulse {

std::optional<double> FirstSampleMs(const RecordTiming& t, double askedMs, double arrivedMs) {
  if (t.writeIndex <= 0 || t.bytesPerSec == 0) return std::nullopt;
  const double stamp = t.nowMonotonicMs - (t.nowRealMs - t.stampRealMs);
  const double first =
      stamp - static_cast<double>(t.sourceUsec) / 1000.0 - 1000.0 * static_cast<double>(t.writeIndex) / t.bytesPerSec;
  // A millisecond of slack: the two clocks are read one after the other.
  if (first > arrivedMs + 1 || first < askedMs - 1000) return std::nullopt;
  return first;
}

}  // namespace tessaview::platform::pulse
