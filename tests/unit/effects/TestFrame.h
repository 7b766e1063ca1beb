#pragma once
// Owned pixel rows for the effect tests: any depth, optional padding after
// each row (filled with a marker the routines must not touch).
#include <cstdint>
#include <vector>

#include "platform/Image.h"

namespace tessaview::effects::test {

constexpr uint8_t kPadMarker = 0xA5;

class TestFrame {
 public:
  TestFrame(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t pad = 0)
      : width_(width),
        height_(height),
        bpp_(bitsPerPixel),
        stride_(static_cast<ptrdiff_t>(width) * (bitsPerPixel / 8) + pad),
        bytes_(static_cast<size_t>(stride_) * height, 0) {
    for (int32_t y = 0; y < height; ++y)
      for (ptrdiff_t i = RowBytes(); i < stride_; ++i) bytes_[y * stride_ + i] = kPadMarker;
  }

  platform::ImageView View() { return {bytes_.data(), stride_, width_, height_, bpp_}; }
  ptrdiff_t RowBytes() const { return static_cast<ptrdiff_t>(width_) * (bpp_ / 8); }
  uint8_t* Pixel(int32_t x, int32_t y) { return bytes_.data() + y * stride_ + x * (bpp_ / 8); }
  std::vector<uint8_t>& Bytes() { return bytes_; }

  // Marks every pixel with a code that tells it apart from every other pixel
  // and from black (code 0): 1 + x + 16 y for frames up to 16 x 16, else
  // 1 + x + 4096 y; stored in the pixel's first bytes (up to three, low byte
  // first; an 8-bit frame keeps only the low byte).  The reserved byte of a
  // 32-bit pixel gets kReserved.
  static constexpr uint8_t kReserved = 0x77;
  uint32_t Code(int32_t x, int32_t y) const {
    return width_ <= 16 && height_ <= 16 ? 1u + x + 16u * y : 1u + x + 4096u * y;
  }
  void FillCodes() {
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x) {
        uint8_t* p = Pixel(x, y);
        const uint32_t code = Code(x, y);
        for (int32_t k = 0; k < bpp_ / 8; ++k) p[k] = k < 3 ? static_cast<uint8_t>(code >> (8 * k)) : kReserved;
      }
  }
  // The code FillCodes gave (x, y), cut to what the depth stores.
  uint32_t StoredCode(int32_t x, int32_t y) const {
    const int32_t bytes = bpp_ / 8 < 3 ? bpp_ / 8 : 3;
    return Code(x, y) & static_cast<uint32_t>((uint64_t{1} << (8 * bytes)) - 1);
  }

 private:
  int32_t width_, height_, bpp_;
  ptrdiff_t stride_;
  std::vector<uint8_t> bytes_;
};

}  // namespace tessaview::effects::test
