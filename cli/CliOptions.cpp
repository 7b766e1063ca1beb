#include "cli/CliOptions.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include "audio/scWaveUtils.h"

namespace tessaview::cli {

namespace {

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
  enum { None, One, Three } takes;
  int index;  // TFilterValues index of the (first) value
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
  const size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const EffectName* effect = nullptr;
  for (const auto& e : kEffects)
    if (name == e.name) effect = &e;
  if (!effect) {
    error = "--effect takes invert, grayscale, sepia, color-noise=N, mono-noise=N, posterize=N, "
            "color-adjust=R,G,B, saturation=N, darkness=N, brightness=N or contrast=N, not '" + text + "'";
    return false;
  }
  const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
  const std::string prefix = "--effect " + name;
  switch (effect->takes) {
    case EffectName::None:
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
      o.filterValues.SetValue(effect->index, static_cast<int32_t>(n));
      break;
    }
    case EffectName::Three: {
      std::vector<int64_t> rgb;
      if (!ParseList(value, 3, rgb)) {
        error = prefix + " takes =R,G,B, three whole numbers (-1000000 to 1000000) added to red, green and blue, not '" + text + "'";
        return false;
      }
      for (int i = 0; i < 3; ++i) o.filterValues.SetValue(effect->index + i, static_cast<int32_t>(rgb[i]));
      break;
    }
  }
  o.useFilters.Include(effect->filter);
  if (o.useFilters.Contains(effects::UseColorNoise) && o.useFilters.Contains(effects::UseMonoNoise)) {
    error = "--effect color-noise and mono-noise exclude each other";
    return false;
  }
  return true;
}

}  // namespace

std::optional<int32_t> ParseAudioFormat(const std::string& text) {
  int64_t n = 0;
  if (ParseInt(text, 1, 20, n)) return static_cast<int32_t>(n);
  const size_t a = text.find(':');
  const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) return std::nullopt;
  int64_t rate = 0, bits = 0;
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

