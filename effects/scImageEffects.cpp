#include "effects/scImageEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/Dialogs.h"

namespace tessaview::effects {

namespace {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the luminance reference needs the 80-bit extended format (64-bit mantissa)");

constexpr uint8_t Clamp(int64_t x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); }

// The hot loops are written for the compiler's vectoriser and built twice on
// x86-64: for AVX2 machines and for any x86-64; the loader picks one (not
// under ThreadSanitizer, whose runtime is not up yet when the loader picks).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TV_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TV_VECTOR_CLONES
#endif
#define TV_INLINE inline __attribute__((always_inline))

// Rows are worked through in pieces of this many bytes (a multiple of 3, 4
// and 16), with the per-piece buffers on the stack.
constexpr size_t kPiece = 1536;

TV_VECTOR_CLONES void MapBytesPlain(uint8_t* __restrict p, size_t n, const uint8_t* __restrict table) {
  for (size_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The whole 256-byte table in four registers: two 128-entry byte permutes
// and a blend on each byte's top bit map 64 bytes at a time.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MapBytesVbmi(uint8_t* p, size_t n, const uint8_t* table) {
  const __m512i t0 = _mm512_loadu_si512(table);
  const __m512i t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128);
  const __m512i t3 = _mm512_loadu_si512(table + 192);
  for (size_t i = 0; i < n; i += 64) {
    const __mmask64 live = n - i >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - i)) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(live, p + i);
    const __m512i low = _mm512_permutex2var_epi8(t0, v, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, v, t3);
    _mm512_mask_storeu_epi8(p + i, live, _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high));
  }
}

void MapBytes(uint8_t* p, size_t n, const uint8_t* table) {
  static const bool vbmi = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
  vbmi ? MapBytesVbmi(p, n, table) : MapBytesPlain(p, n, table);
}
#else
void MapBytes(uint8_t* p, size_t n, const uint8_t* table) { MapBytesPlain(p, n, table); }
#endif

