/*
 * Checks the image effects against integer formulas worked by hand. Small tables run one routine
 * on a single 24- or 32-bit pixel, and whole pseudo-random frames are compared byte by byte with
 * closed-form versions of the same formulas. Layout cases show which bytes of a row each kind of
 * effect may touch, and the noise tests pin down seeding and the spread of values. The
 * ApplyEffects tests replay the enabled effects in a fixed order, and check that at width 1280 in
 * 8- or 16-bit mode the brightness, sepia and grey flags are dropped with one notice each while
 * the rotate and reverse flags stay. Every routine works in place on a TestFrame's View().
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "effects/scImageEffects.h"
#include "platform/fake/FakeDialogs.h"
#include "tests/unit/effects/TestFrame.h"

using namespace tessaview::effects;
using tessaview::effects::test::kPadMarker;
using tessaview::effects::test::TestFrame;
using tessaview::platform::ImageView;

namespace {

using Routine = std::function<void(const ImageView&)>;

// One table row: `routine` runs on a 1x1 24-bit frame whose three bytes are all `in`, and all
// three must then equal `out`.
struct ByteCase {
  const char* name;
  Routine routine;
  uint8_t in;
  uint8_t out;
};

// One 24-bit pixel whose three colour bytes all hold `in`.
TEST(ByteStreamEffects, ValuesFollowTheFormulas) {
  // Worked examples: brightness 128 on 100 gives 100 + 155 * 128 / 255 = 100 + 77 = 177 with
  // truncation; contrast 100 on 130 gives 130 + 3 * 100 / 255 = 131; darkness 128 on 200 gives 200
  // - 25600 / 255 = 100. Posterize 64 rounds 96 / 64 = 1.5 to the even 2 (128) and 32 / 64 = 0.5
  // to 0, and 250 rounds to 4, giving 256 clamped to 255; posterize 510 on 255 is again a 0.5 tie,
  // so 0.
  const ByteCase cases[] = {
      {"brightness 128", [](auto& v) { ApplyBrightness(v, 128); }, 100, 177},
      {"brightness -255", [](auto& v) { ApplyBrightness(v, -255); }, 100, 0},
      {"brightness 0", [](auto& v) { ApplyBrightness(v, 0); }, 100, 100},
      {"brightness 255", [](auto& v) { ApplyBrightness(v, 255); }, 3, 255},
      {"brightness huge", [](auto& v) { ApplyBrightness(v, INT_MAX); }, 100, 255},
      {"brightness huge negative", [](auto& v) { ApplyBrightness(v, INT_MIN); }, 100, 0},
      {"contrast 255 above 127", [](auto& v) { ApplyContrast(v, 255); }, 200, 255},
      {"contrast 255 below 127", [](auto& v) { ApplyContrast(v, 255); }, 100, 73},
      {"contrast 255 at 127", [](auto& v) { ApplyContrast(v, 255); }, 127, 127},
      {"contrast -255 flattens", [](auto& v) { ApplyContrast(v, -255); }, 200, 127},
      {"contrast 100 truncates", [](auto& v) { ApplyContrast(v, 100); }, 130, 131},
      {"darkness 128", [](auto& v) { ApplyDarkness(v, 128); }, 200, 100},
      {"darkness 255", [](auto& v) { ApplyDarkness(v, 255); }, 200, 0},
      {"darkness -255", [](auto& v) { ApplyDarkness(v, -255); }, 200, 255},
      {"posterize 64 above half", [](auto& v) { ApplyPosterize(v, 64); }, 100, 128},
      {"posterize 64 tie to even 2", [](auto& v) { ApplyPosterize(v, 64); }, 96, 128},
      {"posterize 64 tie to even 0", [](auto& v) { ApplyPosterize(v, 64); }, 32, 0},
      {"posterize 64 clamps", [](auto& v) { ApplyPosterize(v, 64); }, 250, 255},
      {"posterize 1 leaves", [](auto& v) { ApplyPosterize(v, 1); }, 77, 77},
      {"posterize 509", [](auto& v) { ApplyPosterize(v, 509); }, 255, 255},
      {"posterize 510 ties to 0", [](auto& v) { ApplyPosterize(v, 510); }, 255, 0},
      {"posterize 0 leaves", [](auto& v) { ApplyPosterize(v, 0); }, 77, 77},
      {"posterize -5 leaves", [](auto& v) { ApplyPosterize(v, -5); }, 77, 77},
  };
  for (const auto& c : cases) {
    // A fresh frame per case keeps one routine's output from feeding the next case.
    TestFrame f(1, 1, 24);
    f.Bytes().assign(3, c.in);
    c.routine(f.View());
    EXPECT_EQ(f.Bytes(), std::vector<uint8_t>(3, c.out)) << c.name;
  }
}

// rgb and out are in R, G, B order; the frame stores them the other way round, with blue at byte 0
// and red at byte 2.
struct PixelCase {
  const char* name;
  Routine routine;
  std::array<uint8_t, 3> rgb;
  std::array<uint8_t, 3> out;
};

TEST(PixelEffects, ValuesFollowTheFormulas) {
  // Sepia works from the luma y: grey 200 gives y + 68 = 268, clamped to 255, then y + 34 = 234
  // and y itself; grey 10 gives 78, 44, 10. Saturation 0 collapses the pixel to its luma, 123 for
  // this colour, and 255 leaves it as it was.
  const PixelCase cases[] = {
      {"saturation 0", [](auto& v) { ApplySaturation(v, 0); }, {200, 100, 40}, {123, 123, 123}},
      {"saturation 255 leaves", [](auto& v) { ApplySaturation(v, 255); }, {200, 100, 40}, {200, 100, 40}},
      // y = 123: 123 + (77 * 510) div 255 = 277 -> 255; 123 - 46 = 77; 123 - 166 -> 0
      {"saturation 510", [](auto& v) { ApplySaturation(v, 510); }, {200, 100, 40}, {255, 77, 0}},
      {"saturation huge", [](auto& v) { ApplySaturation(v, INT_MAX); }, {200, 100, 40}, {255, 0, 0}},
      {"grayscale", [](auto&& v) { ApplyGrayScale(v); }, {200, 100, 40}, {123, 123, 123}},
      {"sepia grey 200", [](auto&& v) { ApplySepia(v); }, {200, 200, 200}, {255, 234, 200}},
      {"sepia dark", [](auto&& v) { ApplySepia(v); }, {10, 10, 10}, {78, 44, 10}},
      {"color adjust", [](auto& v) { ApplyColorAdjust(v, 300, 0, -300); }, {10, 20, 250}, {255, 20, 0}},
      {"color adjust per channel", [](auto& v) { ApplyColorAdjust(v, -5, 6, 7); }, {10, 20, 30}, {5, 26, 37}},
      {"color adjust extremes", [](auto& v) { ApplyColorAdjust(v, INT_MAX, INT_MIN, 0); }, {10, 20, 30}, {255, 0, 30}},
  };
  for (const auto& c : cases) {
    // Each case runs at both 24 and 32 bits, so the pixel effects must give the same colours
    // whether or not a fourth byte follows each pixel.
    for (int bpp : {24, 32}) {
      TestFrame f(1, 1, bpp);
      uint8_t* p = f.Pixel(0, 0);
      p[2] = c.rgb[0], p[1] = c.rgb[1], p[0] = c.rgb[2];
      c.routine(f.View());
      EXPECT_EQ((std::array<uint8_t, 3>{p[2], p[1], p[0]}), c.out) << c.name << " at " << bpp;
    }
  }
}

// A picture where every effect changes something.
TestFrame Picture(int width, int height, int bpp) {
  TestFrame f(width, height, bpp);
  // Linear congruential sequence from a fixed seed, keeping bits 16 to 23 of each state; two calls
  // with equal sizes give identical pictures, which the ApplyEffects test relies on.
  uint32_t x = 12345;
  for (auto& b : f.Bytes()) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  return f;
}

// Saturates a formula's result to a byte, as the effects must; the formulas below are written
// without bounds.
int64_t Clamped(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Whole frames (row pieces, vector paths, odd tails, luminance ties) against
// the formulas worked byte by byte.
TEST(EffectFormulas, WholeFramesMatchTheFormulas) {
  using ByteFormula = std::function<int64_t(int64_t v)>;
  // The byte formulas use C++ integer division, which truncates toward zero: for contrast -90 at v
  // = 200 the step is 73 * -90 / 255 = -25, so 175.
  const std::pair<Routine, ByteFormula> stream[] = {
      {[](auto& v) { ApplyBrightness(v, 60); }, [](int64_t v) { return v + (255 - v) * 60 / 255; }},
      {[](auto& v) { ApplyContrast(v, -90); },
       [](int64_t v) { return v > 127 ? v + (v - 127) * -90 / 255 : v - (127 - v) * -90 / 255; }},
      {[](auto& v) { ApplyDarkness(v, 40); }, [](int64_t v) { return v - v * 40 / 255; }},
      {[](auto& v) { ApplyPosterize(v, 24); },
       [](int64_t v) { return 24 * static_cast<int64_t>(std::nearbyint(v / 24.0)); }},
  };
  using PixelFormula = std::function<std::array<int64_t, 3>(int64_t r, int64_t g, int64_t b)>;
  const std::pair<Routine, PixelFormula> fixedPixel[] = {
      {[](auto& v) { ApplyGrayScale(v); },
       [](int64_t r, int64_t g, int64_t b) {
         const int64_t y = Luma(r, g, b);
         return std::array{y, y, y};
       }},
      {[](auto& v) { ApplySepia(v); },
       [](int64_t r, int64_t g, int64_t b) {
         const int64_t y = Luma(r, g, b);
         return std::array{std::min<int64_t>(255, y + 68), std::min<int64_t>(255, y + 34), y};
       }},
      {[](auto& v) { ApplyColorAdjust(v, 40, -30, 10); },
       [](int64_t r, int64_t g, int64_t b) {
         return std::array{r + 40, g - 30, b + 10};
       }},
  };
  std::vector<std::pair<Routine, PixelFormula>> pixel(std::begin(fixedPixel), std::end(fixedPixel));
  // Saturation levels cover negative values, the neighbours of 255 and one far past it; for 400 on
  // r = 200 with y = 123 the red byte is 123 + 77 * 400 / 255 = 123 + 120 = 243.
  for (int64_t a : {400, -300, 1, 254, 255, 256, 510, 65535}) {
    pixel.emplace_back([a](auto& v) { ApplySaturation(v, static_cast<int32_t>(a)); },
                       [a](int64_t r, int64_t g, int64_t b) {
                         const int64_t y = Luma(r, g, b);
                         return std::array{y + (r - y) * a / 255, y + (g - y) * a / 255, y + (b - y) * a / 255};
                       });
  }
  for (int bpp : {24, 32}) {
    // At 32 bits, 1111 pixels of 4 bytes come to 4444 bytes, one more than a multiple of three,
    // which gives the byte-stream effects a tail they must leave alone.
    const int width = 1111, height = 3;
    TestFrame original = Picture(width, height, bpp);
    // Pure red and its neighbours sit on luminance ties.
    for (int x = 0; x < width; x += 7) {
      uint8_t* p = original.Pixel(x, 1);
      p[2] = static_cast<uint8_t>(255 - x % 5), p[1] = static_cast<uint8_t>(x % 3), p[0] = 0;
    }
    const size_t rowBytes = static_cast<size_t>(original.RowBytes());
    // Byte-stream effects only touch whole groups of three bytes from the row's start, so every
    // byte from groupBytes on must come out unchanged.
    const size_t groupBytes = rowBytes / 3 * 3;
    for (const auto& [routine, formula] : stream) {
      // A copy per effect, so each one starts from the same picture.
      TestFrame f = original;
      routine(f.View());
      for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < rowBytes; ++i) {
          const int64_t v = original.Pixel(0, y)[i];
          // The stream formula applies to every byte before groupBytes; at 32 bits that includes
          // the fourth byte of each pixel.
          ASSERT_EQ(f.Pixel(0, y)[i], i < groupBytes ? Clamped(formula(v)) : v)
              << bpp << " bits, row " << y << ", byte " << i;
        }
    }
    for (const auto& [routine, formula] : pixel) {
      TestFrame f = original;
      routine(f.View());
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const uint8_t* in = original.Pixel(x, y);
          const uint8_t* out = f.Pixel(x, y);
          // in[2], in[1], in[0] are red, green and blue.
          const auto want = formula(in[2], in[1], in[0]);
          ASSERT_EQ((std::array<int64_t, 3>{out[2], out[1], out[0]}),
                    (std::array{Clamped(want[0]), Clamped(want[1]), Clamped(want[2])}))
              << bpp << " bits, pixel " << x << ", " << y;
          // Pixel effects must leave the fourth byte of a 32-bit pixel as it was.
          if (bpp == 32) {
            ASSERT_EQ(out[3], in[3]);
          }
        }
    }
  }
}

// Which bytes of one row each layout touches: a row of zeros (reserved and
// pad bytes marked), brightness 255 for the byte stream, colour adjust +9
// for the pixel layout.
TEST(EffectLayouts, GroupsCoverOnlyWholeGroupsOfTheRow) {
  // For example, a 16-byte row at 32 bits holds five whole groups of three (15 bytes), while a
  // 7-byte row at 8 bits holds two (6 bytes).
  struct Case {
    int bpp, width;
    int streamBytes;  // bytes the byte stream changes, from the row's start
    int pixelBytes;   // for 32 bits: W pixels of 3; else the same as the byte stream
  };
  const Case cases[] = {
      {32, 4, 15, 12},                 // 5 stream groups over 16 bytes; 4 pixels
      {32, 3, 12, 9},                  // 4 groups: exactly the row
      {24, 5, 15, 15}, {16, 1, 0, 0},  // 2 bytes: no whole group
      {16, 2, 3, 3},   {8, 4, 3, 3},  {8, 7, 6, 6},
  };
  for (const auto& c : cases) {
    for (bool stream : {true, false}) {
      // The pad argument adds three bytes after each row holding kPadMarker, so any write past the
      // row shows up.
      TestFrame f(c.width, 2, c.bpp, /*pad=*/3);
      // On zero bytes, brightness 255 gives 0 + 255 * 255 / 255 = 255 and colour adjust +9 gives
      // 9, so every changed byte is easy to spot.
      stream ? ApplyBrightness(f.View(), 255) : ApplyColorAdjust(f.View(), 9, 9, 9);
      const uint8_t changed = stream ? 255 : 9;
      for (int y = 0; y < 2; ++y) {
        const uint8_t* row = f.Pixel(0, y);
        for (int i = 0; i < f.RowBytes() + 3; ++i) {
          uint8_t want = i >= f.RowBytes() ? kPadMarker : 0;
          if (stream && i < c.streamBytes) want = changed;
          // At 32 bits each of the pixelBytes / 3 pixels spans four bytes: for width 4 that is
          // bytes 0 to 15, with bytes 3, 7, 11 and 15 left at 0.
          if (!stream && c.bpp == 32 && i < c.pixelBytes / 3 * 4 && i % 4 != 3) want = changed;
          if (!stream && c.bpp != 32 && i < c.pixelBytes) want = changed;
          EXPECT_EQ(row[i], want) << c.bpp << " bits, width " << c.width << (stream ? " stream" : " pixel") << ", row "
                                  << y << ", byte " << i;
        }
      }
    }
  }
}

