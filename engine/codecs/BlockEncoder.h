#pragma once
// What our own encoders (MS Video 1, ZMBV) share: they cut the picture into
// blocks, code each against the last picture coded, and can be told where a
// frame may differ from it (the grabber's changed places, as it gives them)
// so that the other blocks go uncompared.  A key frame comes first and then
// every so many frames.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Screen.h"

namespace tessaview::engine::codecs {

// Marks in `mayDiffer` (`columns` × `rows` flags, a row of blocks after
// another from the top; cleared first) the blocks of `block` × `block`
// pixels that any of `changed`'s places meets.  Blocks at the right and
// bottom edges may be narrower or lower than `block`: a place meets them
// where it meets the picture.  Places are clipped to the grid; empty ones
// mark nothing.
void MarkChangedBlocks(const platform::RectList& changed, int32_t block, int32_t columns, int32_t rows,
                       std::span<uint8_t> mayDiffer);

// One stream's block encoder.  Keeps what it needs from frame to frame and
// allocates nothing while coding.  For one thread at a time.
class TBlockEncoder {
 public:
  struct TPacket {
    const uint8_t* data = nullptr;  // null when the encoder failed
    size_t size = 0;
    bool key = false;
  };

  virtual ~TBlockEncoder() = default;
  TBlockEncoder(const TBlockEncoder&) = delete;
  TBlockEncoder& operator=(const TBlockEncoder&) = delete;

  // Codes the next frame: pixels in the encoder's format, the top row at
  // `top`, each next row `stride` bytes further (negative for a bottom-up
  // picture).  The packet stays valid until the next call.
  TPacket Encode(const uint8_t* top, ptrdiff_t stride) { return Code(top, stride, nullptr); }
  // The same for a picture known to equal the last one coded outside
  // `changed` (places in pixels from the picture's top left): the blocks
  // that meet none of them are coded as unchanged without being looked at,
  // unless a key frame is due.
  TPacket EncodeChanged(const uint8_t* top, ptrdiff_t stride, const platform::RectList& changed) {
    MarkChangedBlocks(changed, block_, columns_, rows_, mayDiffer_);
    return Code(top, stride, mayDiffer_.data());
  }
  // The next frame when the picture is known to equal the last one coded:
  // every block unchanged, or the last picture again as a key frame when
  // one is due.
  virtual TPacket Unchanged() = 0;

 protected:
  // `columns` × `rows` blocks of `block` pixels (the last column and row
  // may be narrower); a key frame every `keyEvery` frames (positive).
  TBlockEncoder(int32_t block, int32_t columns, int32_t rows, int32_t keyEvery);

  // Codes the next frame, comparing only the blocks flagged in `mayDiffer`
  // (one flag a block, as MarkChangedBlocks lays them out; every block when
  // null) unless it is a key frame.
  virtual TPacket Code(const uint8_t* top, ptrdiff_t stride, const uint8_t* mayDiffer) = 0;

  // Whether the next frame is a key frame.
  bool KeyDue() const { return sinceKey_ < 0 || sinceKey_ + 1 >= keyEvery_; }
  // Counts the next frame in; true when it is a key frame.
  bool NextFrame() {
    const bool key = KeyDue();
    sinceKey_ = key ? 0 : sinceKey_ + 1;
    return key;
  }

 private:
  int32_t block_, columns_, rows_;
  int32_t keyEvery_;
  int64_t sinceKey_ = -1;           // frames since the last key frame; -1 = none yet
  std::vector<uint8_t> mayDiffer_;  // one flag a block, for EncodeChanged
};

}  // namespace tessaview::engine::codecs
