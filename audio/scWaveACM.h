#pragma once
// Sound format conversion between two wave format records, through FFmpeg's
// libswresample.
//
// Supported: PCM (tag 1) with 8, 16 or 32 bits and IEEE float (tag 3) with 32
// or 64 bits, any rate from 1 Hz to 768 kHz and 1 to 32 channels, in any
// combination (rate, width and channel count may all change at once; mono is
// copied to every output channel, several channels fold to mono by their
// average).  A-Law and u-Law (tags 6, 7) decode to 16-bit PCM of the same
// rate and channels only; other conversions of them go through an
// intermediate PCM format (acmFormatSuggest).
//
// A TAcmStream is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/scWaveUtils.h"

struct SwrContext;

namespace tessaview::audio {

class TAcmStream {
 public:
  // Null when the pair of formats cannot be converted.
  static std::unique_ptr<TAcmStream> Open(const TWaveFormatEx& source, const TWaveFormatEx& target);
  ~TAcmStream();
  TAcmStream(const TAcmStream&) = delete;
  TAcmStream& operator=(const TAcmStream&) = delete;

  // An upper bound of the target bytes for `sourceBytes` bytes of source.
  uint32_t Size(uint32_t sourceBytes) const;
  // Converts one whole block (start and end of the stream in one go): the
  // resampler's delay is flushed into `target`, which is resized to the bytes
  // produced.  A trailing partial source frame is ignored.
  bool Convert(const void* source, uint32_t sourceBytes, std::vector<uint8_t>& target);

 private:
  TAcmStream(const TWaveFormatEx& source, const TWaveFormatEx& target) : source_(source), target_(target) {}
  TWaveFormatEx source_;
  TWaveFormatEx target_;
  SwrContext* swr_ = nullptr;  // null for the G.711 decoder
};

// A PCM format with the source's channels and rate that the converter can
// reach from `source`; false when there is none.
bool acmFormatSuggest(const TWaveFormatEx& source, TWaveFormatEx& suggested);

}  // namespace tessaview::audio
