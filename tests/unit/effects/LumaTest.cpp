#include <gtest/gtest.h>

#include "effects/scImageEffects.h"

using namespace tessaview::effects;

namespace {

TEST(Luma, RoundsThe80BitSum) {
  EXPECT_EQ(Luma(200, 100, 40), 123);  // 60 + 59 + 4.4
  EXPECT_EQ(Luma(0, 0, 0), 0);
  EXPECT_EQ(Luma(255, 255, 255), 255);
  // 0.59 * 5 + 0.11 * 5 is 3.5 in exact arithmetic but falls just below it
  // in extended precision; ties that stay exact go to the even neighbour.
  EXPECT_EQ(LumaExtended(0, 5, 5), 3);
  EXPECT_EQ(Luma(0, 5, 5), 3);
}

// The integer-and-table formulation against the extended-precision
// computation, for every colour.
TEST(Luma, EqualsTheExtendedComputationForAllColours) {
  int mismatches = 0;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b)
        if (Luma(r, g, b) != LumaExtended(r, g, b) && ++mismatches <= 5)
          ADD_FAILURE() << r << ", " << g << ", " << b << ": " << Luma(r, g, b) << " vs " << LumaExtended(r, g, b);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
