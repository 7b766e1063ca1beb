/*
 * Holds the table of offered compressors and the settings made for them during the run. AllCodecs
 * builds every entry. InstalledCodecs keeps, once, those that are ours or that libavcodec can
 * find, and FindCodec looks among them. CurrentOptions, ConfigureOptions and EffectiveOptions
 * share one guarded map of configured values per FourCC. CanCompress caches trial opens in the
 * same state, and ConfigureOptions drops those cached answers for the codec it changes.
 * libavcodec's log output goes through one installed callback, which passes only errors and drops
 * everything on a thread inside a QuietLibAv scope.
 */
#include "engine/codecs/Catalogue.h"

#include <atomic>
#include <cstdio>
#include <tuple>

#include "engine/codecs/Encoder.h"
#include "engine/codecs/LibAv.h"
#include "platform/Guarded.h"
#include "riff/Riff.h"

namespace tessaview::engine::codecs {

namespace {

using riff::FourCC;

// Every entry whether installed or not, in the order InstalledCodecs keeps. The fields follow
// TCodecEntry's declaration order; fields left out keep their defaults.
std::vector<TCodecEntry> AllCodecs() {
  const std::vector<std::string> x264Presets = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                                "medium",    "slow",      "slower",   "veryslow"};
  // The empty first tune is a valid choice. EffectiveOptions drops empty values, so choosing it
  // leaves x264's own tuning.
  const std::vector<std::string> x264Tunes = {"",     "film", "animation",  "grain",      "stillimage",
                                              "psnr", "ssim", "fastdecode", "zerolatency"};
  std::vector<TCodecEntry> all;
  // Pixel formats by DIB depth: 8, 16, 24, 32 bits.
  all.push_back({FourCC("MSVC"),
                 "msvideo1",
                 "MS Video Codec",
                 "Microsoft Video 1: lossy, 15-bit colour in 4x4 blocks; frames padded to multiples of 4",
                 false,
                 TQualityScale::None,
                 {"bgr0", "bgr0", "bgr0", "bgr0"},
                 TKeyInterval::GopSize,
                 4,
                 {},
                 {},
                 TOwnEncoder::MsVideo1});
  // The only entry with its own formats for 8- and 16-bit DIBs. me_range has no choices, so
  // ConfigureOptions checks its values through libavcodec's zmbv encoder.
  all.push_back(
      {FourCC("ZMBV"),
       "zmbv",
       "ZMBV",
       "Zip Motion Blocks Video: lossless screen codec, sends only the blocks that change",
       true,
       TQualityScale::None,
       {"pal8", "rgb555le", "bgr0", "bgr0"},
       TKeyInterval::Minimum,
       1,
       {},
       {{"compression_level", "1", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}}, {"me_range", "1", {}}},
       TOwnEncoder::Zmbv});
  // huffman has no default and no choices here, so its choices come from the option's named values
  // and its value from the encoder's default.
  all.push_back({FourCC("MJPG"),
                 "mjpeg",
                 "Motion JPEG",
                 "Motion JPEG: lossy, every frame a JPEG picture (4:2:0)",
                 false,
                 TQualityScale::QScale,
                 {"yuvj420p", "yuvj420p", "yuvj420p", "yuvj420p"},
                 TKeyInterval::GopSize,
                 1,
                 {},
                 {{"huffman", "", {}}}});
  // level 3 is always set and is not shown in the dialog.
  all.push_back({FourCC("FFV1"),
                 "ffv1",
                 "FFV1",
                 "FFmpeg video codec #1: lossless RGB, multithreaded slices",
                 true,
                 TQualityScale::None,
                 {"bgr0", "bgr0", "bgr0", "bgr0"},
                 TKeyInterval::GopSize,
                 1,
                 {{"level", "3"}},
                 {{"coder", "", {}}, {"context", "", {"0", "1"}}, {"slicecrc", "", {"0", "1"}}}});
  all.push_back({FourCC("HFYU"),
                 "huffyuv",
                 "HuffYUV",
                 "HuffYUV: lossless 24-bit RGB, fast, large files",
                 true,
                 TQualityScale::None,
                 {"rgb24", "rgb24", "rgb24", "rgb24"},
                 TKeyInterval::GopSize,
                 1,
                 {},
                 {{"pred", "", {}}}});
  all.push_back({FourCC("FFVH"),
                 "ffvhuff",
                 "HuffYUV FFmpeg",
                 "HuffYUV FFmpeg variant: lossless planar RGB, fast, large files",
                 true,
                 TQualityScale::None,
                 {"gbrp", "gbrp", "gbrp", "gbrp"},
                 TKeyInterval::GopSize,
                 1,
                 {},
                 {{"pred", "", {}}, {"context", "", {"0", "1"}}}});
  all.push_back({FourCC("ULRG"),
                 "utvideo",
                 "Ut Video",
                 "Ut Video: lossless planar RGB, fast",
                 true,
                 TQualityScale::None,
                 {"gbrp", "gbrp", "gbrp", "gbrp"},
                 TKeyInterval::GopSize,
                 1,
                 {},
                 {{"pred", "", {}}}});
  all.push_back({FourCC("M8RG"),
                 "magicyuv",
                 "MagicYUV",
                 "MagicYUV: lossless planar RGB, fast",
                 true,
                 TQualityScale::None,
                 {"gbrp", "gbrp", "gbrp", "gbrp"},
                 TKeyInterval::GopSize,
                 1,
                 {},
                 {{"pred", "", {}}}});
  all.push_back({FourCC("FMP4"),
                 "mpeg4",
                 "MPEG-4",
                 "MPEG-4 part 2 (DivX/Xvid compatible): lossy, 4:2:0, even sizes",
                 false,
                 TQualityScale::QScale,
                 {"yuv420p", "yuv420p", "yuv420p", "yuv420p"},
                 TKeyInterval::GopSize,
                 1,
                 {},
                 {{"mbd", "", {}}, {"mpeg_quant", "", {"0", "1"}}}});
  all.push_back({FourCC("H264"),
                 "libx264",
                 "H.264",
                 "H.264 / AVC (x264): lossy, small files, 4:2:0, even sizes",
                 false,
                 TQualityScale::Crf,
                 {"yuv420p", "yuv420p", "yuv420p", "yuv420p"},
                 TKeyInterval::GopSize,
                 1,
                 {},
                 {{"preset", "ultrafast", x264Presets}, {"tune", "", x264Tunes}}});
  // Set after push_back because the brace list above stops before this field.
  all.back().threadsPerCore = 1.5;  // x264's own choice for frame threads
  all.push_back({FourCC("cvid"),
                 "cinepak",
                 "Cinepak",
                 "Cinepak: lossy vector quantiser, plays almost anywhere, sizes in multiples of 4",
                 false,
                 TQualityScale::QScale,
                 {"rgb24", "rgb24", "rgb24", "rgb24"},
                 TKeyInterval::GopSize,
                 1,
                 {},
                 {{"max_extra_cb_iterations", "", {}}, {"max_strips", "", {}}, {"skip_empty_cb", "", {"0", "1"}}}});
  all.push_back({FourCC("MPNG"),
                 "png",
                 "PNG",
                 "PNG pictures: lossless 24-bit RGB, every frame a key frame",
                 true,
                 TQualityScale::None,
                 {"rgb24", "rgb24", "rgb24", "rgb24"},
                 TKeyInterval::GopSize,
                 1,
                 {},
                 {{"pred", "", {}}, {"compression_level", "", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}}}});
  all.push_back({FourCC("MJLS"),
                 "jpegls",
                 "JPEG-LS",
                 "JPEG-LS: lossless 24-bit RGB, every frame a key frame",
                 true,
                 TQualityScale::None,
                 {"bgr24", "bgr24", "bgr24", "bgr24"},
                 TKeyInterval::GopSize,
                 1,
                 {},
                 {{"pred", "", {}}}});
  // FFV1 is left out: its frames between key frames carry on the coder's
  // states from the frame before.
  for (auto& e : all)
    for (uint32_t fcc : {FourCC("MJPG"), FourCC("HFYU"), FourCC("FFVH"), FourCC("ULRG"), FourCC("M8RG"), FourCC("MPNG"),
                         FourCC("MJLS")})
      if (e.fourcc == fcc) e.intraOnly = true;
  return all;
}

