// The DIB header's byte form (little-endian, 40 bytes).
#include "engine/scVfw.h"

namespace tessaview::engine::vfw {

// Writes the eleven fields at fixed offsets 0 to 36, low byte first, filling bytes 0 to 39 of
// `out`. The signed width, height and resolutions go out as their two's-complement bit patterns,
// so a height of -1 becomes FF FF FF FF.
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

// A null or short buffer is rejected before any field is touched, so false leaves the header as it
// was. Bytes after offset 39 are ignored, and biSize is taken as stored, not checked.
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

}  // namespace tessaview::engine::vfw
