#include "engine/codecs/ColourConvert.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TV_X86 1
// Functions built for AVX2 whatever the build's own target; they run only
// when the processor has it.  They call nothing but intrinsics and each other.
#define TV_AVX2 __attribute__((target("avx2")))
#endif

namespace tessaview::engine::codecs {

namespace {

// BT.601 weights in units of 1/32768, in pixel byte order (B, G, R); each
// triple's luma weights sum to the range's scale, chroma weights to zero, so
// white, black and greys come out exact.
struct Weights {
  int16_t b, g, r;
};
struct Matrix {
  Weights y, u, v;
  int32_t yOffset;  // 16 (limited range) or 0 (full range)
};
constexpr Matrix kFullRange = {{3736, 19235, 9797}, {16384, -10855, -5529}, {-2664, -13720, 16384}, 0};
constexpr Matrix kLimitedRange = {{3208, 16519, 8415}, {14392, -9535, -4857}, {-2340, -12052, 14392}, 16};

// How a chroma sample gathers its pixels along a row.
enum class Gather {
  One,   // 4:4:4: its own pixel
  Pair,  // 4:2:x: pixels 2k and 2k+1
};

// Chroma sums run over two rows (the same row twice where chroma is not
// subsampled vertically), so the weights of one sample add up to 2 << this.
int GatherLog2(Gather g) { return g == Gather::One ? 1 : 2; }

enum class Kind { Yuv, Rgb24, Bgr24, Gbrp };

struct Rows {
  const uint8_t* r0;  // the chroma row's first source row
  const uint8_t* r1;  // its second (r0 again where there is none)
};

inline uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// ---- Scalar: the definition of every output byte ----

void LumaScalar(const uint8_t* src, uint8_t* dst, int from, int to, const Matrix& m) {
  const int32_t add = (m.yOffset << 15) + (1 << 14);
  for (int x = from; x < to; ++x) {
    const uint8_t* p = src + 4 * x;
    dst[x] = Clamp8((m.y.b * p[0] + m.y.g * p[1] + m.y.r * p[2] + add) >> 15);
  }
}

void ChromaScalar(Rows rows, int width, uint8_t* u, uint8_t* v, int from, int to, Gather gather, const Matrix& m) {
  // Channel sums of the two rows at column x, the edge repeated beyond it.
  auto column = [&](int x, int32_t s[3]) {
    x = std::clamp(x, 0, width - 1);
    for (int c = 0; c < 3; ++c) s[c] = rows.r0[4 * x + c] + rows.r1[4 * x + c];
  };
  const int shift = 15 + GatherLog2(gather);
  const int32_t add = (128 << shift) + (1 << (shift - 1));
  for (int k = from; k < to; ++k) {
    int32_t s[3] = {0, 0, 0}, t[3];
    switch (gather) {
      case Gather::One: column(k, s); break;
      case Gather::Pair:
        column(2 * k, s);
        column(2 * k + 1, t);
        for (int c = 0; c < 3; ++c) s[c] += t[c];
        break;
    }
    u[k] = Clamp8((m.u.b * s[0] + m.u.g * s[1] + m.u.r * s[2] + add) >> shift);
    v[k] = Clamp8((m.v.b * s[0] + m.v.g * s[1] + m.v.r * s[2] + add) >> shift);
  }
}

// RGB24 (order 2, 1, 0) or BGR24 (order 0, 1, 2) from B, G, R, X.
void PackScalar(const uint8_t* src, uint8_t* dst, int from, int to, bool rgb) {
  const int a = rgb ? 2 : 0, c = rgb ? 0 : 2;
  for (int x = from; x < to; ++x) {
    dst[3 * x] = src[4 * x + a];
    dst[3 * x + 1] = src[4 * x + 1];
    dst[3 * x + 2] = src[4 * x + c];
  }
}

// Planar G, B, R.
void SplitScalar(const uint8_t* src, uint8_t* g, uint8_t* b, uint8_t* r, int from, int to) {
  for (int x = from; x < to; ++x) {
    b[x] = src[4 * x];
    g[x] = src[4 * x + 1];
    r[x] = src[4 * x + 2];
  }
}

// The kernels of one path.  Each converts a whole row and leaves to the
// scalar code the columns its blocks do not cover.
struct Kernels {
  void (*luma)(const uint8_t* src, uint8_t* dst, int width, const Matrix& m);
  void (*chroma)(Rows rows, int width, uint8_t* u, uint8_t* v, Gather gather, const Matrix& m);
  void (*pack)(const uint8_t* src, uint8_t* dst, int width, bool rgb);
  void (*split)(const uint8_t* src, uint8_t* g, uint8_t* b, uint8_t* r, int width);
};

int ChromaWidth(int width, Gather gather) { return gather == Gather::One ? width : (width + 1) / 2; }

constexpr Kernels kScalar = {
    [](const uint8_t* src, uint8_t* dst, int width, const Matrix& m) { LumaScalar(src, dst, 0, width, m); },
    [](Rows rows, int width, uint8_t* u, uint8_t* v, Gather gather, const Matrix& m) {
      ChromaScalar(rows, width, u, v, 0, ChromaWidth(width, gather), gather, m);
    },
    [](const uint8_t* src, uint8_t* dst, int width, bool rgb) { PackScalar(src, dst, 0, width, rgb); },
    [](const uint8_t* src, uint8_t* g, uint8_t* b, uint8_t* r, int width) { SplitScalar(src, g, b, r, 0, width); },
};

#if TV_X86

// ---- SSE2 (every x86-64 processor) ----

// [a0+a1, a2+a3, b0+b1, b2+b3] of 32-bit lanes.
inline __m128i HAdd32(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Weights (b, g, r, 0) for each pixel of 16-bit channels.
inline __m128i WeightsSse2(const Weights& w) { return _mm_setr_epi16(w.b, w.g, w.r, 0, w.b, w.g, w.r, 0); }

// Weighted sums of 4 pixels whose 16-bit channels are in lo (pixels 0, 1)
// and hi (pixels 2, 3), in pixel order.
inline __m128i Dot4(__m128i lo, __m128i hi, __m128i w) { return HAdd32(_mm_madd_epi16(lo, w), _mm_madd_epi16(hi, w)); }

inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

void LumaSse2(const uint8_t* src, uint8_t* dst, int width, const Matrix& m) {
  const __m128i w = WeightsSse2(m.y), add = _mm_set1_epi32((m.yOffset << 15) + (1 << 14)), zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i y[4];
    for (int i = 0; i < 4; ++i) {
      const __m128i p = Load128(src + 4 * (x + 4 * i));
      y[i] = _mm_srai_epi32(_mm_add_epi32(Dot4(_mm_unpacklo_epi8(p, zero), _mm_unpackhi_epi8(p, zero), w), add), 15);
    }
    const __m128i out = _mm_packus_epi16(_mm_packs_epi32(y[0], y[1]), _mm_packs_epi32(y[2], y[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), out);
  }
  LumaScalar(src, dst, x, width, m);
}

// U and V weighted sums of the two rows' columns x … x+3, in column order.
inline void ColumnsSse2(Rows rows, int x, __m128i wu, __m128i wv, __m128i& u, __m128i& v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = Load128(rows.r0 + 4 * x), b = Load128(rows.r1 + 4 * x);
  const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
  const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
  u = Dot4(lo, hi, wu);
  v = Dot4(lo, hi, wv);
}

// Sums of the column pairs (x, x+1), (x+2, x+3), … (x+6, x+7): 4 samples.
inline void PairsSse2(Rows rows, int x, __m128i wu, __m128i wv, __m128i& u, __m128i& v) {
  __m128i u0, v0, u1, v1;
  ColumnsSse2(rows, x, wu, wv, u0, v0);
  ColumnsSse2(rows, x + 4, wu, wv, u1, v1);
  u = HAdd32(u0, u1);
  v = HAdd32(v0, v1);
}

void ChromaSse2(Rows rows, int width, uint8_t* u, uint8_t* v, Gather gather, const Matrix& m) {
  const __m128i wu = WeightsSse2(m.u), wv = WeightsSse2(m.v);
  const int shift = 15 + GatherLog2(gather);
  const __m128i add = _mm_set1_epi32((128 << shift) + (1 << (shift - 1)));
  const __m128i sh = _mm_cvtsi32_si128(shift);
  auto finish = [&](__m128i u0, __m128i u1, __m128i v0, __m128i v1, uint8_t* du, uint8_t* dv) {
    const __m128i uw =
        _mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(u0, add), sh), _mm_sra_epi32(_mm_add_epi32(u1, add), sh));
    const __m128i vw =
        _mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(v0, add), sh), _mm_sra_epi32(_mm_add_epi32(v1, add), sh));
    const __m128i out = _mm_packus_epi16(uw, vw);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(du), out);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dv), _mm_srli_si128(out, 8));
  };
  const int samples = ChromaWidth(width, gather);
  int k = 0;
  switch (gather) {
    case Gather::One:
      for (; k + 8 <= width; k += 8) {
        __m128i u0, v0, u1, v1;
        ColumnsSse2(rows, k, wu, wv, u0, v0);
        ColumnsSse2(rows, k + 4, wu, wv, u1, v1);
        finish(u0, u1, v0, v1, u + k, v + k);
      }
      break;
    case Gather::Pair:
      for (; 2 * k + 16 <= width; k += 8) {
        __m128i u0, v0, u1, v1;
        PairsSse2(rows, 2 * k, wu, wv, u0, v0);
        PairsSse2(rows, 2 * k + 8, wu, wv, u1, v1);
        finish(u0, u1, v0, v1, u + k, v + k);
      }
      break;
  }
  ChromaScalar(rows, width, u, v, k, samples, gather, m);
}