TEST(EffectLayouts, UnusableViewsAreLeftAlone) {
  TestFrame f(4, 2, 32);
  f.FillCodes();
  const auto before = f.Bytes();
  // Every view points at f's bytes, so a write by any routine through any view would show up in
  // the comparison after it. The views are null data, a stride of 8 below the 16-byte row, depth
  // 15, zero width and negative height.
  ImageView views[] = {
      {nullptr, 16, 4, 2, 32},           // missing
      {f.Bytes().data(), 8, 4, 2, 32},   // stride shorter than a row
      {f.Bytes().data(), 16, 4, 2, 15},  // no such depth
      {f.Bytes().data(), 16, 0, 2, 32}, {f.Bytes().data(), 16, 4, -1, 32},
  };
  TEffectRandom random;
  TPixelBuffer scratch;
  for (const auto& v : views) {
    ApplyBrightness(v, 255);
    ApplySepia(v);
    ApplyColorNoise(v, 50, random);
    FlipBitmap(v, 2);
    ApplyRotation(v, TScreenRotate::RLeft, scratch);
    EXPECT_EQ(f.Bytes(), before);
  }
}

TEST(Noise, TheSameSeedGivesTheSameNoise) {
  // Level 100000 is past 16 bits, so both the small and the wide level range are covered.
  for (int level : {40, 100000}) {
    TestFrame a(50, 4, 32), b(50, 4, 32), c(50, 4, 32);
    // ra and rb share seed 42 and rc differs, so equal output comes from the seed alone.
    TEffectRandom ra(42), rb(42), rc(43);
    ApplyColorNoise(a.View(), level, ra);
    ApplyColorNoise(b.View(), level, rb);
    ApplyColorNoise(c.View(), level, rc);
    EXPECT_EQ(a.Bytes(), b.Bytes()) << level;
    EXPECT_NE(a.Bytes(), c.Bytes()) << level;
  }
}

