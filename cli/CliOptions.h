#pragma once
// The command line of tessaview-cli: what it understands and the text that
// --help prints.  Pure: no engine, no platform.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/scEffectTypes.h"

namespace tessaview::cli {

enum class TRegionMode { Full, Rect, Follow, Window, Select };
enum class TRecordMethod { None, OnFly, After };
enum class TPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

struct TCliOptions {
  bool help = false;
  bool version = false;
  TRegionMode region = TRegionMode::Full;
  int32_t left = 0, top = 0, width = 300, height = 300;
  std::optional<int32_t> monitor;  // 1-based
  bool allMonitors = false;
  int32_t colors = 32;  // 8, 16, 24 or 32
  bool cursor = true;
  bool frame = true;  // the blinking frame around the region
  // Each setting of the camera under its property's name.
  std::optional<int32_t> Record_MSPF;   // --mspf
  std::optional<int32_t> PlayBack_FPS;  // --fps
  TPriority priority = TPriority::Normal;
  // None unless --record-method says otherwise; --codec alone means OnFly
  // (a compressor named is never left unused).
  TRecordMethod method = TRecordMethod::None;
  std::optional<uint32_t> durationSeconds;  // the timed stop
  std::optional<bool> answer;               // --yes / --no
  bool audio = false;
  std::string codec;                                              // --codec NAME|FOURCC
  bool listCodecs = false;                                        // --list-codecs
  bool codecInfo = false;                                         // --codec-info
  std::optional<int32_t> CompressionQuality;                      // --quality
  std::optional<int32_t> KeyFramesEvery;                          // --keyframes
  std::vector<std::pair<std::string, std::string>> codecOptions;  // --codec-option key=value
  // --effect NAME[=VALUE] and --rotate: the effects switched on and their
  // parameters, as the camera takes them.
  effects::TUseFilters useFilters;
  effects::TFilterValues filterValues;
  std::optional<int32_t> audioFormat;     // --audio-format: catalogue value 1..20
  std::optional<std::string> audioInput;  // --audio-input NAME
  std::optional<int32_t> audioVolume;     // --audio-volume 0..100
  bool listAudio = false;                 // --list-audio
  // --recover FILE: save a kept or killed recording's temporary AVI file
  // (and the sound beside it) into `output`, which may then be left out.
  std::string recover;
  std::string output;
};

// Parses argv[1..]; false with `error` set (a one-line message) on a bad
// command line.  --help and --version need no output file.
bool ParseCliOptions(const std::vector<std::string>& args, TCliOptions& out, std::string& error);

std::string UsageText();

// The sound format named by `text`: a catalogue value 1..20, or
// RATE:BITS:mono|stereo such as 44100:16:stereo; nullopt when the catalogue
// has no such format.
std::optional<int32_t> ParseAudioFormat(const std::string& text);

// The longest timed stop the engine can arm: 255:59:59, which --help gives
// in seconds as the parser takes it.
inline constexpr uint32_t kMaxDurationSeconds = 255u * 3600 + 59 * 60 + 59;

}  // namespace tessaview::cli