TV_VECTOR_CLONES void AddClamped(uint8_t* __restrict p, const int16_t* __restrict d, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int32_t v = p[i] + d[i];
    p[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// Bytes per pixel of a view the routines may touch, 0 when they must leave it alone.
int32_t BytesPerPixel(const ImageView& v) {
  if (v.data == nullptr || v.width <= 0 || v.height <= 0) return 0;
  if (v.bitsPerPixel != 8 && v.bitsPerPixel != 16 && v.bitsPerPixel != 24 && v.bitsPerPixel != 32) return 0;
  const int64_t rowBytes = static_cast<int64_t>(v.width) * (v.bitsPerPixel / 8);
  const int64_t stride = v.stride < 0 ? -static_cast<int64_t>(v.stride) : v.stride;
  return stride >= rowBytes ? v.bitsPerPixel / 8 : 0;
}

// Bytes of a row covered by whole 3-byte groups.
size_t GroupBytes(const ImageView& v, int32_t bpp) {
  return static_cast<size_t>(static_cast<int64_t>(v.width) * bpp / 3 * 3);
}

// The byte-stream layout with a value table: every colour byte v becomes table[v].
void ApplyByteTable(const ImageView& v, const uint8_t (&table)[256]) {
  const int32_t bpp = BytesPerPixel(v);
  if (bpp == 0) return;
  const size_t n = GroupBytes(v, bpp);
  for (int32_t y = 0; y < v.height; ++y) MapBytes(v.Row(y), n, table);
}

// Adds a repeating pattern of deltas (its period divides kPiece) to the
// first n bytes of every row, clamping to 0..255.
void AddPattern(const ImageView& v, size_t n, const int16_t* pattern, size_t period) {
  int16_t deltas[kPiece];
  for (size_t i = 0; i < kPiece; ++i) deltas[i] = pattern[i % period];
  for (int32_t y = 0; y < v.height; ++y) {
    uint8_t* row = v.Row(y);
    for (size_t start = 0; start < n; start += kPiece) AddClamped(row + start, deltas, std::min(kPiece, n - start));
  }
}

// The pixel layout: fn(group) for every group of every row, group[2] red,
// group[1] green, group[0] blue.
template <class Fn>
void ForEachPixelGroup(const ImageView& v, Fn&& fn) {
  const int32_t bpp = BytesPerPixel(v);
  if (bpp == 0) return;
  const size_t step = bpp == 4 ? 4 : 3;
  const size_t groups = bpp == 4 ? static_cast<size_t>(v.width) : GroupBytes(v, bpp) / 3;
  for (int32_t y = 0; y < v.height; ++y) {
    uint8_t* p = v.Row(y);
    for (size_t i = 0; i < groups; ++i, p += step) fn(p);
  }
}

// For each (r, g): bit j tells whether the tie case r, g, b = c + 100 j
// (0.3 r + 0.59 g + 0.11 b exactly k + 1/2) comes out as k + 1 in extended
// precision; for fixed r, g those are the only b with a tie.
struct LumaTieTable {
  uint8_t up[256 * 256];
  LumaTieTable() {
    for (int32_t r = 0; r < 256; ++r) {
      for (int32_t g = 0; g < 256; ++g) {
        // 11 b = 50 - 30 r - 59 g (mod 100); 91 is the inverse of 11 mod 100.
        const int32_t c = (((50 - 30 * r - 59 * g) * 91) % 100 + 100) % 100;
        uint8_t bits = 0;
        for (int32_t b = c, j = 0; b < 256; b += 100, ++j) {
          const int32_t q = 30 * r + 59 * g + 11 * b;
          if (LumaExtended(r, g, b) == q / 100 + 1) bits = static_cast<uint8_t>(bits | (1u << j));
        }
        up[(r << 8) | g] = bits;
      }
    }
  }
};

const uint8_t* LumaTies() {
  static const LumaTieTable table;
  return table.up;
}

// 0.3 r + 0.59 g + 0.11 b = n / 100 - 1/2 with n = 30 r + 59 g + 11 b + 50.
// Away from ties no extended-precision error can cross a half, so the result
// is n div 100; at a tie (n a multiple of 100) the table says which way the
// extended sum fell.
inline uint32_t LumaFast(uint32_t r, uint32_t g, uint32_t b, const uint8_t* ties) {
  const uint32_t n = 30 * r + 59 * g + 11 * b + 50;
  uint32_t y = (n * 5243u) >> 19;  // n / 100, exact for n < 43,000
  if (n == y * 100) y = y - 1 + ((ties[(r << 8) | g] >> (b / 100)) & 1u);
  return y;
}

// LumaFast for a run of up to kLumaRun 32-bit pixels: one pass the vectoriser
// can take, and a second pass over the run only when it holds a tie.
constexpr int32_t kLumaRun = 16;

TV_INLINE void LumaRun32(const uint8_t* __restrict px, int32_t n, uint32_t* __restrict y,
                         const uint8_t* __restrict ties) {
  uint32_t anyTie = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t p;
    std::memcpy(&p, px + 4 * i, 4);
    const uint32_t m = 30 * ((p >> 16) & 255) + 59 * ((p >> 8) & 255) + 11 * (p & 255) + 50;
    const uint32_t q = (m * 5243u) >> 19;
    const uint32_t tie = m == q * 100 ? 1 : 0;
    y[i] = q - tie;
    anyTie |= tie;
  }
  if (anyTie == 0) return;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = px + 4 * i;
    if ((30u * p[2] + 59u * p[1] + 11u * p[0] + 50) % 100 == 0) y[i] += (ties[(p[2] << 8) | p[1]] >> (p[0] / 100)) & 1u;
  }
}

// Runs `out(pixel, y)` -> new pixel over every 32-bit pixel of the row; the
// reserved byte is the caller's to keep.
template <class Out>
TV_INLINE void ForEachLuma32(uint8_t* __restrict row, int32_t width, const uint8_t* __restrict ties, Out out) {
  uint32_t y[kLumaRun];
  for (int32_t start = 0; start < width; start += kLumaRun) {
    const int32_t n = std::min(kLumaRun, width - start);
    uint8_t* px = row + 4 * start;
    LumaRun32(px, n, y, ties);
    for (int32_t i = 0; i < n; ++i) {
      uint32_t p;
      std::memcpy(&p, px + 4 * i, 4);
      p = out(p, y[i]);
      std::memcpy(px + 4 * i, &p, 4);
    }
  }
}

TV_VECTOR_CLONES void GrayScaleRow32(uint8_t* row, int32_t width, const uint8_t* ties) {
  ForEachLuma32(row, width, ties, [](uint32_t p, uint32_t y) { return (p & 0xFF000000u) | (y * 0x010101u); });
}

