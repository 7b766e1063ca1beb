/*
 * Lays out an AVI file in one pass, patching the headers at the end. AddStream and SetFormat
 * gather the stream headers. The first Write, or Finish, calls WriteHeaders: it writes a zeroed
 * 'avih', then 'strh'/'strf'/'strn' per stream, plus JUNK reserves for 'indx' and the odml list,
 * and opens 'movi'. Every WriteChunk records an Entry in segment_. MakeRoom closes the segment
 * when the next chunk plus its index records would pass segmentLimit: it writes 'ix##' indexes
 * (and 'idx1' for the first RIFF) and opens a RIFF 'AVIX'. Finish closes the last segment, and
 * PatchHeaders rewrites the headers and, after any extension, the reserves.
 */
#include "engine/avi/AviWriter.h"

#include <algorithm>
#include <cstring>

namespace tessaview::engine::avi {

using namespace vfw;
using riff::kLIST;
using riff::kRIFF;

namespace {
// A format larger than this is refused: formats are headers, not data.
constexpr int32_t kMaxFormatBytes = 1 << 20;
// The largest run of empty positions one write may add; a larger jump is a
// caller's error, not a recording.
constexpr int64_t kMaxGap = int64_t{1} << 24;
// Index records are written in batches of this many entries.
constexpr size_t kBatchEntries = 4096;
// The odml list type (4), the 'dmlh' header (8) and its body. A JUNK chunk with this much data has
// exactly the room of a LIST with this size.
constexpr uint32_t kOdmlListBytes = 4 + 8 + kDmlhBytes;

// RIFF data is padded to an even length: 5 gives 6, 6 stays 6.
uint32_t Padded(uint32_t size) { return size + (size & 1); }
}  // namespace

AviWriter::AviWriter(std::unique_ptr<riff::Stream> sink, WriterOptions options)
    : sink_(std::move(sink)), file_(dynamic_cast<riff::FileStream*>(sink_.get())), out_(*sink_), options_(options) {}

// The result is dropped; a caller that needs it calls Finish first.
AviWriter::~AviWriter() { Finish(); }

HRESULT AviWriter::Fail(HRESULT code) {
  // Only the first failure is kept; Write returns it from then on.
  if (error_ == AVIERR_OK) error_ = code;
  return code;
}

bool AviWriter::Flush() { return file_ == nullptr || file_->Flush(); }

HRESULT AviWriter::AddStream(const AVISTREAMINFO& info, int& index) {
  if (finished_) return AVIERR_BADHANDLE;
  // The headers sit in front of the data: streams come before the first sample.
  if (headersWritten_) return AVIERR_UNSUPPORTED;
  if (streams_.size() >= 100) return AVIERR_UNSUPPORTED;
  StreamState s;
  s.info = info;
  // The header's length is ignored; Info reports the samples actually written.
  s.info.dwLength = 0;
  streams_.push_back(std::move(s));
  index = static_cast<int>(streams_.size()) - 1;
  return AVIERR_OK;
}

HRESULT AviWriter::SetFormat(int stream, const void* format, int32_t size) {
  if (finished_ || stream < 0 || stream >= StreamCount()) return AVIERR_BADHANDLE;
  if (size < 0 || (size > 0 && format == nullptr)) return AVIERR_BADPARAM;
  if (size > kMaxFormatBytes) return AVIERR_BADSIZE;
  StreamState& s = streams_[stream];
  auto bytes = static_cast<const uint8_t*>(format);
  // 'strf' is already on disk, so afterwards only an identical format is accepted.
  if (headersWritten_) {
    bool same =
        s.format.size() == static_cast<size_t>(size) && (size == 0 || std::memcmp(s.format.data(), bytes, size) == 0);
    return same ? AVIERR_OK : AVIERR_UNSUPPORTED;
  }
  s.format.assign(bytes, bytes + size);
  s.hasFormat = true;
  return AVIERR_OK;
}

AVISTREAMINFO AviWriter::Info(int stream) const {
  const StreamState& s = streams_[stream];
  AVISTREAMINFO info = s.info;
  info.dwLength = static_cast<uint32_t>(s.length);
  // With no suggestion given, the largest chunk written so far is reported.
  if (info.dwSuggestedBufferSize == 0) info.dwSuggestedBufferSize = s.largestChunk;
  return info;
}

bool AviWriter::IsKeyFrame(int stream, int32_t pos) const {
  const StreamState& s = streams_[stream];
  // Every position of a sample stream counts as a key frame.
  if (s.info.dwSampleSize != 0) return true;
  return pos >= 0 && static_cast<size_t>(pos) < s.keys.size() && s.keys[static_cast<size_t>(pos)];
}

uint32_t AviWriter::FirstVideoStream() const {
  for (size_t i = 0; i < streams_.size(); ++i)
    if (streams_[i].info.fccType == streamtypeVIDEO) return static_cast<uint32_t>(i);
  // With no video stream, stream 0 supplies the main header's rate and size.
  return 0;
}

void AviWriter::WriteHeaders() {
  headersWritten_ = true;
  riff::ByteWriter b;
  riffPos_ = out_.BeginList(kRIFF, kAVI);
  out_.BeginList(kLIST, kHdrl);
  // +8 skips the chunk header: the zeros written now are overwritten by PatchHeaders.
  mainHeaderPos_ = out_.Position() + 8;
  out_.WriteChunk(kAvih, std::vector<uint8_t>(kMainHeaderBytes).data(), kMainHeaderBytes);
  // One zero buffer serves both reserves, so it takes the larger of the two sizes.
  const std::vector<uint8_t> reserve(
      std::max<size_t>(kIndexHeaderBytes + kSuperEntryBytes * options_.superIndexEntries, kOdmlListBytes));
  const auto indexReserve = static_cast<uint32_t>(kIndexHeaderBytes + kSuperEntryBytes * options_.superIndexEntries);
  for (size_t i = 0; i < streams_.size(); ++i) {
    StreamState& s = streams_[i];
    BITMAPINFOHEADER bih;
    // A bitmap header with compression 0 or 3 marks uncompressed video, which DataChunkId takes
    // into its choice of chunk id.
    bool rgb = bih.ReadFrom(s.format.data(), s.format.size()) && (bih.biCompression == 0 || bih.biCompression == 3);
    s.chunkId = DataChunkId(static_cast<int>(i), s.info.fccType, rgb);
    // WAVE format tag 1 (PCM) with 8 bits per sample is unsigned, so silence is 0x80 rather than
    // 0.
    if (s.info.fccType == streamtypeAUDIO && s.format.size() >= 16 && riff::GetLE16(s.format.data()) == 1 &&
        riff::GetLE16(s.format.data() + 14) == 8) {
      s.silence = 0x80;  // unsigned 8-bit PCM
    }
    out_.BeginList(kLIST, kStrl);
    s.headerPos = out_.Position() + 8;
    b.Clear();
    WriteStreamHeader(s.info, b);
    out_.WriteChunk(kStrh, b.Data().data(), static_cast<uint32_t>(b.Size()));
    out_.WriteChunk(kStrf, s.format.data(), static_cast<uint32_t>(s.format.size()));
    if (!s.info.szName.empty()) {
      out_.WriteChunk(kStrn, s.info.szName.c_str(), static_cast<uint32_t>(s.info.szName.size() + 1));
    }
    // The position of the JUNK header itself, so the patched 'indx' chunk replaces it header and
    // all.
    s.indexReservePos = out_.Position();
    out_.WriteChunk(kJunk, reserve.data(), indexReserve);
    out_.EndChunk();
  }
  odmlReservePos_ = out_.Position();
  out_.WriteChunk(kJunk, reserve.data(), kOdmlListBytes);
  out_.EndChunk();  // hdrl
  moviPos_ = out_.BeginList(kLIST, kMovi);
  // Chunk data starts right after the 'movi' list type.
  writePos_ = out_.Position();
}

HRESULT AviWriter::Write(int stream, int32_t start, int32_t samples, const void* data, int32_t size, uint32_t flags,
                         int32_t* samplesWritten, int32_t* bytesWritten) {
  if (samplesWritten) *samplesWritten = 0;
  if (bytesWritten) *bytesWritten = 0;
  if (finished_ || stream < 0 || stream >= StreamCount()) return AVIERR_BADHANDLE;
  if (error_ != AVIERR_OK) return error_;
  if (size < 0 || (size > 0 && data == nullptr)) return AVIERR_BADPARAM;
  StreamState& s = streams_[stream];
  if (!s.hasFormat) return AVIERR_BADFORMAT;
  if (!headersWritten_) {
    for (const StreamState& other : streams_)
      if (!other.hasFormat) return AVIERR_BADFORMAT;
    WriteHeaders();
    if (!out_.Ok()) return Fail(AVIERR_FILEWRITE);
  }
  // Overwriting earlier positions is refused, and so is a gap larger than kMaxGap.
  int64_t pos = start < 0 ? s.length : start;
  if (pos < s.length || pos - s.length > kMaxGap) return AVIERR_BADPARAM;

  HRESULT hr = AVIERR_OK;
  int32_t written = 0;
  if (s.info.dwSampleSize == 0) {
    if (samples != 1) return AVIERR_BADPARAM;
    // Each skipped position gets an empty non-key chunk. Length 5 and start 8 give empty chunks at
    // 5, 6 and 7, then data at 8, and the length becomes 9.
    while (hr == AVIERR_OK && s.length < pos) {
      hr = WriteChunk(stream, nullptr, 0, false);
      if (hr == AVIERR_OK) ++s.length;
    }
    if (hr == AVIERR_OK) hr = WriteChunk(stream, data, static_cast<uint32_t>(size), (flags & AVIIF_KEYFRAME) != 0);
    if (hr == AVIERR_OK) {
      s.length = pos + 1;
      written = 1;
    }
  } else {
    // Only whole samples: sample size 4 with 10 bytes is refused.
    if (size % s.info.dwSampleSize != 0) return AVIERR_BADSIZE;
    // WriteSilence advances s.length itself.
    if (pos > s.length) hr = WriteSilence(stream, pos - s.length);
    if (hr == AVIERR_OK && size > 0) hr = WriteChunk(stream, data, static_cast<uint32_t>(size), true);
    if (hr == AVIERR_OK) {
      written = static_cast<int32_t>(size / s.info.dwSampleSize);
      s.length = pos + written;
    }
  }
  // Each write is pushed out at once, so a failing medium is reported by this call.
  if (hr == AVIERR_OK && !Flush()) hr = Fail(AVIERR_FILEWRITE);
  if (hr != AVIERR_OK) return hr;
  if (samplesWritten) *samplesWritten = written;
  if (bytesWritten) *bytesWritten = size;
  return AVIERR_OK;
}

HRESULT AviWriter::WriteSilence(int stream, int64_t samples) {
  StreamState& s = streams_[stream];
  // At most about a second of silence per chunk.
  uint32_t perChunk = std::max<uint32_t>(1, std::min<uint32_t>(s.info.dwRate / std::max(1u, s.info.dwScale), 1 << 16));
  uint64_t chunkBytes = uint64_t{perChunk} * s.info.dwSampleSize;
  // A silence chunk is capped at 16 MiB; 65536 samples of 256 bytes is the most allowed.
  if (chunkBytes > (1u << 24)) return AVIERR_BADPARAM;
  while (samples > 0) {
    int64_t n = std::min<int64_t>(samples, perChunk);
    scratch_.assign(static_cast<size_t>(n) * s.info.dwSampleSize, s.silence);
    HRESULT hr = WriteChunk(stream, scratch_.data(), static_cast<uint32_t>(scratch_.size()), true);
    if (hr != AVIERR_OK) return hr;
    s.length += n;
    samples -= n;
  }
  return AVIERR_OK;
}

HRESULT AviWriter::WriteChunk(int stream, const void* data, uint32_t size, bool key) {
  // The header plus padded data: size 5 takes 14 bytes.
  uint32_t bytes = 8 + Padded(size);
  // Room is made first, so the Entry and the chunk land in the segment that will index them.
  HRESULT hr = MakeRoom(bytes);
  if (hr != AVIERR_OK) return hr;
  StreamState& s = streams_[stream];
  // writePos_ is the header position of the chunk being written.
  segment_.push_back({writePos_, size, static_cast<uint16_t>(stream), key});
  out_.WriteChunk(s.chunkId, data, size);
  if (!out_.Ok()) return Fail(AVIERR_FILEWRITE);
  writePos_ += bytes;
  s.largestChunk = std::max(s.largestChunk, size);
  if (s.info.dwSampleSize == 0) s.keys.push_back(key);
  return AVIERR_OK;
}

HRESULT AviWriter::MakeRoom(uint32_t chunkBytes) {
  // An empty segment is never closed, so each segment holds at least one chunk, however large.
  if (segment_.empty()) return AVIERR_OK;
  int64_t entryBytes = kStandardEntryBytes + (segments_ == 0 ? kIdx1EntryBytes : 0);
  // The estimate counts one entry per chunk, including this one, plus an 'idx1' entry in the first
  // RIFF. It adds an 'ix##' chunk header per stream and 8 bytes for the 'idx1' header.
  int64_t indexBytes = static_cast<int64_t>(segment_.size() + 1) * entryBytes +
                       static_cast<int64_t>(streams_.size()) * (8 + kIndexHeaderBytes) + 8;
  if (writePos_ - riffPos_ + chunkBytes + indexBytes <= options_.segmentLimit) return AVIERR_OK;
  for (const StreamState& s : streams_)
    if (s.superIndex.size() >= options_.superIndexEntries) return AVIERR_FILEWRITE;
  CloseSegment();
  return out_.Ok() ? AVIERR_OK : Fail(AVIERR_FILEWRITE);
}

void AviWriter::CloseSegment() {
  WriteStandardIndexes();
  out_.EndChunk();  // movi
  if (segments_ == 0) {
    WriteIdx1();
    // The avih frame count covers only the first RIFF.
    firstSegmentFrames_ = static_cast<uint32_t>(streams_[FirstVideoStream()].length);
  }
  out_.EndChunk();  // RIFF
  ++segments_;
  riffPos_ = out_.BeginList(kRIFF, kAVIX);
  moviPos_ = out_.BeginList(kLIST, kMovi);
  writePos_ = out_.Position();
  segment_.clear();
  // segmentStart lets the next super index entry carry this segment's duration.
  for (StreamState& s : streams_) s.segmentStart = s.length;
}

void AviWriter::WriteStandardIndexes() {
  for (size_t i = 0; i < streams_.size(); ++i) {
    StreamState& s = streams_[i];
    auto n = static_cast<uint32_t>(
        std::count_if(segment_.begin(), segment_.end(), [&](const Entry& e) { return e.stream == i; }));
    // A stream without chunks in this segment gets no 'ix##' and no super index entry for it.
    if (n == 0) continue;
    riff::ByteWriter b;
    // The standard index header: entry size, subtype 0, an index of chunks, the entry count, the
    // chunk id, the base offset (the 'movi' header) and a reserved word.
    b.U16(2);  // longs per entry
    b.U8(0);
    b.U8(AVI_INDEX_OF_CHUNKS);
    b.U32(n);
    b.U32(s.chunkId);
    b.U64(static_cast<uint64_t>(moviPos_));
    b.U32(0);
    int64_t at = out_.BeginChunk(IndexChunkId(static_cast<int>(i)));
    out_.WriteBytes(b.Data().data(), b.Size());
    b.Clear();
    for (const Entry& e : segment_) {
      if (e.stream != i) continue;
      // The entry holds the offset from the base to the chunk data: 'movi' at 1000 and a chunk
      // header at 1012 give 20.
      b.U32(static_cast<uint32_t>(e.headerPos + 8 - moviPos_));
      // The high bit of the size marks a non-key chunk.
      b.U32(e.size | (e.key ? 0 : kNotKeyFrameBit));
      if (b.Size() >= kBatchEntries * kStandardEntryBytes) {
        out_.WriteBytes(b.Data().data(), b.Size());
        b.Clear();
      }
    }
    out_.WriteBytes(b.Data().data(), b.Size());
    uint32_t size = out_.EndChunk();
    // A super entry holds the 'ix##' position, its size with header, and the samples added this
    // segment.
    s.superIndex.push_back({static_cast<uint64_t>(at), size + 8, static_cast<uint32_t>(s.length - s.segmentStart)});
  }
}

void AviWriter::WriteIdx1() {
  // 'idx1' offsets count from the list type. A first chunk at moviPos_+12 therefore has offset 4.
  int64_t base = moviPos_ + 8;  // the 'movi' list type
  out_.BeginChunk(kIdx1);
  riff::ByteWriter b;
  for (const Entry& e : segment_) {
    b.U32(streams_[e.stream].chunkId);
    b.U32(e.key ? AVIIF_KEYFRAME : 0);
    b.U32(static_cast<uint32_t>(e.headerPos - base));
    b.U32(e.size);
    if (b.Size() >= kBatchEntries * kIdx1EntryBytes) {
      out_.WriteBytes(b.Data().data(), b.Size());
      b.Clear();
    }
  }
  out_.WriteBytes(b.Data().data(), b.Size());
  out_.EndChunk();
}

void AviWriter::PatchHeaders() {
  const StreamState& first = streams_.empty() ? StreamState{} : streams_[FirstVideoStream()];
  MainHeader h;
  h.microSecPerFrame = MicroSecPerFrame(first.info.dwRate, first.info.dwScale);
  h.flags = AVIF_HASINDEX;
  // With extensions, avih counts only the first RIFF's frames; 'dmlh' below carries the total.
  h.totalFrames = segments_ > 0 ? firstSegmentFrames_ : static_cast<uint32_t>(first.length);
  h.streams = static_cast<uint32_t>(streams_.size());
  double bytesPerSec = 0;
  for (const StreamState& s : streams_) {
    h.suggestedBufferSize = std::max(h.suggestedBufferSize, s.largestChunk + 8);
    if (s.info.dwScale == 0) continue;
    double perSecond = static_cast<double>(s.info.dwRate) / s.info.dwScale;
    // Bytes per second are estimated per stream: a 25 fps video stream with a largest chunk of
    // 40000 adds 1,000,000.
    bytesPerSec += perSecond * (s.info.dwSampleSize ? s.info.dwSampleSize : s.largestChunk);
  }
  h.maxBytesPerSec = static_cast<uint32_t>(std::min<double>(bytesPerSec, UINT32_MAX));
  BITMAPINFOHEADER bih;
  if (bih.ReadFrom(first.format.data(), first.format.size())) {
    h.width = static_cast<uint32_t>(bih.biWidth);
    // A negative (top-down) height is stored as its magnitude.
    h.height = static_cast<uint32_t>(bih.biHeight < 0 ? -static_cast<int64_t>(bih.biHeight) : bih.biHeight);
  } else {
    h.width = static_cast<uint32_t>(first.info.rcFrame.right - first.info.rcFrame.left);
    h.height = static_cast<uint32_t>(first.info.rcFrame.bottom - first.info.rcFrame.top);
  }
  riff::ByteWriter b;
  WriteMainHeader(h, b);
  out_.PatchAt(mainHeaderPos_, b.Data().data(), b.Size());

  for (size_t i = 0; i < streams_.size(); ++i) {
    b.Clear();
    WriteStreamHeader(Info(static_cast<int>(i)), b);
    out_.PatchAt(streams_[i].headerPos, b.Data().data(), b.Size());
  }
  if (segments_ == 0) return;

  // OpenDML: the reserved JUNK becomes the super indexes and the odml list.
  for (size_t i = 0; i < streams_.size(); ++i) {
    const StreamState& s = streams_[i];
    b.Clear();
    b.U32(kIndx);
    // The size covers the whole reserve, so unused entries stay as zeros inside the 'indx' chunk.
    b.U32(static_cast<uint32_t>(kIndexHeaderBytes + kSuperEntryBytes * options_.superIndexEntries));
    b.U16(4);  // longs per entry
    b.U8(0);
    b.U8(AVI_INDEX_OF_INDEXES);
    b.U32(static_cast<uint32_t>(s.superIndex.size()));
    b.U32(s.chunkId);
    b.Zeros(12);
    for (const auto& e : s.superIndex) {
      b.U64(e.offset);
      b.U32(e.size);
      b.U32(e.duration);
    }
    out_.PatchAt(s.indexReservePos, b.Data().data(), b.Size());
  }
  b.Clear();
  // The LIST exactly fills the JUNK reserve. Only the first word of the 'dmlh' body, the total
  // frames of the first video stream, is written; the rest keeps the reserve's zeros.
  b.U32(kLIST);
  b.U32(kOdmlListBytes);
  b.U32(kOdml);
  b.U32(kDmlh);
  b.U32(kDmlhBytes);
  b.U32(static_cast<uint32_t>(first.length));
  out_.PatchAt(odmlReservePos_, b.Data().data(), b.Size());
}

HRESULT AviWriter::Finish() {
  // Repeated calls, including the destructor's, return the stored result and write nothing.
  if (finished_) return finishResult_;
  finished_ = true;
  if (!headersWritten_) WriteHeaders();
  // With extensions the last segment gets 'ix##' indexes only; a single RIFF gets 'idx1' after
  // 'movi'.
  if (segments_ > 0) WriteStandardIndexes();
  out_.EndChunk();  // movi
  if (segments_ == 0) WriteIdx1();
  out_.EndChunk();  // RIFF
  PatchHeaders();
  bool ok = out_.Ok() && Flush();
  // A sticky write error takes precedence over the final flush result.
  finishResult_ = error_ != AVIERR_OK ? error_ : ok ? AVIERR_OK : AVIERR_FILEWRITE;
  return finishResult_;
}

}  // namespace tessaview::engine::avi
