/*
 * Turns a file name's ending into an output type and back, and decides how a recording's picture
 * travels into each type. LowerEnding feeds OutputTypeOf, while Extension and TypeName supply the
 * text used by WithExtension and RefusalText. FrameTimes turns rising frame slots into start and
 * length pairs through FrameDuration.
 */
#include "engine/mux/OutputType.h"

#include <algorithm>
#include <cctype>

#include "riff/Riff.h"

namespace tessaview::engine::mux {

namespace {

// Gives the text from the last dot on, lowered, or empty when there is no dot or the last dot lies
// in a folder name; "clips.v2/take" gives empty, "/a/Take.MP4" gives ".mp4".
std::string LowerEnding(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ending = fileName.substr(dot);
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ending;
}

}  // namespace

TOutputType OutputTypeOf(const std::string& fileName) {
  const std::string ending = LowerEnding(fileName);
  if (ending == ".mp4") return TOutputType::Mp4;
  if (ending == ".mkv") return TOutputType::Mkv;
  if (ending == ".webm") return TOutputType::WebM;
  return TOutputType::Avi;
}

const char* Extension(TOutputType type) {
  switch (type) {
    case TOutputType::Mp4: return ".mp4";
    case TOutputType::Mkv: return ".mkv";
    case TOutputType::WebM: return ".webm";
    case TOutputType::Avi: break;
  }
  return ".avi";
}

const char* TypeName(TOutputType type) {
  switch (type) {
    case TOutputType::Mp4: return "MP4";
    case TOutputType::Mkv: return "Matroska";
    case TOutputType::WebM: return "WebM";
    case TOutputType::Avi: break;
  }
  return "AVI";
}

const std::vector<TOutputType>& AllOutputTypes() {
  static const std::vector<TOutputType> all = {TOutputType::Avi, TOutputType::Mp4, TOutputType::Mkv, TOutputType::WebM};
  return all;
}

std::string WithExtension(const std::string& fileName, TOutputType type) {
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A leading dot (".hidden") is part of the name, not an ending.
  const bool hasEnding = dot != std::string::npos && dot > nameStart;
  return (hasEnding ? fileName.substr(0, dot) : fileName) + Extension(type);
}

// Order matters: AVI copies anything first, then zero or lossless is encoded for every other type;
// only H264 into MP4 or Matroska is copied, so H264 into WebM is Refused.
TCarry CarryOf(TOutputType type, uint32_t fourcc, bool lossless) {
  if (type == TOutputType::Avi) return TCarry::Copied;
  if (fourcc == 0 || lossless) return TCarry::Encoded;
  if ((type == TOutputType::Mp4 || type == TOutputType::Mkv) && fourcc == riff::FourCC("H264")) return TCarry::Copied;
  return TCarry::Refused;
}

std::string RefusalText(TOutputType type, const std::string& name) {
  const std::string carried = type == TOutputType::WebM ? "VP9, coded when it is saved" : "H.264";
  return "A " + std::string(TypeName(type)) + " file cannot hold " + name + ": its picture is " + carried +
         ". Choose H.264, a lossless compressor or no compression, or save as AVI (\".avi\").";
}

// The clamp keeps a repeated or falling slot at a positive length: slot 5 with next 5 lasts 1.
int64_t FrameDuration(int64_t slot, int64_t nextSlot) { return std::max<int64_t>(1, nextSlot - slot); }

std::vector<TFrameTime> FrameTimes(const std::vector<int64_t>& positions, int64_t length) {
  std::vector<TFrameTime> times(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    // Positions {0,1,4} with length 6 give durations 1, 3 and 2; the dropped slots 2 and 3
    // lengthen the frame at 1.
    const int64_t next = i + 1 < positions.size() ? positions[i + 1] : length;
    times[i] = {positions[i], FrameDuration(positions[i], next)};
  }
  return times;
}

}  // namespace tessaview::engine::mux
