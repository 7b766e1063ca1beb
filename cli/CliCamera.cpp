/*
 * Carries parsed command-line options over to the screen camera and answers the lookups the
 * command line needs. InstalledCompressor walks the Video for Windows compressor list to turn a
 * name into a handler. ApplyAudioOptions checks a named input against the camera's input list
 * before selecting it or changing a volume. AudioListText prints the inputs and the numbered
 * formats that --audio-format accepts. None of the functions keeps state of its own; each works
 * through the camera or the compressor list.
 */
#include "cli/CliCamera.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "audio/scWaveUtils.h"
#include "engine/codecs/scVfwCodec.h"

namespace tessaview::cli {

namespace {

// Joins names into a quoted, comma-separated list: {"a", "b"} gives 'a', 'b', and an empty list
// gives an empty string.
std::string Quoted(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "'" : ", '") + n + "'";
  return out;
}

// RATE:BITS:mono|stereo of catalogue value v (1..20).
std::string ReadableFormat(int32_t v) {
  // Gives an empty string for a value with no PCM format, which leaves that column blank in the
  // listing.
  auto f = audio::PCMAudioFormat(static_cast<audio::TPCMFormat>(v));
  if (!f) return "";
  return std::to_string(f->nSamplesPerSec) + ":" + std::to_string(f->wBitsPerSample) + ":" +
         (f->nChannels == 1 ? "mono" : "stereo");
}

}  // namespace

std::optional<uint32_t> InstalledCompressor(const std::string& name) {
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  namespace vfw = engine::vfw;
  std::optional<uint32_t> anyCase;
  vfw::ICINFO info;
  // An exact FourCC match returns at once. Otherwise only the first case-insensitive match on
  // FourCC or short name is kept, and the scan goes on in case a later compressor matches exactly.
  // The list ends when ICInfo returns false.
  for (uint32_t i = 0; vfw::ICInfo(vfw::ICTYPE_VIDEO, i, info); ++i) {
    const std::string fcc(reinterpret_cast<const char*>(&info.fccHandler), 4);
    if (fcc == name) return info.fccHandler;
    vfw::HIC hic = vfw::ICOpen(info.fccType, info.fccHandler, vfw::ICMODE_QUERY);
    if (!anyCase &&
        (lower(fcc) == lower(name) || (hic && vfw::ICGetInfo(hic, info) && lower(info.szName) == lower(name))))
      anyCase = info.fccHandler;
  }
  return anyCase;
}

bool NeedsSoundServer(const TCliOptions& o) { return o.audio || o.listAudio || o.audioInput || o.audioVolume; }

void ApplyEffectOptions(engine::TScreenCamera& cam, const TCliOptions& o) {
  cam.SetFilterValues(o.filterValues);
  cam.SetUseFilters(o.useFilters);
}

bool ApplyAudioOptions(engine::TScreenCamera& cam, const TCliOptions& o, std::string& error) {
  cam.SetUseAudioRecord(o.audio);
  // The option counts formats from 1, while the camera's index counts from 0.
  if (o.audioFormat) cam.SetAudioFormatsIndex(*o.audioFormat - 1);
  if (!o.audioInput && !o.audioVolume) return true;
  const std::vector<std::string> names = cam.AudioInputNames();
  std::string input;
  if (o.audioInput) {
    if (std::find(names.begin(), names.end(), *o.audioInput) == names.end()) {
      error = "there is no sound input '" + *o.audioInput + "'; the inputs are " + Quoted(names);
      return false;
    }
    input = *o.audioInput;
    cam.SetAudioInput(input);
  } else {
    // Without --audio-input, the volume goes to the input the camera has selected; an out-of-range
    // index leaves the name empty.
    const int32_t selected = cam.GetAudioInputIndex();
    if (selected >= 0 && static_cast<size_t>(selected) < names.size()) input = names[static_cast<size_t>(selected)];
  }
  if (o.audioVolume) cam.SetAudioInputVolume(input, *o.audioVolume);
  return true;
}

std::string AudioListText(engine::TScreenCamera& cam) {
  std::string out = "Recording inputs (* selected):\n";
  const std::vector<std::string> names = cam.AudioInputNames();
  const engine::TGetAudioInfo& info = cam.GetAudioInfo();
  const int32_t selected = cam.GetAudioInputIndex();
  char line[512];
  for (size_t i = 0; i < names.size(); ++i) {
    std::string volume = "no volume control";
    // An input beyond the end of info, or one whose control is not enabled, is listed with no
    // volume control.
    if (i < info.size() && info[i].AudioInputEnabled) volume = "volume " + std::to_string(info[i].AudioInputVolume);
    std::snprintf(line, sizeof line, "  %c %-40s  %s\n", static_cast<int32_t>(i) == selected ? '*' : ' ',
                  names[i].c_str(), volume.c_str());
    out += line;
  }
  out += "Formats (--audio-format N or RATE:BITS:CHANNELS; * used for recordings):\n";
  const std::vector<std::string> formats = cam.AudioFormatsList();
  const int32_t chosen = cam.AudioFormatsIndex();
  for (size_t i = 0; i < formats.size(); ++i) {
    const auto v = static_cast<int32_t>(i) + 1;
    std::snprintf(line, sizeof line, "  %c %2d  %-17s  %s\n", static_cast<int32_t>(i) == chosen ? '*' : ' ', v,
                  ReadableFormat(v).c_str(), formats[i].c_str());
    out += line;
  }
  return out;
}

}  // namespace tessaview::cli
