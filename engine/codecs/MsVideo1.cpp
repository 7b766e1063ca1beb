#include "engine/codecs/MsVideo1.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaview::engine::codecs {

namespace {

constexpr int Widen5(int c) { return c << 3 | c >> 2; }

constexpr std::array<uint8_t, 256> MakeNearest5() {
  std::array<uint8_t, 256> t{};
  for (int x = 0; x < 256; ++x) {
    int best = 0;
    for (int c = 1; c < 32; ++c) {
      const int d = Widen5(c) - x, e = Widen5(best) - x;
      if (d * d < e * e) best = c;
    }
    t[x] = static_cast<uint8_t>(best);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kNearest5 = MakeNearest5();

uint16_t Pack(int r, int g, int b) {
  return static_cast<uint16_t>(kNearest5[r] << 10 | kNearest5[g] << 5 | kNearest5[b]);
}

void Put16(uint8_t*& out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out += 2;
}

// The flag bit of pixel i (row i / 4 from the block's top, column i % 4):
// decoders fill a block from its bottom row up.
constexpr int FlagBit(int i) { return (3 - i / 4) * 4 + i % 4; }

// A block's pixels by channel (0 red, 1 green, 2 blue), in a given order:
// the whole block's spans [0, 16), a quarter's [4q, 4q + 4).
struct TBlock {
  int c[3][16];
};

// Pixels [first, first + n) of a block split into two groups: those above
// the mean of the channel that varies most (A) and the rest (B).
struct TTwo {
  uint32_t inA = 0;  // bit j: pixel first + j is in A
  int a[3] = {}, b[3] = {};
  int64_t error = 0;  // within-group squared error, times 16
};

constexpr double kInverse[17] = {0,       1,        1 / 2.0,  1 / 3.0,  1 / 4.0,  1 / 5.0,  1 / 6.0,  1 / 7.0, 1 / 8.0,
                                 1 / 9.0, 1 / 10.0, 1 / 11.0, 1 / 12.0, 1 / 13.0, 1 / 14.0, 1 / 15.0, 1 / 16.0};

// Squared error (times 16) of a group of n pixels whose sums and sums of
// squares are given, about its own mean.
int64_t GroupError(int n, const int s[3], const int q[3]) {
  if (n == 0) return 0;
  double e = 0;
  for (int k = 0; k < 3; ++k) e += static_cast<double>(q[k]) - static_cast<double>(s[k]) * s[k] * kInverse[n];
  return static_cast<int64_t>(e * 16 + 0.5);
}

// Sums of a span, and of its group A.
void Sums(const TBlock& blk, int first, int n, uint32_t inA, int& nA, int sA[3], int qA[3]) {
  int m[16];
  for (int j = 0; j < n; ++j) m[j] = static_cast<int>(inA >> j & 1);
  nA = 0;
  for (int j = 0; j < n; ++j) nA += m[j];
  for (int k = 0; k < 3; ++k) {
    const int* v = blk.c[k] + first;
    int s = 0, q = 0;
    for (int j = 0; j < n; ++j) {
      s += v[j] * m[j];
      q += v[j] * v[j] * m[j];
    }
    sA[k] = s;
    qA[k] = q;
  }
}

// The groups' means and error from the span's sums (s, q) and its mask.
void Finish(TTwo& t, const TBlock& blk, int first, int n, const int s[3], const int q[3]) {
  int nA, sA[3], qA[3], sB[3], qB[3];
  Sums(blk, first, n, t.inA, nA, sA, qA);
  const int nB = n - nA;
  for (int k = 0; k < 3; ++k) {
    sB[k] = s[k] - sA[k];
    qB[k] = q[k] - qA[k];
    t.a[k] = nA ? (sA[k] + nA / 2) / nA : 0;
    t.b[k] = nB ? (sB[k] + nB / 2) / nB : 0;
  }
  if (!nA) std::copy(t.b, t.b + 3, t.a);
  if (!nB) std::copy(t.a, t.a + 3, t.b);
  t.error = GroupError(nA, sA, qA) + GroupError(nB, sB, qB);
}

// Splits the span whose sums are s and q; when `refineAbove` is passed by
// the split's error, one reassignment of every pixel to the nearer of the
// two colours follows.
TTwo SplitTwo(const TBlock& blk, int first, int n, const int s[3], const int q[3], int64_t refineAbove) {
  int widest = 0;
  int64_t spread = -1;
  for (int k = 0; k < 3; ++k) {
    const int64_t v = static_cast<int64_t>(q[k]) * n - static_cast<int64_t>(s[k]) * s[k];
    if (v > spread) spread = v, widest = k;
  }
  TTwo t;
  const int* w = blk.c[widest] + first;
  for (int j = 0; j < n; ++j) t.inA |= static_cast<uint32_t>(w[j] * n > s[widest]) << j;
  Finish(t, blk, first, n, s, q);
  if (t.error > refineAbove && t.inA != 0 && t.inA != (1u << n) - 1) {
    TTwo r;
    for (int j = 0; j < n; ++j) {
      int da = 0, db = 0;
      for (int k = 0; k < 3; ++k) {
        const int v = blk.c[k][first + j];
        da += (v - t.a[k]) * (v - t.a[k]);
        db += (v - t.b[k]) * (v - t.b[k]);
      }
      r.inA |= static_cast<uint32_t>(da < db) << j;
    }
    Finish(r, blk, first, n, s, q);
    if (r.error < t.error) t = r;
  }
  return t;
}

// The quarters in the order of their colour pairs: bottom left, bottom
// right, top left, top right.
constexpr uint8_t kQuarters[4][4] = {{8, 9, 12, 13}, {10, 11, 14, 15}, {0, 1, 4, 5}, {2, 3, 6, 7}};

int PutTwo(const TTwo& t, uint8_t* out) {
  uint16_t flags = 0;
  for (int j = 0; j < 16; ++j)
    if (t.inA >> j & 1) flags |= static_cast<uint16_t>(1u << FlagBit(j));
  uint16_t ca = Pack(t.a[0], t.a[1], t.a[2]), cb = Pack(t.b[0], t.b[1], t.b[2]);
  // The top right pixel's flag is the code's top bit, which must be clear:
  // that pixel takes the second colour.
  if (flags & 0x8000) flags = static_cast<uint16_t>(~flags), std::swap(ca, cb);
  uint8_t* p = out;
  Put16(p, flags);
  Put16(p, ca);
  Put16(p, cb);
  return kMsVideo1TwoColoursBytes;
}

int PutEight(const TTwo (&quarter)[4], uint8_t* out) {
  uint16_t flags = 0;
  uint16_t colours[8];
  for (int q = 0; q < 4; ++q) {
    const TTwo& t = quarter[q];
    uint16_t f = 0;
    for (int j = 0; j < 4; ++j)
      if (t.inA >> j & 1) f |= static_cast<uint16_t>(1u << FlagBit(kQuarters[q][j]));
    uint16_t ca = Pack(t.a[0], t.a[1], t.a[2]), cb = Pack(t.b[0], t.b[1], t.b[2]);
    if (q == 3 && (f & 0x8000)) {
      uint16_t mine = 0;
      for (int j = 0; j < 4; ++j) mine |= static_cast<uint16_t>(1u << FlagBit(kQuarters[q][j]));
      f = static_cast<uint16_t>(~f & mine);
      std::swap(ca, cb);
    }
    flags |= f;
    colours[2 * q] = ca;
    colours[2 * q + 1] = cb;
  }
  colours[0] |= 0x8000;  // marks the eight-colour code
  uint8_t* p = out;
  Put16(p, flags);
  for (uint16_t c : colours) Put16(p, c);
  return kMsVideo1EightColoursBytes;
}

bool SameBlock(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride) {
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
  __m128i diff = _mm_setzero_si128();
  for (int r = 0; r < 4; ++r)
    diff = _mm_or_si128(
        diff, _mm_and_si128(mask, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + r * aStride)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r * bStride)))));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