// Where an option is described: the encoder's own class, else the generic
// codec options.
const AVOption* FindOption(const AVCodec* codec, const std::string& name, const AVClass** owner) {
  // The encoder's private class is searched first, so its option shadows a generic one of the same
  // name. AV_OPT_SEARCH_FAKE_OBJ lets a class be searched without an allocated context.
  if (codec->priv_class) {
    const AVClass* cls = codec->priv_class;
    if (const AVOption* o = av_opt_find(&cls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) {
      *owner = cls;
      return o;
    }
  }
  const AVClass* generic = avcodec_get_class();
  if (const AVOption* o = av_opt_find(&generic, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) {
    *owner = generic;
    return o;
  }
  return nullptr;
}

// The names of the constants sharing `opt`'s unit, in class order, are what a dialog offers as
// choices. The result is empty for an option without a unit.
std::vector<std::string> NamedValues(const AVClass* cls, const AVOption* opt) {
  std::vector<std::string> names;
  if (!opt->unit) return names;
  for (const AVOption* o = nullptr; (o = av_opt_next(&cls, o));)
    if (o->type == AV_OPT_TYPE_CONST && o->unit && std::string(o->unit) == opt->unit) names.push_back(o->name);
  return names;
}

// configured maps a FourCC to option name and value. queries caches CanCompress answers keyed by
// (FourCC, width, height, bits).
struct State {
  std::map<uint32_t, std::map<std::string, std::string>> configured;
  std::map<std::tuple<uint32_t, int32_t, int32_t, int>, bool> queries;
};
// A function-local static, built on first use. Every reader and writer takes its lock.
platform::Guarded<State>& Shared() {
  static platform::Guarded<State> state;
  return state;
}

// Per thread, so one thread's quiet trial opens do not hide errors reported on other threads.
thread_local bool tQuiet = false;

// Higher AV_LOG levels are less severe, so this drops warnings and chatter and forwards only
// errors and worse.
void LogCallback(void* avcl, int level, const char* fmt, va_list args) {
  if (tQuiet || level > AV_LOG_ERROR) return;
  av_log_default_callback(avcl, level, fmt, args);
}

// The callback is process-wide and set once, whichever of QuietLibAv or InstalledCodecs gets here
// first.
void InstallLogCallback() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LogCallback); });
}

}  // namespace

