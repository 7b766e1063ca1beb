/*
 * Converts between 32-bit B,G,R,X pixels and the DIB forms a frame may be stored in, and reads and
 * writes the 40-byte header and colour table. FillDIBHeader sizes a header with DibRowBytes and
 * DibColorTableBytes. PackRow and UnpackRow convert one row at a time. The 8-bit and 5-5-5 forms
 * go through a fixed palette, built once, and its per-channel lookup tables. The 24-bit and 32-bit
 * row copies use SSE stores where the build and CPU allow, and plain code for the unaligned head
 * and the tail of each row.
 */
#include "engine/avi/Dib.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "riff/Riff.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TV_X86 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#define TV_SSE2 1
#endif

namespace tessaview::engine {

// --- The header's byte form (little-endian, 40 bytes) ----------------------

namespace vfw {

// Stores each field at its fixed offset in little-endian order whatever the host's order, so `out`
// needs kBytes bytes. Signed fields go out as their bit pattern, so a negative biHeight survives a
// ReadFrom.
void BITMAPINFOHEADER::WriteTo(uint8_t* out) const {
  riff::PutLE32(out + 0, biSize);
  riff::PutLE32(out + 4, static_cast<uint32_t>(biWidth));
  riff::PutLE32(out + 8, static_cast<uint32_t>(biHeight));
  riff::PutLE16(out + 12, biPlanes);
  riff::PutLE16(out + 14, biBitCount);
  riff::PutLE32(out + 16, biCompression);
  riff::PutLE32(out + 20, biSizeImage);
  riff::PutLE32(out + 24, static_cast<uint32_t>(biXPelsPerMeter));
  riff::PutLE32(out + 28, static_cast<uint32_t>(biYPelsPerMeter));
  riff::PutLE32(out + 32, biClrUsed);
  riff::PutLE32(out + 36, biClrImportant);
}

// Reads only the first 40 bytes and keeps biSize as stored. On false the fields are left as they
// were.
bool BITMAPINFOHEADER::ReadFrom(const uint8_t* in, size_t size) {
  if (in == nullptr || size < kBytes) return false;
  biSize = riff::GetLE32(in + 0);
  biWidth = static_cast<int32_t>(riff::GetLE32(in + 4));
  biHeight = static_cast<int32_t>(riff::GetLE32(in + 8));
  biPlanes = riff::GetLE16(in + 12);
  biBitCount = riff::GetLE16(in + 14);
  biCompression = riff::GetLE32(in + 16);
  biSizeImage = riff::GetLE32(in + 20);
  biXPelsPerMeter = static_cast<int32_t>(riff::GetLE32(in + 24));
  biYPelsPerMeter = static_cast<int32_t>(riff::GetLE32(in + 28));
  biClrUsed = riff::GetLE32(in + 32);
  biClrImportant = riff::GetLE32(in + 36);
  return true;
}

}  // namespace vfw

// --- Sizes ------------------------------------------------------------------

uint64_t DibRowBytes(int32_t width, int32_t bits) {
  // For example, width 3 at 24 bits gives (72 + 31) / 32 = 3 words, which is 12 bytes. A width or
  // bit count of zero gives 0.
  if (width <= 0 || bits <= 0) return 0;
  return ((static_cast<uint64_t>(width) * static_cast<uint64_t>(bits) + 31) / 32) * 4;
}

// 8 bits gives 1024 bytes and 4 bits gives 64; 16, 24 and 32 bits give 0.
uint32_t DibColorTableBytes(int32_t bits) { return bits > 0 && bits <= 8 ? (1u << bits) * 4u : 0u; }

void FillDIBHeader(vfw::BITMAPINFOHEADER& h, int32_t width, int32_t height, int32_t bits) {
  // Resets to the defaults first, so fields not set below, such as the pixels per metre, end up
  // zero.
  h = vfw::BITMAPINFOHEADER{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(bits);
  h.biCompression = 0;
  // A height of zero or less counts as no rows, so biSizeImage is 0. The product is taken in 64
  // bits and then clamped to the 32-bit field.
  uint64_t image = DibRowBytes(width, bits) * static_cast<uint64_t>(height > 0 ? height : 0);
  h.biSizeImage = static_cast<uint32_t>(std::min<uint64_t>(image, UINT32_MAX));
  // 256 entries at 8 bits, 0 above 8 bits.
  h.biClrUsed = DibColorTableBytes(bits) / 4;
  h.biClrImportant = 0;
}

// --- Colours ----------------------------------------------------------------

namespace {

// Goes through memcpy so `p` may be unaligned; the bytes are in host order.
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Level tables of the 8-bit palette: the nearest of n evenly spread levels.
struct Palette {
  // Only the 6*7*6 = 252 entries the constructor fills are set; 252..255 stay 0.
  std::array<uint32_t, 256> colors{};
  // Each table holds a channel's level already multiplied by its index weight, so ToPalette8 only
  // adds the three.
  std::array<uint8_t, 256> red{}, green{}, blue{};  // partial indices per channel value

  Palette() {
    // Rounds l/(n-1) of 255; for example, level 1 of 6 is (255 + 2) / 5 = 51 and level 1 of 7 is
    // (255 + 3) / 6 = 43.
    auto level = [](int l, int n) { return static_cast<uint32_t>((l * 255 + (n - 1) / 2) / (n - 1)); };
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int b = 0; b < 6; ++b) colors[r * 42 + g * 6 + b] = level(r, 6) << 16 | level(g, 7) << 8 | level(b, 6);
    for (int v = 0; v < 256; ++v) {
      // For example, v = 128 gives (640 + 127) / 255 = 3, then red[128] = 126, green[128] = 18 and
      // blue[128] = 3.
      red[v] = static_cast<uint8_t>(((v * 5 + 127) / 255) * 42);
      green[v] = static_cast<uint8_t>(((v * 6 + 127) / 255) * 6);
      blue[v] = static_cast<uint8_t>((v * 5 + 127) / 255);
    }
  }
};

// A function-local static, built on first use; C++ makes that first construction happen once
// across threads.
const Palette& ThePalette() {
  static const Palette palette;
  return palette;
}

}  // namespace

const uint32_t* Palette8() { return ThePalette().colors.data(); }

uint8_t ToPalette8(uint32_t c) {
  const Palette& p = ThePalette();
  // White 0xFFFFFF maps to 210 + 36 + 5 = 251, the largest index the tables can give.
  return static_cast<uint8_t>(p.red[(c >> 16) & 0xFF] + p.green[(c >> 8) & 0xFF] + p.blue[c & 0xFF]);
}

uint16_t ToRgb555(uint32_t c) {
  // Keeps the top five bits of each channel; red 0xFF gives 0x1F in bits 10..14.
  return static_cast<uint16_t>(((c >> 19) & 0x1F) << 10 | ((c >> 11) & 0x1F) << 5 | ((c >> 3) & 0x1F));
}

uint32_t FromRgb555(uint16_t v) {
  // Repeats the top bits in the low three, so 31 becomes 255 and 16 becomes 132, and full scale
  // stays full scale.
  auto expand = [](uint32_t c5) { return (c5 << 3) | (c5 >> 2); };
  return expand((v >> 10) & 0x1F) << 16 | expand((v >> 5) & 0x1F) << 8 | expand(v & 0x1F);
}

void WriteDibColorTable(uint8_t* out, int32_t bits) {
  if (bits <= 0 || bits > 8) return;
  const uint32_t* palette = Palette8();
  // Writes 2^bits entries in host byte order; `out` needs DibColorTableBytes(bits) bytes.
  for (uint32_t i = 0; i < (1u << bits); ++i) Store32(out + 4 * i, palette[i]);
}

bool ReadDibColorTable(const uint8_t* format, size_t size, const vfw::BITMAPINFOHEADER& h,
                       std::array<uint32_t, 256>& colours, uint32_t& count) {
  // A biClrUsed of 0 or above 256 means a full 256-entry table.
  count = h.biClrUsed == 0 || h.biClrUsed > 256 ? 256 : h.biClrUsed;
  // The sum is taken in 64 bits so a huge biSize or count cannot wrap past `size`.
  if (h.biSize < vfw::BITMAPINFOHEADER::kBytes || uint64_t{size} < uint64_t{h.biSize} + uint64_t{count} * 4)
    return false;
  // The table starts at biSize rather than 40, so a longer header is skipped.
  for (uint32_t i = 0; i < count; ++i) colours[i] = riff::GetLE32(format + h.biSize + 4 * i);
  return true;
}

// --- Rows -------------------------------------------------------------------

namespace {

#if TV_X86
// 16 pixels at a time into 48 bytes of B, G, R, streamed to a 16-byte
// aligned `dst`.  Returns the pixels done.
__attribute__((target("ssse3"))) int32_t Pack24Ssse3(const uint32_t* src, int32_t width, uint8_t* dst) {
  // Takes bytes 0-2, 4-6, 8-10 and 12-14 (the B,G,R of four pixels) into the low 12 bytes; a -1
  // index zeroes the top 4.
  const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)), pick);
    __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 4)), pick);
    __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 8)), pick);
    __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 12)), pick);
    auto* o = reinterpret_cast<__m128i*>(dst + 3 * x);
    // Three stores cover 16 pixels: a's 12 bytes plus b's first 4, then b's last 8 plus c's first
    // 8, then c's last 4 plus d's 12.
    _mm_stream_si128(o, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_stream_si128(o + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_stream_si128(o + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  // Orders the non-temporal stores before return, so readers of `dst` see them.
  _mm_sfence();
  return x;
}

// Checked once during static initialisation and not per row.
const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

void PackRow(const uint32_t* src, int32_t width, int32_t bits, uint8_t* dst) {
  switch (bits) {
    case 32: CopyRowOpaque(reinterpret_cast<const uint8_t*>(src), dst, width); break;
    case 24: {
      int32_t x = 0;
#if TV_X86
      if (kHasSsse3) {
        // Whole pixels up to a 16-byte boundary (at most 16 of them).
        int32_t head = 0;
        while (head < 16 && head < width && (reinterpret_cast<uintptr_t>(dst + 3 * head) & 15) != 0) ++head;
        // Fails only when the row ends before an aligned pixel; then everything goes through the
        // plain loops below.
        if ((reinterpret_cast<uintptr_t>(dst + 3 * head) & 15) == 0) {
          for (; x < head; ++x) {
            dst[3 * x] = static_cast<uint8_t>(src[x]);
            dst[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
            dst[3 * x + 2] = static_cast<uint8_t>(src[x] >> 16);
          }
          // Pack24Ssse3 counts from its own start, so its result is added to the head.
          x += Pack24Ssse3(src + x, width - x, dst + 3 * x);
        }
      }
#endif
      // Four pixels make three whole 32-bit words.
      for (; x + 4 <= width; x += 4) {
        // Masks X off so the shifted words below do not spill it into the next pixel's bytes.
        uint32_t a = src[x] & 0xFFFFFF, b = src[x + 1] & 0xFFFFFF, c = src[x + 2] & 0xFFFFFF, d = src[x + 3] & 0xFFFFFF;
        uint8_t* o = dst + 3 * x;
        // Gives the bytes a.B a.G a.R b.B, then b.G b.R c.B c.G, then c.R d.B d.G d.R on a
        // little-endian host.
        Store32(o, a | b << 24);
        Store32(o + 4, b >> 8 | c << 16);
        Store32(o + 8, c >> 16 | d << 8);
      }
      // The last 0-3 pixels are written byte by byte.
      for (; x < width; ++x) {
        uint8_t* o = dst + 3 * x;
        o[0] = static_cast<uint8_t>(src[x]);
        o[1] = static_cast<uint8_t>(src[x] >> 8);
        o[2] = static_cast<uint8_t>(src[x] >> 16);
      }
      break;
    }
    case 16:
      for (int32_t x = 0; x < width; ++x) {
        uint16_t v = ToRgb555(src[x]);
        // Each value is stored in host byte order.
        std::memcpy(dst + 2 * x, &v, 2);
      }
      break;
    case 8:
      for (int32_t x = 0; x < width; ++x) dst[x] = ToPalette8(src[x]);
      break;
    // Any other bit count writes nothing to `dst`.
    default: break;
  }
}

void UnpackRow(const uint8_t* src, int32_t width, int32_t bits, uint32_t* dst) {
  switch (bits) {
    case 32:
      // X is cleared, so unpacked pixels always read as 0x00RRGGBB.
      for (int32_t x = 0; x < width; ++x) dst[x] = Load32(src + 4 * x) & 0x00FFFFFFu;
      break;
    case 24:
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* i = src + 3 * x;
        dst[x] = static_cast<uint32_t>(i[0]) | static_cast<uint32_t>(i[1]) << 8 | static_cast<uint32_t>(i[2]) << 16;
      }
      break;
    case 16:
      for (int32_t x = 0; x < width; ++x) {
        uint16_t v;
        std::memcpy(&v, src + 2 * x, 2);
        dst[x] = FromRgb555(v);
      }
      break;
    case 8: {
      const uint32_t* palette = Palette8();
      // An 8-bit row is always read through Palette8 and never through a file's own table.
      for (int32_t x = 0; x < width; ++x) dst[x] = palette[src[x]];
      break;
    }
    default: break;
  }
}

namespace {

// One pixel copied with its X byte replaced: `keep` masks B, G, R and `set`
// is or-ed in.
inline void CopyPixelX(const uint8_t* in, uint8_t* out, uint32_t keep, uint32_t set) {
  uint32_t v;
  std::memcpy(&v, in, 4);
  // `keep` drops the X byte and `set` supplies the new one.
  v = (v & keep) | set;
  std::memcpy(out, &v, 4);
}

void CopyRowX(const uint8_t* in, uint8_t* out, int32_t width, uint32_t set) {
  constexpr uint32_t kKeep = 0x00FFFFFFu;
  int32_t x = 0;
#if TV_SSE2
  // Pixels up to a 16-byte boundary of `out`, then four at a time.
  for (; x < width && (reinterpret_cast<uintptr_t>(out + 4 * x) & 15) != 0; ++x)
    CopyPixelX(in + 4 * x, out + 4 * x, kKeep, set);
  // Only reached when `out` is 4-byte aligned. Otherwise the loop above has already copied every
  // pixel, because `out` can never reach a 16-byte boundary.
  if ((reinterpret_cast<uintptr_t>(out + 4 * x) & 15) == 0) {
    const __m128i keep = _mm_set1_epi32(static_cast<int>(kKeep));
    const __m128i or_ = _mm_set1_epi32(static_cast<int>(set));
    for (; x + 4 <= width; x += 4)
      _mm_stream_si128(
          reinterpret_cast<__m128i*>(out + 4 * x),
          _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x)), keep), or_));
    // Makes the streamed stores visible before return.
    _mm_sfence();
  }
#endif
  // Copies the 0-3 leftover pixels, or the whole row in a build without SSE2.
  for (; x < width; ++x) CopyPixelX(in + 4 * x, out + 4 * x, kKeep, set);
}

}  // namespace

// X comes out 0.
void CopyRowClearingX(const uint8_t* in, uint8_t* out, int32_t width) { CopyRowX(in, out, width, 0); }

// 0xFF000000 lands in the fourth byte of each pixel on a little-endian host, the X of B,G,R,X.
void CopyRowOpaque(const uint8_t* in, uint8_t* out, int32_t width) { CopyRowX(in, out, width, 0xFF000000u); }

}  // namespace tessaview::engine
