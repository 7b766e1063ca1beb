// Picture and sound line up at the start of a recording and after a pause.
#include "tests/integration/sound/AvSyncKit.h"

namespace tessaview::engine::avsync {
namespace {

TEST(AvSync, FlashAndClickLineUpAtTheStart) {
  auto offsets = Offsets({1.5, 3.0}, 4.0);
  for (double o : offsets) EXPECT_LE(std::fabs(o), 60.0);
}

TEST(AvSync, FlashAndClickLineUpAfterAPause) {
  // Paused from 2 s to 4.5 s of the run: the flashes before and after it
  // still meet their clicks.
  auto offsets = Offsets({1.5, 5.5}, 6.5, {{2.0, 2.5}});
  for (double o : offsets) EXPECT_LE(std::fabs(o), 60.0);
}

}  // namespace
}  // namespace tessaview::engine::avsync