// Turns a libav error code into its message text. The buffer is zeroed first.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Saves the thread's previous setting so that nested QuietLibAv scopes restore it in reverse
// order.
QuietLibAv::QuietLibAv() : previous_(tQuiet) {
  InstallLogCallback();
  tQuiet = true;
}
QuietLibAv::~QuietLibAv() { tQuiet = previous_; }

// Built once on first call and never changed afterwards, so pointers returned by FindCodec stay
// valid for the rest of the run. Our own encoders stay listed even when libavcodec lacks the
// encoder of that name.
const std::vector<TCodecEntry>& InstalledCodecs() {
  static const std::vector<TCodecEntry> installed = [] {
    InstallLogCallback();
    std::vector<TCodecEntry> out;
    for (auto& e : AllCodecs())
      if (e.own != TOwnEncoder::None || avcodec_find_encoder_by_name(e.encoder.c_str())) out.push_back(std::move(e));
    return out;
  }();
  return installed;
}

// Returns the first installed entry with this FourCC. Returns null when the codec is not installed
// or is unknown.
const TCodecEntry* FindCodec(uint32_t fourcc) {
  for (const auto& e : InstalledCodecs())
    if (e.fourcc == fourcc) return &e;
  return nullptr;
}

int DepthIndex(int bits) {
  switch (bits) {
    case 8: return 0;
    case 16: return 1;
    case 24: return 2;
    case 32: return 3;
    default: return -1;
  }
}

