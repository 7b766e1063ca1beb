#pragma once
// The compressors on offer: encoders whose output an AVI stream can carry
// and that suit screen content (libavcodec's, and our own where ours does
// better), each with its AVI FourCC, names, the pixel format it is fed, how
// the recorder's quality reaches it, and the encoder options its
// configuration dialog shows.
//
// Settings made in a configuration dialog are kept for the rest of the run
// (process-wide, guarded) and used by every encoder opened afterwards.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessaview::engine::codecs {

// How CompressionQuality (1 … 10000, 10000 = best) reaches the encoder.
enum class TQualityScale {
  None,    // lossless, or an encoder without a quality control: quality is ignored
  QScale,  // fixed quantiser 31 (quality 1) … 1 (quality 10000), linear
  Crf,     // constant rate factor 51 (quality 1) … 0 (quality 10000), linear
};

// How KeyFramesEvery (a key frame every n frames) reaches the encoder.
enum class TKeyInterval {
  GopSize,        // the GOP size (gop_size = n)
  Minimum,        // the encoder keys when keyint_min frames have passed (keyint_min = n)
  FramesBetween,  // the encoder keys after keyint_min frames in between (keyint_min = n - 1)
};

struct TCodecOption {
  std::string name;                  // the encoder's AVOption (or generic codec option) name
  std::string defaultValue;          // our default; empty = the encoder's own
  std::vector<std::string> choices;  // allowed values; empty = taken from the option's named values, if any
};

// Which of our own encoders codes an entry's frames.
enum class TOwnEncoder {
  None,      // libavcodec's encoder named by the entry
  MsVideo1,  // engine/codecs/MsVideo1.h
  Zmbv,      // engine/codecs/Zmbv.h
};

struct TCodecEntry {
  uint32_t fourcc = 0;
  std::string encoder;      // libavcodec codec name (of our own encoder's format: the decoder's)
  std::string shortName;    // at most 16 characters
  std::string description;  // at most 128 characters
  bool lossless = false;
  TQualityScale quality = TQualityScale::None;
  // The pixel format fed to the encoder for DIBs of 8, 16, 24 and 32 bits.
  std::string pixelFormat[4];
  TKeyInterval keyInterval = TKeyInterval::GopSize;
  // Frame sizes are padded up to multiples of this (edge pixels repeated),
  // for an encoder that must take every size; 1 = no padding.
  int padTo = 1;
  std::map<std::string, std::string> fixedOptions;  // always set, not configurable
  std::vector<TCodecOption> options;                // shown by the configuration dialog
  TOwnEncoder own = TOwnEncoder::None;
  // Every frame coded on its own (no frame refers to another): a frame equal
  // to the last one may repeat its compressed frame.
  bool intraOnly = false;
  // Encoder threads per core.  Frame threads that wait for the rows of the
  // frame before them (x264's) keep every core busy only when there are more
  // of them than cores.
  double threadsPerCore = 1.0;
};

// The entries whose encoder is ours or this FFmpeg has, in a stable order
// (the default compressor, Microsoft Video 1, first).
const std::vector<TCodecEntry>& InstalledCodecs();
const TCodecEntry* FindCodec(uint32_t fourcc);

// Index of a DIB bit depth into TCodecEntry::pixelFormat (8 → 0 … 32 → 3); -1
// for a depth no DIB has.
int DepthIndex(int bits);

// The options of `entry` with their current values (configured or default)
// and what the dialog shows about them.
struct TOptionState {
  std::string name;
  std::string description;
  std::string value;
  std::vector<std::string> choices;
};
std::vector<TOptionState> CurrentOptions(const TCodecEntry& entry);
// Checks and keeps new values for the rest of the run; false with `error`
// set (and nothing changed) when a name is not offered or a value is refused
// by the encoder.
bool ConfigureOptions(const TCodecEntry& entry, const std::map<std::string, std::string>& values, std::string& error);
// The values the encoder is opened with: fixed options, then defaults, then
// configured values.
std::map<std::string, std::string> EffectiveOptions(const TCodecEntry& entry);
// Forgets every configured value (tests).
void ResetConfiguredOptions();

// Whether the encoder opens for w×h frames of `bits` per pixel (through a
// pixel conversion where needed).  Answers are cached per (encoder, w, h,
// bits) until the encoder's options change.
bool CanCompress(const TCodecEntry& entry, int32_t width, int32_t height, int bits);

// libavcodec's version as "major.minor.micro" and packed major<<16|minor<<8|micro.
std::string LibraryVersionText();
uint32_t LibraryVersion();

}  // namespace tessaview::engine::codecs
