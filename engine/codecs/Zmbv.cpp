#include "engine/codecs/Zmbv.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaview::engine::codecs {

namespace {

// The bits of a pixel that are stored, as 16 bytes whose pattern repeats
// every pixel (the X byte of 32-bit pixels and the top bit of 15-bit ones
// are cleared).
struct TMask {
  alignas(16) uint8_t bytes[16];
};

TMask MaskFor(int bpp) {
  TMask m{};
  for (int i = 0; i < 16; ++i) {
    uint8_t v = 0xFF;
    if (bpp == 4 && i % 4 == 3) v = 0;
    if (bpp == 2 && i % 2 == 1) v = 0x7F;
    m.bytes[i] = v;
  }
  return m;
}

// Bytes of a row handled 16 at a time; the rest byte by byte.
inline int Vectorised(int rowBytes) {
#if defined(__SSE2__)
  return rowBytes & ~15;
#else
  (void)rowBytes;
  return 0;
#endif
}

// Whether any of `rows` rows of `rowBytes` bytes differ: `a` the frame's
// (masked here), `b` the last picture's (masked already).
bool Differs(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride, int rowBytes, int rows,
             const TMask& mask) {
  const int vec = Vectorised(rowBytes);
#if defined(__SSE2__)
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(mask.bytes));
  __m128i diff = _mm_setzero_si128();
#endif
  uint8_t tail = 0;
  for (int r = 0; r < rows; ++r, a += aStride, b += bStride) {
#if defined(__SSE2__)
    for (int i = 0; i < vec; i += 16)
      diff =
          _mm_or_si128(diff, _mm_xor_si128(_mm_and_si128(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i))),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
#endif
    for (int i = vec; i < rowBytes; ++i) tail |= static_cast<uint8_t>((a[i] & mask.bytes[i & 15]) ^ b[i]);
  }
#if defined(__SSE2__)
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF) return true;
#endif
  return tail != 0;
}

// Bytes that differ, counting stopped once `stopAt` is reached.
size_t CountDiffering(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride, int rowBytes, int rows,
                      const TMask& mask, size_t stopAt) {
  const int vec = Vectorised(rowBytes);
#if defined(__SSE2__)
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(mask.bytes));
#endif
  size_t n = 0;
  for (int r = 0; r < rows && n < stopAt; ++r, a += aStride, b += bStride) {
#if defined(__SSE2__)
    for (int i = 0; i < vec; i += 16) {
      const __m128i same = _mm_cmpeq_epi8(_mm_and_si128(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i))),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
      n += 16 - static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(same))));
    }
#endif
    for (int i = vec; i < rowBytes; ++i) n += (a[i] & mask.bytes[i & 15]) != b[i];
  }
  return n;
}

// Writes the XOR of `rows` rows (`a` masked, with `b`) to `out`, row after row.
uint8_t* PutXor(uint8_t* out, const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride, int rowBytes,
                int rows, const TMask& mask) {
  const int vec = Vectorised(rowBytes);
#if defined(__SSE2__)
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(mask.bytes));
#endif
  for (int r = 0; r < rows; ++r, a += aStride, b += bStride) {
#if defined(__SSE2__)
    for (int i = 0; i < vec; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_xor_si128(_mm_and_si128(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i))),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
#endif
    for (int i = vec; i < rowBytes; ++i) out[i] = static_cast<uint8_t>((a[i] & mask.bytes[i & 15]) ^ b[i]);
    out += rowBytes;
  }
  return out;
}

// The first of `rows` rows of `width` pixels whose pixels are not all alike
// (masked); -1 when every row is of one colour.
int FirstMixedRow(const uint8_t* a, ptrdiff_t stride, int width, int rows, int bpp, const TMask& mask) {
  for (int r = 0; r < rows; ++r, a += stride)
    for (int x = 1; x < width; ++x)
      for (int b = 0; b < bpp; ++b)
        if ((a[x * bpp + b] ^ a[b]) & mask.bytes[b]) return r;
  return -1;
}

