#pragma once
// When a record stream's first sample was taken, from the sound server's own
// timing report: at the report's moment the server had written `writeIndex`
// bytes into the stream and the next of them was `sourceUsec` away in the
// source.  The report is the server's snapshot, so neither a slow client nor
// a slow server moves the answer.  Pure code.
#include <cstdint>
#include <optional>

namespace tessaview::platform::pulse {

struct RecordTiming {
  double stampRealMs = 0;  // the report's moment, on the wall clock
  double nowRealMs = 0;    // the wall clock and MonotonicMs read together
  double nowMonotonicMs = 0;
  int64_t writeIndex = 0;   // bytes the server has written into the stream
  uint64_t sourceUsec = 0;  // how long a sample takes from the source to the stream
  uint32_t bytesPerSec = 0;
};

// The first sample's moment on MonotonicMs's line; nothing when the report
// cannot tell (nothing written yet) or disagrees with what the client saw:
// later than `arrivedMs` (the first sound's arrival) or more than a second
// before `askedMs` (the start's request).
std::optional<double> FirstSampleMs(const RecordTiming& t, double askedMs, double arrivedMs);

}  // namespace tessaview::platform::pulse