TV_VECTOR_CLONES void SepiaRow32(uint8_t* row, int32_t width, const uint8_t* ties) {
  ForEachLuma32(row, width, ties, [](uint32_t p, uint32_t y) {
    return (p & 0xFF000000u) | (std::min(255u, y + 68) << 16) | (std::min(255u, y + 34) << 8) | y;
  });
}

// `value` already limited to -65536..65536 (see ApplySaturation).  The
// quotient (c - y) * value / 255, rounded towards zero, is worked out in
// single precision (a division the vectoriser takes far better than an
// integer one), exactly: the product is an integer below 2^24, so exact as a
// float, and the correctly rounded quotient (below 65536, so within 2^-9 of
// the true one) never crosses an integer, since a quotient that is not an
// integer is at least 1/255 away from one.
TV_VECTOR_CLONES void SaturationRow32(uint8_t* row, int32_t width, const uint8_t* ties, int32_t value) {
  const float scale = static_cast<float>(value);
  ForEachLuma32(row, width, ties, [scale](uint32_t p, uint32_t y) {
    const int32_t iy = static_cast<int32_t>(y);
    uint32_t result = p & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const int32_t c = static_cast<int32_t>((p >> shift) & 255);
      const int32_t v = iy + static_cast<int32_t>(static_cast<float>(c - iy) * scale / 255.0f);
      result |= static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v) << shift;
    }
    return result;
  });
}

// Noise draws from 16-bit numbers, for levels up to 65535: n = (r * A) >> 16,
// which is exactly uniform once the draws whose low half falls below
// 65536 mod A are drawn again.  Only a draw whose low half is below A can
// need that; suspect[k] tells whether run k (kNoiseRun draws) holds one.
// Each delta is n - half, limited to -256..256 (any byte plus a delta beyond
// that clamps the same way).
constexpr size_t kNoiseRun = 64;

TV_VECTOR_CLONES void NoiseDeltasFrom16(const uint16_t* __restrict r, int16_t* __restrict d,
                                        uint8_t* __restrict suspect, size_t count, uint16_t level, int16_t half) {
  for (size_t start = 0, k = 0; start < count; start += kNoiseRun, ++k) {
    const size_t end = std::min(count, start + kNoiseRun);
    uint16_t any = 0;
    for (size_t i = start; i < end; ++i) {
      // 16-bit lanes throughout: the high and low halves of r * level.
      const uint16_t high = static_cast<uint16_t>((static_cast<uint32_t>(r[i]) * level) >> 16);
      const uint16_t low = static_cast<uint16_t>(r[i] * level);
      any |= low < level ? 1 : 0;
      const int16_t v = static_cast<int16_t>(high - half);  // high < level, so |v| <= 32767
      d[i] = v < -256 ? -256 : v > 256 ? 256 : v;
    }
    suspect[k] = static_cast<uint8_t>(any);
  }
}

// count (at most kPiece) noise deltas for a level in 2..65535.
void NoiseDeltas(TEffectRandom& random, int32_t level, int16_t* d, size_t count) {
  const int32_t half = level / 2;
  uint16_t r[kPiece];
  static_assert(sizeof r % TEffectRandom::kBlockBytes == 0);
  uint8_t suspect[kPiece / kNoiseRun + 1];
  random.FillBlocks(r, (count * sizeof(uint16_t) + TEffectRandom::kBlockBytes - 1) / TEffectRandom::kBlockBytes);
  NoiseDeltasFrom16(r, d, suspect, count, static_cast<uint16_t>(level), static_cast<int16_t>(half));
  const uint32_t a = static_cast<uint32_t>(level);
  const uint32_t threshold = 65536u % a;
  for (size_t start = 0, k = 0; start < count; start += kNoiseRun, ++k) {
    if (suspect[k] == 0) continue;
    for (size_t i = start; i < std::min(count, start + kNoiseRun); ++i) {
      uint32_t m = r[i] * a;
      if ((m & 0xFFFFu) >= threshold) continue;
      do m = (random.Next() >> 16) * a;
      while ((m & 0xFFFFu) < threshold);
      d[i] = static_cast<int16_t>(std::clamp(static_cast<int32_t>(m >> 16) - half, -256, 256));
    }
  }
}

