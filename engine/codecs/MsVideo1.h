#pragma once
// Our own Microsoft Video 1 encoder (FourCC MSVC, 16-bit colour): the
// picture in 4×4 blocks, from the bottom block row up and left to right in
// each, every block coded as a skip (unchanged since the previous frame),
// one colour, two colours, or two colours in each 2×2 quarter (eight).
//
// Each block is decided in one pass: its mean and spread give the
// one-colour error; two colours split its pixels at the mean of the channel
// that varies most (one reassignment to the nearer colour when that is not
// close enough); eight colours split each quarter the same way.  The
// cheapest code whose error stays within the quality's threshold is taken,
// else the one with the smaller error.  Colours are the groups' means at
// 8 bits, rounded to the 5-bit value whose widening (c << 3 | c >> 2) is
// nearest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codecs/BlockEncoder.h"

namespace tessaview::engine::codecs {

enum class TMsVideo1Mode : uint8_t { Skip, OneColour, TwoColours, EightColours };

// Bytes of one block's code for each mode but Skip (which runs over blocks:
// 2 bytes for up to kMsVideo1MaxSkip of them).
inline constexpr int kMsVideo1OneColourBytes = 2, kMsVideo1TwoColoursBytes = 6, kMsVideo1EightColoursBytes = 18;
inline constexpr int kMsVideo1MaxSkip = 0x3FF;
// The key-frame interval when KeyFramesEvery is 0 or less.
inline constexpr int32_t kMsVideo1DefaultKeyInterval = 300;

// The largest error a block may keep at CompressionQuality `quality`
// (1 … 10000, clamped): the sum over its 16 pixels and 3 channels of the
// squared 8-bit differences, times 16.  Falls as quality rises: an RMS error
// of 2 levels per channel at 10000, 32 at 1.
int64_t MsVideo1Threshold(int32_t quality);

// The 15-bit colour (0RRRRRGGGGGBBBBB) nearest to 0x..RRGGBB as decoders
// widen it.
uint16_t MsVideo1Colour(uint32_t rgb);

// Codes one block: `pixels` are its 16 pixels as 0xXXRRGGBB (X ignored), the
// top row first, each row left to right.  Writes the code to `out` (room for
// kMsVideo1EightColoursBytes) and returns its length; `mode` (when given)
// says which code it is.
int CodeMsVideo1Block(const uint32_t pixels[16], int64_t threshold, uint8_t* out, TMsVideo1Mode* mode = nullptr);

// One stream's encoder.  Keeps the last coded picture (a copy) to find the
// blocks that did not change, and the packet buffer; coding allocates
// nothing.  For one thread at a time.
class TMsVideo1Encoder final : public TBlockEncoder {
 public:
  // `width` and `height` are the coded picture's, multiples of 4 and
  // positive.  A key frame comes first and then every `keyFramesEvery`
  // frames (kMsVideo1DefaultKeyInterval when 0 or less).  Pictures are
  // 32-bit pixels (bytes B, G, R, X; X ignored).
  TMsVideo1Encoder(int32_t width, int32_t height, int32_t quality, int32_t keyFramesEvery);

  // Skips only, or the last picture again as a key frame when one is due.
  TPacket Unchanged() override;

  // Blocks of each mode in the last packet (tests and benchmarks).
  const size_t* ModeCounts() const { return modes_; }

 private:
  void PutSkips(uint8_t*& out, int64_t& skips) const;
  TPacket Code(const uint8_t* top, ptrdiff_t stride, const uint8_t* mayDiffer) override;

  int32_t width_, height_;
  int64_t threshold_;
  std::vector<uint8_t> previous_;  // the last coded picture, top-down, width_ * 4 bytes a row
  std::vector<uint8_t> packet_;
  size_t modes_[4] = {};
};

}  // namespace tessaview::engine::codecs
