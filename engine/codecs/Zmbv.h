#pragma once
// Our own ZMBV encoder (Zip Motion Blocks Video, FourCC ZMBV): lossless.
//
// A key frame is the flags byte (1 = key), the header (version 0.1,
// compression 1 = zlib, the pixel format's code, block width and height),
// then the picture (8-bit: the palette's 256 RGB triples first), rows from
// the top, as a fresh deflate stream.  Every other frame is the flags byte
// (0) and more of the same deflate stream (each frame ends in a sync flush):
// a motion vector per 16×16 block (two bytes: x doubled with the low bit set
// when XOR data follows, y doubled; the array padded to 4 bytes), then the
// XOR data of the blocks that have it, each the block XORed with the last
// picture's pixels at the vector.  Blocks run left to right, rows of them
// from the top; those at the right and bottom edges are narrower or lower.
//
// Blocks equal to the last picture get the vector (0,0) and no data; a
// block that differs is compared with the last picture at the vector of the
// block before it and at every vector within ±range; while none matches
// exactly, its first row of more than one colour is looked for straight up
// and down beyond the range (scrolled text), nearest first, and the block is
// compared where the row is found.  The vector with the fewest differing
// bytes is taken.  Vectors may reach up to range pixels outside the
// picture, which counts as 0 there (as decoders take it).
// Told where a frame may differ from the last (EncodeChanged), the encoder
// leaves the other blocks unlooked at.
//
// The X byte of 32-bit pixels and the top bit of 15-bit ones are stored as
// 0 (decoders ignore them); the pictures decode exactly otherwise.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/codecs/BlockEncoder.h"

namespace tessaview::engine::codecs {

// The pixel formats we code, by their code in the key frame header.
enum class TZmbvFormat : uint8_t {
  Pal8 = 4,    // 8-bit palette indices (the palette in every key frame)
  Rgb555 = 5,  // 15-bit colour, 2 bytes little-endian, 0RRRRRGGGGGBBBBB
  Bgr0 = 8,    // 32-bit colour, bytes B, G, R, X
};
int ZmbvBytesPerPixel(TZmbvFormat format);

inline constexpr int kZmbvBlock = 16;
inline constexpr int kZmbvKeyHeaderBytes = 7;  // the flags byte and the header
// The key-frame interval when KeyFramesEvery is 0 or less (libavcodec's
// encoder's default, kept so that files stay as they were).
inline constexpr int32_t kZmbvDefaultKeyInterval = 25;
// Vectors are one byte each way: x within -64 … 63 and y likewise.
inline constexpr int kZmbvMostRange = 63;
// Places a block is compared at where the scroll search finds its row.
inline constexpr int kZmbvScrollTries = 4;

// The block grid of a picture.
struct TZmbvGrid {
  int32_t columns = 0, rows = 0;          // blocks across and down
  int32_t lastWidth = 0, lastHeight = 0;  // of the blocks in the last column and row
  size_t vectorBytes = 0;                 // the vector array of an inter frame: 2 bytes a block, padded to 4
  bool operator==(const TZmbvGrid&) const = default;
};
TZmbvGrid ZmbvGridFor(int32_t width, int32_t height);

// The first bytes of a key frame's packet.
std::array<uint8_t, kZmbvKeyHeaderBytes> ZmbvKeyHeader(TZmbvFormat format);

// A motion vector's two bytes (dx, dy within ±64).
std::array<uint8_t, 2> ZmbvVector(int dx, int dy, bool xored);

// One stream's encoder.  Keeps the last picture (a copy), the deflate
// stream, the work and packet buffers; coding allocates nothing.  For one
// thread at a time.
class TZmbvEncoder final : public TBlockEncoder {
 public:
  // Blocks of each kind in the last inter frame (tests and benchmarks).
  struct TCounts {
    size_t same = 0;   // (0,0), no data
    size_t moved = 0;  // another vector, no data
    size_t xored = 0;  // with XOR data
  };

  // `width` and `height` positive; `palette` (Pal8 only) 256 colours as
  // 0x..RRGGBB; `level` zlib's 0 … 9; `range` the motion search's reach in
  // pixels (0: the vector (0,0) only, no scroll search either; at most
  // kZmbvMostRange).  A key frame
  // comes first and then every `keyFramesEvery` frames
  // (kZmbvDefaultKeyInterval when 0 or less).
  TZmbvEncoder(int32_t width, int32_t height, TZmbvFormat format, const uint32_t* palette, int level, int range,
               int32_t keyFramesEvery);
  ~TZmbvEncoder();
  TZmbvEncoder(const TZmbvEncoder&) = delete;
  TZmbvEncoder& operator=(const TZmbvEncoder&) = delete;

  // False when zlib would not start (no packet will come; a packet's data
  // is null when zlib failed).
  bool Ok() const;

  // Pictures are pixels in the format; the blocks EncodeChanged leaves
  // unlooked at get (0,0).  Unchanged: every vector (0,0), or the last
  // picture again as a key frame when one is due.
  TPacket Unchanged() override;

  const TCounts& Counts() const { return counts_; }

 private:
  struct TZlib;
  TPacket Code(const uint8_t* top, ptrdiff_t stride, const uint8_t* mayDiffer) override;
  TPacket Deflate(size_t bytes, bool key);

  int32_t width_, height_;
  TZmbvFormat format_;
  int bpp_;
  int range_;
  TZmbvGrid grid_;
  std::array<uint8_t, 768> palette_{};
  std::unique_ptr<TZlib> zlib_;
  std::vector<uint8_t> previous_;  // the last picture, masked, in a margin of range_ zeros
  ptrdiff_t prevStride_ = 0;
  uint8_t* prevTop_ = nullptr;  // the last picture's top left in previous_
  std::vector<uint8_t> work_;   // what goes into deflate
  std::vector<uint8_t> packet_;
  std::vector<uint32_t> changedBlocks_;  // blocks whose pixels go into previous_ after the frame
  TCounts counts_;
};

}  // namespace tessaview::engine::codecs
