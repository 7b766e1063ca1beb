#pragma once
// Writes an AVI file: one RIFF 'AVI ' with the headers, the samples in 'movi'
// and an 'idx1' index; past the segment limit (about 1 GiB) the file goes on
// in 'AVIX' RIFF extensions with OpenDML indexes ('indx' super indexes
// reserved in each 'strl', 'ix##' standard indexes per segment, 'dmlh' total
// frames).
//
// The headers are laid out at the first sample write (or at Finish): every
// stream must exist and have its format by then.  Each chunk is written in
// one piece and pushed to the medium before Write returns, so a refused write
// is reported by the call that made it.  Not thread-safe: one thread at a time.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/avi/AviFormat.h"
#include "riff/Riff.h"
#include "riff/Stream.h"

namespace tessaview::engine::avi {

using vfw::HRESULT;

struct WriterOptions {
  // Size at which a RIFF segment is closed and the next one begun.
  int64_t segmentLimit = int64_t{1} << 30;
  // Super index entries reserved per stream; each covers one segment.
  uint32_t superIndexEntries = 4096;
};

class AviWriter {
 public:
  explicit AviWriter(std::unique_ptr<riff::Stream> sink, WriterOptions options = {});
  // Finishes the file when Finish was not called.
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  HRESULT AddStream(const AVISTREAMINFO& info, int& index);
  HRESULT SetFormat(int stream, const void* format, int32_t size);
  // Writes `samples` samples at `start` (a negative start appends).  Video
  // streams (dwSampleSize 0) take one sample per call; skipped positions
  // become empty chunks.  Sound streams take whole samples; a skipped range
  // is filled with silence.
  HRESULT Write(int stream, int32_t start, int32_t samples, const void* data, int32_t size, uint32_t flags,
                int32_t* samplesWritten, int32_t* bytesWritten);
  // Closes the file: indexes, patched headers, pushed to the medium.  Later
  // calls return the first call's result.
  HRESULT Finish();

  int StreamCount() const { return static_cast<int>(streams_.size()); }
  // The header as it will be written (dwLength = samples so far).
  AVISTREAMINFO Info(int stream) const;
  const std::vector<uint8_t>& Format(int stream) const { return streams_[stream].format; }
  int32_t Length(int stream) const { return static_cast<int32_t>(streams_[stream].length); }
  // The flag a position was written with (sound: always a key frame).
  bool IsKeyFrame(int stream, int32_t pos) const;

 private:
  struct StreamState {
    AVISTREAMINFO info;
    std::vector<uint8_t> format;
    bool hasFormat = false;
    uint32_t chunkId = 0;
    uint8_t silence = 0;
    int64_t length = 0;        // samples, empty positions included
    int64_t segmentStart = 0;  // length when the current segment began
    uint32_t largestChunk = 0;
    int64_t headerPos = -1;        // strh data
    int64_t indexReservePos = -1;  // the JUNK that becomes 'indx'
    struct SuperEntry {
      uint64_t offset;
      uint32_t size;
      uint32_t duration;
    };
    std::vector<SuperEntry> superIndex;
    std::vector<bool> keys;  // per position, streams without a sample size
  };
  struct Entry {
    int64_t headerPos;  // the chunk's header
    uint32_t size;
    uint16_t stream;
    bool key;
  };

  HRESULT Fail(HRESULT code);
  bool Flush();
  void WriteHeaders();
  HRESULT WriteChunk(int stream, const void* data, uint32_t size, bool key);
  HRESULT WriteSilence(int stream, int64_t samples);
  HRESULT MakeRoom(uint32_t chunkBytes);
  void CloseSegment();
  void WriteStandardIndexes();
  void WriteIdx1();
  void PatchHeaders();
  uint32_t FirstVideoStream() const;

  std::unique_ptr<riff::Stream> sink_;
  riff::FileStream* file_;  // sink_ when it is a file, for flushing
  riff::RiffWriter out_;
  WriterOptions options_;
  std::vector<StreamState> streams_;
  std::vector<Entry> segment_;  // chunks of the current segment, in file order
  bool headersWritten_ = false;
  bool finished_ = false;
  HRESULT error_ = vfw::AVIERR_OK;  // the first refused write; sticks
  HRESULT finishResult_ = vfw::AVIERR_OK;
  int64_t writePos_ = 0;  // end of the data written so far
  int segments_ = 0;
  int64_t riffPos_ = 0;  // header of the current RIFF
  int64_t moviPos_ = 0;  // header of the current movi list
  int64_t mainHeaderPos_ = -1;
  int64_t odmlReservePos_ = -1;
  uint32_t firstSegmentFrames_ = 0;
  std::vector<uint8_t> scratch_;  // silence and index records
};

}  // namespace tessaview::engine::avi
