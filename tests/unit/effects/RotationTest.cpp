/*
 * Checks rotation and mirroring by filling a source frame with per-pixel codes, then asserting
 * through ExpectMapping which source pixel each output pixel came from. RotateBitmap writes into a
 * TPixelBuffer sized for the turned image, FlipBitmap mirrors a frame in place, and ApplyRotation
 * turns a frame within its own size using a scratch buffer the caller owns. Pad bytes after rows
 * carry kPadMarker, so a write past a row is caught.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "effects/scImageEffects.h"
#include "tests/unit/effects/TestFrame.h"

using namespace tessaview::effects;
using tessaview::effects::test::TestFrame;
using tessaview::platform::ImageView;

namespace {

using Origin = std::function<std::optional<std::pair<int, int>>(int x, int y)>;

// Every pixel of `out` holds the code of the source pixel that `origin`
// names, or black where it names none; at 32 bits a mapped pixel's reserved
// byte is `reserved`.
void ExpectMapping(const ImageView& out, TestFrame& source, const Origin& origin, const char* what,
                   uint8_t reserved = 0) {
  // Bytes per pixel. The code is read little-endian from the low three bytes, and at 32 bits the
  // fourth byte is checked on its own, only for mapped pixels.
  const int bpp = out.bitsPerPixel / 8;
  int wrong = 0;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const uint8_t* p = out.Row(y) + x * bpp;
      uint32_t code = 0;
      for (int k = 0; k < bpp && k < 3; ++k) code |= static_cast<uint32_t>(p[k]) << (8 * k);
      const auto from = origin(x, y);
      const uint32_t want = from ? source.StoredCode(from->first, from->second) : 0;
      // Every mismatch is counted, but only the first five are reported so that a bad 640 x 480
      // run stays readable.
      if (code != want && ++wrong <= 5) {
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") holds " << code << ", want " << want;
      }
      if (bpp == 4 && from && p[3] != reserved && ++wrong <= 5)
        ADD_FAILURE() << what << ": reserved byte " << int(p[3]);
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

// At 4 x 2 by 90, dest is 2 x 4 and dest (0, 0) comes from source (3, 0); by 270, dest (0, 0)
// comes from source (0, 1).
TEST(RotateBitmap, QuarterTurnsOfEvenSizes) {
  for (int bpp : {8, 16, 24, 32}) {
    for (auto [w, h] : {std::pair{4, 2}, std::pair{640, 480}}) {
      if (bpp == 8 && w > 16) continue;  // 8-bit codes only tell small pictures apart
      TestFrame src(w, h, bpp);
      src.FillCodes();
      TPixelBuffer dest;
      RotateBitmap(src.View(), dest, 90);
      // A quarter turn swaps width and height.
      ASSERT_EQ(dest.Width(), h);
      ASSERT_EQ(dest.Height(), w);
      // A quarter turn counter-clockwise: the top-right pixel lands top-left.
      ExpectMapping(
          dest.View(), src,
          [&](int x, int y) {
            return std::pair{w - 1 - y, x};
          },
          "90");
      RotateBitmap(src.View(), dest, 270);
      ExpectMapping(
          dest.View(), src,
          [&](int x, int y) {
            return std::pair{y, h - 1 - x};
          },
          "270");
    }
  }
}

// Angles whose sine is not +-1 take the general mapping.
TEST(RotateBitmap, HalfTurnAndNoTurn) {
  for (auto [w, h] : {std::pair{4, 2}, std::pair{640, 480}}) {
    TestFrame src(w, h, 32);
    src.FillCodes();
    TPixelBuffer dest;
    // A half turn keeps the size and reverses both axes; 0 degrees is a plain copy.
    RotateBitmap(src.View(), dest, 180);
    ASSERT_EQ(dest.Width(), w);
    ASSERT_EQ(dest.Height(), h);
    ExpectMapping(
        dest.View(), src,
        [&](int x, int y) {
          return std::pair{w - 1 - x, h - 1 - y};
        },
        "180");
    RotateBitmap(src.View(), dest, 0);
    ExpectMapping(
        dest.View(), src,
        [&](int x, int y) {
          return std::pair{x, y};
        },
        "0");
  }
}

TEST(RotateBitmap, NamedCornersOf4x2And640x480) {
  TestFrame small(4, 2, 32);
  small.FillCodes();
  TPixelBuffer dest;
  RotateBitmap(small.View(), dest, 90);
  auto codeAt = [&](int x, int y) {
    const uint8_t* p = dest.View().Row(y) + 4 * x;
    // codeAt steps four bytes per pixel, so it only suits 32-bit destinations.
    return p[0] | p[1] << 8 | p[2] << 16;
  };
  EXPECT_EQ(codeAt(0, 0), static_cast<int>(small.Code(3, 0)));
  EXPECT_EQ(codeAt(0, 3), static_cast<int>(small.Code(0, 0)));
  RotateBitmap(small.View(), dest, 270);
  EXPECT_EQ(codeAt(0, 0), static_cast<int>(small.Code(0, 1)));

  TestFrame large(640, 480, 32);
  large.FillCodes();
  RotateBitmap(large.View(), dest, 90);
  EXPECT_EQ(codeAt(0, 0), static_cast<int>(large.Code(639, 0)));
  EXPECT_EQ(codeAt(0, 639), static_cast<int>(large.Code(0, 0)));
  // Each of the 480 x 640 destination pixels must hold a nonzero code, so at this size the quarter
  // turn leaves no black gap.
  int black = 0;
  for (int y = 0; y < 640; ++y)
    for (int x = 0; x < 480; ++x) black += codeAt(x, y) == 0;
  EXPECT_EQ(black, 0);
}

TEST(RotateBitmap, OddSizesShiftByOnePixel) {
  TestFrame src(3, 3, 24);
  src.FillCodes();
  TPixelBuffer dest;
  RotateBitmap(src.View(), dest, 90);
  ASSERT_EQ(dest.Width(), 3);
  ASSERT_EQ(dest.Height(), 3);
  // Top row from source column 1, middle row from column 0, bottom row black.
  ExpectMapping(
      dest.View(), src,
      [](int x, int y) -> std::optional<std::pair<int, int>> {
        if (y == 2) return std::nullopt;
        // For rows 0 and 1, dest (x, y) takes source (1 - y, x): the odd size shifts the turn by
        // one pixel, and the bottom row has no source.
        return std::pair{1 - y, x};
      },
      "3x3 by 90");
}

TEST(RotateBitmap, EmptySourceLeavesDestAlone) {
  TPixelBuffer dest;
  dest.Resize(2, 3, 32);
  // Null data with zero size: the destination keeps its 2 x 3 instead of being resized.
  RotateBitmap(ImageView{nullptr, 0, 0, 0, 32}, dest, 90);
  EXPECT_EQ(dest.Width(), 2);
  EXPECT_EQ(dest.Height(), 3);
}

TEST(FlipBitmap, ModesMirrorInPlace) {
  for (int bpp : {8, 16, 24, 32}) {
    for (auto [w, h] : {std::pair{3, 3}, std::pair{4, 2}, std::pair{1, 5}}) {
      // Modes 0, 1 and 2 flip left-right, top-bottom and both; 3 and -1 leave the frame as it was.
      for (int mode : {0, 1, 2, 3, -1}) {
        TestFrame f(w, h, bpp, /*pad=*/2);
        f.FillCodes();
        FlipBitmap(f.View(), mode);
        // A second, untouched frame with the same codes serves as the source, because f has been
        // changed in place.
        TestFrame src(w, h, bpp);
        src.FillCodes();
        ExpectMapping(
            f.View(), src,
            [&](int x, int y) {
              const bool lr = mode == 0 || mode == 2, tb = mode == 1 || mode == 2;
              return std::pair{lr ? w - 1 - x : x, tb ? h - 1 - y : y};
            },
            "flip", TestFrame::kReserved);
        // The first pad byte after each row must still hold kPadMarker.
        for (int y = 0; y < h; ++y) EXPECT_EQ(f.Pixel(0, y)[f.RowBytes()], tessaview::effects::test::kPadMarker);
      }
    }
  }
}