// Each delta for all three bytes of its group.
TV_VECTOR_CLONES void SpreadOverGroups(const int16_t* __restrict d, int16_t* __restrict out, size_t groups) {
  for (size_t g = 0; g < groups; ++g) {
    out[3 * g] = d[g];
    out[3 * g + 1] = d[g];
    out[3 * g + 2] = d[g];
  }
}

void ApplyNoise(const ImageView& bitmap, int32_t level, TEffectRandom& random, bool mono) {
  const int32_t bpp = BytesPerPixel(bitmap);
  if (bpp == 0 || level <= 1) return;  // 0 and 1 only ever add 0; below 0 is undefined
  const size_t n = GroupBytes(bitmap, bpp);
  if (level > 65535) {
    const int64_t half = level / 2;
    for (int32_t y = 0; y < bitmap.height; ++y) {
      uint8_t* p = bitmap.Row(y);
      for (size_t i = 0; i < n; i += 3) {
        int64_t d = random.Below(level) - half;
        for (int c = 0; c < 3; ++c) {
          p[i + c] = Clamp(p[i + c] + d);
          if (!mono && c < 2) d = random.Below(level) - half;
        }
      }
    }
    return;
  }
  int16_t d[kPiece], spread[kPiece];
  for (int32_t y = 0; y < bitmap.height; ++y) {
    uint8_t* row = bitmap.Row(y);
    for (size_t start = 0; start < n; start += kPiece) {
      const size_t len = std::min(kPiece, n - start);
      if (mono) {
        NoiseDeltas(random, level, d, len / 3);
        SpreadOverGroups(d, spread, len / 3);
        AddClamped(row + start, spread, len);
      } else {
        NoiseDeltas(random, level, d, len);
        AddClamped(row + start, d, len);
      }
    }
  }
}

// Round to nearest, ties to even, in the default floating-point environment.
inline double RoundHalfEven(double x) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  if (std::fabs(x) < 2251799813685248.0) return (x + kShift) - kShift;
  return std::nearbyint(x);
}

inline int64_t DivRoundHalfEven(int64_t v, int64_t a) {  // a > 0, v >= 0
  int64_t q = v / a;
  const int64_t twice = 2 * (v % a);
  if (twice > a || (twice == a && (q & 1) != 0)) ++q;
  return q;
}

template <int P>
void ReverseRow(uint8_t* row, int32_t width) {
  uint8_t* lo = row;
  uint8_t* hi = row + static_cast<size_t>(width - 1) * P;
  uint8_t tmp[P];
  for (; lo < hi; lo += P, hi -= P) {
    std::memcpy(tmp, lo, P);
    std::memcpy(lo, hi, P);
    std::memcpy(hi, tmp, P);
  }
}

void ReverseRow(uint8_t* row, int32_t width, int32_t bpp) {
  switch (bpp) {
    case 1: std::reverse(row, row + width); break;
    case 2: ReverseRow<2>(row, width); break;
    case 3: ReverseRow<3>(row, width); break;
    default: ReverseRow<4>(row, width); break;
  }
}

}  // namespace

TEffectRandom::TEffectRandom(uint64_t seed) {
  // splitmix64 spreads the seed over every lane; no lane is left all zero.
  for (int lane = 0; lane < kLanes; ++lane) {
    uint32_t any = 0;
    for (int i = 0; i < 4; i += 2) {
      seed += 0x9E3779B97F4A7C15ULL;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      z ^= z >> 31;
      state_[i][lane] = static_cast<uint32_t>(z);
      state_[i + 1][lane] = static_cast<uint32_t>(z >> 32);
      any |= state_[i][lane] | state_[i + 1][lane];
    }
    if (any == 0) state_[0][lane] = 1;
  }
}

