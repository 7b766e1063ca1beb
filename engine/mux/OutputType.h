#pragma once
// The types of file a recording is saved as, told by the output's name: our
// own AVI (any name without a known ending), and the files to send — MP4,
// Matroska and WebM — that the final save writes through libavformat.  The
// pure part: names, what each type carries, and the times of the frames of a
// stream with dropped slots.
#include <cstdint>
#include <string>
#include <vector>

namespace tessaview::engine::mux {

enum class TOutputType { Avi, Mp4, Mkv, WebM };

// The type named by the ending of `fileName` (".mp4", ".mkv", ".webm", any
// case); every other name is an AVI file, as all recordings were before.
TOutputType OutputTypeOf(const std::string& fileName);

// The ending with its dot (".avi") and the name a message shows ("AVI").
const char* Extension(TOutputType type);
const char* TypeName(TOutputType type);
// Every type in the order a list shows them (AVI first).
const std::vector<TOutputType>& AllOutputTypes();
// `fileName` with its ending replaced by the type's (a name without one
// gets it added).  The folder part is left alone.
std::string WithExtension(const std::string& fileName, TOutputType type);

// What becomes of the picture of a recording compressed with a compressor
// (FourCC, 0 for none) when it is saved as `type`.
enum class TCarry {
  Copied,   // the packets go into the file as they are (AVI: every compressor)
  Encoded,  // the save codes the frames with the type's own encoder
  Refused,  // the type cannot take it: refused before recording
};
// `lossless`: the compressor keeps every pixel (its frames lose nothing when
// coded again).  MP4 and Matroska carry H.264; WebM codes VP9 at the save;
// both take an uncompressed or losslessly compressed recording and code it
// at the save.  A lossy compressor of another kind would lose twice.
TCarry CarryOf(TOutputType type, uint32_t fourcc, bool lossless);
// Why `type` refuses the compressor `name` (CarryOf gave Refused).
std::string RefusalText(TOutputType type, const std::string& name);

// One frame of a stream whose frames sit at positions (slots of the frame
// rate) with dropped slots in between.
struct TFrameTime {
  int64_t pts = 0;       // its slot
  int64_t duration = 0;  // slots until the next frame (or the end): a dropped slot lengthens the frame before
};
// How many slots the frame at `slot` lasts when the next frame is at
// `nextSlot` (or the stream ends there): at least one.
int64_t FrameDuration(int64_t slot, int64_t nextSlot);
// The times of frames at `positions` (rising) in a stream of `length` slots;
// the last frame lasts until `length`, at least one slot.
std::vector<TFrameTime> FrameTimes(const std::vector<int64_t>& positions, int64_t length);

}  // namespace tessaview::engine::mux
