/*
 * Converts audio between wave-format records: G.711 A-law or mu-law bytes to 16-bit PCM by direct
 * expansion, and packed PCM or float to PCM or float of another rate or channel count through
 * libswresample. Open checks the pair and returns a ready converter or null. Size gives an upper
 * bound on the output bytes for an input size, so a buffer can be allotted in advance. Convert
 * turns one block into its whole result, draining the resampler before it returns.
 * acmFormatSuggest uses Open to test whether 16-bit PCM of the same rate and channels can be
 * reached.
 */
#include "audio/scWaveACM.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace tessaview::audio {

namespace {

constexpr uint16_t kTagIeeeFloat = 3;
constexpr uint16_t kTagALaw = 6;
constexpr uint16_t kTagMuLaw = 7;
constexpr uint32_t kMaxRate = 768000;
constexpr int kMaxChannels = 32;

// The packed sample format of a record, or AV_SAMPLE_FMT_NONE.
AVSampleFormat SampleFormatOf(const TWaveFormatEx& f) {
  // Rejects out-of-range rates or channel counts and any block size other than channels times
  // whole bytes per sample; e.g. 16-bit stereo needs nBlockAlign 4.
  if (f.nChannels < 1 || f.nChannels > kMaxChannels || f.nSamplesPerSec < 1 || f.nSamplesPerSec > kMaxRate ||
      f.nBlockAlign != f.nChannels * (f.wBitsPerSample / 8) || f.wBitsPerSample % 8 != 0) {
    return AV_SAMPLE_FMT_NONE;
  }
  // Only 8, 16 and 32-bit integer or 32 and 64-bit float are mapped; 24-bit PCM passes the checks
  // above but ends as NONE.
  if (f.wFormatTag == WAVE_FORMAT_PCM) {
    switch (f.wBitsPerSample) {
      case 8: return AV_SAMPLE_FMT_U8;
      case 16: return AV_SAMPLE_FMT_S16;
      case 32: return AV_SAMPLE_FMT_S32;
    }
  } else if (f.wFormatTag == kTagIeeeFloat) {
    switch (f.wBitsPerSample) {
      case 32: return AV_SAMPLE_FMT_FLT;
      case 64: return AV_SAMPLE_FMT_DBL;
    }
  }
  return AV_SAMPLE_FMT_NONE;
}

bool IsG711(const TWaveFormatEx& f) {
  return (f.wFormatTag == kTagALaw || f.wFormatTag == kTagMuLaw) && f.wBitsPerSample == 8 && f.nChannels >= 1 &&
         f.nBlockAlign == f.nChannels && f.nSamplesPerSec >= 1;
}

// Expands one A-law byte to a signed 16-bit sample; the top bit, after the XOR, marks a positive
// sample.
int16_t ALawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int segment = (a & 0x70) >> 4;
  t += segment == 0 ? 8 : 0x108;
  if (segment > 1) t <<= segment - 1;
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// Expands one mu-law byte, stored inverted, to a signed 16-bit sample; a set top bit after
// inversion gives a negative sample.
int16_t MuLawToLinear(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

}  // namespace

std::unique_ptr<TAcmStream> TAcmStream::Open(const TWaveFormatEx& source, const TWaveFormatEx& target) {
  std::unique_ptr<TAcmStream> s(new TAcmStream(source, target));
  // G.711 uses no resampler: swr_ stays null and Convert expands bytes itself, so the target must
  // be 16-bit PCM with the same rate and channels.
  if (IsG711(source)) {
    bool ok = target.wFormatTag == WAVE_FORMAT_PCM && target.wBitsPerSample == 16 &&
              target.nChannels == source.nChannels && target.nSamplesPerSec == source.nSamplesPerSec &&
              target.nBlockAlign == 2 * target.nChannels;
    return ok ? std::move(s) : nullptr;
  }
  AVSampleFormat in = SampleFormatOf(source), out = SampleFormatOf(target);
  if (in == AV_SAMPLE_FMT_NONE || out == AV_SAMPLE_FMT_NONE) return nullptr;

  AVChannelLayout inLayout, outLayout;
  // Default layouts for the channel counts; both are uninitialised straight after the call,
  // whether it succeeded or not.
  av_channel_layout_default(&inLayout, source.nChannels);
  av_channel_layout_default(&outLayout, target.nChannels);
  int rc = swr_alloc_set_opts2(&s->swr_, &outLayout, out, static_cast<int>(target.nSamplesPerSec), &inLayout, in,
                               static_cast<int>(source.nSamplesPerSec), 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (rc < 0 || !s->swr_) return nullptr;

  // Mono fans out at full level and channels fold to mono by their average,
  // as a plain PCM converter does; other channel changes use the library's
  // default downmix/upmix.
  if (source.nChannels != target.nChannels && (source.nChannels == 1 || target.nChannels == 1)) {
    // Entry [o][i] weights input i in output o: stereo to mono gives 0.5 and 0.5, mono to stereo
    // gives 1 and 1. It must be set before swr_init.
    std::vector<double> matrix(static_cast<size_t>(source.nChannels) * target.nChannels);
    for (int o = 0; o < target.nChannels; ++o) {
      for (int i = 0; i < source.nChannels; ++i) {
        matrix[static_cast<size_t>(o) * source.nChannels + i] = source.nChannels == 1 ? 1.0 : 1.0 / source.nChannels;
      }
    }
    if (swr_set_matrix(s->swr_, matrix.data(), source.nChannels) < 0) return nullptr;
  }
  // On each null return s is destroyed, and its destructor frees any context already allocated.
  if (swr_init(s->swr_) < 0) return nullptr;
  return s;
}

TAcmStream::~TAcmStream() { swr_free(&swr_); }

uint32_t TAcmStream::Size(uint32_t sourceBytes) const {
  // Only whole frames count; a trailing partial frame is dropped, and a zero block size is taken
  // as 1.
  int64_t frames = sourceBytes / std::max<uint16_t>(source_.nBlockAlign, 1);
  // Rounded up plus 256 frames for what the resampler holds back: 1000 frames from 44100 to 48000
  // Hz give 1089 + 256 = 1345. G.711 keeps the frame count.
  int64_t out =
      swr_ ? av_rescale_rnd(frames, target_.nSamplesPerSec, source_.nSamplesPerSec, AV_ROUND_UP) + 256 : frames;
  int64_t bytes = out * target_.nBlockAlign;
  return bytes > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(bytes);
}

bool TAcmStream::Convert(const void* source, uint32_t sourceBytes, std::vector<uint8_t>& target) {
  auto src = static_cast<const uint8_t*>(source);
  int64_t frames = sourceBytes / std::max<uint16_t>(source_.nBlockAlign, 1);
  if (!swr_) {
    // Each input byte is one sample, and each output sample is 2 little-endian bytes.
    size_t samples = static_cast<size_t>(frames) * source_.nChannels;
    target.resize(samples * 2);
    bool alaw = source_.wFormatTag == kTagALaw;
    for (size_t i = 0; i < samples; ++i) {
      riff::PutLE16(target.data() + 2 * i, static_cast<uint16_t>(alaw ? ALawToLinear(src[i]) : MuLawToLinear(src[i])));
    }
    return true;
  }
  // No WAVE data chunk could hold more than 4 GiB of result.
  if (frames > std::numeric_limits<int>::max() || Size(sourceBytes) == std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  const size_t block = target_.nBlockAlign;
  size_t capacity = Size(sourceBytes) / block;
  target.resize(capacity * block);
  size_t produced = 0;
  const uint8_t* in[1] = {src};
  uint8_t* first[1] = {target.data()};
  int got = swr_convert(swr_, first, static_cast<int>(std::min<size_t>(capacity, std::numeric_limits<int>::max())), in,
                        static_cast<int>(frames));
  if (got < 0) return false;
  produced = static_cast<size_t>(got);
  // Drain what the resampler still holds (its delay, or input beyond the room).
  for (;;) {
    // Keeps at least 1024 frames of room, growing by 4096 at a time, until a call returns no
    // frames.
    if (capacity - produced < 1024) {
      capacity += 4096;
      target.resize(capacity * block);
    }
    uint8_t* out[1] = {target.data() + produced * block};
    int room = static_cast<int>(std::min<size_t>(capacity - produced, std::numeric_limits<int>::max()));
    got = swr_convert(swr_, out, room, nullptr, 0);
    if (got < 0) return false;
    if (got == 0) break;
    produced += static_cast<size_t>(got);
  }
  target.resize(produced * block);
  return true;
}

// On success suggested becomes 16-bit PCM at the source's rate and channels; on failure it is left
// untouched. E.g. 8000 Hz mono mu-law gives nBlockAlign 2 and 16000 bytes per second.
bool acmFormatSuggest(const TWaveFormatEx& source, TWaveFormatEx& suggested) {
  TWaveFormatEx pcm;
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = source.nChannels;
  pcm.nSamplesPerSec = source.nSamplesPerSec;
  pcm.wBitsPerSample = 16;
  pcm.nBlockAlign = static_cast<uint16_t>(2 * pcm.nChannels);
  pcm.nAvgBytesPerSec = pcm.nBlockAlign * pcm.nSamplesPerSec;
  if (!TAcmStream::Open(source, pcm)) return false;
  suggested = pcm;
  return true;
}

}  // namespace tessaview::audio