// Channel `c` (0 = B, 1 = G, 2 = R) of 16 pixels as bytes, in pixel order.
inline __m128i ChannelSse2(const uint8_t* src, int c) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  __m128i d[4];
  for (int i = 0; i < 4; ++i) d[i] = _mm_and_si128(_mm_srli_epi32(Load128(src + 16 * i), 8 * c), mask);
  return _mm_packus_epi16(_mm_packs_epi32(d[0], d[1]), _mm_packs_epi32(d[2], d[3]));
}

void SplitSse2(const uint8_t* src, uint8_t* g, uint8_t* b, uint8_t* r, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), ChannelSse2(src + 4 * x, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), ChannelSse2(src + 4 * x, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), ChannelSse2(src + 4 * x, 2));
  }
  SplitScalar(src, g, b, r, x, width);
}

constexpr Kernels kSse2 = {
    LumaSse2,
    ChromaSse2,
    // Byte shuffles need SSSE3: the packings stay scalar on this path.
    kScalar.pack,
    SplitSse2,
};

// ---- AVX2 ----
// Within each 128-bit half the steps are those of the SSE2 path; the halves
// are put back in pixel order at the end of each block.

TV_AVX2 inline __m256i Load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

TV_AVX2 inline __m256i WeightsAvx2(const Weights& w) {
  return _mm256_setr_epi16(w.b, w.g, w.r, 0, w.b, w.g, w.r, 0, w.b, w.g, w.r, 0, w.b, w.g, w.r, 0);
}

