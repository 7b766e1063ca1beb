/*
 * Opens a RIFF AVI or WAVE file from a riff::Stream, builds per-stream lists of chunk positions,
 * sizes and key flags, and serves samples from them. Open parses the headers and takes chunk
 * positions from OpenDML 'indx' super indexes or from idx1. Recover instead scans the 'movi' data
 * itself, resynchronising past damage and following AVIX segments. Both paths end in Finalise,
 * which gives each chunk its running byte offset and sets each stream's length; Read and
 * IsKeyFrame depend on these values. entryBudget_ limits how many chunk entries AddChunk will
 * accept.
 */
#include "engine/avi/AviReader.h"

#include <algorithm>
#include <cstring>

namespace tessaview::engine::avi {

using namespace vfw;
using riff::ChunkHeader;
using riff::GetLE16;
using riff::GetLE32;
using riff::GetLE64;
using riff::kLIST;
using riff::kRIFF;

namespace {
// These caps bound how much a single format or header chunk makes the reader allocate. ReadBytes
// answers AVIERR_MEMORY when a chunk exceeds them.
constexpr uint32_t kMaxFormatBytes = 1 << 20;
constexpr uint32_t kMaxHeaderBytes = 4096;  // strh, strn, ix## heads
// Two-digit chunk ids can name only streams 0..99, so ParseStreamList refuses a 101st 'strl'.
constexpr size_t kMaxStreams = 100;
// Index tables are read in 64 KiB batches: 4096 idx1 entries or 8192 standard index entries per
// read.
constexpr size_t kBatchBytes = 64 * 1024;
// This value is not one of the AVIERR codes; Walk turns it back into AVIERR_OK once a visitor asks
// to stop.
constexpr HRESULT kStop = 1;  // ends a walk early without an error

// Calls visit(header) for each chunk in [begin, end); AVIERR_BADFORMAT when a
// chunk claims more than its container holds.
template <class Visit>
HRESULT Walk(riff::Stream& s, int64_t begin, int64_t end, Visit visit) {
  // The loop needs a full 8-byte header to remain, so fewer trailing bytes before end are ignored.
  // Passing end to ReadChunkHeader makes an overrunning chunk fail the walk.
  for (int64_t pos = begin; pos + 8 <= end;) {
    ChunkHeader h;
    if (!riff::ReadChunkHeader(s, pos, end, h)) return AVIERR_BADFORMAT;
    if (HRESULT hr = visit(h); hr != AVIERR_OK) return hr == kStop ? AVIERR_OK : hr;
    pos = h.Next();
  }
  return AVIERR_OK;
}

// Reads the 4-byte type that follows a LIST or RIFF header. It answers false when the list is too
// small to hold a type or when the read fails.
bool ListType(riff::Stream& s, const ChunkHeader& h, uint32_t& type) {
  uint8_t t[4];
  if (h.size < 4 || s.Seek(h.dataPos, riff::SeekOrigin::Begin) != h.dataPos || !s.ReadExact(t, 4)) return false;
  type = GetLE32(t);
  return true;
}

// The type of a list whose size may not be filled in yet.
uint32_t TypeOfOpenList(riff::Stream& s, const ChunkHeader& h) {
  uint8_t t[4];
  if (s.Seek(h.dataPos, riff::SeekOrigin::Begin) != h.dataPos || !s.ReadExact(t, 4)) return 0;
  return GetLE32(t);
}

// The end of a list whose size may not be filled in yet (0, or past `limit`):
// `limit` then.
int64_t EndOfOpenList(const ChunkHeader& h, int64_t limit) {
  // For example, a size of 0 at dataPos 100 with limit 5000 gives 5000. A size under 4 is treated
  // as unset, since it could not even hold the list type.
  return h.size >= 4 && h.dataPos + h.size <= limit ? h.dataPos + h.size : limit;
}

bool IsList(riff::Stream& s, const ChunkHeader& h, uint32_t type) {
  uint32_t t = 0;
  return h.id == kLIST && ListType(s, h, t) && t == type;
}
}  // namespace

HRESULT AviReader::Open(std::unique_ptr<riff::Stream> source, std::unique_ptr<AviReader>& reader) {
  return OpenAs(std::move(source), reader, false);
}

HRESULT AviReader::Recover(std::unique_ptr<riff::Stream> source, std::unique_ptr<AviReader>& reader) {
  return OpenAs(std::move(source), reader, true);
}

// Both entry points share this path, which checks the RIFF head, dispatches on the form type to
// the parse or recovery routine, and finalises streams. The reader is handed out only on success,
// so reader stays empty on any error.
HRESULT AviReader::OpenAs(std::unique_ptr<riff::Stream> source, std::unique_ptr<AviReader>& reader, bool recover) {
  reader.reset();
  std::unique_ptr<AviReader> r(new AviReader(std::move(source)));
  r->fileSize_ = r->source_->Size();
  if (r->fileSize_ < 0) return AVIERR_FILEREAD;
  // For example, a 1 MiB file allows at most 131072 chunk entries across all streams.
  r->entryBudget_ = r->fileSize_ / 8;  // every indexed chunk has an 8-byte header
  uint8_t head[12] = {};
  // A failed seek counts as zero bytes read, which leads to AVIERR_BADFORMAT below.
  size_t got = r->source_->Seek(0, riff::SeekOrigin::Begin) == 0 ? r->source_->Read(head, 12) : 0;
  if (got < 12) {
    // A file that stops inside a RIFF header was cut short; anything else is not ours.
    return got > 0 && std::memcmp(head, "RIFF", std::min<size_t>(got, 4)) == 0 ? AVIERR_FILEREAD : AVIERR_BADFORMAT;
  }
  if (GetLE32(head) != kRIFF) return AVIERR_BADFORMAT;
  // The RIFF size excludes its own 8-byte header, so a size of 1000 means the form ends at byte
  // 1008.
  int64_t riffEnd = 8 + static_cast<int64_t>(GetLE32(head + 4));
  uint32_t form = GetLE32(head + 8);
  HRESULT hr = AVIERR_OK;
  if (recover) {
    // During recovery, a RIFF size that is impossible or runs past the file is replaced by the
    // file size, so the scan covers every byte present.
    if (riffEnd < 12 || riffEnd > r->fileSize_) riffEnd = r->fileSize_;
    // In both modes, any form other than 'AVI ' or 'WAVE' is answered with REGDB_E_CLASSNOTREG.
    hr = form == kAVI ? r->RecoverAvi(riffEnd) : form == kWAVE ? r->RecoverWave() : REGDB_E_CLASSNOTREG;
  } else {
    if (riffEnd < 12) return AVIERR_BADFORMAT;
    if (riffEnd > r->fileSize_) return AVIERR_FILEREAD;
    hr = form == kAVI ? r->ParseAvi(riffEnd) : form == kWAVE ? r->ParseWave(riffEnd) : REGDB_E_CLASSNOTREG;
  }
  if (hr != AVIERR_OK) return hr;
  // Finalise must run before any Read, because it fills each chunk's running offset and the stream
  // lengths.
  for (StreamData& s : r->streams_) r->Finalise(s);
  // A recovered file with no chunk in any stream fails with AVIERR_NODATA. A normal open still
  // accepts streams with empty indexes.
  if (recover &&
      std::all_of(r->streams_.begin(), r->streams_.end(), [](const StreamData& s) { return s.chunks.empty(); }))
    return AVIERR_NODATA;
  reader = std::move(r);
  return AVIERR_OK;
}

// The size is checked against limit before resizing, so a header claiming gigabytes never
// allocates.
HRESULT AviReader::ReadBytes(int64_t pos, uint32_t size, uint32_t limit, std::vector<uint8_t>& out) {
  if (size > limit) return AVIERR_MEMORY;
  out.resize(size);
  if (source_->Seek(pos, riff::SeekOrigin::Begin) != pos || !source_->ReadExact(out.data(), size))
    return AVIERR_FILEREAD;
  return AVIERR_OK;
}

// Takes the first 'fmt ' and 'data' chunks and stops the walk once both are seen. The format's
// block align (offset 12) becomes both scale and sample size, and its bytes per second (offset 8)
// becomes the rate, so one sample is one block.
HRESULT AviReader::ParseWave(int64_t riffEnd) {
  ChunkHeader fmt{}, data{};
  bool haveFmt = false, haveData = false;
  HRESULT hr = Walk(*source_, 12, riffEnd, [&](const ChunkHeader& h) {
    if (h.id == kFmt && !haveFmt) haveFmt = true, fmt = h;
    if (h.id == kData && !haveData) haveData = true, data = h;
    return haveFmt && haveData ? kStop : AVIERR_OK;
  });
  if (hr != AVIERR_OK) return hr;
  if (!haveFmt || !haveData || fmt.size < 16) return AVIERR_BADFORMAT;
  StreamData s;
  if ((hr = ReadBytes(fmt.dataPos, fmt.size, kMaxFormatBytes, s.format)) != AVIERR_OK) return hr;
  uint16_t blockAlign = GetLE16(s.format.data() + 12);
  if (blockAlign == 0) return AVIERR_BADFORMAT;
  s.info.fccType = streamtypeAUDIO;
  s.info.dwScale = blockAlign;
  s.info.dwRate = GetLE32(s.format.data() + 8);
  s.info.dwSampleSize = blockAlign;
  // A trailing partial block is dropped; for example, 1001 data bytes at block align 4 keep 1000
  // bytes, which is 250 samples. All the data becomes a single chunk.
  uint32_t whole = data.size - data.size % blockAlign;
  if (whole > 0) s.chunks.push_back({data.dataPos, whole, true, 0});
  streams_.push_back(std::move(s));
  return AVIERR_OK;
}

// Records the first 'hdrl' list, 'movi' list and idx1 chunk in one walk, then parses every 'strl'
// inside hdrl. If any stream has an 'indx', the OpenDML indexes supply the chunks, and idx1 is
// consulted only when those list nothing.
HRESULT AviReader::ParseAvi(int64_t riffEnd) {
  ChunkHeader hdrl{}, movi{}, idx1{};
  bool haveHdrl = false, haveMovi = false, haveIdx1 = false;
  HRESULT hr = Walk(*source_, 12, riffEnd, [&](const ChunkHeader& h) {
    if (!haveHdrl && IsList(*source_, h, kHdrl)) haveHdrl = true, hdrl = h;
    if (!haveMovi && IsList(*source_, h, kMovi)) haveMovi = true, movi = h;
    if (!haveIdx1 && h.id == kIdx1) haveIdx1 = true, idx1 = h;
    return AVIERR_OK;
  });
  if (hr != AVIERR_OK) return hr;
  if (!haveHdrl || !haveMovi) return AVIERR_BADFORMAT;

  // The walk starts 4 bytes into the list to step over its type.
  hr = Walk(*source_, hdrl.dataPos + 4, hdrl.dataPos + hdrl.size,
            [&](const ChunkHeader& h) { return IsList(*source_, h, kStrl) ? ParseStreamList(h) : AVIERR_OK; });
  if (hr != AVIERR_OK) return hr;
  if (streams_.empty()) return AVIERR_BADFORMAT;

  bool odml = std::any_of(streams_.begin(), streams_.end(), [](const StreamData& s) { return s.superIndexPos >= 0; });
  if (odml) {
    for (StreamData& s : streams_)
      if ((hr = ReadSuperIndex(s)) != AVIERR_OK) return hr;
    if (std::any_of(streams_.begin(), streams_.end(), [](const StreamData& s) { return !s.chunks.empty(); }))
      return AVIERR_OK;
    // An 'indx' that lists nothing: the idx1 index speaks for the file.
  }
  // On this path chunk positions come only from indexes and movi is never scanned, so a file with
  // neither kind of index is rejected.
  if (!haveIdx1) return AVIERR_BADFORMAT;
  return ReadIdx1(idx1, movi);
}

// Scans chunk by chunk up to the end of the file, ignoring the RIFF size. The first 'fmt ' must
// come before 'data'; a 'data' chunk found earlier is stepped over.
HRESULT AviReader::RecoverWave() {
  StreamData s;
  bool haveFmt = false;
  for (int64_t pos = 12; pos + 8 <= fileSize_;) {
    ChunkHeader h;
    if (!riff::ReadChunkHeader(*source_, pos, INT64_MAX, h)) break;
    const int64_t rest = fileSize_ - h.dataPos;
    if (h.id == kFmt && !haveFmt) {
      if (h.size < 16 || h.size > rest) return AVIERR_BADFORMAT;
      if (HRESULT hr = ReadBytes(h.dataPos, h.size, kMaxFormatBytes, s.format); hr != AVIERR_OK) return hr;
      haveFmt = true;
    } else if (h.id == kData && haveFmt) {
      uint16_t blockAlign = GetLE16(s.format.data() + 12);
      if (blockAlign == 0) return AVIERR_BADFORMAT;
      s.info.fccType = streamtypeAUDIO;
      s.info.dwScale = blockAlign;
      s.info.dwRate = GetLE32(s.format.data() + 8);
      s.info.dwSampleSize = blockAlign;
      // A data size of 0, or one reaching past the file, is read as everything that remains.
      const uint64_t size = h.size == 0 || h.size > rest ? static_cast<uint64_t>(rest) : h.size;
      // The single chunk's size must fit in 32 bits and hold whole blocks. With block align 4, the
      // cap is 4294967292.
      const uint64_t whole = std::min<uint64_t>(size - size % blockAlign, UINT32_MAX - UINT32_MAX % blockAlign);
      if (whole > 0) s.chunks.push_back({h.dataPos, static_cast<uint32_t>(whole), true, 0});
      streams_.push_back(std::move(s));
      return AVIERR_OK;
    }
    // A chunk that claims more than remains ends the scan. If no 'data' chunk was reached, the
    // result is AVIERR_BADFORMAT.
    if (h.size > rest) break;
    pos = h.Next();
  }
  return AVIERR_BADFORMAT;
}

// Finds the first complete 'hdrl', then a 'movi' list whose size may be unset. It parses the
// headers as ParseAvi does, scans the movi content for chunks, and then follows RIFF 'AVIX'
// segments while each scan ends cleanly. Indexes in the file are not used.
HRESULT AviReader::RecoverAvi(int64_t riffEnd) {
  // The headers come whole before the first sample: they are read as usual.
  ChunkHeader hdrl{};
  bool haveHdrl = false;
  int64_t moviData = -1, moviEnd = -1;
  for (int64_t pos = 12; pos + 8 <= riffEnd && moviData < 0;) {
    ChunkHeader h;
    if (!riff::ReadChunkHeader(*source_, pos, INT64_MAX, h)) break;
    // The hdrl list is taken only when it ends inside the RIFF, and 'movi' is looked for only
    // after it.
    if (!haveHdrl && IsList(*source_, h, kHdrl) && h.Next() <= riffEnd) {
      haveHdrl = true;
      hdrl = h;
    } else if (haveHdrl && h.id == kLIST && h.dataPos + 4 <= riffEnd && TypeOfOpenList(*source_, h) == kMovi) {
      moviData = h.dataPos + 4;
      moviEnd = EndOfOpenList(h, riffEnd);
    }
    // A chunk that runs past riffEnd ends the search, since nothing after it can be located.
    if (h.Next() > riffEnd) break;
    pos = h.Next();
  }
  if (!haveHdrl) return AVIERR_BADFORMAT;
  HRESULT hr = Walk(*source_, hdrl.dataPos + 4, hdrl.dataPos + hdrl.size,
                    [&](const ChunkHeader& h) { return IsList(*source_, h, kStrl) ? ParseStreamList(h) : AVIERR_OK; });
  if (hr != AVIERR_OK) return hr;
  if (streams_.empty()) return AVIERR_BADFORMAT;
  // If no 'movi' is found, or its scan stops at damage it cannot get past, the streams keep what
  // was gathered. OpenAs then reports AVIERR_NODATA when nothing at all was found.
  if (moviData < 0 || !ScanMovi(moviData, moviEnd, 0)) return AVIERR_OK;
  // OpenDML segments: each a RIFF 'AVIX' holding one 'movi'.
  for (int64_t pos = riffEnd; pos + 12 <= fileSize_;) {
    ChunkHeader h;
    if (!riff::ReadChunkHeader(*source_, pos, INT64_MAX, h) || h.id != kRIFF || TypeOfOpenList(*source_, h) != kAVIX)
      break;
    const int64_t end = EndOfOpenList(h, fileSize_);
    bool clean = false;
    for (int64_t at = h.dataPos + 4; at + 12 <= end;) {
      ChunkHeader m;
      if (!riff::ReadChunkHeader(*source_, at, INT64_MAX, m)) break;
      if (m.id == kLIST && TypeOfOpenList(*source_, m) == kMovi) {
        clean = ScanMovi(m.dataPos + 4, EndOfOpenList(m, end), 0);
        break;
      }
      if (m.Next() > end) break;
      at = m.Next();
    }
    // The walk moves on only when this segment's movi scan completed and the segment ends before
    // the file does. A segment that was cut short is the last one read.
    if (!clean || end >= fileSize_) break;
    pos = h.Next();
  }
  return AVIERR_OK;
}

// Accepts only ids that can begin a chunk inside movi: LIST, JUNK, 'ix' followed by two digits, or
// two digits naming an existing stream followed by db, dc, wb or pc. ScanMovi and Resync use it to
// tell real headers from damage.
bool AviReader::OurChunkId(uint32_t id) const {
  if (id == kLIST || id == kJunk) return true;
  // Because of little-endian order, the first two characters are the low 16 bits. For "ix07", the
  // low half holds 'i','x' and id >> 16 holds "07".
  if ((id & 0xFFFF) == riff::MakeFourCC('i', 'x', 0, 0)) return StreamOfChunkId(id >> 16) >= 0;
  const int stream = StreamOfChunkId(id);
  if (stream < 0 || stream >= StreamCount()) return false;
  const uint32_t type = id >> 16;
  return type == riff::MakeFourCC('d', 'b', 0, 0) || type == riff::MakeFourCC('d', 'c', 0, 0) ||
         type == riff::MakeFourCC('w', 'b', 0, 0) || type == riff::MakeFourCC('p', 'c', 0, 0);
}

// Steps through even offsets from `from` looking for an id OurChunkId accepts, whose header fits
// before end, and which is not a LIST other than 'rec '. A candidate is accepted when its chunk
// reaches the end, or when the header right after it is also accepted. The result is -1 when
// nothing qualifies or a seek fails.
int64_t AviReader::Resync(int64_t from, int64_t end) {
  // Looked for in blocks; each candidate costs two header reads at most.
  constexpr int64_t kBlock = 64 * 1024;
  std::vector<uint8_t> block;
  for (int64_t at = from; at + 8 <= end; at += kBlock) {
    // Each block reads 3 bytes beyond kBlock, so an id starting in a block's last bytes is read
    // whole. Candidates still stop below kBlock, so no offset is examined twice.
    const int64_t n = std::min<int64_t>(kBlock + 3, end - at);
    block.resize(static_cast<size_t>(n));
    if (source_->Seek(at, riff::SeekOrigin::Begin) != at) return -1;
    const size_t got = source_->Read(block.data(), block.size());
    for (size_t i = 0; i + 4 <= got && static_cast<int64_t>(i) < kBlock; i += 2) {
      if (!OurChunkId(GetLE32(block.data() + i))) continue;
      const int64_t pos = at + static_cast<int64_t>(i);
      ChunkHeader h, next;
      if (!riff::ReadChunkHeader(*source_, pos, end, h)) continue;
      uint32_t type = 0;
      if (h.id == kLIST && !(ListType(*source_, h, type) && type == riff::FourCC("rec "))) continue;
      // A chunk that reaches the end has no successor to confirm it, so it is accepted on its own.
      if (h.Next() + 8 > end) return pos;
      if (riff::ReadChunkHeader(*source_, h.Next(), INT64_MAX, next) && OurChunkId(next.id)) return pos;
    }
  }
  return -1;
}

namespace {
// True when `a` and `b` differ in exactly one bit.
bool OneBitApart(uint64_t a, uint64_t b) {
  const uint64_t x = a ^ b;
  // x & (x - 1) clears the lowest set bit, so the result is zero only when x has exactly one bit
  // set. For example, 0x1400 ^ 0x1000 = 0x400 passes.
  return x != 0 && (x & (x - 1)) == 0;
}
}  // namespace

// Walks movi data, or a 'rec ' list at depth 1, and gives every data chunk except palette changes
// to AddChunk; a chunk is marked key when it is nonempty. At a header OurChunkId rejects, it
// resyncs, may repair or empty the previous chunk, and counts the skipped bytes. It returns false
// when no resync point exists or AddChunk fails, and callers read that as the end of usable data.
bool AviReader::ScanMovi(int64_t begin, int64_t end, int depth) {
  StreamData* lastStream = nullptr;  // where the chunk just taken went
  int64_t lastPos = -1;              // and its header
  for (int64_t pos = begin; pos + 8 <= end;) {
    ChunkHeader h;
    if (!riff::ReadChunkHeader(*source_, pos, end, h) || !OurChunkId(h.id)) {
      // Damage (a header that no stream of the file writes, or a size past
      // the end), or the end cut short.  The chunk that led here may be the
      // damaged one (its size): the search starts inside it.
      const int64_t from = lastPos >= 0 ? lastPos + 8 : pos + 2;
      const int64_t found = Resync(from, end);
      if (found < 0) return false;  // the rest is the part cut short
      int64_t lostFrom = pos;
      if (lastStream) {
        Chunk& last = lastStream->chunks.back();
        const int64_t room = found - last.pos;  // the chunk's data and its pad
        // For example, a previous chunk claims 0x1400 bytes, but the next header lies 0x1000 bytes
        // after its data, so its size becomes 0x1000. Checking room - 1 allows for the pad byte
        // that follows an odd-sized chunk.
        if (OneBitApart(last.size, static_cast<uint64_t>(room)) ||
            (room > 0 && OneBitApart(last.size, static_cast<uint64_t>(room - 1)))) {
          // One bit of its size went wrong: the size the next chunk shows.
          last.size = static_cast<uint32_t>(OneBitApart(last.size, static_cast<uint64_t>(room)) ? room : room - 1);
          lostFrom = found;
        } else if (found < pos) {
          // Its size leads past the next chunk: it is the damaged one.  A
          // picture keeps its position, empty.
          lostFrom = lastPos;
          // A stream with sample size 0 counts frames by chunks, so the chunk stays as an empty
          // non-key entry and later frames keep their index. A fixed-sample-size stream drops the
          // chunk, because its length comes from bytes.
          if (lastStream->info.dwSampleSize == 0) {
            last.size = 0;
            last.key = false;
          } else {
            lastStream->chunks.pop_back();
          }
        }
      }
      // Only bytes actually passed over are counted. After a size repair lostFrom equals found, so
      // nothing is added.
      if (found > lostFrom) {
        skippedBytes_ += found - lostFrom;
        ++damagedPlaces_;
      }
      // A picture whose header names its stream still keeps its position
      // (empty), so that the pictures after it keep their time.
      uint8_t id[4];
      if (found > pos && lostFrom == pos && source_->Seek(pos, riff::SeekOrigin::Begin) == pos &&
          source_->ReadExact(id, 4)) {
        int lost = StreamOfChunkId(GetLE32(id));
        const uint32_t type = GetLE32(id) >> 16;
        // When the digits name no stream but the type is db or dc, the loop below runs downward so
        // that lost ends at the lowest-numbered video stream.
        if ((lost < 0 || lost >= StreamCount()) &&
            (type == riff::MakeFourCC('d', 'b', 0, 0) || type == riff::MakeFourCC('d', 'c', 0, 0))) {
          // The stream's number is what was damaged: the file's picture stream.
          for (int i = StreamCount() - 1; i >= 0; --i)
            if (streams_[i].info.fccType == streamtypeVIDEO) lost = i;
        }
        // Only frame-counted streams get the empty placeholder; a stream with fixed-size samples
        // gets nothing.
        if (lost >= 0 && lost < StreamCount() && streams_[lost].info.dwSampleSize == 0 &&
            AddChunk(streams_[lost], static_cast<uint64_t>(pos), 0, false) != AVIERR_OK)
          return false;
      }
      lastStream = nullptr;
      lastPos = -1;
      pos = found;
      continue;
    }
    const int stream = StreamOfChunkId(h.id);
    uint32_t type = 0;
    // Clearing these on every valid header means a repair only ever considers the chunk
    // immediately before the damage. A LIST, JUNK or index chunk breaks that link.
    lastStream = nullptr;
    lastPos = -1;
    // 'rec ' lists are entered only at depth 0, so a 'rec ' nested inside another one is passed
    // over.
    if (h.id == kLIST && depth == 0 && ListType(*source_, h, type) && type == riff::FourCC("rec ")) {
      if (!ScanMovi(h.dataPos + 4, h.dataPos + h.size, depth + 1)) return false;
    } else if (stream >= 0 && stream < StreamCount() && (h.id >> 16) != riff::MakeFourCC('p', 'c', 0, 0)) {
      // '##xx' with the stream's number first.
      if (AddChunk(streams_[stream], static_cast<uint64_t>(h.dataPos), h.size, h.size > 0) != AVIERR_OK) return false;
      lastStream = &streams_[stream];
      lastPos = pos;
    }
    // Indexes ('ix##'), JUNK and palette changes are passed over.
    pos = h.Next();
  }
  return true;
}

// Uses the first strh and first strf, and both must be present. Each strn overwrites the name, and
// the last indx wins. The stream is appended only when the whole list parses.
HRESULT AviReader::ParseStreamList(const ChunkHeader& strl) {
  if (streams_.size() >= kMaxStreams) return AVIERR_BADFORMAT;
  StreamData s;
  bool haveStrh = false, haveStrf = false;
  std::vector<uint8_t> bytes;
  HRESULT hr = Walk(*source_, strl.dataPos + 4, strl.dataPos + strl.size, [&](const ChunkHeader& h) {
    HRESULT r = AVIERR_OK;
    if (h.id == kStrh && !haveStrh) {
      if ((r = ReadBytes(h.dataPos, h.size, kMaxHeaderBytes, bytes)) != AVIERR_OK) return r;
      if (!ReadStreamHeader(bytes.data(), bytes.size(), s.info)) return AVIERR_BADFORMAT;
      haveStrh = true;
    } else if (h.id == kStrf && !haveStrf) {
      if ((r = ReadBytes(h.dataPos, h.size, kMaxFormatBytes, s.format)) != AVIERR_OK) return r;
      haveStrf = true;
    } else if (h.id == kStrn) {
      if ((r = ReadBytes(h.dataPos, h.size, kMaxHeaderBytes, bytes)) != AVIERR_OK) return r;
      // The name stops at the first zero byte, or at the end of the chunk when there is none.
      s.info.szName.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{0}));
    } else if (h.id == kIndx) {
      // Only the location is kept here; ParseAvi reads the index once every stream is known.
      s.superIndexPos = h.dataPos;
      s.superIndexSize = h.size;
    }
    return r;
  });
  if (hr != AVIERR_OK) return hr;
  if (!haveStrh || !haveStrf) return AVIERR_BADFORMAT;
  streams_.push_back(std::move(s));
  return AVIERR_OK;
}