namespace {

// xoshiro128++ on all lanes at once, as two independent halves so that
// their dependency chains overlap; block i holds one step of every lane.
TV_VECTOR_CLONES void XoshiroBlocks(uint32_t (&state)[4][TEffectRandom::kLanes], uint8_t* out, size_t blocks) {
  constexpr size_t kHalf = TEffectRandom::kBlockBytes / 2;
  using Lanes = uint32_t __attribute__((vector_size(kHalf)));
  Lanes s[2][4];
  for (int h = 0; h < 2; ++h)
    for (int k = 0; k < 4; ++k) std::memcpy(&s[h][k], reinterpret_cast<uint8_t*>(state[k]) + h * kHalf, kHalf);
  for (size_t i = 0; i < blocks; ++i) {
    for (int h = 0; h < 2; ++h) {
      Lanes& s0 = s[h][0];
      Lanes& s1 = s[h][1];
      Lanes& s2 = s[h][2];
      Lanes& s3 = s[h][3];
      const Lanes sum = s0 + s3;
      const Lanes result = ((sum << 7) | (sum >> 25)) + s0;
      const Lanes t = s1 << 9;
      s2 ^= s0;
      s3 ^= s1;
      s1 ^= s2;
      s0 ^= s3;
      s2 ^= t;
      s3 = (s3 << 11) | (s3 >> 21);
      std::memcpy(out + i * TEffectRandom::kBlockBytes + h * kHalf, &result, kHalf);
    }
  }
  for (int h = 0; h < 2; ++h)
    for (int k = 0; k < 4; ++k) std::memcpy(reinterpret_cast<uint8_t*>(state[k]) + h * kHalf, &s[h][k], kHalf);
}

}  // namespace

void TEffectRandom::FillBlocks(void* out, size_t blocks) { XoshiroBlocks(state_, static_cast<uint8_t*>(out), blocks); }

void TEffectRandom::Fill(uint32_t* out, size_t count) {
  const size_t whole = count / kLanes;
  FillBlocks(out, whole);
  if (const size_t rest = count % kLanes) {
    uint32_t block[kLanes];
    FillBlocks(block, 1);
    std::memcpy(out + whole * kLanes, block, rest * sizeof(uint32_t));
  }
}

void TPixelBuffer::Resize(int32_t width, int32_t height, int32_t bitsPerPixel) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  bitsPerPixel_ = bitsPerPixel;
  const size_t need = static_cast<size_t>(width_) * height_ * static_cast<size_t>(bitsPerPixel / 8);
  if (bytes_.size() < need) bytes_.resize(need);
}

ImageView TPixelBuffer::View() {
  const ptrdiff_t stride = static_cast<ptrdiff_t>(width_) * (bitsPerPixel_ / 8);
  return ImageView{bytes_.empty() ? nullptr : bytes_.data(), stride, width_, height_, bitsPerPixel_};
}

int32_t LumaExtended(int32_t r, int32_t g, int32_t b) {
  long double sum = static_cast<long double>(r) * 0.3L;
  sum += static_cast<long double>(g) * 0.59L;
  sum += static_cast<long double>(b) * 0.11L;
  return static_cast<int32_t>(std::llrint(sum));
}

int32_t Luma(int32_t r, int32_t g, int32_t b) {
  if ((static_cast<uint32_t>(r) | static_cast<uint32_t>(g) | static_cast<uint32_t>(b)) > 255u) {
    return LumaExtended(r, g, b);
  }
  return static_cast<int32_t>(
      LumaFast(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b), LumaTies()));
}

bool CanApplyEffect(const ImageView& bitmap) {
  if (bitmap.data == nullptr) return false;
  return !(bitmap.width == 1280 && (bitmap.bitsPerPixel == 8 || bitmap.bitsPerPixel == 16));
}

void ApplyBrightness(const ImageView& bitmap, int32_t value) {
  uint8_t table[256];
  for (int64_t v = 0; v < 256; ++v) table[v] = Clamp(v + (255 - v) * value / 255);
  ApplyByteTable(bitmap, table);
}

void ApplyContrast(const ImageView& bitmap, int32_t value) {
  uint8_t table[256];
  for (int64_t v = 0; v < 256; ++v) {
    const int64_t d = (v > 127 ? v - 127 : 127 - v) * value / 255;
    table[v] = Clamp(v > 127 ? v + d : v - d);
  }
  ApplyByteTable(bitmap, table);
}

void ApplyDarkness(const ImageView& bitmap, int32_t value) {
  uint8_t table[256];
  for (int64_t v = 0; v < 256; ++v) table[v] = Clamp(v - v * value / 255);
  ApplyByteTable(bitmap, table);
}