// Weighted sums of the 8 pixels of `lo`/`hi` (16-bit channels of pixels
// 0, 1 | 4, 5 and 2, 3 | 6, 7): pixels 0-3 | 4-7.
TV_AVX2 inline __m256i Dot8(__m256i lo, __m256i hi, __m256i w) {
  return _mm256_hadd_epi32(_mm256_madd_epi16(lo, w), _mm256_madd_epi16(hi, w));
}

TV_AVX2 void LumaAvx2(const uint8_t* src, uint8_t* dst, int width, const Matrix& m) {
  const __m256i w = WeightsAvx2(m.y), add = _mm256_set1_epi32((m.yOffset << 15) + (1 << 14));
  const __m256i zero = _mm256_setzero_si256(), order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i y[4];
    for (int i = 0; i < 4; ++i) {
      const __m256i p = Load256(src + 4 * (x + 8 * i));
      y[i] = _mm256_srai_epi32(
          _mm256_add_epi32(Dot8(_mm256_unpacklo_epi8(p, zero), _mm256_unpackhi_epi8(p, zero), w), add), 15);
    }
    // Bytes of pixels 0-3, 8-11, 16-19, 24-27 | 4-7, 12-15, 20-23, 28-31.
    const __m256i out = _mm256_packus_epi16(_mm256_packs_epi32(y[0], y[1]), _mm256_packs_epi32(y[2], y[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_permutevar8x32_epi32(out, order));
  }
  LumaScalar(src, dst, x, width, m);
}

// U and V weighted sums of the two rows' columns x … x+7 (0-3 | 4-7).
TV_AVX2 inline void ColumnsAvx2(Rows rows, int x, __m256i wu, __m256i wv, __m256i& u, __m256i& v) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = Load256(rows.r0 + 4 * x), b = Load256(rows.r1 + 4 * x);
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
  u = Dot8(lo, hi, wu);
  v = Dot8(lo, hi, wv);
}