// The budget drops on every call, even a failing one, so at most fileSize_ / 8 calls succeed over
// the reader's life.
HRESULT AviReader::AddChunk(StreamData& s, uint64_t pos, uint32_t size, bool key) {
  if (--entryBudget_ < 0) return AVIERR_BADFORMAT;
  // Written as size > fileSize - pos so the check cannot overflow. With fileSize 1000 and pos 900,
  // sizes up to 100 pass.
  if (pos > static_cast<uint64_t>(fileSize_) || size > static_cast<uint64_t>(fileSize_) - pos) return AVIERR_FILEREAD;
  s.chunks.push_back({static_cast<int64_t>(pos), size, key, 0});
  return AVIERR_OK;
}

HRESULT AviReader::ReadIdx1(const ChunkHeader& idx1, const ChunkHeader& movi) {
  // Offsets count from the 'movi' list type, or (in some files) from the
  // start of the file: the first entry tells which.
  int64_t base = -1;
  std::vector<uint8_t> batch;
  // Trailing bytes that do not make a whole 16-byte entry are ignored.
  for (uint64_t done = 0, total = idx1.size / kIdx1EntryBytes; done < total;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(total - done, kBatchBytes / kIdx1EntryBytes));
    HRESULT hr = ReadBytes(idx1.dataPos + static_cast<int64_t>(done * kIdx1EntryBytes),
                           static_cast<uint32_t>(n * kIdx1EntryBytes), kBatchBytes, batch);
    if (hr != AVIERR_OK) return hr;
    done += n;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* e = batch.data() + i * kIdx1EntryBytes;
      uint32_t id = GetLE32(e), flags = GetLE32(e + 4), offset = GetLE32(e + 8), size = GetLE32(e + 12);
      int stream = StreamOfChunkId(id);
      if (stream < 0 || stream >= StreamCount() || (flags & 0x01) != 0) continue;  // lists, 'rec ', junk
      if ((id >> 16) == riff::MakeFourCC('p', 'c', 0, 0)) continue;                // palette changes
      if (base < 0) {
        // The first usable entry fixes the base for all entries: movi.dataPos is tried before 0,
        // and the first candidate where offset lands on a header with the same id wins.
        for (int64_t candidate : {movi.dataPos, int64_t{0}}) {
          ChunkHeader h;
          if (riff::ReadChunkHeader(*source_, candidate + offset, fileSize_, h) && h.id == id) {
            base = candidate;
            break;
          }
        }
        if (base < 0) return AVIERR_BADFORMAT;
      }
      // idx1 offsets point at the chunk header, so data starts 8 bytes later; base 1000 and offset
      // 4 give data at 1012.
      hr = AddChunk(streams_[stream], static_cast<uint64_t>(base) + offset + 8, size, (flags & AVIIF_KEYFRAME) != 0);
      if (hr != AVIERR_OK) return hr;
    }
  }
  return AVIERR_OK;
}

