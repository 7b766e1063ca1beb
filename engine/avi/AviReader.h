#pragma once
// Reads AVI files (idx1 or OpenDML indexes) and RIFF WAVE files (one sound
// stream: scale and sample size = nBlockAlign, rate = nAvgBytesPerSec).
//
// Open checks the whole structure and builds each stream's chunk list; every
// size taken from the file is checked against the file before it is used, so
// later reads stay inside the file.  Damage is refused with AVIERR_BADFORMAT
// (malformed structure), AVIERR_FILEREAD (truncated or unreadable),
// AVIERR_MEMORY (a header too large to hold) or REGDB_E_CLASSNOTREG (a RIFF
// form other than AVI or WAVE).  One thread at a time.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/avi/AviFormat.h"
#include "riff/Stream.h"

namespace tessaview::engine::avi {

using vfw::HRESULT;

class AviReader {
 public:
  static HRESULT Open(std::unique_ptr<riff::Stream> source, std::unique_ptr<AviReader>& reader);
  // Reads what a writer that never finished left (a killed recording): the
  // stream headers, then the chunks found by walking 'movi' from its start,
  // and the 'movi' of each 'AVIX' segment after it, up to the chunk that is
  // cut short at the end; the indexes are not read.  Where the walk meets
  // damage (a header that is no chunk, or a chunk that leads to none) it
  // looks on for the next header of one of the file's streams that leads to
  // another, and goes on from there: the chunk that led into the damage and
  // the bytes passed over are counted (SkippedBytes, DamagedPlaces).  RIFF,
  // LIST and WAVE 'data' sizes not yet filled in (0, or past the end of the
  // file) reach to the end of the file.  A chunk's key-frame flag is not in
  // the chunk: every chunk with data counts as a key frame.  AVIERR_NODATA
  // when no stream has a single chunk.
  static HRESULT Recover(std::unique_ptr<riff::Stream> source, std::unique_ptr<AviReader>& reader);

  int StreamCount() const { return static_cast<int>(streams_.size()); }
  // What Recover passed over inside 'movi' because it was damaged: bytes, and
  // the places where the walk lost its way (0 for a file cut short only).
  int64_t SkippedBytes() const { return skippedBytes_; }
  int DamagedPlaces() const { return damagedPlaces_; }
  // dwLength is the length the index gives.
  const AVISTREAMINFO& Info(int stream) const { return streams_[stream].info; }
  const std::vector<uint8_t>& Format(int stream) const { return streams_[stream].format; }
  int32_t Start(int stream) const { return static_cast<int32_t>(streams_[stream].info.dwStart); }
  int32_t Length(int stream) const { return static_cast<int32_t>(streams_[stream].info.dwLength); }
  bool IsKeyFrame(int stream, int32_t pos) const;
  // Reads from position `start`: one chunk of a stream without a sample
  // size (an empty position gives 0 bytes), else up to `samples` samples
  // (as many whole samples as `size` holds).  A null buffer only reports the
  // sizes.  AVIERR_NODATA outside the stream, AVIERR_BUFFERTOOSMALL when not
  // one sample fits.
  HRESULT Read(int stream, int32_t start, int32_t samples, void* buffer, int32_t size, int32_t* bytesRead,
               int32_t* samplesRead);

 private:
  struct Chunk {
    int64_t pos;  // data
    uint32_t size;
    bool key;
    uint64_t before;  // bytes of the stream before this chunk
  };
  struct StreamData {
    AVISTREAMINFO info;
    std::vector<uint8_t> format;
    std::vector<Chunk> chunks;
    int64_t superIndexPos = -1;  // data of the 'indx' chunk
    uint32_t superIndexSize = 0;
  };

  explicit AviReader(std::unique_ptr<riff::Stream> source) : source_(std::move(source)) {}
  static HRESULT OpenAs(std::unique_ptr<riff::Stream> source, std::unique_ptr<AviReader>& reader, bool recover);
  HRESULT ParseAvi(int64_t riffEnd);
  HRESULT ParseWave(int64_t riffEnd);
  HRESULT RecoverAvi(int64_t riffEnd);
  HRESULT RecoverWave();
  // Adds the stream chunks of [begin, end); false when the walk ended before
  // `end` (the rest is cut short or damaged past finding a chunk again).
  bool ScanMovi(int64_t begin, int64_t end, int depth);
  // An id this file's writer writes in 'movi': '##db', '##dc', '##wb' or
  // '##pc' of one of its streams, 'ix##', 'JUNK' or 'LIST'.
  bool OurChunkId(uint32_t id) const;
  // The first position at or after `from` (same parity as `from`) where a
  // header of ours fits before `end` and is followed by another header of
  // ours (or by the end); -1 when there is none.
  int64_t Resync(int64_t from, int64_t end);
  HRESULT ParseStreamList(const riff::ChunkHeader& strl);
  HRESULT ReadIdx1(const riff::ChunkHeader& idx1, const riff::ChunkHeader& movi);
  HRESULT ReadSuperIndex(StreamData& s);
  HRESULT ReadStandardIndex(StreamData& s, uint64_t offset);
  HRESULT AddChunk(StreamData& s, uint64_t pos, uint32_t size, bool key);
  HRESULT ReadBytes(int64_t pos, uint32_t size, uint32_t limit, std::vector<uint8_t>& out);
  void Finalise(StreamData& s);

  std::unique_ptr<riff::Stream> source_;
  int64_t fileSize_ = 0;
  int64_t entryBudget_ = 0;  // index entries still believable for a file of this size
  int64_t skippedBytes_ = 0;
  int damagedPlaces_ = 0;
  std::vector<StreamData> streams_;
};

}  // namespace tessaview::engine::avi
