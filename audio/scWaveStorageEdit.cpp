// The editing operations of TWaveStreamAdapter: each obtains the sample data
// whole, computes the new data and writes it back in place or rewrites the
// file.
#include <algorithm>
#include <limits>

#include "audio/scWaveACM.h"
#include "audio/scWaveStorage.h"

namespace tessaview::audio {

using Bytes = std::span<const uint8_t>;

// Begins a rewrite, writes each piece in order and always ends the rewrite; the total counts only
// the bytes Write accepted. After the first short write (0 when refused), `full` turns false and
// every later chunk and piece is skipped, so callers detect failure by comparing the total with
// the size they expected. The result is -1 only when BeginRewrite refuses, as it does outside
// wssReady.
int64_t TWaveStreamAdapter::Rewrite(const TWaveFormatEx& format, std::span<const Bytes> pieces) {
  // Copied before BeginRewrite because the rewrite re-reads the header into fWaveFormat, which a
  // reference to the adapter's own record would follow.
  const TWaveFormatEx record = format;  // `format` may be this adapter's own record
  if (!BeginRewrite(record)) return -1;
  int64_t total = 0;
  bool full = true;
  for (Bytes piece : pieces) {
    for (size_t at = 0; full && at < piece.size();) {
      // Write takes an int32_t count, so a piece is cut into chunks of at most INT32_MAX bytes;
      // 3,000,000,000 bytes go as 2,147,483,647 and then 852,516,353.
      int32_t n = static_cast<int32_t>(std::min<size_t>(piece.size() - at, std::numeric_limits<int32_t>::max()));
      int32_t got = Write(piece.data() + at, n);
      if (got > 0) total += got;
      full = got == n;
      at += static_cast<size_t>(n);
    }
  }
  // Reached even after a short write, so the sizes of what was accepted get patched in and the
  // adapter returns to wssReady.
  EndRewrite();
  return total;
}

int64_t TWaveStreamAdapter::Rewrite(const TWaveFormatEx& format, Bytes data) {
  return Rewrite(format, std::span<const Bytes>(&data, 1));
}

// A rewrite under way keeps its stream untouched.
void TWaveStreamAdapter::Crop() {
  if (fState == TWaveStreamState::wssWriting) return;
  int64_t end = 0;
  if (Valid()) {
    end = int64_t{fDataOffset} + fDataSize;
    // Offset 44 and size 1001 give an end of 1045, and 1046 when the stream holds the pad byte; an
    // invalid stream keeps end 0 and is emptied.
    if ((fDataSize & 1) && fStream->Size() > end) ++end;  // keep the pad byte the RIFF size counts
  }
  fStream->SetSize(end);
}

bool TWaveStreamAdapter::Invert() {
  TWaveData data;
  if (!LockData(data, false)) return false;
  // LockData succeeds only on a valid stream, so fWaveFormat is set here; a copy is written back
  // only when the reversal succeeded.
  bool ok = InvertWaveAudio(data.Data(), data.Size(), *fWaveFormat);
  return UnlockData(data, ok) && ok;
}

bool TWaveStreamAdapter::ChangeVolume(int32_t Percent) {
  TWaveData data;
  if (!LockData(data, false)) return false;
  bool ok = ChangeWaveAudioVolume(data.Data(), data.Size(), *fWaveFormat, Percent);
  return UnlockData(data, ok) && ok;
}

bool TWaveStreamAdapter::ConvertTo(const TWaveFormatEx& target) {
  // The same format returns true without touching the stream.
  if (SameWaveFormat(&target)) return true;
  TWaveData data;
  if (!LockData(data, false)) return false;
  const TWaveFormatEx source = *fWaveFormat;
  std::vector<uint8_t> converted;
  bool ok = ConvertWaveFormat(source, data.Data(), data.Size(), converted, target);
  // The direct conversion failed, so it goes through the PCM format acmFormatSuggest proposes:
  // source to PCM, then PCM to target.
  if (!ok) {
    TWaveFormatEx pcm;
    std::vector<uint8_t> intermediate;
    ok = acmFormatSuggest(source, pcm) && ConvertWaveFormat(source, data.Data(), data.Size(), intermediate, pcm) &&
         ConvertWaveFormat(pcm, intermediate.data(), static_cast<uint32_t>(intermediate.size()), converted, target);
  }
  // Released before the rewrite, which truncates the stream that in-place data points into.
  UnlockData(data, false);
  if (!ok) return false;
  // True only when every converted byte was accepted.
  return Rewrite(target, converted) == static_cast<int64_t>(converted.size());
}

bool TWaveStreamAdapter::ConvertToPCM(TPCMFormat TargetFormat) {
  // nonePCM yields no record and so false.
  auto record = PCMAudioFormat(TargetFormat);
  return record && ConvertTo(*record);
}

bool TWaveStreamAdapter::Copy(TWaveStreamAdapter& Source, uint32_t Pos, uint32_t Len) {
  if (!Source.Valid() || Len == 0 || Pos >= Source.Length()) return false;
  TWaveData data;
  // Its own source is copied first: the rewrite overwrites the memory.
  if (!Source.LockData(data, &Source == this)) return false;
  // Taken before the rewrite replaces the header details this adapter's own source would read.
  const TWaveFormatEx format = *Source.fWaveFormat;
  uint64_t d = data.Size();
  // Both ends are clamped to the data: with 1000 data bytes, a start of 800 and a length of 400
  // bytes, e becomes 1000 and 200 bytes are written.
  uint64_t a = std::min<uint64_t>(Source.MsToBytes(Pos), d);
  uint64_t e = std::min<uint64_t>(a + Source.MsToBytes(Len), d);
  int64_t written = Rewrite(format, Bytes(data.Data() + a, e - a));
  Source.UnlockData(data, false);
  return written > 0;
}

// Keeps only the given range of this adapter's own data.
bool TWaveStreamAdapter::Sub(uint32_t Pos, uint32_t Len) { return Copy(*this, Pos, Len); }

// Clamps the range to the data, keeps what lies before and after it, and rewrites with that. With
// 1000 bytes, begin 200 and end 5000, end becomes 1000 and 200 bytes remain; deleting everything
// writes 0 bytes and so gives false.
bool TWaveStreamAdapter::DeleteBytes(uint64_t begin, uint64_t end) {
  TWaveData data;
  if (!LockData(data, false)) return false;
  uint64_t d = data.Size();
  begin = std::min(begin, d);
  end = std::clamp(end, begin, d);
  std::vector<uint8_t> rest;
  rest.reserve(d - (end - begin));
  rest.insert(rest.end(), data.Data(), data.Data() + begin);
  rest.insert(rest.end(), data.Data() + end, data.Data() + d);
  UnlockData(data, false);
  return Rewrite(*fWaveFormat, rest) > 0;
}

bool TWaveStreamAdapter::Delete(uint32_t Pos, uint32_t Len) {
  if (!Valid() || Len == 0 || Pos >= Length()) return false;
  uint64_t a = MsToBytes(Pos);
  // The end is summed in 64 bits, so a range reaching past 4 GiB cannot wrap.
  return DeleteBytes(a, a + MsToBytes(Len));
}

bool TWaveStreamAdapter::TrimStart(uint32_t Len) { return Delete(0, Len); }

bool TWaveStreamAdapter::TrimEnd(uint32_t Len) {
  if (!Valid() || Len == 0 || Length() == 0) return false;
  // Length 5000 ms and Len 1200 keep 3800 ms, and bytes from MsToBytes(3800) to the end go; a Len
  // beyond the length keeps 0 ms and removes everything.
  uint32_t keep = Length() - std::min(Len, Length());
  return DeleteBytes(MsToBytes(keep), fDataSize);
}

bool TWaveStreamAdapter::Insert(uint32_t Pos, TWaveStreamAdapter& WaveStream) {
  if (!SameFormat(WaveStream)) return false;
  TWaveData own, other;
  if (!LockData(own, false) || !WaveStream.LockData(other, false)) return false;
  uint64_t d = own.Size();
  uint64_t a = std::min<uint64_t>(MsToBytes(Pos), d);
  std::vector<uint8_t> grown;
  // The whole result is built before the rewrite, so an adapter inserting itself still reads its
  // own samples intact.
  grown.reserve(d + other.Size());
  grown.insert(grown.end(), own.Data(), own.Data() + a);
  grown.insert(grown.end(), other.Data(), other.Data() + other.Size());
  grown.insert(grown.end(), own.Data() + a, own.Data() + d);
  UnlockData(own, false);
  WaveStream.UnlockData(other, false);
  return Rewrite(*fWaveFormat, grown) > 0;
}

bool TWaveStreamAdapter::InsertSilence(uint32_t Pos, uint32_t Len) {
  if (!Valid() || Len == 0) return false;
  TWaveData own;
  if (!LockData(own, false)) return false;
  uint64_t d = own.Size();
  uint64_t a = std::min<uint64_t>(MsToBytes(Pos), d);
  uint32_t l = MsToBytes(Len);
  // The gap starts zero-filled; SilenceWaveAudio then sets it to the format's silence (128 for
  // 8-bit), and non-PCM formats fail here, after the lock has been released.
  std::vector<uint8_t> grown(d + l);
  std::copy_n(own.Data(), a, grown.begin());
  std::copy(own.Data() + a, own.Data() + d, grown.begin() + static_cast<ptrdiff_t>(a + l));
  UnlockData(own, false);
  if (!SilenceWaveAudio(grown.data() + a, l, *fWaveFormat)) return false;
  return Rewrite(*fWaveFormat, grown) > 0;
}

bool TWaveStreamAdapter::Concat(std::span<TWaveStreamAdapter* const> WaveStreams, uint32_t Gap) {
  if (WaveStreams.empty() || !WaveStreams[0] || !WaveStreams[0]->Valid()) return false;
  const TWaveFormatEx format = *WaveStreams[0]->fWaveFormat;
  // Everything is gathered before the stream is touched, so a refused source
  // leaves the target as it was.
  std::vector<TWaveData> blocks(WaveStreams.size());
  for (size_t i = 0; i < WaveStreams.size(); ++i) {
    TWaveStreamAdapter* w = WaveStreams[i];
    // An adapter that is also the target is copied, since the rewrite overwrites its in-place
    // memory.
    if (!w || !w->SameWaveFormat(&format) || !w->LockData(blocks[i], w == this)) return false;
  }
  std::vector<uint8_t> gap;
  // A gap is only needed between neighbours, so a single source gets none.
  if (Gap != 0 && WaveStreams.size() >= 2) {
    gap.resize(CalcWaveDataSize(format, Gap));
    if (!SilenceWaveAudio(gap.data(), static_cast<uint32_t>(gap.size()), format)) return false;
  }
  std::vector<Bytes> pieces;
  uint64_t total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Three sources A, B, C with a gap g become A, g, B, g, C.
    if (i > 0 && !gap.empty()) pieces.emplace_back(gap);
    pieces.emplace_back(blocks[i].Data(), blocks[i].Size());
  }
  for (Bytes p : pieces) total += p.size();
  int64_t written = Rewrite(format, pieces);
  for (size_t i = 0; i < blocks.size(); ++i) WaveStreams[i]->UnlockData(blocks[i], false);
  // -1 (rewrite refused) and any short write both give false.
  return written >= 0 && static_cast<uint64_t>(written) == total;
}