#else
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 4; ++x) {
      uint32_t u, v;
      std::memcpy(&u, a + r * aStride + 4 * x, 4);
      std::memcpy(&v, b + r * bStride + 4 * x, 4);
      if ((u ^ v) & 0x00FFFFFFu) return false;
    }
  return true;
#endif
}

}  // namespace

int64_t MsVideo1Threshold(int32_t quality) {
  const double q = std::clamp(quality, 1, 10000);
  const double rms = 2.0 + 30.0 * (10000.0 - q) / 9999.0;
  return static_cast<int64_t>(std::lround(16.0 * 48.0 * rms * rms));
}

uint16_t MsVideo1Colour(uint32_t rgb) { return Pack(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF); }

int CodeMsVideo1Block(const uint32_t pixels[16], int64_t threshold, uint8_t* out, TMsVideo1Mode* mode) {
  // Most of a screen is flat: one colour, no error to weigh.
  uint32_t differs = 0;
  for (int i = 1; i < 16; ++i) differs |= pixels[i] ^ pixels[0];
  int s[3], q[3];
  TBlock blk;
  if ((differs & 0xFFFFFFu) == 0) {
    for (int k = 0; k < 3; ++k) {
      const int v = static_cast<int>(pixels[0] >> (16 - 8 * k) & 0xFF);
      s[k] = 16 * v;
      q[k] = 16 * v * v;
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      const int shift = 16 - 8 * k;
      int sum = 0, squares = 0;
      for (int i = 0; i < 16; ++i) {
        const int v = static_cast<int>(pixels[i] >> shift & 0xFF);
        blk.c[k][i] = v;
        sum += v;
        squares += v * v;
      }
      s[k] = sum;
      q[k] = squares;
    }
  }
  const int64_t oneError = GroupError(16, s, q);
  auto set = [&](TMsVideo1Mode m) {
    if (mode) *mode = m;
  };
  if (oneError <= threshold) {
    const int mean[3] = {(s[0] + 8) / 16, (s[1] + 8) / 16, (s[2] + 8) / 16};
    uint16_t c = Pack(mean[0], mean[1], mean[2]);
    if ((c >> 10) != 1) {
      set(TMsVideo1Mode::OneColour);
      uint8_t* p = out;
      Put16(p, static_cast<uint16_t>(c | 0x8000));
      return kMsVideo1OneColourBytes;
    }
    // Red 1 would read as a skip code: red 0 or 2 where the error allows,
    // else the colour as a two-colour code.
    const int alt = mean[0] < Widen5(1) ? 0 : 2;
    const int64_t d = mean[0] - Widen5(alt);
    if (oneError + 256 * d * d <= threshold) {
      set(TMsVideo1Mode::OneColour);
      uint8_t* p = out;
      Put16(p, static_cast<uint16_t>((c & 0x03FF) | alt << 10 | 0x8000));
      return kMsVideo1OneColourBytes;
    }
    set(TMsVideo1Mode::TwoColours);
    uint8_t* p = out;
    Put16(p, 0);
    Put16(p, c);
    Put16(p, c);
    return kMsVideo1TwoColoursBytes;
  }
  const TTwo two = SplitTwo(blk, 0, 16, s, q, threshold);
  if (two.error > threshold) {
    TBlock byQuarter;
    for (int k = 0; k < 3; ++k)
      for (int qu = 0; qu < 4; ++qu)
        for (int j = 0; j < 4; ++j) byQuarter.c[k][4 * qu + j] = blk.c[k][kQuarters[qu][j]];
    TTwo quarter[4];
    int64_t eightError = 0;
    for (int qu = 0; qu < 4; ++qu) {
      int qs[3], qq[3], unused;
      Sums(byQuarter, 4 * qu, 4, 0xF, unused, qs, qq);
      quarter[qu] = SplitTwo(byQuarter, 4 * qu, 4, qs, qq, INT64_MAX);
      eightError += quarter[qu].error;
    }
    if (eightError < two.error) {
      set(TMsVideo1Mode::EightColours);
      return PutEight(quarter, out);
    }
  }
  set(TMsVideo1Mode::TwoColours);
  return PutTwo(two, out);
}