// Level 43691 is about two thirds of 65536: a plain multiply-shift of 16-bit
// numbers would give every other noise value twice the weight.  On black,
// bytes 1..255 show the values n = 21846..22100 one to one.
TEST(Noise, HighLevelsStayUniform) {
  TestFrame f(1000, 1000, 24);
  TEffectRandom random;
  ApplyColorNoise(f.View(), 43691, random);
  // Bytes 0 and 255 take the clamped draws and are skipped; bytes 1..255 hold 128 odd and 127 even
  // values, so a uniform draw gives an odd/even ratio near 128/127.
  long odd = 0, even = 0;
  for (uint8_t v : f.Bytes()) {
    if (v == 0 || v == 255) continue;
    (v % 2 ? odd : even) += 1;
  }
  // 3M draws: about 69 per value, 8,800 on each side.
  EXPECT_NEAR(static_cast<double>(odd) / even, 128.0 / 127.0, 0.06);

  // Past 16 bits: n - 100000 on grey 128 pushes about half the groups to 0
  // and half to 255.
  TestFrame g(100, 100, 24);
  // Grey 128 over 100 x 100 pixels gives 10000 three-byte groups.
  g.Bytes().assign(g.Bytes().size(), 128);
  ApplyMonoNoise(g.View(), 200000, random);
  int zeros = 0, full = 0;
  // Mono noise adds one value per group of three bytes, so all three must match; 5000 plus or
  // minus 250 is half of the groups at each end.
  for (size_t i = 0; i < g.Bytes().size(); i += 3) {
    EXPECT_TRUE(g.Bytes()[i] == g.Bytes()[i + 1] && g.Bytes()[i] == g.Bytes()[i + 2]);
    zeros += g.Bytes()[i] == 0;
    full += g.Bytes()[i] == 255;
  }
  EXPECT_NEAR(zeros, 5000, 250);
  EXPECT_NEAR(full, 5000, 250);
}

