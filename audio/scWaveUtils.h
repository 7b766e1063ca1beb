#pragma once
// What every audio class shares: the PCM format catalogue, the wave format
// record, display texts, byte/millisecond arithmetic, peak levels, RIFF WAVE
// header reading and writing over any seekable stream, the exception classes,
// and the sample routines and format conversion used by the stream adapter's
// editing operations.
//
// Everything here is free of shared state except constant tables; a TStreamIO
// handle is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "riff/Riff.h"
#include "riff/Stream.h"

namespace tessaview::audio {

// ---------------------------------------------------------------------------
// Catalogue

// Rate-major, then bits (8 before 16), then channels (mono before stereo).
enum class TPCMFormat : uint8_t {
  nonePCM,
  Mono8Bit8000Hz,
  Stereo8bit8000Hz,
  Mono16bit8000Hz,
  Stereo16bit8000Hz,
  Mono8bit11025Hz,
  Stereo8bit11025Hz,
  Mono16bit11025Hz,
  Stereo16bit11025Hz,
  Mono8bit22050Hz,
  Stereo8bit22050Hz,
  Mono16bit22050Hz,
  Stereo16bit22050Hz,
  Mono8bit44100Hz,
  Stereo8bit44100Hz,
  Mono16bit44100Hz,
  Stereo16bit44100Hz,
  Mono8bit48000Hz,
  Stereo8bit48000Hz,
  Mono16bit48000Hz,
  Stereo16bit48000Hz,
};
inline constexpr int kPCMFormatCount = 21;  // nonePCM included

// wssWritingEx is declared for completeness; no operation enters it.
enum class TWaveStreamState { wssReady, wssReading, wssWriting, wssWritingEx };

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

// ---------------------------------------------------------------------------
// Format record

// The extended wave format record: 18 fixed bytes plus cbSize bytes of extra
// format data, the payload of a `fmt ` chunk.  The extra bytes are owned by
// the record, so cbSize always tells the true size.
struct TWaveFormatEx {
  static constexpr size_t kFixedSize = 18;
  static constexpr size_t kMaxExtra = 0xFFFF;

  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  std::vector<uint8_t> extra;

  uint16_t cbSize() const { return static_cast<uint16_t>(extra.size()); }
  // The little-endian record: kFixedSize bytes and the extra data.
  std::vector<uint8_t> Bytes() const;
  // Parses a `fmt ` payload.  At least 14 bytes are needed; missing fixed
  // fields read as 0; extra data is cut to what `size` holds.
  static std::optional<TWaveFormatEx> FromBytes(const uint8_t* data, size_t size);

  bool operator==(const TWaveFormatEx&) const = default;
};
// A format record the holder owns; null stands for "no format".
using PWaveFormatEx = std::unique_ptr<TWaveFormatEx>;

// Channel names by channel count (index 1 and 2).
extern const char* const ChannelNames[3];

// ---------------------------------------------------------------------------
// Exceptions

class EWaveAudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A platform call failed and no OnError handler was assigned; the message is
// the platform's text for the error.
class EWaveAudioSysError : public EWaveAudioError {
 public:
  using EWaveAudioError::EWaveAudioError;
};
// The operation is not allowed in the device's present state.
class EWaveAudioInvalidOperation : public EWaveAudioError {
 public:
  using EWaveAudioError::EWaveAudioError;
};

// ---------------------------------------------------------------------------
// Format routines and arithmetic

// a * b / c with a 64-bit intermediate, rounded to nearest with halves away
// from zero; -1 when c is 0.
int64_t MulDiv(int64_t a, int64_t b, int64_t c);

// Channels 0 mono / 1 stereo; rate index 0..4 (8000 .. 48000 Hz); bits 0 = 8, 1 = 16.
void SetPCMWaveFormat(TWaveFormatEx& format, int channels, int rateIndex, int bits);
// Fills the record for a catalogue value; leaves it untouched for nonePCM.
void SetPCMAudioFormat(TWaveFormatEx& format, TPCMFormat pcm);
// The record of a catalogue value, or nullopt for nonePCM.
std::optional<TWaveFormatEx> PCMAudioFormat(TPCMFormat pcm);
TPCMFormat GetPCMFormat(const TWaveFormatEx& format);
std::string GetFormatTagName(uint16_t tag);
// "PCM: 44.100 kHz, 16 Bit, Stereo"; the decimal separator follows LC_NUMERIC.
std::string GetWaveAudioFormat(const TWaveFormatEx& format);
// Milliseconds of `dataSize` bytes; 0 when the byte rate is 0.
uint32_t GetWaveAudioLength(const TWaveFormatEx& format, uint32_t dataSize);
// Kilobits per second.
uint32_t GetWaveAudioBitRate(const TWaveFormatEx& format);
// Bytes for `duration` ms, rounded up to whole sample frames.
uint32_t CalcWaveBufferSize(const TWaveFormatEx& format, uint32_t duration);
// Bytes for `duration` ms, rounded down to whole sample frames.
uint32_t CalcWaveDataSize(const TWaveFormatEx& format, uint32_t duration);
// 0..100 over all samples of the block, or -1 for anything but 8/16-bit PCM.
// Allocates nothing.
int32_t GetWaveAudioPeakLevel(const void* data, uint32_t dataSize, const TWaveFormatEx& format);

// ---------------------------------------------------------------------------
// Stream I/O handle and RIFF WAVE chunks

// A handle over a stream with its own position: the stream is positioned
// before every transfer, so several handles and direct access may alternate
// on one stream.  Failures (also exceptions thrown by the stream) show as a
// short count or -1 from Seek.  The stream stays the caller's and must
// outlive the handle.
class TStreamIO final : public riff::Stream {
 public:
  explicit TStreamIO(riff::Stream& stream) : stream_(stream) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, riff::SeekOrigin origin) override;
  int64_t Size() override;
  bool SetSize(int64_t size) override;

