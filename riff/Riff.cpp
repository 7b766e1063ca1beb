/*
 * Implements the chunk writer and the bounded chunk readers. The writer keeps a stack of open
 * header positions: BeginChunk pushes, EndChunk pops and back-patches the size through PatchAt,
 * which seeks away and returns; any failure only clears ok_. The readers seek to each header and
 * check it against a limit before using it.
 */
#include "riff/Riff.h"

namespace tessaview::riff {

int64_t RiffWriter::BeginChunk(uint32_t id) {
  int64_t at = stream_.Position();
  uint8_t header[8];
  PutLE32(header, id);
  PutLE32(header + 4, 0);
  if (at < 0 || !stream_.WriteExact(header, sizeof header)) ok_ = false;
  // Pushed even when the header write failed, so each EndChunk still pops its own BeginChunk.
  open_.push_back(at);
  return at;
}

int64_t RiffWriter::BeginList(uint32_t id, uint32_t type) {
  int64_t at = BeginChunk(id);
  uint8_t t[4];
  PutLE32(t, type);
  WriteBytes(t, 4);
  return at;
}

uint32_t RiffWriter::EndChunk() {
  if (open_.empty()) {
    ok_ = false;
    return 0;
  }
  int64_t start = open_.back();
  open_.pop_back();
  int64_t end = stream_.Position();
  if (end < start + 8) {
    ok_ = false;
    return 0;
  }
  uint64_t size64 = static_cast<uint64_t>(end - start - 8);
  // Data sizes beyond 32 bits are clamped to 0xFFFFFFFF instead of wrapping.
  uint32_t size = size64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size64);
  uint8_t field[4];
  PutLE32(field, size);
  PatchAt(start + 4, field, 4);
  // The pad goes after the patched size and is not counted in it: 5 data bytes give size 5, then a
  // sixth zero byte.
  if (size & 1) {
    uint8_t pad = 0;
    WriteBytes(&pad, 1);
  }
  return size;
}

void RiffWriter::WriteChunk(uint32_t id, const void* data, uint32_t size) {
  uint8_t header[8];
  PutLE32(header, id);
  PutLE32(header + 4, size);
  WriteBytes(header, 8);
  WriteBytes(data, size);
  if (size & 1) {
    uint8_t pad = 0;
    WriteBytes(&pad, 1);
  }
}

void RiffWriter::WriteBytes(const void* data, size_t size) {
  if (size && !stream_.WriteExact(data, size)) ok_ = false;
}

void RiffWriter::PatchAt(int64_t position, const void* data, size_t size) {
  int64_t back = stream_.Position();
  if (back < 0 || stream_.Seek(position, SeekOrigin::Begin) != position || !stream_.WriteExact(data, size) ||
      stream_.Seek(back, SeekOrigin::Begin) != back) {
    ok_ = false;
  }
}

bool ReadChunkHeader(Stream& stream, int64_t pos, int64_t limit, ChunkHeader& out) {
  if (pos < 0 || pos + 8 > limit) return false;
  if (stream.Seek(pos, SeekOrigin::Begin) != pos) return false;
  uint8_t h[8];
  if (!stream.ReadExact(h, 8)) return false;
  out.id = GetLE32(h);
  out.size = GetLE32(h + 4);
  out.dataPos = pos + 8;
  // A declared size running past limit fails here, which ends FindChunk's walk.
  return out.dataPos + static_cast<int64_t>(out.size) <= limit;
}

bool FindChunk(Stream& stream, int64_t begin, int64_t limit, uint32_t id, uint32_t listType, ChunkHeader& out) {
  int64_t pos = begin;
  ChunkHeader h;
  while (ReadChunkHeader(stream, pos, limit, h)) {
    if (h.id == id) {
      // With listType 0, or an id other than RIFF/LIST, the id alone matches; otherwise the first
      // four data bytes must equal listType.
      if (listType == 0 || (h.id != kRIFF && h.id != kLIST)) {
        out = h;
        return true;
      }
      uint8_t t[4];
      if (h.size >= 4 && stream.Seek(h.dataPos, SeekOrigin::Begin) == h.dataPos && stream.ReadExact(t, 4) &&
          GetLE32(t) == listType) {
        out = h;
        return true;
      }
    }
    pos = h.Next();
  }
  return false;
}

}  // namespace tessaview::riff
