#pragma once
// The frame effects: per-pixel routines on the grabbed frame, the effect step
// of the grabber (ApplyEffects) and the rotation step (ApplyRotation).
//
// Every routine works in place on a plain image view (rows in the order the
// view gives them, 8, 16, 24 or 32 bits per pixel), touches only the bytes of
// the view's W x P pixel bytes per row, and does nothing for a view that is
// missing, empty, of another depth or whose stride is shorter than a row.
// They run on the grabbing thread; the only state they keep is what the
// caller passes in (TEffectRandom, TPixelBuffer), one per grabbing thread.
//
// Within a row the routines see groups of bytes whose byte at offset 2 is
// red, 1 green and 0 blue.  Two layouts:
//   byte stream  floor(W*P/3) groups of 3 bytes from the row's first byte
//                (with 32 bits the reserved bytes count as colour bytes);
//   pixel        32 bits: W groups of 4 bytes, the fourth byte untouched;
//                8, 16, 24 bits: floor(W*P/3) groups of 3 bytes.
// Bytes after the last whole group are left unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/scEffectTypes.h"
#include "platform/Image.h"

namespace tessaview::platform {
class Dialogs;
}

namespace tessaview::effects {

using platform::ImageView;

// Uniform pseudo-random numbers for the noise effects: sixteen interleaved
// xoshiro128++ generators, so that a whole row of numbers is made with
// vector instructions.  One per grabbing thread; its state carries over from
// frame to frame.  Not thread-safe.
class TEffectRandom {
 public:
  explicit TEffectRandom(uint64_t seed = 0x5EED5EEDF00DULL);

  // count uniform 32-bit numbers.
  void Fill(uint32_t* out, size_t count);
  // blocks x kBlockBytes uniform random bytes (one step of every lane).
  void FillBlocks(void* out, size_t blocks);

  // One uniform 32-bit number.
  uint32_t Next() {
    if (used_ == kLanes) {
      Fill(buffer_, kLanes);
      used_ = 0;
    }
    return buffer_[used_++];
  }

  // A uniform integer in 0..a-1, exactly uniform (the few biased draws of the
  // multiply-shift reduction are rejected); 0 when a <= 0.
  int32_t Below(int32_t a) {
    if (a <= 0) return 0;
    const uint32_t range = static_cast<uint32_t>(a);
    uint64_t m = static_cast<uint64_t>(Next()) * range;
    if (static_cast<uint32_t>(m) < range) {
      const uint32_t threshold = (0u - range) % range;
      while (static_cast<uint32_t>(m) < threshold) m = static_cast<uint64_t>(Next()) * range;
    }
    return static_cast<int32_t>(m >> 32);
  }

  static constexpr int kLanes = 16;
  static constexpr size_t kBlockBytes = kLanes * sizeof(uint32_t);

 private:
  uint32_t state_[4][kLanes];
  uint32_t buffer_[kLanes];
  int used_ = kLanes;
};

// Owned pixel rows of one of the four depths, top-down and packed without
// padding (W x P bytes a row).  Resize keeps the memory when it is large
// enough, so a buffer reused between frames allocates nothing per frame.
class TPixelBuffer {
 public:
  void Resize(int32_t width, int32_t height, int32_t bitsPerPixel);
  ImageView View();
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

 private:
  std::vector<uint8_t> bytes_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bitsPerPixel_ = 32;
};

// The notice shown when the width rule removes an effect.
inline const std::string kEffectNoticeTitle = "Notice";
inline const std::string kEffectNoticeText =
    "In mode 8-bit or 16-bit with width image 1280 effect setting is not possible.";

// Luma(r, g, b) = Round(0.3 r + 0.59 g + 0.11 b) with the sum formed in
// 80-bit extended precision (weights rounded to that precision, products
// summed left to right, the result rounded to nearest, ties to even).  The
// result is computed exactly from integers and a small table; it equals
// LumaExtended for every r, g, b in 0..255.
int32_t Luma(int32_t r, int32_t g, int32_t b);
// The same computed directly in x87 extended precision (slow; the reference).
int32_t LumaExtended(int32_t r, int32_t g, int32_t b);

// False when the bitmap is missing (no pixel memory), or when it is exactly
// 1280 pixels wide at 8 or 16 bits per pixel.
bool CanApplyEffect(const ImageView& bitmap);

// The effect step: runs, in this order, brightness, contrast, darkness,
// saturation, colour noise, mono noise, posterize, colour adjust, grey scale
// and sepia, each only when it is in useFilters.  Before each step
// CanApplyEffect is asked; when it says no, the effect is removed from
// useFilters (so later frames skip it), the notice is shown through dialogs
// (blocking this thread until it is closed) and the next step is tried.
// UseReverseColor and UseRotateImage are not handled here.
void ApplyEffects(const ImageView& bitmap, TUseFilters& useFilters, const TFilterValues& values, TEffectRandom& random,
                  platform::Dialogs& dialogs);

// Byte-stream routines.  Products are formed in 64-bit arithmetic, so very
// large parameters saturate instead of wrapping around.
void ApplyBrightness(const ImageView& bitmap, int32_t value);  // v + ((255-v)*A) div 255
void ApplyContrast(const ImageView& bitmap, int32_t value);    // v -/+ (|127-v|*A) div 255
void ApplyDarkness(const ImageView& bitmap, int32_t value);    // v - (v*A) div 255
// v + n - A div 2 with n uniform in 0..A-1, an independent draw for each
// colour byte.  A < 0 leaves the frame unchanged.
void ApplyColorNoise(const ImageView& bitmap, int32_t value, TEffectRandom& random);
// The same with one draw per group shared by its three bytes.
void ApplyMonoNoise(const ImageView& bitmap, int32_t value, TEffectRandom& random);
// A * Round(v / A), ties to even.  A <= 0 leaves the frame unchanged.
void ApplyPosterize(const ImageView& bitmap, int32_t value);

// Pixel routines.
void ApplySaturation(const ImageView& bitmap, int32_t value);  // y + ((c-y)*A) div 255
void ApplyColorAdjust(const ImageView& bitmap, int32_t red, int32_t green, int32_t blue);
void ApplyGrayScale(const ImageView& bitmap);
void ApplySepia(const ImageView& bitmap);  // r = y+68, g = y+34, b = y (at most 255)

// Turns source by angleDegrees (counter-clockwise) about its centre into
// dest, with nearest-pixel inverse mapping in doubled coordinates (pixel
// centres on odd integers).  dest gets the turned size
// W' = |Round(H sin)| + |Round(W cos)|, H' = |Round(W sin)| + |Round(H cos)|
// and the source's depth; pixels that map outside the source are black, and
// at 32 bits the reserved byte is 0.  Nothing happens for an empty source.
void RotateBitmap(const ImageView& source, TPixelBuffer& dest, double angleDegrees);

// Mirrors the bitmap in place: mode 0 left-right, 1 top-bottom, 2 both (a
// half turn); any other mode does nothing.
void FlipBitmap(const ImageView& bitmap, int mode);

// The rotation step.  RLeft and RRight turn the frame a quarter turn
// (RotateBitmap by 90 and 270, through scratch) and copy the turned H x W
// image back into the W x H frame from its top-left corner, clipped to the
// frame; the part of the frame the turned image does not cover becomes
// black.  The frame keeps its size.  RReverse, RHorizontal and RVertical
// flip in place (modes 2, 0 and 1).
void ApplyRotation(const ImageView& bitmap, TScreenRotate rotate, TPixelBuffer& scratch);

}  // namespace tessaview::effects