bool TWaveStreamAdapter::Mix(std::span<TWaveStreamAdapter* const> WaveStreams) {
  if (WaveStreams.empty() || !WaveStreams[0] || !WaveStreams[0]->Valid()) return false;
  const TWaveFormatEx format = *WaveStreams[0]->fWaveFormat;
  uint32_t outSize = 0;
  for (TWaveStreamAdapter* w : WaveStreams) {
    if (!w || !w->SameWaveFormat(&format)) return false;
    // The output takes the longest source's size; shorter ones are padded by MixWaveAudio.
    outSize = std::max(outSize, w->DataSize());
  }
  std::vector<TWaveData> blocks(WaveStreams.size());
  std::vector<TRawWave> raws(WaveStreams.size());
  for (size_t i = 0; i < WaveStreams.size(); ++i) {
    // A source whose lock fails keeps its default entry in raws.
    if (WaveStreams[i]->LockData(blocks[i], false)) raws[i] = {blocks[i].Data(), blocks[i].Size()};
  }
  std::vector<uint8_t> out(outSize);
  bool mixed = MixWaveAudio(raws.data(), static_cast<int>(raws.size()), format, outSize, out.data());
  for (size_t i = 0; i < WaveStreams.size(); ++i) WaveStreams[i]->UnlockData(blocks[i], false);
  if (!mixed) return false;
  // True only when the whole mix was accepted.
  return Rewrite(format, out) == static_cast<int64_t>(out.size());
}

}  // namespace tessaview::audio