void ApplyPosterize(const ImageView& bitmap, int32_t value) {
  if (value <= 0) return;
  uint8_t table[256];
  for (int64_t v = 0; v < 256; ++v) table[v] = Clamp(value * DivRoundHalfEven(v, value));
  ApplyByteTable(bitmap, table);
}

void ApplyColorNoise(const ImageView& bitmap, int32_t value, TEffectRandom& random) {
  ApplyNoise(bitmap, value, random, /*mono=*/false);
}

void ApplyMonoNoise(const ImageView& bitmap, int32_t value, TEffectRandom& random) {
  ApplyNoise(bitmap, value, random, /*mono=*/true);
}

void ApplySaturation(const ImageView& bitmap, int32_t value) {
  // Beyond +-65536 every c != y is pushed past 0..255 either way, so the
  // limit changes no result and keeps (c - y) * A within 32 bits.
  const int32_t a = std::clamp(value, -65536, 65536);
  const uint8_t* ties = LumaTies();
  if (BytesPerPixel(bitmap) == 4) {
    for (int32_t y = 0; y < bitmap.height; ++y) SaturationRow32(bitmap.Row(y), bitmap.width, ties, a);
    return;
  }
  ForEachPixelGroup(bitmap, [&](uint8_t* p) {
    const int32_t y = static_cast<int32_t>(LumaFast(p[2], p[1], p[0], ties));
    for (int c = 0; c < 3; ++c) p[c] = Clamp(y + (p[c] - y) * a / 255);
  });
}

void ApplyColorAdjust(const ImageView& bitmap, int32_t red, int32_t green, int32_t blue) {
  const int32_t bpp = BytesPerPixel(bitmap);
  if (bpp == 0) return;
  // A delta beyond +-256 clamps every byte the same way as +-256 does.
  auto limit = [](int32_t d) { return static_cast<int16_t>(std::clamp(d, -256, 256)); };
  const int16_t pattern[4] = {limit(blue), limit(green), limit(red), 0};
  if (bpp == 4) {
    AddPattern(bitmap, static_cast<size_t>(bitmap.width) * 4, pattern, 4);
  } else {
    AddPattern(bitmap, GroupBytes(bitmap, bpp), pattern, 3);
  }
}

void ApplyGrayScale(const ImageView& bitmap) {
  const uint8_t* ties = LumaTies();
  if (BytesPerPixel(bitmap) == 4) {
    for (int32_t y = 0; y < bitmap.height; ++y) GrayScaleRow32(bitmap.Row(y), bitmap.width, ties);
    return;
  }
  ForEachPixelGroup(bitmap, [&](uint8_t* p) {
    const uint8_t y = static_cast<uint8_t>(LumaFast(p[2], p[1], p[0], ties));
    p[2] = p[1] = p[0] = y;
  });
}

void ApplySepia(const ImageView& bitmap) {
  const uint8_t* ties = LumaTies();
  if (BytesPerPixel(bitmap) == 4) {
    for (int32_t y = 0; y < bitmap.height; ++y) SepiaRow32(bitmap.Row(y), bitmap.width, ties);
    return;
  }
  ForEachPixelGroup(bitmap, [&](uint8_t* p) {
    const uint32_t y = LumaFast(p[2], p[1], p[0], ties);
    p[2] = static_cast<uint8_t>(std::min(255u, y + 68));
    p[1] = static_cast<uint8_t>(std::min(255u, y + 34));
    p[0] = static_cast<uint8_t>(y);
  });
}

