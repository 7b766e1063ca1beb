/*
 * Supplies the WAVE format record with its byte form, a table of PCM formats with text, length,
 * bit-rate and buffer-size arithmetic, a stream handle that keeps its own position, reading and
 * writing of RIFF WAVE headers, and sample routines for 8- and 16-bit PCM. Reading a header goes
 * from GetStreamWaveAudioInfo through mmioStreamOpen to the first WAVE RIFF, its `fmt ` chunk and
 * the `data` chunk after it, restoring the handle's position afterwards. mmioStreamCreate
 * truncates the stream and leaves the data chunk open in a RiffWriter for the caller to fill and
 * close. The sample routines work on raw buffers and refuse every format but 8- or 16-bit PCM.
 */
#include "audio/scWaveUtils.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>

#include "audio/scWaveACM.h"

namespace tessaview::audio {

using riff::GetLE16;
using riff::GetLE32;
using riff::SeekOrigin;

namespace {

// Indexed by rateIndex, clamped to 0..4.
constexpr uint32_t kRates[5] = {8000, 11025, 22050, 44100, 48000};
constexpr uint32_t kWAVE = riff::FourCC("WAVE");
constexpr uint32_t kFmt = riff::FourCC("fmt ");
constexpr uint32_t kData = riff::FourCC("data");
// A `fmt ` payload shorter than this is no wave format.
constexpr uint32_t kMinFmtSize = 14;

// Saturates into uint32_t; MulDiv's -1 for a zero divisor becomes 0.
uint32_t ClampU32(int64_t v) {
  if (v < 0) return 0;
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
}

}  // namespace

// Indexed by channel count; entry 0 is unused.
const char* const ChannelNames[3] = {"", "Mono", "Stereo"};

// ---------------------------------------------------------------------------
// Format record

std::vector<uint8_t> TWaveFormatEx::Bytes() const {
  // The fixed fields in record order, then cbSize and the extra bytes.
  riff::ByteWriter w;
  w.U16(wFormatTag);
  w.U16(nChannels);
  w.U32(nSamplesPerSec);
  w.U32(nAvgBytesPerSec);
  w.U16(nBlockAlign);
  w.U16(wBitsPerSample);
  w.U16(cbSize());
  w.Bytes(extra.data(), extra.size());
  return w.Data();
}

// A payload of 14 to 18 bytes leaves the missing fields at 0 from the zero-filled buffer. Extra
// bytes are read only past kFixedSize, with cbSize clamped to what is there: cbSize 32 with 20
// bytes remaining gives 20.
std::optional<TWaveFormatEx> TWaveFormatEx::FromBytes(const uint8_t* data, size_t size) {
  if (size < kMinFmtSize) return std::nullopt;
  uint8_t fixed[kFixedSize] = {};
  std::copy_n(data, std::min(size, kFixedSize), fixed);
  TWaveFormatEx f;
  f.wFormatTag = GetLE16(fixed);
  f.nChannels = GetLE16(fixed + 2);
  f.nSamplesPerSec = GetLE32(fixed + 4);
  f.nAvgBytesPerSec = GetLE32(fixed + 8);
  f.nBlockAlign = GetLE16(fixed + 12);
  f.wBitsPerSample = GetLE16(fixed + 14);
  if (size > kFixedSize) {
    size_t n = std::min<size_t>(GetLE16(fixed + 16), size - kFixedSize);
    f.extra.assign(data + kFixedSize, data + kFixedSize + n);
  }
  return f;
}

// ---------------------------------------------------------------------------
// Format routines and arithmetic

int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return -1;
  __int128 p = static_cast<__int128>(a) * b;
  bool negative = (p < 0) != (c < 0);
  unsigned __int128 n = p < 0 ? -p : p;
  unsigned __int128 d = c < 0 ? -static_cast<__int128>(c) : c;
  unsigned __int128 q = (n + d / 2) / d;
  if (q > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return negative ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
}

void SetPCMWaveFormat(TWaveFormatEx& format, int channels, int rateIndex, int bits) {
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels == 0 ? 1 : 2;
  format.nSamplesPerSec = kRates[std::clamp(rateIndex, 0, 4)];
  format.wBitsPerSample = bits == 0 ? 8 : 16;
  // Stereo 16-bit at 44100 Hz gives nBlockAlign 4 and nAvgBytesPerSec 176400.
  format.nBlockAlign = static_cast<uint16_t>(MulDiv(format.nChannels, format.wBitsPerSample, 8));
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  format.extra.clear();
}

void SetPCMAudioFormat(TWaveFormatEx& format, TPCMFormat pcm) {
  int n = static_cast<int>(pcm);
  if (n < 1 || n >= kPCMFormatCount) return;
  // n-1 packs the channels in bit 0, the bit depth in bit 1 and the rate index above: n = 8 gives
  // 7, so stereo, 16-bit, rate index 1 (11025 Hz). Out-of-range values leave the record unchanged.
  SetPCMWaveFormat(format, (n - 1) % 2, (n - 1) / 4, ((n - 1) / 2) % 2);
}

std::optional<TWaveFormatEx> PCMAudioFormat(TPCMFormat pcm) {
  // Other values outside the table return a record that SetPCMAudioFormat left unfilled.
  if (pcm == TPCMFormat::nonePCM) return std::nullopt;
  TWaveFormatEx f;
  SetPCMAudioFormat(f, pcm);
  return f;
}

TPCMFormat GetPCMFormat(const TWaveFormatEx& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM) return TPCMFormat::nonePCM;
  // Linear search over the table; block alignment and byte rate are not compared, so a PCM record
  // with odd values for them still matches.
  for (int n = 1; n < kPCMFormatCount; ++n) {
    TWaveFormatEx row;
    SetPCMAudioFormat(row, static_cast<TPCMFormat>(n));
    if (row.nChannels == format.nChannels && row.nSamplesPerSec == format.nSamplesPerSec &&
        row.wBitsPerSample == format.wBitsPerSample) {
      return static_cast<TPCMFormat>(n);
    }
  }
  return TPCMFormat::nonePCM;
}

