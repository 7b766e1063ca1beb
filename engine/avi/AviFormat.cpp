/*
 * Writes the AVI main and stream headers into a riff::ByteWriter, reads a stream header back from
 * raw bytes, and builds or decodes the two-digit chunk ids that link data and index chunks to
 * stream numbers. Two rate helpers turn a stream's rate/scale into microseconds per frame and into
 * a sample count before a given second. Every function is stateless and emits fields in the fixed
 * little-endian order of the header layouts.
 */
#include "engine/avi/AviFormat.h"

#include <algorithm>

namespace tessaview::engine::avi {

using riff::GetLE16;
using riff::GetLE32;

// Ten 32-bit words plus 16 reserved zero bytes make the 56 bytes of kMainHeaderBytes. The padding
// granularity word is always written as zero.
void WriteMainHeader(const MainHeader& h, riff::ByteWriter& out) {
  out.U32(h.microSecPerFrame);
  out.U32(h.maxBytesPerSec);
  out.U32(0);  // padding granularity
  out.U32(h.flags);
  out.U32(h.totalFrames);
  out.U32(h.initialFrames);
  out.U32(h.streams);
  out.U32(h.suggestedBufferSize);
  out.U32(h.width);
  out.U32(h.height);
  out.Zeros(16);  // reserved
}

namespace {
// Clamps to the int16 range before narrowing, so an out-of-range coordinate saturates instead of
// wrapping. For example, 40000 becomes 32767, and -40000 becomes -32768 (stored as 0x8000).
uint16_t Short(int32_t v) {
  return static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)));
}
// Reads the stored 16 bits as signed, so negative coordinates come back negative; for example,
// 0xFFFF gives -1.
int32_t FromShort(const uint8_t* p) { return static_cast<int16_t>(GetLE16(p)); }
}  // namespace

// The twelve 4- and 2-byte fields fill 48 bytes. The four clamped rcFrame values then bring the
// total to the 56 bytes of kStreamHeaderBytes.
void WriteStreamHeader(const AVISTREAMINFO& info, riff::ByteWriter& out) {
  out.U32(info.fccType);
  out.U32(info.fccHandler);
  out.U32(info.dwFlags);
  out.U16(info.wPriority);
  out.U16(info.wLanguage);
  out.U32(info.dwInitialFrames);
  out.U32(info.dwScale);
  out.U32(info.dwRate);
  out.U32(info.dwStart);
  out.U32(info.dwLength);
  out.U32(info.dwSuggestedBufferSize);
  out.U32(info.dwQuality);
  out.U32(info.dwSampleSize);
  out.U16(Short(info.rcFrame.left));
  out.U16(Short(info.rcFrame.top));
  out.U16(Short(info.rcFrame.right));
  out.U16(Short(info.rcFrame.bottom));
}

bool ReadStreamHeader(const uint8_t* in, size_t size, AVISTREAMINFO& info) {
  if (size < kMinStreamHeaderBytes) return false;
  info.fccType = GetLE32(in);
  info.fccHandler = GetLE32(in + 4);
  info.dwFlags = GetLE32(in + 8);
  info.wPriority = GetLE16(in + 12);
  info.wLanguage = GetLE16(in + 14);
  info.dwInitialFrames = GetLE32(in + 16);
  info.dwScale = GetLE32(in + 20);
  info.dwRate = GetLE32(in + 24);
  info.dwStart = GetLE32(in + 28);
  info.dwLength = GetLE32(in + 32);
  info.dwSuggestedBufferSize = GetLE32(in + 36);
  info.dwQuality = GetLE32(in + 40);
  info.dwSampleSize = GetLE32(in + 44);
  // Resetting rcFrame means a 48-byte header, which has no rectangle, yields an empty frame rather
  // than whatever info held before.
  info.rcFrame = {};
  if (size >= kStreamHeaderBytes) {
    info.rcFrame.left = FromShort(in + 48);
    info.rcFrame.top = FromShort(in + 50);
    info.rcFrame.right = FromShort(in + 52);
    info.rcFrame.bottom = FromShort(in + 54);
  }
  return true;
}

namespace {
// Only the last decimal digit of v is used, so Digit(stream / 10) and Digit(stream) give the tens
// and units of a stream number.
char Digit(int v) { return static_cast<char>('0' + v % 10); }
}  // namespace

// Stream 3 audio gives "03wb" and stream 12 compressed video gives "12dc". A stream of any other
// type also gets the 'dc' suffix.
uint32_t DataChunkId(int stream, uint32_t fccType, bool uncompressedVideo) {
  char a = Digit(stream / 10), b = Digit(stream);
  if (fccType == vfw::streamtypeAUDIO) return riff::MakeFourCC(a, b, 'w', 'b');
  if (fccType == vfw::streamtypeVIDEO) return riff::MakeFourCC(a, b, 'd', uncompressedVideo ? 'b' : 'c');
  return riff::MakeFourCC(a, b, 'd', 'c');
}

uint32_t IndexChunkId(int stream) { return riff::MakeFourCC('i', 'x', Digit(stream / 10), Digit(stream)); }

// FourCCs are stored little-endian, so the stream digits are the two low bytes. For "12dc", byte 0
// is '1' and byte 1 is '2', giving 12.
int StreamOfChunkId(uint32_t id) {
  int a = static_cast<int>(id & 0xFF) - '0', b = static_cast<int>(id >> 8 & 0xFF) - '0';
  if (a < 0 || a > 9 || b < 0 || b > 9) return -1;
  return a * 10 + b;
}

// Adding rate/2 before dividing rounds to nearest. For rate 30000 and scale 1001: (1001000000 +
// 15000) / 30000 = 33367 microseconds. A zero rate yields 0, and results above UINT32_MAX
// saturate.
uint32_t MicroSecPerFrame(uint32_t rate, uint32_t scale) {
  if (rate == 0) return 0;
  uint64_t us = (uint64_t{scale} * 1000000 + rate / 2) / rate;
  return static_cast<uint32_t>(std::min<uint64_t>(us, UINT32_MAX));
}

int64_t SamplesBefore(int64_t seconds, uint32_t rate, uint32_t scale) {
  // A zero scale returns INT64_MAX instead of dividing by zero. Adding scale - 1 makes the
  // division round up: 2 seconds at 30000/1001 gives (60000 + 1000) / 1001 = 60.
  if (scale == 0) return INT64_MAX;
  // seconds stays far below 2^32, so the product fits in 64 bits.
  return (seconds * rate + scale - 1) / scale;
}

}  // namespace tessaview::engine::avi
