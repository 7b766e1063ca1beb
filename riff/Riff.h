#pragma once
// RIFF chunk helpers shared by the AVI and WAV code: little-endian fields,
// FourCC packing, a chunk writer that back-patches sizes and pads to even
// length, and bounded chunk walking for readers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "riff/Stream.h"

namespace tessaview::riff {

// The usual FourCC packing: a + b*2^8 + c*2^16 + d*2^24.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t FourCC(const char (&s)[5]) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

inline constexpr uint32_t kRIFF = FourCC("RIFF");
inline constexpr uint32_t kLIST = FourCC("LIST");

inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t GetLE64(const uint8_t* p) { return GetLE32(p) | static_cast<uint64_t>(GetLE32(p + 4)) << 32; }

// Builds little-endian records in memory (headers, index entries) before they
// are written in one piece.
class ByteWriter {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) { Append(v, 2); }
  void U32(uint32_t v) { Append(v, 4); }
  void U64(uint64_t v) { Append(v, 8); }
  void Bytes(const void* data, size_t n) {
    auto p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  const std::vector<uint8_t>& Data() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }
  void Clear() { bytes_.clear(); }

 private:
  void Append(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> bytes_;
};

// Writes nested chunks into a stream.  BeginChunk/BeginList write a header
// with a placeholder size; EndChunk seeks back, writes the real size, pads the
// data to even length and returns to the end.  Any failed write or seek makes
// Ok() false for good; callers check it once at the end of a unit of work.
class RiffWriter {
 public:
  explicit RiffWriter(Stream& stream) : stream_(stream) {}

  // Starts a chunk `id`; returns the file position of its header.
  int64_t BeginChunk(uint32_t id);
  // Starts a RIFF or LIST chunk (`id`) of the given form/list type.
  int64_t BeginList(uint32_t id, uint32_t type);
  // Ends the innermost open chunk; returns its data size (without padding).
  uint32_t EndChunk();
  // A whole chunk with its data, padded.
  void WriteChunk(uint32_t id, const void* data, uint32_t size);
  void WriteBytes(const void* data, size_t size);
  // Overwrites `size` bytes at `position` and returns to the end of the stream.
  void PatchAt(int64_t position, const void* data, size_t size);

  int64_t Position() { return stream_.Position(); }
  bool Ok() const { return ok_; }
  Stream& Target() { return stream_; }

 private:
  Stream& stream_;
  std::vector<int64_t> open_;  // header positions of open chunks
  bool ok_ = true;
};

// One chunk header as read from a stream: `dataPos` is where its data begins,
// `size` the size field; `Next()` where the following chunk begins.
struct ChunkHeader {
  uint32_t id = 0;
  uint32_t size = 0;
  int64_t dataPos = 0;
  int64_t Next() const { return dataPos + size + (size & 1); }
};

// Reads the header at `pos`.  Fails when the header or the chunk's data
// would pass `limit` (the end of the enclosing chunk or of the stream).
bool ReadChunkHeader(Stream& stream, int64_t pos, int64_t limit, ChunkHeader& out);

// Looks for a chunk `id` (and, for RIFF/LIST, with `listType` when non-zero)
// among the chunks in [begin, limit); true with its header when found.
bool FindChunk(Stream& stream, int64_t begin, int64_t limit, uint32_t id, uint32_t listType, ChunkHeader& out);

}  // namespace tessaview::riff
