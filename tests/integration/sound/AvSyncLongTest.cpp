// Picture and sound stay together for minutes: the sound device's clock and
// a loaded sound server do not move the sound away from the picture.
#include "tests/integration/sound/AvSyncKit.h"

namespace tessaview::engine::avsync {
namespace {

TEST(AvSyncLong, FlashAndClickLineUpAfterMinutes) {
  auto offsets = Offsets({1.5, 80.0, 155.0}, 160.0);
  for (double o : offsets) EXPECT_LE(std::fabs(o), 60.0);
}

}  // namespace
}  // namespace tessaview::engine::avsync
