/*
 * Parses the tessaview-cli command line into TCliOptions and builds the --help text from the same
 * table, kOptions, so each option is described and read in one place. ParseCliOptions walks the
 * arguments through a TArgs, finds each option's row with FindOption and calls that row's handler.
 * The handler takes its value from the TArgs and records the first error in the caller's string,
 * and parsing stops at that first failure. After the last argument, CheckCombinations checks the
 * options against each other, and --codec without --record-method defaults to onfly.
 * ParseAudioFormat and ParseEffect translate the value syntaxes of --audio-format and --effect.
 */
#include "cli/CliOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>

#include "audio/scWaveUtils.h"

namespace tessaview::cli {

namespace {

// Accepts only a base-10 number that fills the whole string and lies within lo..hi. Empty text,
// trailing characters such as "12x", overflow (errno set) or a value out of range all return false
// and leave out untouched; strtoll still allows leading spaces and a sign.
bool ParseInt(const std::string& s, int64_t lo, int64_t hi, int64_t& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// "A,B,C,D" into exactly `n` integers.
bool ParseList(const std::string& s, size_t n, std::vector<int64_t>& out) {
  // Each comma-separated part must be a whole number within ±1,000,000, so an empty part ("1,,2",
  // or a trailing comma) fails. The count is checked only at the end: "10,20" for n = 3 parses
  // both numbers and then returns false. Text without a comma gives one number.
  out.clear();
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int64_t v = 0;
    if (!ParseInt(part, -1000000, 1000000, v)) return false;
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out.size() == n;
}

// The value that `name` stands for in a table of names.
template <class T, size_t N>
bool FindName(const std::string& name, const std::pair<const char*, T> (&table)[N], T& out) {
  // Compares exactly and case-sensitively, in table order; out is left as it was when no name
  // matches.
  for (const auto& [text, value] : table) {
    if (name == text) {
      out = value;
      return true;
    }
  }
  return false;
}

using effects::TFilterValues;
using effects::TUseFilter;

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The effects --effect knows: the name, the filter, and its parameter (none,
// one value in lo..hi, or the three colour adjustments).
struct EffectName {
  const char* name;
  TUseFilter filter;
  // How the value after '=' is read: None refuses one, One reads a single number into index within
  // lo..hi, and Three reads R,G,B into three consecutive indexes.
  enum { None, One, Three } takes;
  int index;  // TFilterValues index of the (first) value
  // Used only by One, whose error message also prints them.
  int64_t lo, hi;
};
constexpr EffectName kEffects[] = {
    {"invert", effects::UseReverseColor, EffectName::None, 0, 0, 0},
    {"grayscale", effects::UseGrayScale, EffectName::None, 0, 0, 0},
    {"sepia", effects::UseSepia, EffectName::None, 0, 0, 0},
    // Negative noise and a posterize level below 1 do nothing.
    {"color-noise", effects::UseColorNoise, EffectName::One, TFilterValues::ColorNoise, 0, kInt32Max},
    {"mono-noise", effects::UseMonoNoise, EffectName::One, TFilterValues::MonoNoise, 0, kInt32Max},
    {"posterize", effects::UsePosterize, EffectName::One, TFilterValues::Posterize, 1, kInt32Max},
    {"color-adjust", effects::UseColorAdjust, EffectName::Three, TFilterValues::RedColor, 0, 0},
    {"saturation", effects::UseSaturation, EffectName::One, TFilterValues::Saturation, kInt32Min, kInt32Max},
    {"darkness", effects::UseDarkness, EffectName::One, TFilterValues::Darkness, kInt32Min, kInt32Max},
    {"brightness", effects::UseBrightness, EffectName::One, TFilterValues::Brightness, kInt32Min, kInt32Max},
    {"contrast", effects::UseContrast, EffectName::One, TFilterValues::Contrast, kInt32Min, kInt32Max},
};

// One --effect NAME[=VALUE] into the options.
bool ParseEffect(const std::string& text, TCliOptions& o, std::string& error) {
  // Without '=', eq is npos and the whole text is the name.
  const size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const EffectName* effect = nullptr;
  for (const auto& e : kEffects)
    if (name == e.name) effect = &e;
  if (!effect) {
    error =
        "--effect takes invert, grayscale, sepia, color-noise=N, mono-noise=N, posterize=N, "
        "color-adjust=R,G,B, saturation=N, darkness=N, brightness=N or contrast=N, not '" +
        text + "'";
    return false;
  }
  // For One, an empty value ("posterize" or "posterize=") fails ParseInt, so every one-value
  // effect needs its number.
  const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
  const std::string prefix = "--effect " + name;
  switch (effect->takes) {
    case EffectName::None:
      // Only the presence of '=' is tested, so even an empty value ("invert=") is refused.
      if (eq != std::string::npos) {
        error = prefix + " takes no value, not '" + text + "'";
        return false;
      }
      break;
    case EffectName::One: {
      int64_t n = 0;
      if (!ParseInt(value, effect->lo, effect->hi, n)) {
        error = prefix + " takes =N, a whole number from " + std::to_string(effect->lo) + " to " +
                std::to_string(effect->hi) + ", not '" + text + "'";
        return false;
      }
      // lo and hi lie within int32_t, so the cast keeps n exactly.
      o.filterValues.SetValue(effect->index, static_cast<int32_t>(n));
      break;
    }
    case EffectName::Three: {
      std::vector<int64_t> rgb;
      if (!ParseList(value, 3, rgb)) {
        error = prefix +
                " takes =R,G,B, three whole numbers (-1000000 to 1000000) added to red, green and blue, not '" + text +
                "'";
        return false;
      }
      // color-adjust=40,-30,10 writes 40, -30 and 10 to RedColor and the two indexes after it.
      for (int i = 0; i < 3; ++i) o.filterValues.SetValue(effect->index + i, static_cast<int32_t>(rgb[i]));
      break;
    }
  }
  // A repeated effect just overwrites its value. The filter is included before the check, so
  // whichever of color-noise and mono-noise comes second fails, in either order.
  o.useFilters.Include(effect->filter);
  if (o.useFilters.Contains(effects::UseColorNoise) && o.useFilters.Contains(effects::UseMonoNoise)) {
    error = "--effect color-noise and mono-noise exclude each other";
    return false;
  }
  return true;
}

}  // namespace

// A plain number 1..20 is taken as the catalogue value itself. Otherwise the text must be
// RATE:BITS:CHANNELS, split at its first two colons, with CHANNELS exactly mono or stereo, and the
// first catalogue value whose PCM format has that rate, bit depth and channel count is returned.
// Anything else, including a number such as 25 with no colons, gives nullopt.
std::optional<int32_t> ParseAudioFormat(const std::string& text) {
  int64_t n = 0;
  if (ParseInt(text, 1, 20, n)) return static_cast<int32_t>(n);
  const size_t a = text.find(':');
  const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) return std::nullopt;
  int64_t rate = 0, bits = 0;
  // Any further colon stays in channels, so "44100:16:stereo:x" fails the mono/stereo test.
  const std::string channels = text.substr(b + 1);
  if (!ParseInt(text.substr(0, a), 1, kInt32Max, rate) || !ParseInt(text.substr(a + 1, b - a - 1), 1, 64, bits) ||
      (channels != "mono" && channels != "stereo")) {
    return std::nullopt;
  }
  for (int32_t v = 1; v <= 20; ++v) {
    auto f = audio::PCMAudioFormat(static_cast<audio::TPCMFormat>(v));
    if (f && f->nSamplesPerSec == rate && f->wBitsPerSample == bits && f->nChannels == (channels == "mono" ? 1 : 2)) {
      return v;
    }
  }
  return std::nullopt;
}

namespace {

// The command line being read, for the options' handlers: the option at
// hand, its value (the next argument) and the error of the first refusal.
class TArgs {
 public:
  // Keeps references to the arguments and to the caller's error string, so both must outlive it;
  // i_ is the index of the next argument.
  TArgs(const std::vector<std::string>& args, std::string& error) : args_(args), error_(error) {}
  bool More() const { return i_ < args_.size(); }
  // Does no bounds check, so callers test More first.
  const std::string& Next() { return args_[i_++]; }
  // The option at hand (as the error names it).
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  // The option's value; false (with the error) when the command line ends.
  bool Value(std::string& v) {
    if (!More()) return Fail(name_ + " needs a value");
    v = Next();
    return true;
  }
  // The option's value as a whole number in lo..hi.
  bool Number(int64_t lo, int64_t hi, int64_t& out) {
    std::string v;
    if (!Value(v)) return false;
    if (!ParseInt(v, lo, hi, out))
      return Fail(name_ + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" +
                  v + "'");
    return true;
  }
  // Always returns false, so a handler can end with return args.Fail(...).
  bool Fail(std::string text) {
    error_ = std::move(text);
    return false;
  }
  std::string& Error() { return error_; }

