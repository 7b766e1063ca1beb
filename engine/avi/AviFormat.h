#pragma once
// Byte layouts of the AVI headers and indexes and the small format math that
// the writer, the reader and the save share.  Pure code: no I/O.
#include <cstddef>
#include <cstdint>

#include "engine/avi/scVfw.h"
#include "riff/Riff.h"

namespace tessaview::engine::avi {

using vfw::AVISTREAMINFO;
using vfw::BITMAPINFOHEADER;

inline constexpr uint32_t kAVI = riff::FourCC("AVI ");
inline constexpr uint32_t kAVIX = riff::FourCC("AVIX");
inline constexpr uint32_t kWAVE = riff::FourCC("WAVE");
inline constexpr uint32_t kHdrl = riff::FourCC("hdrl");
inline constexpr uint32_t kAvih = riff::FourCC("avih");
inline constexpr uint32_t kStrl = riff::FourCC("strl");
inline constexpr uint32_t kStrh = riff::FourCC("strh");
inline constexpr uint32_t kStrf = riff::FourCC("strf");
inline constexpr uint32_t kStrn = riff::FourCC("strn");
inline constexpr uint32_t kIndx = riff::FourCC("indx");
inline constexpr uint32_t kOdml = riff::FourCC("odml");
inline constexpr uint32_t kDmlh = riff::FourCC("dmlh");
inline constexpr uint32_t kMovi = riff::FourCC("movi");
inline constexpr uint32_t kIdx1 = riff::FourCC("idx1");
inline constexpr uint32_t kJunk = riff::FourCC("JUNK");
inline constexpr uint32_t kFmt = riff::FourCC("fmt ");
inline constexpr uint32_t kData = riff::FourCC("data");

inline constexpr uint32_t AVIF_HASINDEX = 0x10;
inline constexpr uint32_t AVIF_ISINTERLEAVED = 0x100;

inline constexpr size_t kMainHeaderBytes = 56;       // avih
inline constexpr size_t kStreamHeaderBytes = 56;     // strh as written
inline constexpr size_t kMinStreamHeaderBytes = 48;  // strh without rcFrame, as older files have it
inline constexpr size_t kIndexHeaderBytes = 24;      // common head of indx and ix##
inline constexpr size_t kSuperEntryBytes = 16;
inline constexpr size_t kStandardEntryBytes = 8;
inline constexpr size_t kIdx1EntryBytes = 16;
inline constexpr size_t kDmlhBytes = 248;

inline constexpr uint8_t AVI_INDEX_OF_INDEXES = 0x00;
inline constexpr uint8_t AVI_INDEX_OF_CHUNKS = 0x01;
// Set in a standard index entry's size for a chunk that is not a key frame.
inline constexpr uint32_t kNotKeyFrameBit = 0x80000000u;

struct MainHeader {
  uint32_t microSecPerFrame = 0;
  uint32_t maxBytesPerSec = 0;
  uint32_t flags = 0;
  uint32_t totalFrames = 0;
  uint32_t initialFrames = 0;
  uint32_t streams = 0;
  uint32_t suggestedBufferSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

void WriteMainHeader(const MainHeader& h, riff::ByteWriter& out);

// strh: 56 bytes, rcFrame as four 16-bit values.
void WriteStreamHeader(const AVISTREAMINFO& info, riff::ByteWriter& out);
// False when fewer than kMinStreamHeaderBytes are given.  szName is left alone.
bool ReadStreamHeader(const uint8_t* in, size_t size, AVISTREAMINFO& info);

// "##db" (uncompressed video), "##dc" (compressed video), "##wb" (sound) and
// "ix##" for stream `stream` (0..99).
uint32_t DataChunkId(int stream, uint32_t fccType, bool uncompressedVideo);
uint32_t IndexChunkId(int stream);
// The stream number of a "##xx" data chunk id, or -1 when the first two
// characters are not decimal digits.
int StreamOfChunkId(uint32_t id);

// Microseconds per sample of a stream running at rate/scale, rounded.
uint32_t MicroSecPerFrame(uint32_t rate, uint32_t scale);

// How many samples of a stream running at rate/scale samples per second
// begin before `seconds` seconds: ceil(seconds * rate / scale).
int64_t SamplesBefore(int64_t seconds, uint32_t rate, uint32_t scale);

}  // namespace tessaview::engine::avi