// Returns nothing when libavcodec has no encoder by the entry's name.
std::vector<TOptionState> CurrentOptions(const TCodecEntry& entry) {
  std::vector<TOptionState> out;
  const AVCodec* codec = avcodec_find_encoder_by_name(entry.encoder.c_str());
  if (!codec) return out;
  // Used only to read the encoder's own defaults. If allocation fails, values come from configured
  // settings and our defaults alone.
  CodecContextPtr probe(avcodec_alloc_context3(codec));
  // Copies the map so that the lock is released before any libav call. operator[] also inserts an
  // empty map for a FourCC not yet configured.
  const auto configured = Shared().Lock()->configured[entry.fourcc];
  for (const auto& o : entry.options) {
    const AVClass* owner = nullptr;
    const AVOption* opt = FindOption(codec, o.name, &owner);
    TOptionState s;
    s.name = o.name;
    s.description = opt && opt->help ? opt->help : o.name;
    // Our own choices win. With no option found, our (possibly empty) list stays; otherwise the
    // option's named values are used.
    s.choices = !o.choices.empty() || !opt ? o.choices : NamedValues(owner, opt);
    // The value's precedence is: configured value, then our default, then the value the fresh
    // context holds.
    if (auto it = configured.find(o.name); it != configured.end()) {
      s.value = it->second;
    } else if (!o.defaultValue.empty()) {
      s.value = o.defaultValue;
    } else if (probe && opt) {
      uint8_t* text = nullptr;
      if (av_opt_get(probe.get(), o.name.c_str(), AV_OPT_SEARCH_CHILDREN, &text) >= 0 && text) s.value = (char*)text;
      av_free(text);
      // A number that stands for a named value reads as the name.
      if (opt->unit && opt->type != AV_OPT_TYPE_STRING)
        for (const AVOption* c = nullptr; (c = av_opt_next(&owner, c));)
          if (c->type == AV_OPT_TYPE_CONST && c->unit && std::string(c->unit) == opt->unit &&
              std::to_string(c->default_val.i64) == s.value && !(opt->type == AV_OPT_TYPE_FLAGS)) {
            // When the probe reads "1" and a constant of the same unit has value 1, the constant's
            // name is shown instead, so it matches a choice from NamedValues. Flags are skipped
            // because one flags value can combine several constants.
            s.value = c->name;
            break;
          }
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Checks every value before storing any, so a refusal leaves earlier settings untouched.
bool ConfigureOptions(const TCodecEntry& entry, const std::map<std::string, std::string>& values, std::string& error) {
  // Values without choices are checked by libavcodec's encoder of the same
  // name (our own encoders take its options as it does), else refused.
  const AVCodec* codec = avcodec_find_encoder_by_name(entry.encoder.c_str());
  // An own encoder without a libavcodec namesake can still be configured. With probe null, only
  // listed choices or empty values pass.
  if (!codec && entry.own == TOwnEncoder::None) {
    error = entry.shortName + " is not installed";
    return false;
  }
  CodecContextPtr probe(codec ? avcodec_alloc_context3(codec) : nullptr);
  if (codec && !probe) {
    error = "out of memory";
    return false;
  }
  for (const auto& [name, value] : values) {
    const TCodecOption* offered = nullptr;
    // Without a break, a name listed twice resolves to its last entry.
    for (const auto& o : entry.options)
      if (o.name == name) offered = &o;
    if (!offered) {
      error = entry.shortName + " has no option \"" + name + "\"";
      return false;
    }
    bool ok;
    // Exact string match. An empty value passes here only when "" is itself a choice, as with
    // x264's tunes.
    if (!offered->choices.empty()) {
      ok = false;
      for (const auto& c : offered->choices) ok = ok || c == value;
    } else {
      // An empty value always passes, meaning the encoder's default. Otherwise av_opt_set parses
      // the value by the option's type on a scratch context that is thrown away.
      ok =
          value.empty() || (probe && av_opt_set(probe.get(), name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN) >= 0);
    }
    if (!ok) {
      error = "\"" + value + "\" is not a valid value for " + entry.shortName + "'s option \"" + name + "\"";
      return false;
    }
  }
  auto s = Shared().Lock();
  for (const auto& [name, value] : values) s->configured[entry.fourcc][name] = value;
  // Options can change whether an encoder opens, so every cached CanCompress answer for this
  // FourCC is dropped.
  for (auto it = s->queries.begin(); it != s->queries.end();)
    it = std::get<0>(it->first) == entry.fourcc ? s->queries.erase(it) : std::next(it);
  return true;
}

// Layers are applied in order, each overriding the last. For ZMBV, compression_level starts at
// "1"; a configured "9" replaces it, while a configured "" removes the key below.
std::map<std::string, std::string> EffectiveOptions(const TCodecEntry& entry) {
  std::map<std::string, std::string> out = entry.fixedOptions;
  for (const auto& o : entry.options)
    if (!o.defaultValue.empty()) out[o.name] = o.defaultValue;
  auto s = Shared().Lock();
  if (auto it = s->configured.find(entry.fourcc); it != s->configured.end())
    for (const auto& [k, v] : it->second) out[k] = v;
  // An empty value leaves the encoder's own default.
  for (auto it = out.begin(); it != out.end();) it = it->second.empty() ? out.erase(it) : std::next(it);
  return out;
}

// Also clears the CanCompress cache, since its answers depended on the settings.
void ResetConfiguredOptions() {
  auto s = Shared().Lock();
  s->configured.clear();
  s->queries.clear();
}

// The lock is held only for the lookup and the store, not during the trial open.
bool CanCompress(const TCodecEntry& entry, int32_t width, int32_t height, int bits) {
  const auto key = std::make_tuple(entry.fourcc, width, height, bits);
  if (auto s = Shared().Lock(); s->queries.count(key)) return s->queries[key];
  bool ok = false;
  // Non-positive sizes and depths without a DIB format give false without opening anything. That
  // answer is cached too.
  if (width > 0 && height > 0 && DepthIndex(bits) >= 0) {
    // The header alone: its colour table (all black) is never looked at.
    vfw::BITMAPINFOHEADER header;
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = static_cast<uint16_t>(bits);
    // Paletted depths get 256 entries of 4 bytes each, the 1024 zero bytes appended after the
    // header.
    header.biClrUsed = bits <= 8 ? 256 : 0;
    std::vector<uint8_t> format(vfw::BITMAPINFOHEADER::kBytes + (bits <= 8 ? 1024 : 0), 0);
    header.WriteTo(format.data());
    // Keeps errors from failed trial opens out of the log on this thread.
    QuietLibAv quiet;
    TEncoderParams params;
    params.slots = 0;
    // The answer is whether Open returns an encoder for these exact parameters.
    ok = TVideoEncoder::Open(entry, format.data(), format.size(), params) != nullptr;
  }
  // Stored even if ConfigureOptions ran meanwhile; the lock is taken afresh for this.
  Shared().Lock()->queries[key] = ok;
  return ok;
}

// Unpacks the packed version: major 1, minor 2 and micro 3, packed as 0x010203, read as "1.2.3".
std::string LibraryVersionText() {
  const unsigned v = avcodec_version();
  return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
         std::to_string(AV_VERSION_MICRO(v));
}

// Returns the packed form unchanged, for callers comparing numerically.
uint32_t LibraryVersion() { return avcodec_version(); }

}  // namespace tessaview::engine::codecs