// Checks the indx head (longsPerEntry at 0, subtype at 2, type at 3, count at 4), then reads each
// 16-byte entry. Each entry begins with the 64-bit position of an 'ix##' chunk, and the chunks are
// read in table order so the stream's chunks keep index order.
HRESULT AviReader::ReadSuperIndex(StreamData& s) {
  if (s.superIndexPos < 0) return AVIERR_OK;
  if (s.superIndexSize < kIndexHeaderBytes) return AVIERR_BADFORMAT;
  std::vector<uint8_t> head;
  HRESULT hr = ReadBytes(s.superIndexPos, kIndexHeaderBytes, kIndexHeaderBytes, head);
  if (hr != AVIERR_OK) return hr;
  uint16_t longsPerEntry = GetLE16(head.data());
  uint8_t type = head[3];
  uint32_t entries = GetLE32(head.data() + 4);
  if (type != AVI_INDEX_OF_INDEXES || longsPerEntry != 4 || head[2] != 0) return AVIERR_BADFORMAT;
  // The count must fit the chunk, so a count of 1000 in a chunk with room for 10 entries is
  // rejected. This also keeps entries * 16 within 32 bits.
  if (entries > (s.superIndexSize - kIndexHeaderBytes) / kSuperEntryBytes) return AVIERR_BADFORMAT;
  std::vector<uint8_t> table;
  hr = ReadBytes(s.superIndexPos + kIndexHeaderBytes, static_cast<uint32_t>(entries * kSuperEntryBytes),
                 s.superIndexSize, table);
  if (hr != AVIERR_OK) return hr;
  for (uint32_t i = 0; i < entries; ++i) {
    if ((hr = ReadStandardIndex(s, GetLE64(table.data() + i * kSuperEntryBytes))) != AVIERR_OK) return hr;
  }
  return AVIERR_OK;
}