// The frame keeps its W x H; the turned image is copied in from the top-left.
TEST(ApplyRotation, EachRotationOnA4x2Frame) {
  using O = std::optional<std::pair<int, int>>;
  const int w = 4, h = 2;
  const std::pair<TScreenRotate, Origin> cases[] = {
      {TScreenRotate::RLeft,
       [](int x, int y) {
         // The turned image is 2 x 4, so it fills columns 0 and 1 of the frame's two rows while
         // its lower two rows are dropped; columns 2 and 3 come out black.
         return x < 2 ? O{{w - 1 - y, x}} : O{};
       }},
      {TScreenRotate::RRight,
       [](int x, int y) {
         return x < 2 ? O{{y, h - 1 - x}} : O{};
       }},
      {TScreenRotate::RReverse,
       [](int x, int y) {
         return O{{w - 1 - x, h - 1 - y}};
       }},
      {TScreenRotate::RHorizontal,
       [](int x, int y) {
         return O{{w - 1 - x, y}};
       }},
      {TScreenRotate::RVertical,
       [](int x, int y) {
         return O{{x, h - 1 - y}};
       }},
  };
  // One scratch buffer is reused across all cases and depths.
  TPixelBuffer scratch;
  for (int bpp : {16, 32}) {
    for (const auto& [rotate, origin] : cases) {
      TestFrame f(w, h, bpp);
      f.FillCodes();
      TestFrame src(w, h, bpp);
      src.FillCodes();
      ApplyRotation(f.View(), rotate, scratch);
      const bool turned = rotate == TScreenRotate::RLeft || rotate == TScreenRotate::RRight;
      // Turned frames expect a fourth byte of 0, while mirrored ones keep kReserved.
      ExpectMapping(f.View(), src, origin, "rotation", turned ? 0 : TestFrame::kReserved);
    }
  }
}

TEST(ApplyRotation, LeftOn640x480KeepsTheFrameSize) {
  // The pad argument puts four marker bytes after each 2560-byte row.
  TestFrame f(640, 480, 32, /*pad=*/4);
  f.FillCodes();
  TestFrame src(640, 480, 32);
  src.FillCodes();
  TPixelBuffer scratch;
  ApplyRotation(f.View(), TScreenRotate::RLeft, scratch);
  // The 480 x 640 turned image fills the frame's left 480 columns (its rows
  // below 480 fall outside); the rest of the frame is black.
  ExpectMapping(
      f.View(), src,
      [](int x, int y) -> std::optional<std::pair<int, int>> {
        if (x >= 480) return std::nullopt;
        return std::pair{639 - y, x};
      },
      "RLeft 640x480");
  // The last row's pad byte must survive the copy back into the frame.
  EXPECT_EQ(f.Pixel(0, 479)[f.RowBytes()], tessaview::effects::test::kPadMarker);
}

}  // namespace