TEST(Noise, SpreadIsUniformAroundTheValue) {
  // A = 10 on grey 128: v + n - 5 for n in 0..9, so 123..132, each about a tenth.
  for (bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "mono" : "colour");
    TestFrame f(300, 100, 24);
    f.Bytes().assign(f.Bytes().size(), 128);
    TEffectRandom random;
    mono ? ApplyMonoNoise(f.View(), 10, random) : ApplyColorNoise(f.View(), 10, random);
    std::map<int, int> counts;
    // Colour noise draws per byte, so some group must differ; mono noise must keep every group
    // equal.
    bool sameWithinGroups = true;
    for (size_t i = 0; i < f.Bytes().size(); i += 3) {
      for (int k = 0; k < 3; ++k) ++counts[f.Bytes()[i + k]];
      sameWithinGroups &= f.Bytes()[i] == f.Bytes()[i + 1] && f.Bytes()[i] == f.Bytes()[i + 2];
    }
    EXPECT_EQ(sameWithinGroups, mono);
    // 30000 groups give 90000 bytes over ten values, about 9000 each, checked within 10%.
    ASSERT_EQ(counts.size(), 10u);
    EXPECT_EQ(counts.begin()->first, 123);
    EXPECT_EQ(counts.rbegin()->first, 132);
    for (auto [value, count] : counts) EXPECT_NEAR(count, 9000, 900) << value;
  }
}