std::string GetFormatTagName(uint16_t tag) {
  // Unknown tags give an empty name, which GetWaveAudioFormat then leaves out.
  switch (tag) {
    case 1: return "PCM";
    case 2: return "Microsoft ADPCM";
    case 3: return "PCM IEEE";
    case 4: return "VSELP";
    case 5: return "CSVD";
    case 6: return "A-Law";
    case 7: return "u-Law";
    case 8: return "DTS";
    case 17: return "IMA ADPCM";
    case 49: return "GSM 6.10";
    case 67: return "Microsoft G.723.1";
    case 80: return "MPEG";
    case 85: return "MPEG Layer-3";
    default: return "";
  }
}

// PCM at 44100 Hz, 16 bits, 2 channels reads "PCM: 44.100 kHz, 16 Bit, Stereo"; a bit depth of 0
// is left out, and channel counts other than 1 or 2 are shown as a number.
std::string GetWaveAudioFormat(const TWaveFormatEx& format) {
  double k = format.nSamplesPerSec / 1000.0;
  bool named = format.nChannels == 1 || format.nChannels == 2;
  char text[96];
  if (format.wBitsPerSample != 0) {
    if (named) {
      std::snprintf(text, sizeof text, "%.3f kHz, %d Bit, %s", k, format.wBitsPerSample,
                    ChannelNames[format.nChannels]);
    } else {
      std::snprintf(text, sizeof text, "%.3f kHz, %d Bit, %d Ch", k, format.wBitsPerSample, format.nChannels);
    }
  } else if (named) {
    std::snprintf(text, sizeof text, "%.3f kHz, %s", k, ChannelNames[format.nChannels]);
  } else {
    std::snprintf(text, sizeof text, "%.3f kHz, %d Ch", k, format.nChannels);
  }
  std::string tag = GetFormatTagName(format.wFormatTag);
  return tag.empty() ? std::string(text) : tag + ": " + text;
}

uint32_t GetWaveAudioLength(const TWaveFormatEx& format, uint32_t dataSize) {
  if (format.nAvgBytesPerSec == 0) return 0;
  // 88200 bytes at 176400 bytes per second give 500 ms.
  return ClampU32(MulDiv(1000, dataSize, format.nAvgBytesPerSec));
}

uint32_t GetWaveAudioBitRate(const TWaveFormatEx& format) {
  // Kbit/s: 44100 Hz times 2 channels times 16 bits over 1000 rounds 1411.2 to 1411.
  return ClampU32(MulDiv(format.nSamplesPerSec, int64_t{format.nChannels} * format.wBitsPerSample, 1000));
}

uint32_t CalcWaveBufferSize(const TWaveFormatEx& format, uint32_t duration) {
  int64_t s = MulDiv(duration, format.nAvgBytesPerSec, 1000);
  // Rounds up to whole blocks: 3 ms at 176400 bytes/s is 529 bytes, made 532 with nBlockAlign 4.
  if (format.nBlockAlign > 1 && s % format.nBlockAlign != 0) s += format.nBlockAlign - s % format.nBlockAlign;
  return ClampU32(s);
}