// Reads the 64-bit base at offset 12 of the ix## head, then 8-byte entries holding an offset from
// that base and a size. These offsets point at the chunk data, so no header length is added.
HRESULT AviReader::ReadStandardIndex(StreamData& s, uint64_t offset) {
  if (offset > static_cast<uint64_t>(fileSize_)) return AVIERR_FILEREAD;
  ChunkHeader h;
  if (!riff::ReadChunkHeader(*source_, static_cast<int64_t>(offset), fileSize_, h)) return AVIERR_FILEREAD;
  if ((h.id & 0xFFFF) != riff::MakeFourCC('i', 'x', 0, 0) || h.size < kIndexHeaderBytes) return AVIERR_BADFORMAT;
  std::vector<uint8_t> bytes;
  HRESULT hr = ReadBytes(h.dataPos, kIndexHeaderBytes, kIndexHeaderBytes, bytes);
  if (hr != AVIERR_OK) return hr;
  uint16_t longsPerEntry = GetLE16(bytes.data());
  uint8_t subType = bytes[2], type = bytes[3];
  uint32_t entries = GetLE32(bytes.data() + 4);
  uint64_t base = GetLE64(bytes.data() + 12);
  if (type != AVI_INDEX_OF_CHUNKS || longsPerEntry != 2 || subType != 0) return AVIERR_BADFORMAT;
  if (entries > (h.size - kIndexHeaderBytes) / kStandardEntryBytes) return AVIERR_BADFORMAT;
  if (base > static_cast<uint64_t>(fileSize_)) return AVIERR_FILEREAD;
  for (uint32_t done = 0; done < entries;) {
    uint32_t n = std::min<uint32_t>(entries - done, kBatchBytes / kStandardEntryBytes);
    hr = ReadBytes(h.dataPos + kIndexHeaderBytes + int64_t{done} * kStandardEntryBytes, n * kStandardEntryBytes,
                   kBatchBytes, bytes);
    if (hr != AVIERR_OK) return hr;
    done += n;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t offsetInSegment = GetLE32(bytes.data() + i * 8), size = GetLE32(bytes.data() + i * 8 + 4);
      // The top bit marks a non-key chunk; for example, 0x80001000 is a 4096-byte non-key chunk.
      hr = AddChunk(s, base + offsetInSegment, size & ~kNotKeyFrameBit, (size & kNotKeyFrameBit) == 0);
      if (hr != AVIERR_OK) return hr;
    }
  }
  return AVIERR_OK;
}