// Sums of the column pairs from x on: 8 samples, in the order
// 0, 1, 4, 5 | 2, 3, 6, 7.
TV_AVX2 inline void PairsAvx2(Rows rows, int x, __m256i wu, __m256i wv, __m256i& u, __m256i& v) {
  __m256i u0, v0, u1, v1;
  ColumnsAvx2(rows, x, wu, wv, u0, v0);
  ColumnsAvx2(rows, x + 8, wu, wv, u1, v1);
  u = _mm256_hadd_epi32(u0, u1);
  v = _mm256_hadd_epi32(v0, v1);
}

TV_AVX2 inline __m256i Scale(__m256i s, __m256i add, __m128i shift) {
  return _mm256_sra_epi32(_mm256_add_epi32(s, add), shift);
}

TV_AVX2 void ChromaAvx2(Rows rows, int width, uint8_t* u, uint8_t* v, Gather gather, const Matrix& m) {
  const __m256i wu = WeightsAvx2(m.u), wv = WeightsAvx2(m.v);
  const int shift = 15 + GatherLog2(gather);
  const __m256i add = _mm256_set1_epi32((128 << shift) + (1 << (shift - 1)));
  const __m128i sh = _mm_cvtsi32_si128(shift);
  const int samples = ChromaWidth(width, gather);
  int k = 0;
  if (gather == Gather::One) {
    for (; k + 16 <= width; k += 16) {
      __m256i u0, v0, u1, v1;
      ColumnsAvx2(rows, k, wu, wv, u0, v0);
      ColumnsAvx2(rows, k + 8, wu, wv, u1, v1);
      // Samples 0-3, 8-11 (U), 0-3, 8-11 (V) | 4-7, 12-15 (U), 4-7, 12-15 (V).
      const __m256i out = _mm256_packus_epi16(_mm256_packs_epi32(Scale(u0, add, sh), Scale(u1, add, sh)),
                                              _mm256_packs_epi32(Scale(v0, add, sh), Scale(v1, add, sh)));
      const __m128i lo = _mm256_castsi256_si128(out), hi = _mm256_extracti128_si256(out, 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + k), _mm_unpacklo_epi32(lo, hi));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v + k), _mm_unpackhi_epi32(lo, hi));
    }
  } else {
    for (; 2 * k + 32 <= width; k += 16) {
      __m256i u0, v0, u1, v1;
      PairsAvx2(rows, 2 * k, wu, wv, u0, v0);
      PairsAvx2(rows, 2 * k + 16, wu, wv, u1, v1);
      // Samples 0, 1, 4, 5, 8, 9, 12, 13 (U, then V) | 2, 3, 6, 7, 10, 11,
      // 14, 15 (U, then V): pairs of bytes interleave back into order.
      const __m256i out = _mm256_packus_epi16(_mm256_packs_epi32(Scale(u0, add, sh), Scale(u1, add, sh)),
                                              _mm256_packs_epi32(Scale(v0, add, sh), Scale(v1, add, sh)));
      const __m128i lo = _mm256_castsi256_si128(out), hi = _mm256_extracti128_si256(out, 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + k), _mm_unpacklo_epi16(lo, hi));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v + k), _mm_unpackhi_epi16(lo, hi));
    }
  }
  ChromaScalar(rows, width, u, v, k, samples, gather, m);
}