  riff::Stream& Target() { return stream_; }
  // The handle's own position, without touching the stream.
  int64_t Tell() const { return pos_; }

 private:
  bool Reposition();
  // Positions the stream, runs one read or write, takes the new position.
  template <typename Op>
  size_t Transfer(Op op);
  riff::Stream& stream_;
  int64_t pos_ = 0;
};

// A handle over `stream` positioned at 0; null when the stream cannot seek.
std::unique_ptr<TStreamIO> mmioStreamOpen(riff::Stream& stream);

// Reads the WAVE header through `io`: the format, the size of the `data`
// chunk and the stream position of its first byte.  On false `format` is
// reset.  The handle's position is restored in every case.
bool GetWaveAudioInfo(TStreamIO& io, PWaveFormatEx& format, uint32_t& dataSize, uint32_t& dataOffset);
// The same over a stream; false at once for an empty stream.
bool GetStreamWaveAudioInfo(riff::Stream& stream, PWaveFormatEx& format, uint32_t& dataSize, uint32_t& dataOffset);

// Writes "RIFF", "WAVE", the `fmt ` chunk and an open `data` chunk through
// `writer` (which must write through `io`), leaving `io` at the first data
// byte.  The RIFF and data chunks stay open in `writer`: two EndChunk calls
// complete the file.
bool CreateWaveAudio(TStreamIO& io, const TWaveFormatEx& format, riff::RiffWriter& writer);

// An open WAVE header in a stream: the handle and the writer that holds the
// open RIFF and `data` chunks.
struct TWaveWriteHandle {
  std::unique_ptr<TStreamIO> io;
  std::unique_ptr<riff::RiffWriter> writer;
};
// Truncates the stream and writes a WAVE header; nullopt when that fails.
std::optional<TWaveWriteHandle> mmioStreamCreate(riff::Stream& stream, const TWaveFormatEx& format);

// ---------------------------------------------------------------------------
// Sample routines (8 or 16-bit PCM only; anything else gives false and leaves
// the data alone).  8-bit samples are unsigned around 128, 16-bit samples
// signed little-endian; a trailing partial sample is left as it is.

struct TRawWave {
  const void* pData = nullptr;
  uint32_t dwSize = 0;
};

// Reverses the order of the sample frames (channels keep their places).
bool InvertWaveAudio(void* data, uint32_t dataSize, const TWaveFormatEx& format);
// Scales every sample's excursion from silence by (100 + Percent) / 100, clamped.
bool ChangeWaveAudioVolume(void* data, uint32_t dataSize, const TWaveFormatEx& format, int32_t Percent);
// Fills the block with silence (128 for 8 bits, 0 for 16 bits).
bool SilenceWaveAudio(void* data, uint32_t dataSize, const TWaveFormatEx& format);
// out[i] := the sum of sample i of every source divided by the number of
// sources; a source that has run out counts as silence.
bool MixWaveAudio(const TRawWave* waves, int count, const TWaveFormatEx& format, uint32_t outSize, void* out);

// Converts a block between two format records (see scWaveACM for what is
// supported).  On true `converted` holds the result.
bool ConvertWaveFormat(const TWaveFormatEx& srcFormat, const void* srcData, uint32_t srcSize,
                       std::vector<uint8_t>& converted, const TWaveFormatEx& dstFormat);

}  // namespace tessaview::audio
