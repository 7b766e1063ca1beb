#include "cli/CliOptions.h"

#include <cerrno>
#include <cstdlib>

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

}  // namespace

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

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    int64_t n = 0;
    std::string v;
    if (a == "--help" || a == "-h") {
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
      bool found = false;
      for (auto& [name, p] : kNames) {
        if (v == name) {
          o.priority = p;
          found = true;
        }
      }
      if (!found) {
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
    } else if (a == "--codec") {
      if (!value(i, a, v)) return false;
      o.codec = v;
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
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      error = "unknown option '" + a + "' (see --help)";
      return false;
    } else if (o.output.empty()) {
      o.output = a;
    } else {
      error = "only one output file may be given ('" + o.output + "' and '" + a + "')";
      return false;
    }
  }
  if ((o.codecInfo || !o.codecOptions.empty()) && o.codec.empty()) {
    error = "--codec-info and --codec-option need --codec";
    return false;
  }
  if (!o.help && !o.version && !o.listCodecs && !o.codecInfo && o.output.empty()) {
    error = "no output file given (see --help)";
    return false;
  }
  return true;
}

std::string UsageText() {
  return R"(Usage: tessaview-cli [options] OUTPUT.avi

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
                           --list-codecs); the rectangle is fitted to it
  --list-codecs            list the compressors that take the frames of the
                           chosen region and --colors, then exit
  --codec-info             show the compressor's description, version and
                           options, then exit
  --quality N              1..10000 (default 10000, the best)
  --keyframes N            a key frame every N frames (default 300)
  --codec-option KEY=VALUE set one of the compressor's options (repeatable)
  --duration SECONDS       stop and save after this much recorded time
                           (whole seconds, at most 255:59:59)

Sound:
  --audio                  record the default sound input too

Questions:
  --yes | --no             the answer to the engine's questions (default: no)

  --help                   this text
  --version                the program's version

Exit status: 0 saved, 1 failed (the error is printed), 2 bad command line,
3 cancelled (nothing saved).
)";
}

}  // namespace tessaview::cli