// Copies one row, masked.
void PutMasked(uint8_t* out, const uint8_t* a, int rowBytes, const TMask& mask) {
  const int vec = Vectorised(rowBytes);
#if defined(__SSE2__)
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(mask.bytes));
  for (int i = 0; i < vec; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_and_si128(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i))));
#endif
  for (int i = vec; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(a[i] & mask.bytes[i & 15]);
}

}  // namespace

int ZmbvBytesPerPixel(TZmbvFormat format) {
  switch (format) {
    case TZmbvFormat::Pal8: return 1;
    case TZmbvFormat::Rgb555: return 2;
    case TZmbvFormat::Bgr0: return 4;
  }
  return 4;
}

TZmbvGrid ZmbvGridFor(int32_t width, int32_t height) {
  TZmbvGrid g;
  if (width <= 0 || height <= 0) return g;
  g.columns = (width + kZmbvBlock - 1) / kZmbvBlock;
  g.rows = (height + kZmbvBlock - 1) / kZmbvBlock;
  g.lastWidth = width - (g.columns - 1) * kZmbvBlock;
  g.lastHeight = height - (g.rows - 1) * kZmbvBlock;
  g.vectorBytes = (static_cast<size_t>(g.columns) * g.rows * 2 + 3) & ~size_t{3};
  return g;
}

std::array<uint8_t, kZmbvKeyHeaderBytes> ZmbvKeyHeader(TZmbvFormat format) {
  return {1, 0, 1, 1, static_cast<uint8_t>(format), kZmbvBlock, kZmbvBlock};
}

std::array<uint8_t, 2> ZmbvVector(int dx, int dy, bool xored) {
  return {static_cast<uint8_t>((dx * 2) | (xored ? 1 : 0)), static_cast<uint8_t>(dy * 2)};
}

struct TZmbvEncoder::TZlib {
  z_stream z{};
  bool started = false;
  bool ok = false;  // started, and no failure since
  ~TZlib() {
    if (started) deflateEnd(&z);
  }
};

TZmbvEncoder::TZmbvEncoder(int32_t width, int32_t height, TZmbvFormat format, const uint32_t* palette, int level,
                           int range, int32_t keyFramesEvery)
    : TBlockEncoder(kZmbvBlock, ZmbvGridFor(width, height).columns, ZmbvGridFor(width, height).rows,
                    keyFramesEvery > 0 ? keyFramesEvery : kZmbvDefaultKeyInterval),
      width_(width),
      height_(height),
      format_(format),
      bpp_(ZmbvBytesPerPixel(format)),
      range_(std::clamp(range, 0, kZmbvMostRange)),
      grid_(ZmbvGridFor(width, height)),
      zlib_(std::make_unique<TZlib>()) {
  if (format == TZmbvFormat::Pal8 && palette)
    for (int i = 0; i < 256; ++i) {
      palette_[3 * i] = static_cast<uint8_t>(palette[i] >> 16);
      palette_[3 * i + 1] = static_cast<uint8_t>(palette[i] >> 8);
      palette_[3 * i + 2] = static_cast<uint8_t>(palette[i]);
    }
  const size_t picture = static_cast<size_t>(width) * height * bpp_;
  const size_t blocks = static_cast<size_t>(grid_.columns) * grid_.rows;
  // Zeros around the picture as far as the search reaches: decoders take
  // what a vector finds outside the picture as 0.
  prevStride_ = (static_cast<ptrdiff_t>(width) + 2 * range_) * bpp_;
  previous_.assign(static_cast<size_t>(prevStride_) * (height + 2 * range_), 0);
  prevTop_ = previous_.data() + range_ * prevStride_ + static_cast<ptrdiff_t>(range_) * bpp_;
  const size_t most = std::max(picture + palette_.size(), picture + grid_.vectorBytes);
  work_.resize(most);
  // Deflate at its worst stores: a few bytes a block of at most 64 KiB, and
  // the flush's.
  packet_.resize(kZmbvKeyHeaderBytes + most + most / 1024 + 1024);
  changedBlocks_.reserve(blocks);
  zlib_->started = zlib_->ok = deflateInit(&zlib_->z, std::clamp(level, 0, 9)) == Z_OK;
}

