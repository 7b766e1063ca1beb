#include <gtest/gtest.h>

#include "platform/pulse/PulseTiming.h"

namespace tessaview::platform::pulse {
namespace {

TEST(PulseTiming, FirstSampleFromTheServersReport) {
  // 44.1 kHz stereo 16 bit; the start asked at 1000 ms, the first sound
  // seen at `arrived`.  The wall clock runs 5e8 ms ahead of MonotonicMs.
  constexpr double kWall = 5e8;
  struct Case {
    const char* name;
    double stampMonotonic;
    int64_t writeIndex;
    uint64_t sourceUsec;
    double arrived;
    std::optional<double> first;
  } cases[] = {
      {"prompt", 1010, 1764, 0, 1012, 1000},
      {"the source's latency before the stream", 1030, 1764, 20000, 1032, 1000},
      // This program read the first sound 300 ms late: the report still
      // places it at the start.
      {"held-up reader", 1300.5, 52920, 0, 1300, 1000.5},
      {"the server took its first sample half a second late", 1610, 17640, 0, 1612, 1510},
      {"nothing written yet", 1005, 0, 0, 1006, std::nullopt},
      {"later than the first sound's arrival", 1100, 1764, 0, 1050, std::nullopt},
      {"more than a second before the request", 1010, 352800, 0, 1012, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordTiming t;
    t.nowMonotonicMs = 2000;
    t.nowRealMs = kWall + 2000.25;  // read a quarter millisecond after
    t.stampRealMs = kWall + c.stampMonotonic;
    t.writeIndex = c.writeIndex;
    t.sourceUsec = c.sourceUsec;
    t.bytesPerSec = 176400;
    const std::optional<double> first = FirstSampleMs(t, 1000, c.arrived);
    ASSERT_EQ(first.has_value(), c.first.has_value());
    if (first) {
      EXPECT_NEAR(*first, *c.first - 0.25, 1e-6);
    }
  }
}

}  // namespace
}  // namespace tessaview::platform::pulse