TV_AVX2 void PackAvx2(const uint8_t* src, uint8_t* dst, int width, bool rgb) {
  // Each half's 4 pixels to its first 12 bytes, then the halves' 12-byte
  // runs side by side: 24 bytes of output per 8 pixels.  The 32-byte store
  // runs 8 bytes past them, so the loop stops where that would leave the row.
  const __m256i shuffle = rgb ? _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                                 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                              : _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                                 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int x = 0;
  for (; x + 11 <= width; x += 8) {
    const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load256(src + 4 * x), shuffle), join);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * x), out);
  }
  PackScalar(src, dst, x, width, rgb);
}

// Channel `c` of 32 pixels as bytes, in pixel order.
TV_AVX2 inline __m256i ChannelAvx2(const uint8_t* src, int c) {
  const __m256i mask = _mm256_set1_epi32(0xFF), order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m128i sh = _mm_cvtsi32_si128(8 * c);
  __m256i d[4];
  for (int i = 0; i < 4; ++i) d[i] = _mm256_and_si256(_mm256_srl_epi32(Load256(src + 32 * i), sh), mask);
  return _mm256_permutevar8x32_epi32(
      _mm256_packus_epi16(_mm256_packs_epi32(d[0], d[1]), _mm256_packs_epi32(d[2], d[3])), order);
}

TV_AVX2 void SplitAvx2(const uint8_t* src, uint8_t* g, uint8_t* b, uint8_t* r, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + x), ChannelAvx2(src + 4 * x, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(g + x), ChannelAvx2(src + 4 * x, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + x), ChannelAvx2(src + 4 * x, 2));
  }
  SplitScalar(src, g, b, r, x, width);
}

constexpr Kernels kAvx2 = {LumaAvx2, ChromaAvx2, PackAvx2, SplitAvx2};

#endif  // TV_X86

const Kernels& KernelsFor(TSimd simd) {
  switch (simd) {
#if TV_X86
    case TSimd::Sse2: return kSse2;
    case TSimd::Avx2: return kAvx2;
#endif
    default: return kScalar;
  }
}

}  // namespace

const std::vector<TSimd>& SupportedSimd() {
  static const std::vector<TSimd> supported = [] {
    std::vector<TSimd> s = {TSimd::Scalar};
#if TV_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) s.push_back(TSimd::Sse2);
    if (__builtin_cpu_supports("avx2")) s.push_back(TSimd::Avx2);
#endif
    return s;
  }();
  return supported;
}

const char* SimdName(TSimd simd) {
  switch (simd) {
    case TSimd::Scalar: return "scalar";
    case TSimd::Sse2: return "sse2";
    case TSimd::Avx2: return "avx2";
  }
  return "?";
}

struct TColourConverter::Impl {
  Kind kind = Kind::Yuv;
  int width = 0, height = 0;
  bool halfRows = false;  // chroma rows: one per two source rows (4:2:0)
  Gather gather = Gather::One;
  const Matrix* matrix = &kLimitedRange;
  TColourTags tags;
  TSimd simd = TSimd::Scalar;
  const Kernels* kernels = &kScalar;
};