TZmbvEncoder::~TZmbvEncoder() = default;

bool TZmbvEncoder::Ok() const { return zlib_->ok; }

TZmbvEncoder::TPacket TZmbvEncoder::Code(const uint8_t* top, ptrdiff_t stride, const uint8_t* mayDiffer) {
  const bool key = NextFrame();
  counts_ = {};
  const TMask mask = MaskFor(bpp_);
  const int rowBytes = width_ * bpp_;
  uint8_t* const work = work_.data();
  if (key) {
    size_t n = 0;
    if (format_ == TZmbvFormat::Pal8) {
      std::memcpy(work, palette_.data(), palette_.size());
      n = palette_.size();
    }
    const size_t first = n;
    for (int y = 0; y < height_; ++y, n += static_cast<size_t>(rowBytes))
      PutMasked(work + n, top + static_cast<ptrdiff_t>(y) * stride, rowBytes, mask);
    if (top != prevTop_)
      for (int y = 0; y < height_; ++y)
        std::memcpy(prevTop_ + y * prevStride_, work + first + static_cast<size_t>(y) * rowBytes,
                    static_cast<size_t>(rowBytes));
    return Deflate(n, true);
  }
  std::memset(work, 0, grid_.vectorBytes);
  uint8_t* out = work + grid_.vectorBytes;
  uint8_t* vector = work;
  changedBlocks_.clear();
  int mx0 = 0, my0 = 0;  // the vector of the block before
  for (int by = 0; by < grid_.rows; ++by) {
    const int y = by * kZmbvBlock;
    const int bh = by + 1 == grid_.rows ? grid_.lastHeight : kZmbvBlock;
    for (int bx = 0; bx < grid_.columns; ++bx, vector += 2) {
      const int32_t block = by * grid_.columns + bx;
      if (mayDiffer && !mayDiffer[block]) {
        ++counts_.same;
        mx0 = my0 = 0;
        continue;
      }
      const int x = bx * kZmbvBlock;
      const int bw = bx + 1 == grid_.columns ? grid_.lastWidth : kZmbvBlock;
      const int blockBytes = bw * bpp_;
      const uint8_t* src = top + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * bpp_;
      const uint8_t* prev = prevTop_ + y * prevStride_ + static_cast<ptrdiff_t>(x) * bpp_;
      if (!Differs(src, stride, prev, prevStride_, blockBytes, bh, mask)) {
        ++counts_.same;
        mx0 = my0 = 0;
        continue;
      }
      changedBlocks_.push_back(static_cast<uint32_t>(block));
      auto at = [&](int dx, int dy) { return prev + dy * prevStride_ + static_cast<ptrdiff_t>(dx) * bpp_; };
      auto inside = [&](int dx, int dy) {
        return x + dx >= -range_ && x + dx + bw <= width_ + range_ && y + dy >= -range_ &&
               y + dy + bh <= height_ + range_;
      };
      size_t best = CountDiffering(src, stride, prev, prevStride_, blockBytes, bh, mask, SIZE_MAX);
      int bestX = 0, bestY = 0;
      auto consider = [&](int dx, int dy) {
        if (!inside(dx, dy)) return;
        const size_t n = CountDiffering(src, stride, at(dx, dy), prevStride_, blockBytes, bh, mask, best);
        if (n < best) best = n, bestX = dx, bestY = dy;
      };
      if ((mx0 || my0) && range_ > 0) consider(mx0, my0);
      for (int dy = -range_; dy <= range_ && best; ++dy)
        for (int dx = -range_; dx <= range_ && best; ++dx)
          if ((dx || dy) && !(dx == mx0 && dy == my0)) consider(dx, dy);
      // Scrolled text: the block's first row of more than one colour is
      // looked for straight up and down, nearest first, and the block is
      // compared where that row is found (at most kZmbvScrollTries places).
      const int probe = range_ > 0 && best ? FirstMixedRow(src, stride, bw, bh, bpp_, mask) : -1;
      for (int d = range_ + 1, tries = 0; probe >= 0 && d <= kZmbvMostRange && best && tries < kZmbvScrollTries; ++d)
        for (const int dy : {d, -d}) {
          if (!inside(0, dy) || (dy == my0 && mx0 == 0) ||
              Differs(src + static_cast<ptrdiff_t>(probe) * stride, stride, at(0, dy) + probe * prevStride_,
                      prevStride_, blockBytes, 1, mask))
            continue;
          consider(0, dy);
          if (!best || ++tries >= kZmbvScrollTries) break;
        }
      const auto v = ZmbvVector(bestX, bestY, best != 0);
      vector[0] = v[0];
      vector[1] = v[1];
      mx0 = bestX;
      my0 = bestY;
      if (best) {
        out = PutXor(out, src, stride, at(bestX, bestY), prevStride_, blockBytes, bh, mask);
        ++counts_.xored;
      } else {
        ++counts_.moved;
      }
    }
  }
  // The new picture's blocks into the last picture, once nothing refers to
  // the old ones any more.
  for (uint32_t block : changedBlocks_) {
    const int bx = static_cast<int>(block % grid_.columns), by = static_cast<int>(block / grid_.columns);
    const int x = bx * kZmbvBlock, y = by * kZmbvBlock;
    const int bw = bx + 1 == grid_.columns ? grid_.lastWidth : kZmbvBlock;
    const int bh = by + 1 == grid_.rows ? grid_.lastHeight : kZmbvBlock;
    for (int r = 0; r < bh; ++r)
      PutMasked(prevTop_ + (y + r) * prevStride_ + static_cast<ptrdiff_t>(x) * bpp_,
                top + static_cast<ptrdiff_t>(y + r) * stride + static_cast<ptrdiff_t>(x) * bpp_, bw * bpp_, mask);
  }
  return Deflate(static_cast<size_t>(out - work), false);
}