TEST(Noise, LevelsThatAddNothingOrAreUndefinedLeaveTheFrame) {
  TestFrame f(5, 3, 32);
  f.FillCodes();
  const auto before = f.Bytes();
  TEffectRandom random;
  // By the spread rule above, level 1 allows a single value, which adds nothing; 0, -1 and INT_MIN
  // must also leave every byte as it was.
  for (int level : {0, 1, -1, INT_MIN}) {
    ApplyColorNoise(f.View(), level, random);
    ApplyMonoNoise(f.View(), level, random);
    EXPECT_EQ(f.Bytes(), before) << level;
  }
}

TEST(Noise, RandomBelowIsUniformAndInRange) {
  // 70000 draws below 7 give about 10000 per value; Below(0) and a negative bound must return 0,
  // and Below(INT_MAX) must stay below its bound.
  TEffectRandom random(7);
  int counts[7] = {};
  for (int i = 0; i < 70000; ++i) {
    const int n = random.Below(7);
    ASSERT_TRUE(n >= 0 && n < 7);
    ++counts[n];
  }
  for (int c : counts) EXPECT_NEAR(c, 10000, 500);
  EXPECT_EQ(random.Below(0), 0);
  EXPECT_EQ(random.Below(-3), 0);
  const int big = random.Below(INT_MAX);
  EXPECT_TRUE(big >= 0 && big < INT_MAX);
}

