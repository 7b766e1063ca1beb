#pragma once
// Conversion of 32-bit frames (bytes B, G, R, X per pixel; X ignored) into
// the pixel formats the encoders take: planar YUV with BT.601 weights, full
// range (the yuvj formats) or limited range, chroma at 4:2:0, 4:2:2 or 4:4:4;
// and the RGB packings RGB24, BGR24 and planar GBR.
//
// Every output byte is defined by the scalar path; the SSE2 and AVX2 paths
// give the same bytes faster.  A chroma sample is the plain average of the
// 2×2 (4:2:0) or 2×1 (4:2:2) pixels it stands for and sits in their middle
// (the JPEG placement, which H.264 streams are told of); beyond the
// picture's last column or row the edge pixels repeat.  A centred average
// keeps a colour edge on an even column as sharp as the picture has it,
// where a sample on the even pixel would blur every edge it meets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace tessaview::engine::codecs {

enum class TSimd { Scalar, Sse2, Avx2 };
// The paths this processor runs: Scalar first, the fastest last.
const std::vector<TSimd>& SupportedSimd();
const char* SimdName(TSimd simd);

// How the encoder is to describe frames of a converter's target (all
// unspecified for the RGB targets).
struct TColourTags {
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
  AVChromaLocation chroma = AVCHROMA_LOC_UNSPECIFIED;
};

// One conversion of width×height frames to one target.  Holds no buffers:
// converting allocates nothing.  Const after Make, so one converter may
// serve several threads at once.
class TColourConverter {
 public:
  // Null when `target` is not one of the formats above, the size is not
  // positive or `simd` is not in SupportedSimd().
  static std::unique_ptr<TColourConverter> Make(AVPixelFormat target, int width, int height,
                                                TSimd simd = SupportedSimd().back());
  ~TColourConverter();
  TColourConverter(const TColourConverter&) = delete;
  TColourConverter& operator=(const TColourConverter&) = delete;

  // Converts the frame whose top row starts at `top`, each next row
  // `stride` bytes further (negative for a bottom-up frame), into the
  // target's planes (as an AVFrame holds them: data and linesize).  Only
  // the width×height pixels of each plane (chroma: rounded up) are written.
  void Convert(const uint8_t* top, ptrdiff_t stride, uint8_t* const planes[], const int linesizes[]) const;

  TColourTags Tags() const;
  TSimd Simd() const;

  struct Impl;

 private:
  explicit TColourConverter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaview::engine::codecs
