#include <gtest/gtest.h>

#include "platform/pulse/PulseNames.h"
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

TEST(PulseNames, SharedDescriptionsAreToldApart) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V descriptions, devices, shown;
    size_t maxLength;
  } cases[] = {
      {"all different",
       {"Built-in Audio", "Monitor of Built-in Audio"},
       {"alsa_input", "alsa_output.monitor"},
       {"Built-in Audio", "Monitor of Built-in Audio"},
       64},
      {"two sinks called Dup",
       {"Mic", "Monitor of Dup", "Monitor of Dup"},
       {"mic", "dup1.monitor", "dup2.monitor"},
       {"Mic", "Monitor of Dup (dup1.monitor)", "Monitor of Dup (dup2.monitor)"},
       64},
      {"three, apart from another",
       {"A", "B", "A", "A"},
       {"a1", "b", "a2", "a3"},
       {"A (a1)", "B", "A (a2)", "A (a3)"},
       64},
      // Cut to the length: the description gives way to the device's name.
      {"long descriptions", {"Monitor of Dup", "Monitor of Dup"}, {"d1", "d2"}, {"Monitor (d1)", "Monitor (d2)"}, 12},
      // Descriptions that differ only past the length are the same there.
      {"equal once cut",
       {"Monitor of Dup one", "Monitor of Dup two"},
       {"d1", "d2"},
       {"Monitor (d1)", "Monitor (d2)"},
       12},
      // Not inside a character: "é" is two bytes.
      {"cut at a character", {"Sortie é", "Sortie é"}, {"s1", "s2"}, {"Sortie (s1)", "Sortie (s2)"}, 13},
      // No device names (or equal ones): numbered from the second on.
      {"no device names", {"Dup", "Dup", "Dup"}, {"", "", ""}, {"Dup", "Dup (2)", "Dup (3)"}, 64},
      {"a number already taken", {"Dup", "Dup", "Dup (2)"}, {"", "", "x"}, {"Dup", "Dup (3)", "Dup (2)"}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UniqueNames(c.descriptions, c.devices, c.maxLength), c.shown);
  }
}

}  // namespace
}  // namespace tessaview::platform::pulse