TZmbvEncoder::TPacket TZmbvEncoder::Unchanged() {
  if (KeyDue()) return Code(prevTop_, prevStride_, nullptr);
  NextFrame();
  counts_ = {};
  counts_.same = static_cast<size_t>(grid_.columns) * grid_.rows;
  std::memset(work_.data(), 0, grid_.vectorBytes);
  return Deflate(grid_.vectorBytes, false);
}

TZmbvEncoder::TPacket TZmbvEncoder::Deflate(size_t bytes, bool key) {
  if (!zlib_->ok) return {};
  z_stream& z = zlib_->z;
  // A key frame starts the stream afresh: decoders start theirs there.
  // A failure leaves the stream broken: no packet comes after it.
  if (key && deflateReset(&z) != Z_OK) {
    zlib_->ok = false;
    return {};
  }
  uint8_t* const packet = packet_.data();
  size_t head = 1;
  if (key) {
    const auto header = ZmbvKeyHeader(format_);
    std::memcpy(packet, header.data(), header.size());
    head = header.size();
  } else {
    packet[0] = 0;
  }
  z.next_in = work_.data();
  z.avail_in = static_cast<uInt>(bytes);
  z.next_out = packet + head;
  z.avail_out = static_cast<uInt>(packet_.size() - head);
  // Everything out, ending on a byte: the decoder inflates frame by frame.
  if (deflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_in != 0 || z.avail_out == 0) {
    zlib_->ok = false;
    return {};
  }
  return {packet, packet_.size() - z.avail_out, key};
}

}  // namespace tessaview::engine::codecs