namespace {

struct EffectStep {
  TUseFilter filter;
  void (*run)(const ImageView&, const TFilterValues&, TEffectRandom&);
};

// The fixed order of the effect step (not the order of TUseFilter).
constexpr EffectStep kEffectSteps[] = {
    {UseBrightness,
     [](const ImageView& b, const TFilterValues& v, TEffectRandom&) { ApplyBrightness(b, v.ValueBrightness()); }},
    {UseContrast,
     [](const ImageView& b, const TFilterValues& v, TEffectRandom&) { ApplyContrast(b, v.ValueContrast()); }},
    {UseDarkness,
     [](const ImageView& b, const TFilterValues& v, TEffectRandom&) { ApplyDarkness(b, v.ValueDarkness()); }},
    {UseSaturation,
     [](const ImageView& b, const TFilterValues& v, TEffectRandom&) { ApplySaturation(b, v.ValueSaturation()); }},
    {UseColorNoise,
     [](const ImageView& b, const TFilterValues& v, TEffectRandom& r) { ApplyColorNoise(b, v.ValueColorNoise(), r); }},
    {UseMonoNoise,
     [](const ImageView& b, const TFilterValues& v, TEffectRandom& r) { ApplyMonoNoise(b, v.ValueMonoNoise(), r); }},
    {UsePosterize,
     [](const ImageView& b, const TFilterValues& v, TEffectRandom&) { ApplyPosterize(b, v.ValuePosterize()); }},
    {UseColorAdjust,
     [](const ImageView& b, const TFilterValues& v, TEffectRandom&) {
       ApplyColorAdjust(b, v.ValueRedColor(), v.ValueGreenColor(), v.ValueBlueColor());
     }},
    {UseGrayScale, [](const ImageView& b, const TFilterValues&, TEffectRandom&) { ApplyGrayScale(b); }},
    {UseSepia, [](const ImageView& b, const TFilterValues&, TEffectRandom&) { ApplySepia(b); }},
};

}  // namespace

void ApplyEffects(const ImageView& bitmap, TUseFilters& useFilters, const TFilterValues& values, TEffectRandom& random,
                  platform::Dialogs& dialogs) {
  for (const EffectStep& step : kEffectSteps) {
    if (!useFilters.Contains(step.filter)) continue;
    if (!CanApplyEffect(bitmap)) {
      useFilters.Exclude(step.filter);
      dialogs.Notice(kEffectNoticeTitle, kEffectNoticeText);
      continue;
    }
    step.run(bitmap, values, random);
  }
}

namespace {

struct RotationGeometry {
  double s, c;
  int64_t w, h;    // source
  int64_t w2, h2;  // destination
  int64_t cx, cy, ox, oy;
};

template <int P>
void RotatePixels(const ImageView& source, const ImageView& out, const RotationGeometry& g) {
  for (int64_t y = 0; y < g.h2; ++y) {
    uint8_t* row = out.Row(static_cast<int32_t>(y));
    const double Y = static_cast<double>(2 * (y - g.oy - g.cy) + 1);
    const double ys = Y * g.s, yc = Y * g.c;
    for (int64_t x = 0; x < g.w2; ++x) {
      const double X = static_cast<double>(2 * (x - g.ox - g.cx) + 1);
      const int64_t sx = (static_cast<int64_t>(RoundHalfEven(X * g.c - ys)) - 1) / 2 + g.cx;
      const int64_t sy = (static_cast<int64_t>(RoundHalfEven(X * g.s + yc)) - 1) / 2 + g.cy;
      uint8_t* d = row + x * P;
      if (sx < 0 || sx >= g.w || sy < 0 || sy >= g.h) {
        std::memset(d, 0, P);
      } else {
        std::memcpy(d, source.Row(static_cast<int32_t>(sy)) + sx * P, P);
        if constexpr (P == 4) d[3] = 0;
      }
    }
  }
}

// RotatePixels when Round(X c - Y s) = -Y s and Round(X s + Y c) = X s
// exactly: each destination row reads one source column.
template <int P>
void QuarterTurnPixels(const ImageView& source, const ImageView& out, const RotationGeometry& g) {
  const int64_t s = g.s > 0 ? 1 : -1;
  for (int64_t y = 0; y < g.h2; ++y) {
    uint8_t* row = out.Row(static_cast<int32_t>(y));
    const int64_t Y = 2 * (y - g.oy - g.cy) + 1;
    const int64_t sx = (-Y * s - 1) / 2 + g.cx;
    if (sx < 0 || sx >= g.w) {
      std::memset(row, 0, static_cast<size_t>(g.w2) * P);
      continue;
    }
    const uint8_t* column = source.Row(0) + sx * P;
    for (int64_t x = 0; x < g.w2; ++x) {
      const int64_t sy = ((2 * (x - g.ox - g.cx) + 1) * s - 1) / 2 + g.cy;
      uint8_t* d = row + x * P;
      if (sy < 0 || sy >= g.h) {
        std::memset(d, 0, P);
      } else {
        std::memcpy(d, column + sy * source.stride, P);
        if constexpr (P == 4) d[3] = 0;
      }
    }
  }
}

}  // namespace