TMsVideo1Encoder::TMsVideo1Encoder(int32_t width, int32_t height, int32_t quality, int32_t keyFramesEvery)
    : TBlockEncoder(4, width / 4, height / 4, keyFramesEvery > 0 ? keyFramesEvery : kMsVideo1DefaultKeyInterval),
      width_(width),
      height_(height),
      threshold_(MsVideo1Threshold(quality)),
      previous_(static_cast<size_t>(width) * height * 4, 0) {
  const size_t blocks = static_cast<size_t>(width / 4) * (height / 4);
  // Every block coded at its longest, or skip codes between them.
  packet_.resize(blocks * kMsVideo1EightColoursBytes + 16);
}

void TMsVideo1Encoder::PutSkips(uint8_t*& out, int64_t& skips) const {
  while (skips > 0) {
    const int n = static_cast<int>(std::min<int64_t>(skips, kMsVideo1MaxSkip));
    *out++ = static_cast<uint8_t>(n);
    *out++ = static_cast<uint8_t>(0x84 + (n >> 8));
    skips -= n;
  }
}

TMsVideo1Encoder::TPacket TMsVideo1Encoder::Code(const uint8_t* top, ptrdiff_t stride, const uint8_t* mayDiffer) {
  const bool key = NextFrame();
  std::fill(std::begin(modes_), std::end(modes_), 0);
  const ptrdiff_t prevStride = static_cast<ptrdiff_t>(width_) * 4;
  const bool copy = top != previous_.data();
  uint8_t* out = packet_.data();
  int64_t skips = 0;
  for (int by = height_ / 4 - 1; by >= 0; --by) {
    const uint8_t* row = top + static_cast<ptrdiff_t>(by) * 4 * stride;
    uint8_t* prevRow = previous_.data() + static_cast<ptrdiff_t>(by) * 4 * prevStride;
    const uint8_t* rowMayDiffer = mayDiffer ? mayDiffer + static_cast<ptrdiff_t>(by) * (width_ / 4) : nullptr;
    for (int bx = 0; bx < width_ / 4; ++bx) {
      const uint8_t* src = row + bx * 16;
      uint8_t* prev = prevRow + bx * 16;
      if (!key && ((rowMayDiffer && !rowMayDiffer[bx]) || SameBlock(src, stride, prev, prevStride))) {
        ++skips;
        ++modes_[static_cast<int>(TMsVideo1Mode::Skip)];
        continue;
      }
      PutSkips(out, skips);
      uint32_t pixels[16];
      for (int r = 0; r < 4; ++r) std::memcpy(&pixels[r * 4], src + r * stride, 16);
      TMsVideo1Mode mode;
      out += CodeMsVideo1Block(pixels, threshold_, out, &mode);
      ++modes_[static_cast<int>(mode)];
      if (copy)
        for (int r = 0; r < 4; ++r) std::memcpy(prev + r * prevStride, src + r * stride, 16);
    }
  }
  PutSkips(out, skips);
  return {packet_.data(), static_cast<size_t>(out - packet_.data()), key};
}

TMsVideo1Encoder::TPacket TMsVideo1Encoder::Unchanged() {
  if (KeyDue()) return Code(previous_.data(), static_cast<ptrdiff_t>(width_) * 4, nullptr);
  NextFrame();
  std::fill(std::begin(modes_), std::end(modes_), 0);
  int64_t skips = static_cast<int64_t>(width_ / 4) * (height_ / 4);
  modes_[static_cast<int>(TMsVideo1Mode::Skip)] = static_cast<size_t>(skips);
  uint8_t* out = packet_.data();
  PutSkips(out, skips);
  return {packet_.data(), static_cast<size_t>(out - packet_.data()), false};
}

}  // namespace tessaview::engine::codecs