uint32_t CalcWaveDataSize(const TWaveFormatEx& format, uint32_t duration) {
  int64_t s = MulDiv(format.nAvgBytesPerSec, duration, 1000);
  // Rounds down instead: the same 529 bytes become 528.
  if (format.nBlockAlign >= 2) s = format.nBlockAlign * (s / format.nBlockAlign);
  return ClampU32(s);
}

int32_t GetWaveAudioPeakLevel(const void* data, uint32_t dataSize, const TWaveFormatEx& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM) return -1;
  auto p = static_cast<const uint8_t*>(data);
  if (format.wBitsPerSample == 8) {
    uint8_t m = 0;
    for (uint32_t i = 0; i < dataSize; ++i) m = std::max(m, p[i]);
    // Only the largest value above the midpoint counts, scaled to 0..100 (255 gives 100); negative
    // excursions are ignored.
    return m >= 128 ? (m - 128) * 100 / 127 : 0;
  }
  if (format.wBitsPerSample == 16) {
    int32_t m = 0;
    for (uint32_t i = 0; i + 1 < dataSize; i += 2) m = std::max<int32_t>(m, static_cast<int16_t>(GetLE16(p + i)));
    // Likewise only positive 16-bit samples count: 32767 gives 100.
    return m * 100 / 32767;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Stream I/O handle

bool TStreamIO::Reposition() {
  // Skipping a seek to where the stream already is keeps buffered writers
  // from flushing on every transfer.
  if (stream_.Position() == pos_) return true;
  // Success means the stream landed exactly on the handle's position.
  return stream_.Seek(pos_, SeekOrigin::Begin) == pos_;
}

// Moves the stream to this handle's own position, runs the transfer and takes the stream's new
// position, or pos_ plus the bytes moved when the stream reports none. Any std::exception counts
// as 0 bytes.
template <typename Op>
size_t TStreamIO::Transfer(Op op) {
  try {
    if (!Reposition()) return 0;
    size_t n = op();
    int64_t at = stream_.Position();
    pos_ = at >= 0 ? at : pos_ + static_cast<int64_t>(n);
    return n;
  } catch (const std::exception&) {
    return 0;
  }
}

size_t TStreamIO::Read(void* buffer, size_t count) {
  return Transfer([&] { return stream_.Read(buffer, count); });
}

size_t TStreamIO::Write(const void* buffer, size_t count) {
  return Transfer([&] { return stream_.Write(buffer, count); });
}

// Current is measured from the handle's own position, not the stream's; a negative target gives -1
// without seeking.
int64_t TStreamIO::Seek(int64_t offset, SeekOrigin origin) {
  try {
    int64_t at;
    if (origin == SeekOrigin::End) {
      at = stream_.Seek(offset, SeekOrigin::End);
    } else {
      int64_t target = (origin == SeekOrigin::Current ? pos_ : 0) + offset;
      if (target < 0) return -1;
      at = stream_.Seek(target, SeekOrigin::Begin);
    }
    if (at < 0) return -1;
    pos_ = at;
    return at;
  } catch (const std::exception&) {
    return -1;
  }
}

int64_t TStreamIO::Size() {
  try {
    return stream_.Size();
  } catch (const std::exception&) {
    return -1;
  }
}

// On success the position is pulled back to the new size, so a truncation never leaves it past the
// end.
bool TStreamIO::SetSize(int64_t size) {
  try {
    if (!stream_.SetSize(size)) return false;
    pos_ = std::min(pos_, size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::unique_ptr<TStreamIO> mmioStreamOpen(riff::Stream& stream) {
  auto io = std::make_unique<TStreamIO>(stream);
  // The handle starts at 0; a failed seek gives null.
  if (io->Seek(0, SeekOrigin::Begin) != 0) return nullptr;
  return io;
}

// ---------------------------------------------------------------------------
// RIFF WAVE chunks

namespace {

// The first top-level RIFF chunk of form type WAVE.  Its end is cut to the
// stream's end, so a size field that counts a lost pad byte still reads.
bool FindWaveRiff(riff::Stream& io, int64_t streamSize, int64_t& begin, int64_t& end) {
  constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max() / 2;
  riff::ChunkHeader h;
  // A top-level chunk needs 12 bytes: its 8-byte header plus the 4-byte form type.
  for (int64_t pos = 0; pos + 12 <= streamSize; pos = h.Next()) {
    if (!riff::ReadChunkHeader(io, pos, kNoLimit, h)) return false;
    // A RIFF chunk shorter than 4 bytes cannot hold a form type and is skipped.
    if (h.id == riff::kRIFF && h.size >= 4) {
      uint8_t type[4];
      if (io.Seek(h.dataPos, SeekOrigin::Begin) != h.dataPos || !io.ReadExact(type, 4)) return false;
      if (GetLE32(type) == kWAVE) {
        begin = h.dataPos + 4;
        end = std::min<int64_t>(h.dataPos + h.size, streamSize);
        return true;
      }
    }
  }
  return false;
}

bool ReadWaveHeader(TStreamIO& io, PWaveFormatEx& format, uint32_t& dataSize, uint32_t& dataOffset) {
  int64_t size = io.Size();
  int64_t begin = 0, end = 0;
  if (size <= 0 || !FindWaveRiff(io, size, begin, end)) return false;
  riff::ChunkHeader fmt, data;
  // A `fmt ` payload below 14 bytes is rejected before anything is read.
  if (!riff::FindChunk(io, begin, end, kFmt, 0, fmt) || fmt.size < kMinFmtSize) return false;
  // Only the fixed fields and at most 64 KiB of extra data can be meant.
  size_t want = std::min<size_t>(fmt.size, TWaveFormatEx::kFixedSize + TWaveFormatEx::kMaxExtra);
  std::vector<uint8_t> bytes(want);
  if (io.Seek(fmt.dataPos, SeekOrigin::Begin) != fmt.dataPos || !io.ReadExact(bytes.data(), want)) return false;
  auto parsed = TWaveFormatEx::FromBytes(bytes.data(), bytes.size());
  if (!parsed) return false;
  // The data chunk is searched only after the `fmt ` chunk, so one placed before it is not found.
  if (!riff::FindChunk(io, fmt.Next(), end, kData, 0, data)) return false;
  // The offset is returned as uint32_t, so data starting beyond 4 GiB is refused.
  if (data.dataPos > std::numeric_limits<uint32_t>::max()) return false;
  format = std::make_unique<TWaveFormatEx>(std::move(*parsed));
  dataSize = data.size;
  dataOffset = static_cast<uint32_t>(data.dataPos);
  return true;
}

}  // namespace

// The format is reset on failure, and the handle's position is restored whether or not the header
// was read.
bool GetWaveAudioInfo(TStreamIO& io, PWaveFormatEx& format, uint32_t& dataSize, uint32_t& dataOffset) {
  format.reset();
  int64_t here = io.Position();
  bool ok = here >= 0 && ReadWaveHeader(io, format, dataSize, dataOffset);
  if (!ok) format.reset();
  if (here >= 0) io.Seek(here, SeekOrigin::Begin);
  return ok;
}

bool GetStreamWaveAudioInfo(riff::Stream& stream, PWaveFormatEx& format, uint32_t& dataSize, uint32_t& dataOffset) {
  format.reset();
  int64_t size;
  try {
    size = stream.Size();
  } catch (const std::exception&) {
    return false;
  }
  // An empty stream gives false without opening a handle.
  if (size <= 0) return false;
  auto io = mmioStreamOpen(stream);
  return io && GetWaveAudioInfo(*io, format, dataSize, dataOffset);
}

// Writes the RIFF list of form WAVE and the `fmt ` chunk, then opens the data chunk and leaves it
// open; the writer holds both open chunks until the caller closes them.
bool CreateWaveAudio(TStreamIO& io, const TWaveFormatEx& format, riff::RiffWriter& writer) {
  if (io.Seek(0, SeekOrigin::Begin) != 0) return false;
  writer.BeginList(riff::kRIFF, kWAVE);
  writer.BeginChunk(kFmt);
  std::vector<uint8_t> record = format.Bytes();
  writer.WriteBytes(record.data(), record.size());
  writer.EndChunk();
  writer.BeginChunk(kData);
  return writer.Ok();
}

std::optional<TWaveWriteHandle> mmioStreamCreate(riff::Stream& stream, const TWaveFormatEx& format) {
  TWaveWriteHandle h;
  h.io = mmioStreamOpen(stream);
  // The stream is truncated before the header goes in, so nothing of the old file remains.
  if (!h.io || !h.io->SetSize(0)) return std::nullopt;
  h.writer = std::make_unique<riff::RiffWriter>(*h.io);
  if (!CreateWaveAudio(*h.io, format, *h.writer)) return std::nullopt;
  return h;
}

// ---------------------------------------------------------------------------
// Sample routines

namespace {

bool SampleWidthOk(const TWaveFormatEx& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16);
}

int16_t Load16(const uint8_t* p) { return static_cast<int16_t>(GetLE16(p)); }
// Keeps the low 16 bits only; callers clamp first.
void Store16(uint8_t* p, int64_t v) { riff::PutLE16(p, static_cast<uint16_t>(static_cast<int16_t>(v))); }

}  // namespace

// Reverses the order of frames in time, leaving each frame's bytes as they are. A frame is
// nBlockAlign rounded down to whole samples, at least one sample: stereo 16-bit gives 4 bytes, and
// 10 bytes hold 2 frames with the last 2 bytes untouched.
bool InvertWaveAudio(void* data, uint32_t dataSize, const TWaveFormatEx& format) {
  if (!SampleWidthOk(format)) return false;
  size_t sample = format.wBitsPerSample / 8;
  size_t frame = std::max<size_t>(sample, format.nBlockAlign - format.nBlockAlign % sample);
  size_t frames = dataSize / frame;
  auto p = static_cast<uint8_t*>(data);
  for (size_t i = 0, j = frames ? frames - 1 : 0; i < j; ++i, --j) {
    std::swap_ranges(p + i * frame, p + (i + 1) * frame, p + j * frame);
  }
  return true;
}

// Percent is a change, not a level: 50 scales by 1.5 and -100 gives silence. An 8-bit sample of
// 228 (v = 100) at 50 gives 278, clamped to 255.
bool ChangeWaveAudioVolume(void* data, uint32_t dataSize, const TWaveFormatEx& format, int32_t Percent) {
  if (!SampleWidthOk(format)) return false;
  if (Percent == 0) return true;
  auto p = static_cast<uint8_t*>(data);
  if (format.wBitsPerSample == 8) {
    for (uint32_t i = 0; i < dataSize; ++i) {
      int64_t v = int64_t{p[i]} - 128;
      p[i] = static_cast<uint8_t>(std::clamp<int64_t>(128 + v + v * Percent / 100, 0, 255));
    }
  } else {
    for (uint32_t i = 0; i + 1 < dataSize; i += 2) {
      int64_t v = Load16(p + i);
      Store16(p + i, std::clamp<int64_t>(v + v * Percent / 100, -32767, 32767));
    }
  }
  return true;
}

bool SilenceWaveAudio(void* data, uint32_t dataSize, const TWaveFormatEx& format) {
  if (!SampleWidthOk(format)) return false;
  std::fill_n(static_cast<uint8_t*>(data), dataSize, format.wBitsPerSample == 8 ? 128 : 0);
  return true;
}

// The output is averaged over every source: an 8-bit source shorter than the output counts as 128
// there, while a short 16-bit source adds 0 and is still counted. An 8-bit 200 mixed with a source
// already ended gives (200 + 128) / 2 = 164. An odd last byte of 16-bit output is set to 0.
bool MixWaveAudio(const TRawWave* waves, int count, const TWaveFormatEx& format, uint32_t outSize, void* out) {
  if (!SampleWidthOk(format) || count <= 0 || !out) return false;
  auto o = static_cast<uint8_t*>(out);
  if (format.wBitsPerSample == 8) {
    for (uint32_t i = 0; i < outSize; ++i) {
      int64_t sum = 0;
      for (int w = 0; w < count; ++w) {
        sum += i < waves[w].dwSize ? static_cast<const uint8_t*>(waves[w].pData)[i] : 128;
      }
      o[i] = static_cast<uint8_t>(sum / count);
    }
    return true;
  }
  uint32_t whole = outSize & ~1u;
  for (uint32_t i = 0; i < whole; i += 2) {
    int64_t sum = 0;
    for (int w = 0; w < count; ++w) {
      if (i + 1 < waves[w].dwSize) sum += Load16(static_cast<const uint8_t*>(waves[w].pData) + i);
    }
    Store16(o + i, sum / count);
  }
  if (whole < outSize) o[whole] = 0;
  return true;
}

bool ConvertWaveFormat(const TWaveFormatEx& srcFormat, const void* srcData, uint32_t srcSize,
                       std::vector<uint8_t>& converted, const TWaveFormatEx& dstFormat) {
  // Emptied first; false when no ACM stream opens for the pair or the conversion fails.
  converted.clear();
  auto acm = TAcmStream::Open(srcFormat, dstFormat);
  return acm && acm->Convert(srcData, srcSize, converted);
}

}  // namespace tessaview::audio