void RotateBitmap(const ImageView& source, TPixelBuffer& dest, double angleDegrees) {
  const int32_t bpp = BytesPerPixel(source);
  if (bpp == 0) return;
  RotationGeometry g;
  const double a = angleDegrees * std::numbers::pi / 180.0;
  g.s = std::sin(a);
  g.c = std::cos(a);
  g.w = source.width;
  g.h = source.height;
  g.w2 = std::llabs(static_cast<int64_t>(RoundHalfEven(g.h * g.s))) +
         std::llabs(static_cast<int64_t>(RoundHalfEven(g.w * g.c)));
  g.h2 = std::llabs(static_cast<int64_t>(RoundHalfEven(g.w * g.s))) +
         std::llabs(static_cast<int64_t>(RoundHalfEven(g.h * g.c)));
  if (g.w2 > std::numeric_limits<int32_t>::max() || g.h2 > std::numeric_limits<int32_t>::max()) return;
  g.cx = g.w / 2;
  g.cy = g.h / 2;
  g.ox = (g.w2 - g.w) / 2;
  g.oy = (g.h2 - g.h) / 2;
  dest.Resize(static_cast<int32_t>(g.w2), static_cast<int32_t>(g.h2), source.bitsPerPixel);
  const ImageView out = dest.View();
  if (out.data == nullptr) return;
  // When sin is exactly +-1 and cos * X stays below a quarter for every
  // doubled coordinate, the rounding in the mapping is exact: a quarter turn.
  const bool quarter = (g.s == 1.0 || g.s == -1.0) &&
                       std::fabs(g.c) * (2.0 * static_cast<double>(std::max({g.w2, g.h2, g.w, g.h})) + 4.0) < 0.25;
  switch (bpp) {
    case 1: quarter ? QuarterTurnPixels<1>(source, out, g) : RotatePixels<1>(source, out, g); break;
    case 2: quarter ? QuarterTurnPixels<2>(source, out, g) : RotatePixels<2>(source, out, g); break;
    case 3: quarter ? QuarterTurnPixels<3>(source, out, g) : RotatePixels<3>(source, out, g); break;
    default: quarter ? QuarterTurnPixels<4>(source, out, g) : RotatePixels<4>(source, out, g); break;
  }
}

void FlipBitmap(const ImageView& bitmap, int mode) {
  const int32_t bpp = BytesPerPixel(bitmap);
  if (bpp == 0 || mode < 0 || mode > 2) return;
  if (mode == 0 || mode == 2) {
    for (int32_t y = 0; y < bitmap.height; ++y) ReverseRow(bitmap.Row(y), bitmap.width, bpp);
  }
  if (mode == 1 || mode == 2) {
    const size_t rowBytes = static_cast<size_t>(bitmap.width) * bpp;
    for (int32_t top = 0, bottom = bitmap.height - 1; top < bottom; ++top, --bottom) {
      std::swap_ranges(bitmap.Row(top), bitmap.Row(top) + rowBytes, bitmap.Row(bottom));
    }
  }
}

void ApplyRotation(const ImageView& bitmap, TScreenRotate rotate, TPixelBuffer& scratch) {
  const int32_t bpp = BytesPerPixel(bitmap);
  if (bpp == 0) return;
  switch (rotate) {
    case TScreenRotate::RLeft:
    case TScreenRotate::RRight: {
      RotateBitmap(bitmap, scratch, rotate == TScreenRotate::RLeft ? 90.0 : 270.0);
      const ImageView turned = scratch.View();
      const size_t rowBytes = static_cast<size_t>(bitmap.width) * bpp;
      const size_t copyBytes = static_cast<size_t>(std::min(bitmap.width, turned.width)) * bpp;
      for (int32_t y = 0; y < bitmap.height; ++y) {
        uint8_t* row = bitmap.Row(y);
        const size_t copied = y < turned.height ? copyBytes : 0;
        if (copied > 0) std::memcpy(row, turned.Row(y), copied);
        std::memset(row + copied, 0, rowBytes - copied);
      }
      break;
    }
    case TScreenRotate::RReverse: FlipBitmap(bitmap, 2); break;
    case TScreenRotate::RHorizontal: FlipBitmap(bitmap, 0); break;
    case TScreenRotate::RVertical: FlipBitmap(bitmap, 1); break;
  }
}

}  // namespace tessaview::effects
