#pragma once
// The installable video compressors: enumerate them, open one in query mode,
// read its description, ask whether it takes a frame format, show its about
// text and its configuration dialog.  Compressors are libavcodec encoders
// that can live in an AVI stream (engine/codecs/Catalogue.h lists them).
//
// A configuration accepted in the dialog is kept by the compressor for the
// rest of the run and used by every stream it compresses afterwards.
// Functions may be called from any thread; a handle is used by one thread at
// a time.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/avi/scVfw.h"

namespace tessaview::platform {
class Dialogs;
}

namespace tessaview::engine::vfw {

using LRESULT = intptr_t;

inline constexpr uint32_t ICTYPE_VIDEO = riff::FourCC("vidc");
inline constexpr uint32_t ICMODE_COMPRESS = 1;
inline constexpr uint32_t ICMODE_QUERY = 4;

inline constexpr uint32_t ICM_COMPRESS_QUERY = 0x4006;
inline constexpr uint32_t ICM_CONFIGURE = 0x500A;
inline constexpr uint32_t ICM_ABOUT = 0x500B;
inline constexpr intptr_t ICMF_CONFIGURE_QUERY = 1;
inline constexpr intptr_t ICMF_ABOUT_QUERY = 1;

inline constexpr LRESULT ICERR_OK = 0;
inline constexpr LRESULT ICERR_UNSUPPORTED = -1;
inline constexpr LRESULT ICERR_BADFORMAT = -2;
inline constexpr LRESULT ICERR_BADPARAM = -6;
inline constexpr LRESULT ICERR_BADHANDLE = -8;
inline constexpr LRESULT ICERR_ABORT = -10;  // the user cancelled the dialog

// Lengths in characters (UTF-8 text is cut at a character boundary).
inline constexpr size_t kICNameChars = 16;
inline constexpr size_t kICDescriptionChars = 128;
inline constexpr size_t kICDriverChars = 128;

struct ICINFO {
  uint32_t dwSize = 568;
  uint32_t fccType = 0;
  uint32_t fccHandler = 0;
  uint32_t dwFlags = 0;
  uint32_t dwVersion = 0;     // the encoder library's version (major << 16 | minor << 8 | micro)
  uint32_t dwVersionICM = 0;  // 0x0104
  std::string szName;         // short name, at most kICNameChars characters
  std::string szDescription;  // long description, at most kICDescriptionChars
  std::string szDriver;       // the library and encoder behind it, at most kICDriverChars
};

// An open compressor.  Closing is releasing the handle (ICClose or scope end).
class Compressor;
struct CompressorCloser {
  void operator()(Compressor* c) const;
};
using HIC = std::unique_ptr<Compressor, CompressorCloser>;

// Fills `info` with the type and handler of the index-th compressor of type
// fccType (0 = any); false when there is no such compressor.
bool ICInfo(uint32_t fccType, uint32_t index, ICINFO& info);
// Opens the compressor of handler `fccHandler`; null when there is none.
HIC ICOpen(uint32_t fccType, uint32_t fccHandler, uint32_t mode);
// Fills the whole record; returns its size, 0 for a null handle.
LRESULT ICGetInfo(const HIC& hic, ICINFO& info);
// ICM_COMPRESS_QUERY: dw1 = const BITMAPINFOHEADER* input (its colour table
// need not follow), dw2 = const BITMAPINFOHEADER* output or 0 for any.
// ICM_ABOUT / ICM_CONFIGURE: dw1 = -1 with dw2 = the query flag asks whether
// the dialog exists; otherwise dw1 = platform::Dialogs* (the parent window).
LRESULT ICSendMessage(const HIC& hic, uint32_t msg, intptr_t dw1, intptr_t dw2);
void ICClose(HIC& hic);

inline bool ICQueryAbout(const HIC& hic) { return ICSendMessage(hic, ICM_ABOUT, -1, ICMF_ABOUT_QUERY) == ICERR_OK; }
inline LRESULT ICAbout(const HIC& hic, platform::Dialogs* window) {
  return ICSendMessage(hic, ICM_ABOUT, reinterpret_cast<intptr_t>(window), 0);
}
inline bool ICQueryConfigure(const HIC& hic) {
  return ICSendMessage(hic, ICM_CONFIGURE, -1, ICMF_CONFIGURE_QUERY) == ICERR_OK;
}
inline LRESULT ICConfigure(const HIC& hic, platform::Dialogs* window) {
  return ICSendMessage(hic, ICM_CONFIGURE, reinterpret_cast<intptr_t>(window), 0);
}
inline LRESULT ICCompressQuery(const HIC& hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output) {
  return ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(input), reinterpret_cast<intptr_t>(output));
}

// Makes AVIMakeCompressedStream and AVISaveVW compress through these
// compressors.  Idempotent.
void InstallCompressors();

}  // namespace tessaview::engine::vfw
