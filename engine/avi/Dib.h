#pragma once
// Device-independent bitmaps (DIBs): the one place for the header's byte form
// (vfw::BITMAPINFOHEADER::ReadFrom/WriteTo), row sizes, the colour table and
// the row packing and copies that frames, compressors and files share.
// Pure code: no platform calls, callable from any thread.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/avi/scVfw.h"

namespace tessaview::engine {

// ((width * bits + 31) / 32) * 4 in 64-bit arithmetic; 0 for a negative width.
uint64_t DibRowBytes(int32_t width, int32_t bits);
// Colour-table bytes: 2^bits * 4 for 8 bits or less, else 0.
uint32_t DibColorTableBytes(int32_t bits);
// Header fields of a bottom-up BI_RGB DIB of width x height at `bits`.
void FillDIBHeader(vfw::BITMAPINFOHEADER& h, int32_t width, int32_t height, int32_t bits);

// Colour reduction.  32-bit pixels are B, G, R, X in memory (0xXXRRGGBB).
// 8 bits index a fixed palette of 6 x 7 x 6 levels of red, green and blue
// (index = r * 42 + g * 6 + b; entries 252..255 are black); 16 bits are
// BI_RGB 5-5-5 (red in bits 10..14).  Reducing a reduced colour again gives
// the same value.
const uint32_t* Palette8();  // 256 RGBQUAD values (0x00RRGGBB)
uint8_t ToPalette8(uint32_t bgrx);
uint16_t ToRgb555(uint32_t bgrx);
uint32_t FromRgb555(uint16_t v);

// Writes the colour table of a frame at `bits` (DibColorTableBytes(bits)
// bytes: the first 2^bits entries of Palette8) at `out`; nothing above 8 bits.
void WriteDibColorTable(uint8_t* out, int32_t bits);
// Reads the colour table of a format block of `size` bytes whose header is
// `h`: biClrUsed entries (256 when 0 or more than 256) from byte biSize on,
// as 0x00RRGGBB, into `colours`; `count` is how many.  False when biSize is
// shorter than a header or the block ends before the table does.
bool ReadDibColorTable(const uint8_t* format, size_t size, const vfw::BITMAPINFOHEADER& h,
                       std::array<uint32_t, 256>& colours, uint32_t& count);

// One row of 32-bit pixels into `bits` per pixel (24-bit: B, G, R; 32-bit:
// X set to 255, so that readers taking it for alpha see an opaque picture),
// and back (X cleared).  Only width * bits / 8 bytes are touched.
void PackRow(const uint32_t* src, int32_t width, int32_t bits, uint8_t* dst);
void UnpackRow(const uint8_t* src, int32_t width, int32_t bits, uint32_t* dst);
// Copies one row of `width` 32-bit pixels (B, G, R, X) from `in` to `out`
// with the X byte cleared.  The row goes to memory without first being read
// into the cache (streaming stores, fenced before returning).  The rows may
// be unaligned.
void CopyRowClearingX(const uint8_t* in, uint8_t* out, int32_t width);
// The same with the X byte set to 255.
void CopyRowOpaque(const uint8_t* in, uint8_t* out, int32_t width);

}  // namespace tessaview::engine
