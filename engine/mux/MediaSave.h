#pragma once
// The final save into a file to send: the temporary AVI's picture and the
// WAV's sound written as MP4, Matroska or WebM through libavformat.  An
// H.264 picture that browsers play is copied packet by packet; any other
// picture is decoded and coded with the type's encoder (x264, VP9).  The
// sound is coded as AAC (MP4, Matroska) or Opus (WebM).  Frames keep the
// times of their slots: a dropped slot lengthens the frame before it, and
// the sound starts with the picture as it does in the AVI.
#include <cstdint>
#include <string>

#include "engine/avi/scVfw.h"
#include "engine/mux/OutputType.h"

namespace tessaview::engine::mux {

// What the save codes a picture with, when it codes one.
struct TSendOptions {
  int32_t quality = 10000;     // CompressionQuality (SendingCrf, VpxCrf)
  int32_t keyFramesEvery = 0;  // KeyFramesEvery; 0 or less = the encoder's own
};

// Writes one video stream and at most one sound stream of `streams` into
// `path`, an existing regular file (ReplaceFile's new file; a link at the
// name is refused), as `type` (not Avi).  MP4 has its index before the data.
// Progress as AVISaveVW reports it: 0, then about once per recorded second,
// then 100 once the file is complete; a non-zero answer before that ends
// the save with AVIERR_USERABORT.  On failure `problem` says why (empty when
// the result code says it all).
vfw::HRESULT SaveForSending(const std::string& path, TOutputType type, const vfw::AVISAVECALLBACK& callback,
                            int32_t count, const vfw::PAVISTREAM* streams, const TSendOptions& options,
                            std::string& problem);

// Whether H.264 packets can go into a file to send as they are: the first
// sequence parameter set (Annex B) names a profile every browser and phone
// plays (Constrained Baseline, Main, High: 8-bit 4:2:0).  False when the
// bytes hold no sequence parameter set.
bool PlayableH264(const uint8_t* data, size_t size);

}  // namespace tessaview::engine::mux