 private:
  const std::vector<std::string>& args_;
  std::string& error_;
  size_t i_ = 0;
  std::string name_;
};

using THandler = bool (*)(TArgs& args, TCliOptions& o);

// One line of --help and, for the first line of an option, how the option
// is read.  `usage` is the left column: the option's names ("--yes | --no")
// and what it takes; `help` the right column, '\n' starting a new line.  A
// line without a handler says more about the option above it; a line
// without usage is a group's title.
struct TOption {
  const char* usage;
  const char* help;
  THandler parse;
};

// full, window and select need nothing more. rect and follow read a second argument, and the
// option is renamed first so that a missing value is reported as "--region rect needs a value".
bool ParseRegion(TArgs& args, TCliOptions& o) {
  std::string v;
  if (!args.Value(v)) return false;
  if (v == "full") {
    o.region = TRegionMode::Full;
  } else if (v == "window") {
    o.region = TRegionMode::Window;
  } else if (v == "select") {
    o.region = TRegionMode::Select;
  } else if (v == "rect" || v == "follow") {
    std::string list;
    args.SetName("--region " + v);
    if (!args.Value(list)) return false;
    const size_t count = v == "rect" ? 4 : 2;
    std::vector<int64_t> nums;
    // The last two numbers are the width and height and must be at least 1. rect "10,20,640,480"
    // sets left 10, top 20, width 640 and height 480, while follow "320,240" sets only the width
    // and height. Left and top may be negative, down to -1,000,000.
    if (!ParseList(list, count, nums) || nums[count - 2] < 1 || nums[count - 1] < 1)
      return args.Fail(v == "rect" ? "--region rect takes X,Y,W,H (width and height at least 1)"
                                   : "--region follow takes W,H (both at least 1)");
    o.region = v == "rect" ? TRegionMode::Rect : TRegionMode::Follow;
    if (v == "rect") {
      o.left = static_cast<int32_t>(nums[0]);
      o.top = static_cast<int32_t>(nums[1]);
    }
    o.width = static_cast<int32_t>(nums[count - 2]);
    o.height = static_cast<int32_t>(nums[count - 1]);
  } else {
    return args.Fail("--region takes full, rect X,Y,W,H, follow W,H, window or select, not '" + v + "'");
  }
  return true;
}

bool ParseColors(TArgs& args, TCliOptions& o) {
  std::string v;
  if (!args.Value(v)) return false;
  if (v != "8" && v != "16" && v != "24" && v != "32")
    return args.Fail("--colors takes 8, 16, 24 or 32, not '" + v + "'");
  // v is one of the four strings checked above, so atoi cannot fail.
  o.colors = std::atoi(v.c_str());
  return true;
}

bool ParsePriority(TArgs& args, TCliOptions& o) {
  static const std::pair<const char*, TPriority> kNames[] = {{"idle", TPriority::Idle},
                                                             {"lowest", TPriority::Lowest},
                                                             {"lower", TPriority::Lower},
                                                             {"normal", TPriority::Normal},
                                                             {"higher", TPriority::Higher},
                                                             {"highest", TPriority::Highest},
                                                             {"time-critical", TPriority::TimeCritical}};
  std::string v;
  if (!args.Value(v)) return false;
  // Names match exactly and case-sensitively, so "Normal" is refused.
  if (!FindName(v, kNames, o.priority))
    return args.Fail("--priority takes idle, lowest, lower, normal, higher, highest or time-critical, not '" + v + "'");
  return true;
}

bool ParseRecordMethod(TArgs& args, TCliOptions& o) {
  static const std::pair<const char*, TRecordMethod> kNames[] = {
      {"none", TRecordMethod::None}, {"onfly", TRecordMethod::OnFly}, {"after", TRecordMethod::After}};
  std::string v;
  if (!args.Value(v)) return false;
  if (!FindName(v, kNames, o.method)) return args.Fail("--record-method takes none, onfly or after, not '" + v + "'");
  return true;
}

bool ParseAnswer(TArgs& args, TCliOptions& o) {
  // One handler serves both --yes and --no and tells them apart by the name ParseCliOptions set.
  // Repeating the same answer is accepted; giving the opposite one fails.
  const bool yes = args.Name() == "--yes";
  if (o.answer && *o.answer != yes) return args.Fail("--yes and --no exclude each other");
  o.answer = yes;
  return true;
}

bool ParseRotate(TArgs& args, TCliOptions& o) {
  static const std::pair<const char*, effects::TScreenRotate> kTurns[] = {
      {"left", effects::TScreenRotate::RLeft},
      {"right", effects::TScreenRotate::RRight},
      {"reverse", effects::TScreenRotate::RReverse},
      {"horizontal", effects::TScreenRotate::RHorizontal},
      {"vertical", effects::TScreenRotate::RVertical}};
  std::string v;
  if (!args.Value(v)) return false;
  // Value-initialised, so the variable is defined even when FindName misses; it is used only on a
  // match.
  effects::TScreenRotate turn{};
  if (!FindName(v, kTurns, turn))
    return args.Fail("--rotate takes left, right, reverse, horizontal or vertical, not '" + v + "'");
  // A later --rotate replaces the turn; the rotation filter is included either way.
  o.filterValues.SetTypeScreenRotate(turn);
  o.useFilters.Include(effects::UseRotateImage);
  return true;
}

bool ParseAudioFormatOption(TArgs& args, TCliOptions& o) {
  std::string v;
  if (!args.Value(v)) return false;
  // Stored before the check, so on failure the field is nullopt, but parsing ends there.
  o.audioFormat = ParseAudioFormat(v);
  if (!o.audioFormat)
    return args.Fail(
        "--audio-format takes a format number 1..20 or RATE:BITS:mono|stereo with a rate of 8000, 11025, "
        "22050, 44100 or 48000 and 8 or 16 bits, such as 44100:16:stereo (see --list-audio), not '" +
        v + "'");
  return true;
}

bool ParseCodecOption(TArgs& args, TCliOptions& o) {
  std::string v;
  if (!args.Value(v)) return false;
  const size_t eq = v.find('=');
  // eq == 0 refuses an empty key ("=x"), while an empty value ("key=") is kept. Repeated options
  // are appended in order.
  if (eq == std::string::npos || eq == 0) return args.Fail("--codec-option takes KEY=VALUE, not '" + v + "'");
  o.codecOptions.emplace_back(v.substr(0, eq), v.substr(eq + 1));
  return true;
}

// A whole number in lo..hi into `field`.
template <auto Field, int64_t Lo, int64_t Hi>
bool ParseNumber(TArgs& args, TCliOptions& o) {
  int64_t n = 0;
  if (!args.Number(Lo, Hi, n)) return false;
  using T = std::remove_cvref_t<decltype(o.*Field)>;
  if constexpr (std::is_same_v<T, std::optional<int32_t>>) {
    o.*Field = static_cast<int32_t>(n);
  } else {
    o.*Field = static_cast<uint32_t>(n);
  }
  return true;
}

// A switch: sets `field` to `Value`.
template <auto Field, bool Value>
bool ParseSwitch(TArgs&, TCliOptions& o) {
  // Consumes no argument, so giving a switch twice changes nothing.
  o.*Field = Value;
  return true;
}

// Rows are in --help order. Only an option's first row has a handler, so the four other --region
// rows are help only and all are read by ParseRegion under --region. Title rows have no usage.
constexpr TOption kOptions[] = {
    {nullptr, "Region:", nullptr},
    {"--region full", "the whole monitor (see --monitor) or desktop (default)", ParseRegion},
    {"--region rect X,Y,W,H", "a fixed rectangle in desktop pixels", nullptr},
    {"--region follow W,H", "a W x H rectangle that follows the mouse cursor", nullptr},
    {"--region window", "pick the window under the pointer (Ctrl+Enter)", nullptr},
    {"--region select",
     "drag a rectangle over a still of the screen and\n"
     "confirm it with Ctrl+left click (Esc cancels a pick)",
     nullptr},
    {"--monitor N",
     "the monitor (from 1, the primary one first) that\n"
     "bounds the region (default 1)",
     ParseNumber<&TCliOptions::monitor, 1, 64>},
    {"--all-monitors", "the whole desktop bounds the region", ParseSwitch<&TCliOptions::allMonitors, true>},

    {nullptr, "Picture and timing:", nullptr},
    {"--colors 8|16|24|32", "bits per pixel of the frames (default 32)", ParseColors},
    {"--no-cursor", "leave the mouse cursor out", ParseSwitch<&TCliOptions::cursor, false>},
    {"--no-frame",
     "no blinking frame around a region smaller than\n"
     "the screen",
     ParseSwitch<&TCliOptions::frame, false>},
    {"--mspf MS", "milliseconds per recorded frame, 1..1000 (default 20)",
     ParseNumber<&TCliOptions::Record_MSPF, 1, 1000>},
    {"--fps N", "playback frames per second, 1..1000 (default 50)", ParseNumber<&TCliOptions::PlayBack_FPS, 1, 1000>},
    {"--priority P",
     "recording thread priority: idle, lowest, lower,\n"
     "normal (default), higher, highest, time-critical",
     ParsePriority},
    {"--record-method M",
     "none: uncompressed (the default without --codec);\n"
     "onfly: compress while recording (the default with\n"
     "--codec); after: compress when saving (with\n"
     "--codec, else the default compressor, Microsoft\n"
     "Video 1, after --yes)",
     ParseRecordMethod},

    {nullptr, "Compressor:", nullptr},
    {"--codec NAME|FOURCC",
     "the compressor, by short name or FourCC (see\n"
     "--list-codecs); the rectangle is fitted to it when\n"
     "the recording starts (--no refuses a compressor\n"
     "that cannot take it)",
     [](TArgs& args, TCliOptions& o) { return args.Value(o.codec); }},
    {"--list-codecs",
     "list the compressors that take the frames of the\n"
     "chosen region and --colors, then exit",
     ParseSwitch<&TCliOptions::listCodecs, true>},
    {"--codec-info",
     "show the compressor's description, version and\n"
     "options, then exit",
     ParseSwitch<&TCliOptions::codecInfo, true>},
    {"--quality N", "1..10000 (default 10000, the best)", ParseNumber<&TCliOptions::CompressionQuality, 1, 10000>},
    {"--keyframes N", "a key frame every N frames (default 300)",
     ParseNumber<&TCliOptions::KeyFramesEvery, 0, 1000000>},
    {"--codec-option KEY=VALUE", "set one of the compressor's options (repeatable)", ParseCodecOption},
    {"--duration SECONDS",
     "stop and save after this much recorded time\n"
     "(whole seconds from 1 to 921599, which is\n"
     "255 hours 59 min 59 s)",
     ParseNumber<&TCliOptions::durationSeconds, 1, kMaxDurationSeconds>},

    {nullptr, "Effects:", nullptr},
    {"--effect NAME[=VALUE]",
     "an effect on every frame (repeatable): invert,\n"
     "grayscale, sepia, color-noise=N, mono-noise=N\n"
     "(N from 0; the two exclude each other),\n"
     "posterize=N (N from 1), color-adjust=R,G,B (added\n"
     "to each channel), saturation=N (255 leaves the\n"
     "picture, 0 makes it grey), darkness=N (255: black),\n"
     "brightness=N (255: white, below 0 darker),\n"
     "contrast=N (255 doubles, below 0 flattens)",
     [](TArgs& args, TCliOptions& o) {
       // ParseEffect reports into the same error string that the TArgs holds.
       std::string v;
       return args.Value(v) && ParseEffect(v, o, args.Error());
     }},
    {"--rotate R",
     "turn or mirror every frame: left, right (a quarter\n"
     "turn each way, kept in the frame's size), reverse\n"
     "(a half turn), horizontal or vertical (mirrors)",
     ParseRotate},

    {nullptr, "Sound:", nullptr},
    {"--audio", "record the selected sound input too", ParseSwitch<&TCliOptions::audio, true>},
    {"--audio-format F",
     "its format: a number from --list-audio, or\n"
     "RATE:BITS:mono|stereo such as 44100:16:stereo\n"
     "(rates 8000, 11025, 22050, 44100, 48000; 8 or 16\n"
     "bits)",
     ParseAudioFormatOption},
    {"--audio-input NAME",
     "select the recording input by its exact name\n"
     "(see --list-audio); the sound server keeps it",
     [](TArgs& args, TCliOptions& o) {
       // Kept as given here; ApplyAudioOptions later checks it against the camera's inputs.
       std::string v;
       if (!args.Value(v)) return false;
       o.audioInput = v;
       return true;
     }},
    {"--audio-volume 0..100",
     "set the volume of that input (default: the\n"
     "selected one); the sound server keeps it",
     ParseNumber<&TCliOptions::audioVolume, 0, 100>},
    {"--list-audio",
     "list the recording inputs with their volumes and\n"
     "the formats, then exit",
     ParseSwitch<&TCliOptions::listAudio, true>},

    {nullptr, "Questions:", nullptr},
    {"--yes | --no", "the answer to the engine's questions (default: no)", ParseAnswer},

    {nullptr, "Recovery:", nullptr},
    {"--recover FILE [OUTPUT.avi]",
     "save a recording that was killed or whose save\n"
     "failed: FILE is its temporary AVI file (the sound\n"
     "beside it comes along); OUTPUT.avi defaults to the\n"
     "file it was meant for",
     [](TArgs& args, TCliOptions& o) { return args.Value(o.recover); }},

    {nullptr, "", nullptr},
    {"--help", "this text", ParseSwitch<&TCliOptions::help, true>},
    {"--version", "the program's version", ParseSwitch<&TCliOptions::version, true>},
};

// The option names of a usage column: "--codec NAME|FOURCC" names --codec,
// "--yes | --no" names both.
bool Names(const char* usage, const std::string& arg) {
  // Splits usage at spaces and accepts words while they start with "--" or are "|"; the first
  // other word, the value placeholder, ends the names. "--yes | --no" names both --yes and --no,
  // while "--audio-volume 0..100" names only --audio-volume.
  std::string text = usage;
  size_t at = 0;
  for (;;) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    if (word.rfind("--", 0) != 0 && word != "|") return false;
    if (word == arg) return true;
    if (end == text.size()) return false;
    at = end + 1;
  }
}

const TOption* FindOption(const std::string& arg) {
  // Rows without a handler are skipped, so "--region" finds the one --region row that has
  // ParseRegion.
  for (const TOption& option : kOptions)
    if (option.parse && Names(option.usage, arg)) return &option;
  return nullptr;
}

// The checks between options, once all are read.
bool CheckCombinations(const TCliOptions& o, bool methodGiven, std::string& error) {
  // Refused here: options that need --codec given without it, a codec with an explicit none, and a
  // format without recording or listing. After that, an output file is required unless the run
  // only prints something or recovers.
  if ((o.codecInfo || !o.codecOptions.empty()) && o.codec.empty()) {
    error = "--codec-info and --codec-option need --codec";
    return false;
  }
  // methodGiven separates an explicit --record-method none from the default None, which --codec
  // later turns into onfly.
  if (!o.codec.empty() && o.method == TRecordMethod::None && methodGiven) {
    error = "--codec needs --record-method onfly or after (none records uncompressed)";
    return false;
  }
  if (o.audioFormat && !o.audio && !o.listAudio) {
    error = "--audio-format needs --audio (or --list-audio)";
    return false;
  }
  if (!o.help && !o.version && !o.listCodecs && !o.codecInfo && !o.listAudio && o.recover.empty() && o.output.empty()) {
    error = "no output file given (see --help)";
    return false;
  }
  return true;
}

}  // namespace

bool ParseCliOptions(const std::vector<std::string>& args, TCliOptions& o, std::string& error) {
  // Resets every option first, so values from an earlier call do not carry over.
  o = TCliOptions{};
  TArgs in(args, error);
  bool optionsEnded = false;  // after "--" every word is the output file
  bool methodGiven = false;   // --record-method seen
  while (in.More()) {
    const std::string& a = in.Next();
    // A word without a leading '-', or one shorter than two characters ('-' itself is refused), is
    // the output. So is every word after "--", even "-x" or a second "--".
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      if (a == "-") {
        error =
            "'-' (the standard output) cannot be the output: an AVI file cannot be streamed, its sizes "
            "and index are written last; give a file name (./- for a file called -)";
        return false;
      }
      if (!o.output.empty()) {
        error = "only one output file may be given ('" + o.output + "' and '" + a + "')";
        return false;
      }
      o.output = a;
    } else if (a == "--") {
      optionsEnded = true;
    } else if (const TOption* option = FindOption(a == "-h" ? std::string("--help") : a)) {  // -h is --help
      // -h is looked up as --help, but the name set is the word as typed.
      in.SetName(a);
      if (!option->parse(in, o)) return false;
      // Comparing the handler pointer tells whether this option was --record-method.
      methodGiven = methodGiven || option->parse == ParseRecordMethod;
    } else {
      error = "unknown option '" + a + "' (see --help)";
      return false;
    }
  }
  if (!CheckCombinations(o, methodGiven, error)) return false;
  // An explicit none with --codec was already refused, so this line only fills in the default.
  if (!o.codec.empty() && !methodGiven) o.method = TRecordMethod::OnFly;
  return true;
}

