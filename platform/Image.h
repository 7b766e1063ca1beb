#pragma once
// Plain pixel memory shared by the grabber, the effects and the windows.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaview::platform {

// A view of pixel rows that someone else owns: `stride` bytes from one row
// to the next (rows top-down unless the owner says otherwise), `bitsPerPixel`
// 8, 16, 24 or 32.  32-bit pixels are B, G, R, X in memory.
struct ImageView {
  uint8_t* data = nullptr;
  ptrdiff_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 32;

  uint8_t* Row(int32_t y) const { return data + stride * y; }
};

// An owned 32-bit top-down image (B, G, R, X).  Resize keeps the buffer when
// it is large enough, so a reused Image costs no allocation per frame.
class Image {
 public:
  void Resize(int32_t width, int32_t height) {
    width_ = width < 0 ? 0 : width;
    height_ = height < 0 ? 0 : height;
    size_t need = static_cast<size_t>(width_) * height_;
    if (pixels_.size() < need) pixels_.resize(need);
  }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  uint32_t* Pixels() { return pixels_.data(); }
  const uint32_t* Pixels() const { return pixels_.data(); }
  ImageView View() {
    return ImageView{reinterpret_cast<uint8_t*>(pixels_.data()), static_cast<ptrdiff_t>(width_) * 4, width_, height_,
                     32};
  }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint32_t> pixels_;
};

}  // namespace tessaview::platform