// Sets each chunk's before to the total bytes of earlier chunks, so Read can binary-search byte
// positions. dwLength becomes the chunk count for sample size 0; otherwise it is bytes / sample
// size, capped at INT32_MAX, so 1000 bytes at size 4 gives 250.
void AviReader::Finalise(StreamData& s) {
  uint64_t before = 0;
  for (Chunk& c : s.chunks) {
    c.before = before;
    before += c.size;
  }
  if (s.info.dwSampleSize == 0) {
    s.info.dwLength = static_cast<uint32_t>(s.chunks.size());
  } else {
    s.info.dwLength = static_cast<uint32_t>(std::min<uint64_t>(before / s.info.dwSampleSize, INT32_MAX));
  }
  // The header's dwStart is lowered so that dwStart + dwLength fits in int32; a length of
  // INT32_MAX forces a start of 0.
  s.info.dwStart = std::min<uint32_t>(s.info.dwStart, INT32_MAX - s.info.dwLength);
}

// In a fixed-sample-size stream every sample counts as key. Otherwise pos is taken relative to
// dwStart as a chunk index, and a pos outside the stream gives false.
bool AviReader::IsKeyFrame(int stream, int32_t pos) const {
  const StreamData& s = streams_[stream];
  if (s.info.dwSampleSize != 0) return true;
  int64_t i = int64_t{pos} - s.info.dwStart;
  return i >= 0 && i < static_cast<int64_t>(s.chunks.size()) && s.chunks[i].key;
}