// The text begins with the usage line and the description, then one block per kOptions row, then
// the fixed sections. CliManPage parses this output and relies on the usage line, the "Name:"
// headings and the help column at 2 + 25, so this layout and kColumn must change together with it.
std::string UsageText() {
  std::string text =
      "Usage: tessaview-cli [options] [--] OUTPUT.avi\n"
      "\n"
      "Records the screen into an AVI file until the timed stop, Shift+Esc or\n"
      "Ctrl+C (stop and save), or Esc (cancel: nothing is saved).\n"
      "\n"
      "The output's name gives its type: OUTPUT.avi (or any other name) an AVI\n"
      "file; OUTPUT.mp4 and OUTPUT.mkv H.264 with AAC sound, OUTPUT.webm VP9\n"
      "with Opus sound: files that browsers and phones play, written when the\n"
      "recording is saved (H.264 compressed on the fly is copied into them).\n";
  constexpr size_t kColumn = 25;  // the help column, after two spaces
  for (const TOption& option : kOptions) {
    if (!option.usage) {
      text += "\n";
      // The last group's empty title yields only a blank line, so --help and --version follow the
      // Recovery rows with no heading of their own.
      if (*option.help) text += std::string(option.help) + "\n";
      continue;
    }
    // A usage too long for its column has its help on the lines below.
    std::string left = option.usage;
    // "--codec-option KEY=VALUE" (24 characters) is padded to 25. "--recover FILE [OUTPUT.avi]"
    // (27 characters) gets a line of its own, and its help starts on the next line, under the
    // column.
    if (left.size() < kColumn) {
      left += std::string(kColumn - left.size(), ' ');
    } else {
      text += "  " + left + "\n";
      left = std::string(kColumn, ' ');
    }
    std::string help = option.help;
    // Each '\n' in the help starts a new line indented by 27 spaces, two plus the column.
    for (size_t at = 0;;) {
      const size_t end = std::min(help.find('\n', at), help.size());
      text += "  " + left + help.substr(at, end - at) + "\n";
      if (end == help.size()) break;
      left = std::string(kColumn, ' ');
      at = end + 1;
    }
  }
  text +=
      "\n"
      "Wayland:\n"
      "  Where WAYLAND_DISPLAY is set (or TESSAVIEW_SESSION=wayland; =x11 forces\n"
      "  X11) the screen comes through the desktop's screen-cast portal: the\n"
      "  compositor asks once which monitor to share (later recordings reuse the\n"
      "  answer); --all-monitors, or --monitor above 1, asks for every monitor.\n"
      "  There, the compositor's own screen-cast indicator replaces the blinking\n"
      "  frame, --region window records the window the compositor's dialog picks\n"
      "  (whole, at the size it had when picked), and --region select is not\n"
      "  offered.  The hot keys come through the desktop's GlobalShortcuts portal,\n"
      "  which may let you pick other keys; where it is missing, Ctrl+C stops and\n"
      "  saves.\n"
      "\n"
      "Exit status: 0 saved, 1 failed (the error is printed; a fault such as a full\n"
      "disk or a lost display ends the recording early, and what was recorded up\n"
      "to it is still saved), 2 bad command line, 3 cancelled (nothing saved),\n"
      "4 recovered in part (--recover: what could be read is saved; the message\n"
      "says what was passed over or is missing, and the temporary files stay).\n";
  return text;
}

}  // namespace tessaview::cli