TFilterValues ActiveValues() {
  // Sets a value through SetValue by index for each setting the ten effects read; none of these
  // values leaves its effect without change.
  TFilterValues v;
  const std::pair<int, int32_t> values[] = {
      {TFilterValues::ColorNoise, 20},  {TFilterValues::MonoNoise, 30},   {TFilterValues::Posterize, 24},
      {TFilterValues::RedColor, 40},    {TFilterValues::GreenColor, -30}, {TFilterValues::BlueColor, 10},
      {TFilterValues::Saturation, 400}, {TFilterValues::Darkness, 40},    {TFilterValues::Brightness, 60},
      {TFilterValues::Contrast, 90},
  };
  for (auto [index, value] : values) v.SetValue(index, value);
  return v;
}

TEST(ApplyEffectsStep, RunsTheEnabledEffectsInTheFixedOrder) {
  const TFilterValues v = ActiveValues();
  // The order ApplyEffects must follow. Each entry calls one effect with its value from v, and
  // only the noise entries use the random source.
  const std::pair<TUseFilter, std::function<void(const ImageView&, TEffectRandom&)>> fixedOrder[] = {
      {UseBrightness, [&](auto& b, auto&) { ApplyBrightness(b, v.ValueBrightness()); }},
      {UseContrast, [&](auto& b, auto&) { ApplyContrast(b, v.ValueContrast()); }},
      {UseDarkness, [&](auto& b, auto&) { ApplyDarkness(b, v.ValueDarkness()); }},
      {UseSaturation, [&](auto& b, auto&) { ApplySaturation(b, v.ValueSaturation()); }},
      {UseColorNoise, [&](auto& b, auto& r) { ApplyColorNoise(b, v.ValueColorNoise(), r); }},
      {UseMonoNoise, [&](auto& b, auto& r) { ApplyMonoNoise(b, v.ValueMonoNoise(), r); }},
      {UsePosterize, [&](auto& b, auto&) { ApplyPosterize(b, v.ValuePosterize()); }},
      {UseColorAdjust,
       [&](auto& b, auto&) { ApplyColorAdjust(b, v.ValueRedColor(), v.ValueGreenColor(), v.ValueBlueColor()); }},
      {UseGrayScale, [&](auto& b, auto&) { ApplyGrayScale(b); }},
      {UseSepia, [&](auto& b, auto&) { ApplySepia(b); }},
  };
  // All ten together, and sets where only the order tells the results apart.
  const TUseFilters sets[] = {
      TUseFilters::FromMask(0x0FF6),
      {UseColorAdjust, UseGrayScale},
      {UseSepia, UseBrightness},
      {UseContrast, UseBrightness, UseRotateImage, UseReverseColor},
  };
  // Equal seeds of 9 make the replay's noise draws line up with those of ApplyEffects, so the
  // frames match only if the same effects ran in the same order. UseRotateImage and
  // UseReverseColor have no replay entry, so ApplyEffects must leave the pixels alone for them.
  for (const TUseFilters& set : sets) {
    TestFrame want = Picture(33, 7, 32), got = Picture(33, 7, 32);
    TEffectRandom r1(9), r2(9);
    for (const auto& [filter, run] : fixedOrder)
      if (set.Contains(filter)) run(want.View(), r1);
    // A copy, because ApplyEffects can remove entries from the set it is given; here the set must
    // come back unchanged and no dialog may be shown.
    TUseFilters filters = set;
    tessaview::platform::fake::FakeDialogs dialogs;
    ApplyEffects(got.View(), filters, v, r2, dialogs);
    EXPECT_EQ(got.Bytes(), want.Bytes()) << set.Mask();
    EXPECT_EQ(filters, set);
    EXPECT_TRUE(dialogs.History().empty());
  }
  // The order matters for these pictures: grey then colour adjust is not grey.
  TestFrame reordered = Picture(33, 7, 32), fixed = Picture(33, 7, 32);
  // Grey first, then colour adjust, leaves tinted channels, while ApplyEffects runs colour adjust
  // before grey and ends with a grey picture.
  ApplyGrayScale(reordered.View());
  ApplyColorAdjust(reordered.View(), 40, -30, 10);
  TUseFilters filters{UseColorAdjust, UseGrayScale};
  TEffectRandom random;
  tessaview::platform::fake::FakeDialogs dialogs;
  ApplyEffects(fixed.View(), filters, v, random, dialogs);
  EXPECT_NE(fixed.Bytes(), reordered.Bytes());
}