// pos counts from dwStart. A frame stream returns exactly one chunk per call. A fixed-size stream
// returns as many samples as samples, the remaining length, the buffer and INT32_MAX bytes all
// allow. A null buffer only reports the sizes.
HRESULT AviReader::Read(int stream, int32_t start, int32_t samples, void* buffer, int32_t size, int32_t* bytesRead,
                        int32_t* samplesRead) {
  if (bytesRead) *bytesRead = 0;
  if (samplesRead) *samplesRead = 0;
  const StreamData& s = streams_[stream];
  int64_t first = int64_t{start} - s.info.dwStart;
  if (first < 0 || first >= s.info.dwLength) return AVIERR_NODATA;
  if (samples < 0 || size < 0) return AVIERR_BADPARAM;
  auto* out = static_cast<uint8_t*>(buffer);

  if (s.info.dwSampleSize == 0) {
    const Chunk& c = s.chunks[first];
    // With a null buffer this reports the size the caller needs, even when it exceeds size.
    if (bytesRead) *bytesRead = static_cast<int32_t>(std::min<uint32_t>(c.size, INT32_MAX));
    if (samplesRead) *samplesRead = 1;
    if (!out) return AVIERR_OK;
    if (c.size > static_cast<uint32_t>(size)) return AVIERR_BUFFERTOOSMALL;
    if (source_->Seek(c.pos, riff::SeekOrigin::Begin) != c.pos || !source_->ReadExact(out, c.size))
      return AVIERR_FILEREAD;
    return AVIERR_OK;
  }

  uint32_t ss = s.info.dwSampleSize;
  int64_t count = std::min<int64_t>(samples, s.info.dwLength - first);
  if (out) {
    if (static_cast<uint32_t>(size) < ss) return AVIERR_BUFFERTOOSMALL;
    // For example, a sample size of 4 with a 10-byte buffer gives at most 2 samples.
    count = std::min<int64_t>(count, size / ss);
  }
  uint64_t from = static_cast<uint64_t>(first) * ss, bytes = static_cast<uint64_t>(count) * ss;
  // Caps the total at INT32_MAX bytes, rounded down to whole samples, so both outputs fit int32.
  if (bytes > INT32_MAX) count = INT32_MAX / ss, bytes = static_cast<uint64_t>(count) * ss;
  if (out) {
    // upper_bound finds the first chunk starting after from, and stepping back gives the chunk
    // that holds it; from is below the total bytes, so that chunk exists. For chunks at before 0,
    // 1000 and 2500 with from 1200, reading starts 200 bytes into the second chunk, then continues
    // through the following chunks.
    auto it = std::upper_bound(s.chunks.begin(), s.chunks.end(), from,
                               [](uint64_t v, const Chunk& c) { return v < c.before; });
    uint64_t done = 0;
    for (--it; done < bytes; ++it) {
      uint64_t skip = from + done - it->before;
      uint64_t n = std::min<uint64_t>(it->size - skip, bytes - done);
      int64_t at = it->pos + static_cast<int64_t>(skip);
      if (source_->Seek(at, riff::SeekOrigin::Begin) != at || !source_->ReadExact(out + done, n))
        return AVIERR_FILEREAD;
      done += n;
    }
  }
  if (bytesRead) *bytesRead = static_cast<int32_t>(bytes);
  if (samplesRead) *samplesRead = static_cast<int32_t>(count);
  return AVIERR_OK;
}

}  // namespace tessaview::engine::avi