bool ParseCliOptions(const std::vector<std::string>& args, TCliOptions& o, std::string& error) {
  o = TCliOptions{};
  auto value = [&](size_t& i, const std::string& name, std::string& v) {
    if (i + 1 >= args.size()) {
      error = name + " needs a value";
      return false;
    }
    v = args[++i];
    return true;
  };
  auto number = [&](size_t& i, const std::string& name, int64_t lo, int64_t hi, int64_t& out) {
    std::string v;
    if (!value(i, name, v)) return false;
    if (!ParseInt(v, lo, hi, out)) {
      error = name + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" +
              v + "'";
      return false;
    }
    return true;
  };

  bool optionsEnded = false;  // after "--" every word is the output file
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    int64_t n = 0;
    std::string v;
    if (optionsEnded || (a.size() < 2 || a[0] != '-')) {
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
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--region") {
      if (!value(i, a, v)) return false;
      std::vector<int64_t> nums;
      if (v == "full") {
        o.region = TRegionMode::Full;
      } else if (v == "window") {
        o.region = TRegionMode::Window;
      } else if (v == "select") {
        o.region = TRegionMode::Select;
      } else if (v == "rect" || v == "follow") {
        std::string list;
        if (!value(i, "--region " + v, list)) return false;
        size_t count = v == "rect" ? 4 : 2;
        if (!ParseList(list, count, nums) || nums[count - 2] < 1 || nums[count - 1] < 1) {
          error = v == "rect" ? "--region rect takes X,Y,W,H (width and height at least 1)"
                              : "--region follow takes W,H (both at least 1)";
          return false;
        }
        o.region = v == "rect" ? TRegionMode::Rect : TRegionMode::Follow;
        if (v == "rect") {
          o.left = static_cast<int32_t>(nums[0]);
          o.top = static_cast<int32_t>(nums[1]);
        }
        o.width = static_cast<int32_t>(nums[count - 2]);
        o.height = static_cast<int32_t>(nums[count - 1]);
      } else {
        error = "--region takes full, rect X,Y,W,H, follow W,H, window or select, not '" + v + "'";
        return false;
      }
    } else if (a == "--monitor") {
      if (!number(i, a, 1, 64, n)) return false;
      o.monitor = static_cast<int32_t>(n);
    } else if (a == "--all-monitors") {
      o.allMonitors = true;
    } else if (a == "--colors") {
      if (!value(i, a, v)) return false;
      if (v != "8" && v != "16" && v != "24" && v != "32") {
        error = "--colors takes 8, 16, 24 or 32, not '" + v + "'";
        return false;
      }
      o.colors = std::atoi(v.c_str());
    } else if (a == "--no-cursor") {
      o.cursor = false;
    } else if (a == "--no-frame") {
      o.frame = false;
    } else if (a == "--mspf") {
      if (!number(i, a, 1, 1000, n)) return false;
      o.mspf = static_cast<int32_t>(n);
    } else if (a == "--fps") {
      if (!number(i, a, 1, 1000, n)) return false;
      o.fps = static_cast<int32_t>(n);
    } else if (a == "--priority") {
      if (!value(i, a, v)) return false;
      static const std::pair<const char*, TPriority> kNames[] = {
          {"idle", TPriority::Idle},       {"lowest", TPriority::Lowest},   {"lower", TPriority::Lower},
          {"normal", TPriority::Normal},   {"higher", TPriority::Higher},   {"highest", TPriority::Highest},
          {"time-critical", TPriority::TimeCritical}};
      if (!FindName(v, kNames, o.priority)) {
        error = "--priority takes idle, lowest, lower, normal, higher, highest or time-critical, not '" + v + "'";
        return false;
      }
    } else if (a == "--record-method") {
      if (!value(i, a, v)) return false;
      if (v == "none") {
        o.method = TRecordMethod::None;
      } else if (v == "onfly") {
        o.method = TRecordMethod::OnFly;
      } else if (v == "after") {
        o.method = TRecordMethod::After;
      } else {
        error = "--record-method takes none, onfly or after, not '" + v + "'";
        return false;
      }
    } else if (a == "--duration") {
      if (!number(i, a, 1, kMaxDurationSeconds, n)) return false;
      o.durationSeconds = static_cast<uint32_t>(n);
    } else if (a == "--yes" || a == "--no") {
      if (o.answer && *o.answer != (a == "--yes")) {
        error = "--yes and --no exclude each other";
        return false;
      }
      o.answer = a == "--yes";
    } else if (a == "--audio") {
      o.audio = true;
    } else if (a == "--effect") {
      if (!value(i, a, v) || !ParseEffect(v, o, error)) return false;
    } else if (a == "--rotate") {
      if (!value(i, a, v)) return false;
      static const std::pair<const char*, effects::TScreenRotate> kTurns[] = {
          {"left", effects::TScreenRotate::RLeft},
          {"right", effects::TScreenRotate::RRight},
          {"reverse", effects::TScreenRotate::RReverse},
          {"horizontal", effects::TScreenRotate::RHorizontal},
          {"vertical", effects::TScreenRotate::RVertical}};
      effects::TScreenRotate turn{};
      if (!FindName(v, kTurns, turn)) {
        error = "--rotate takes left, right, reverse, horizontal or vertical, not '" + v + "'";
        return false;
      }
      o.filterValues.SetTypeScreenRotate(turn);
      o.useFilters.Include(effects::UseRotateImage);
    } else if (a == "--audio-format") {
      if (!value(i, a, v)) return false;
      o.audioFormat = ParseAudioFormat(v);
      if (!o.audioFormat) {
        error = "--audio-format takes a format number 1..20 or RATE:BITS:mono|stereo with a rate of 8000, 11025, "
                "22050, 44100 or 48000 and 8 or 16 bits, such as 44100:16:stereo (see --list-audio), not '" +
                v + "'";
        return false;
      }
    } else if (a == "--audio-input") {
      if (!value(i, a, v)) return false;
      o.audioInput = v;
    } else if (a == "--audio-volume") {
      if (!number(i, a, 0, 100, n)) return false;
      o.audioVolume = static_cast<int32_t>(n);
    } else if (a == "--list-audio") {
      o.listAudio = true;
    } else if (a == "--codec") {
      if (!value(i, a, v)) return false;
      o.codec = v;
    } else if (a == "--recover") {
      if (!value(i, a, v)) return false;
      o.recover = v;
    } else if (a == "--list-codecs") {
      o.listCodecs = true;
    } else if (a == "--codec-info") {
      o.codecInfo = true;
    } else if (a == "--quality") {
      if (!number(i, a, 1, 10000, n)) return false;
      o.quality = static_cast<int32_t>(n);
    } else if (a == "--keyframes") {
      if (!number(i, a, 0, 1000000, n)) return false;
      o.keyFrames = static_cast<int32_t>(n);
    } else if (a == "--codec-option") {
      if (!value(i, a, v)) return false;
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) {
        error = "--codec-option takes KEY=VALUE, not '" + v + "'";
        return false;
      }
      o.codecOptions.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else {
      error = "unknown option '" + a + "' (see --help)";
      return false;
    }
  }
  if ((o.codecInfo || !o.codecOptions.empty()) && o.codec.empty()) {
    error = "--codec-info and --codec-option need --codec";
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

std::string UsageText() {
  return R"(Usage: tessaview-cli [options] [--] OUTPUT.avi

Records the screen into an AVI file until the timed stop, Shift+Esc or
Ctrl+C (stop and save), or Esc (cancel: nothing is saved).

Region:
  --region full            the whole monitor (see --monitor) or desktop (default)
  --region rect X,Y,W,H    a fixed rectangle in desktop pixels
  --region follow W,H      a W x H rectangle that follows the mouse cursor
  --region window          pick the window under the pointer (Ctrl+Enter)
  --region select          drag a rectangle over a still of the screen and
                           confirm it with Ctrl+left click (Esc cancels a pick)
  --monitor N              the monitor (from 1, the primary one first) that
                           bounds the region (default 1)
  --all-monitors           the whole desktop bounds the region

Picture and timing:
  --colors 8|16|24|32      bits per pixel of the frames (default 32)
  --no-cursor              leave the mouse cursor out
  --no-frame               no blinking frame around a region smaller than
                           the screen
  --mspf MS                milliseconds per recorded frame, 1..1000 (default 20)
  --fps N                  playback frames per second, 1..1000 (default 50)
  --priority P             recording thread priority: idle, lowest, lower,
                           normal (default), higher, highest, time-critical
  --record-method M        none: uncompressed (default); onfly: compress while
                           recording; after: compress when saving
                           (with --codec, else the default compressor,
                           Microsoft Video 1, after --yes)

Compressor:
  --codec NAME|FOURCC      the compressor, by short name or FourCC (see
                           --list-codecs); the rectangle is fitted to it when
                           the recording starts (--no refuses a compressor
                           that cannot take it)
  --list-codecs            list the compressors that take the frames of the
                           chosen region and --colors, then exit
  --codec-info             show the compressor's description, version and
                           options, then exit
  --quality N              1..10000 (default 10000, the best)
  --keyframes N            a key frame every N frames (default 300)
  --codec-option KEY=VALUE set one of the compressor's options (repeatable)
  --duration SECONDS       stop and save after this much recorded time
                           (whole seconds, at most 255:59:59)

Effects:
  --effect NAME[=VALUE]    an effect on every frame (repeatable): invert,
                           grayscale, sepia, color-noise=N, mono-noise=N
                           (N from 0; the two exclude each other),
                           posterize=N (N from 1), color-adjust=R,G,B (added
                           to each channel), saturation=N (255 leaves the
                           picture, 0 makes it grey), darkness=N (255: black),
                           brightness=N (255: white, below 0 darker),
                           contrast=N (255 doubles, below 0 flattens)
  --rotate R               turn or mirror every frame: left, right (a quarter
                           turn each way, kept in the frame's size), reverse
                           (a half turn), horizontal or vertical (mirrors)

Sound:
  --audio                  record the selected sound input too
  --audio-format F         its format: a number from --list-audio, or
                           RATE:BITS:mono|stereo such as 44100:16:stereo
                           (rates 8000, 11025, 22050, 44100, 48000; 8 or 16
                           bits)
  --audio-input NAME       select the recording input by its exact name
                           (see --list-audio); the sound server keeps it
  --audio-volume 0..100    set the volume of that input (default: the
                           selected one); the sound server keeps it
  --list-audio             list the recording inputs with their volumes and
                           the formats, then exit

Questions:
  --yes | --no             the answer to the engine's questions (default: no)

Recovery:
  --recover FILE [OUTPUT.avi]
                           save a recording that was killed or whose save
                           failed: FILE is its temporary AVI file (the sound
                           beside it comes along); OUTPUT.avi defaults to the
                           file it was meant for

  --help                   this text
  --version                the program's version

Wayland:
  Where WAYLAND_DISPLAY is set (or TESSAVIEW_SESSION=wayland; =x11 forces
  X11) the screen comes through the desktop's screen-cast portal: the
  compositor asks once which monitor to share (later recordings reuse the
  answer); --all-monitors, or --monitor above 1, asks for every monitor.
  There, the compositor's own screen-cast indicator replaces the blinking
  frame, and --region window and --region select are not offered.  The hot keys come through the
  desktop's GlobalShortcuts portal, which may let you pick other keys; where
  it is missing, Ctrl+C stops and saves.

Exit status: 0 saved, 1 failed (the error is printed; a fault such as a full
disk or a lost display ends the recording early, and what was recorded up
to it is still saved), 2 bad command line, 3 cancelled (nothing saved).
)";
}

}  // namespace tessaview::cli