TEST(ApplyEffectsStep, Width1280At8Or16BitsRemovesEachEnabledEffectWithANotice) {
  struct Case {
    int bpp, width;
    bool removed;
  };
  // Only a width of exactly 1280 at 8 or 16 bits drops effects; 24 and 32 bits at 1280, and widths
  // 1279 and 1281, keep them.
  const Case cases[] = {{8, 1280, true},   {16, 1280, true}, {24, 1280, false},
                        {32, 1280, false}, {8, 1279, false}, {16, 1281, false}};
  // Three pixel effects plus the rotate and reverse flags; only the three effects are removed,
  // which gives three notices.
  const TUseFilters enabled{UseBrightness, UseSepia, UseGrayScale, UseReverseColor, UseRotateImage};
  for (const auto& c : cases) {
    TestFrame f = Picture(c.width, 2, c.bpp);
    const auto before = f.Bytes();
    TUseFilters filters = enabled;
    TEffectRandom random;
    tessaview::platform::fake::FakeDialogs dialogs;
    ApplyEffects(f.View(), filters, TFilterValues{}, random, dialogs);
    EXPECT_EQ(CanApplyEffect(f.View()), !c.removed) << c.bpp << "/" << c.width;
    if (c.removed) {
      EXPECT_EQ(filters, (TUseFilters{UseReverseColor, UseRotateImage}));
      EXPECT_EQ(f.Bytes(), before);
      ASSERT_EQ(dialogs.History().size(), 3u);
      for (const auto& shown : dialogs.History()) {
        EXPECT_EQ(shown.kind, "notice");
        EXPECT_EQ(shown.title, "Notice");
        EXPECT_EQ(shown.text, "In mode 8-bit or 16-bit with width image 1280 effect setting is not possible.");
      }
      // Later frames skip the removed effects silently.
      ApplyEffects(f.View(), filters, TFilterValues{}, random, dialogs);
      EXPECT_EQ(dialogs.History().size(), 3u);
    } else {
      EXPECT_EQ(filters, enabled);
      // Brightness, sepia and grey all change this picture, so the bytes must differ when nothing
      // is removed.
      EXPECT_NE(f.Bytes(), before);
      EXPECT_TRUE(dialogs.History().empty());
    }
  }
  // A view with null data can't take effects, whatever its size.
  EXPECT_FALSE(CanApplyEffect(ImageView{nullptr, 0, 10, 10, 32}));
}

}  // namespace