std::unique_ptr<TColourConverter> TColourConverter::Make(AVPixelFormat target, int width, int height, TSimd simd) {
  if (width <= 0 || height <= 0) return nullptr;
  const auto& supported = SupportedSimd();
  if (std::find(supported.begin(), supported.end(), simd) == supported.end()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->width = width;
  impl->height = height;
  impl->simd = simd;
  impl->kernels = &KernelsFor(simd);
  struct Yuv {
    AVPixelFormat format;
    bool full, halfColumns, halfRows;
  };
  static constexpr Yuv kYuv[] = {
      {AV_PIX_FMT_YUV420P, false, true, true},   {AV_PIX_FMT_YUVJ420P, true, true, true},
      {AV_PIX_FMT_YUV422P, false, true, false},  {AV_PIX_FMT_YUVJ422P, true, true, false},
      {AV_PIX_FMT_YUV444P, false, false, false}, {AV_PIX_FMT_YUVJ444P, true, false, false},
  };
  switch (target) {
    case AV_PIX_FMT_RGB24: impl->kind = Kind::Rgb24; break;
    case AV_PIX_FMT_BGR24: impl->kind = Kind::Bgr24; break;
    case AV_PIX_FMT_GBRP: impl->kind = Kind::Gbrp; break;
    default: {
      const Yuv* y = std::find_if(std::begin(kYuv), std::end(kYuv), [&](const Yuv& e) { return e.format == target; });
      if (y == std::end(kYuv)) return nullptr;
      impl->kind = Kind::Yuv;
      impl->matrix = y->full ? &kFullRange : &kLimitedRange;
      impl->halfRows = y->halfRows;
      impl->gather = y->halfColumns ? Gather::Pair : Gather::One;
      impl->tags.range = y->full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
      impl->tags.space = AVCOL_SPC_SMPTE170M;
      if (y->halfColumns) impl->tags.chroma = AVCHROMA_LOC_CENTER;
    }
  }
  return std::unique_ptr<TColourConverter>(new TColourConverter(std::move(impl)));
}

TColourConverter::TColourConverter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TColourConverter::~TColourConverter() = default;

TColourTags TColourConverter::Tags() const { return impl_->tags; }
TSimd TColourConverter::Simd() const { return impl_->simd; }

void TColourConverter::Convert(const uint8_t* top, ptrdiff_t stride, uint8_t* const planes[],
                               const int linesizes[]) const {
  const Impl& c = *impl_;
  const Kernels& k = *c.kernels;
  auto row = [&](int y) { return top + static_cast<ptrdiff_t>(y) * stride; };
  auto out = [&](int plane, int y) { return planes[plane] + static_cast<ptrdiff_t>(y) * linesizes[plane]; };
  switch (c.kind) {
    case Kind::Rgb24:
    case Kind::Bgr24:
      for (int y = 0; y < c.height; ++y) k.pack(row(y), out(0, y), c.width, c.kind == Kind::Rgb24);
      return;
    case Kind::Gbrp:
      for (int y = 0; y < c.height; ++y) k.split(row(y), out(0, y), out(1, y), out(2, y), c.width);
      return;
    case Kind::Yuv: break;
  }
  // Each chroma row with the luma rows it stands for, while they are in the cache.
  const int step = c.halfRows ? 2 : 1;
  for (int y = 0, cy = 0; y < c.height; y += step, ++cy) {
    const Rows rows = {row(y), row(std::min(y + step - 1, c.height - 1))};
    k.luma(rows.r0, out(0, y), c.width, *c.matrix);
    if (c.halfRows && y + 1 < c.height) k.luma(rows.r1, out(0, y + 1), c.width, *c.matrix);
    k.chroma(rows, c.width, out(1, cy), out(2, cy), c.gather, *c.matrix);
  }
}

}  // namespace tessaview::engine::codecs
