/*
 * The compressor handles behind the IC functions. ICInfo and ICGetInfo fill an ICINFO record from
 * a catalogue entry, and ICOpen wraps the entry FindCodec returns in a Compressor. ICSendMessage
 * hands each message, with that entry, to CompressQuery, About or Configure, and ICClose releases
 * the handle. A Compressor holds only a reference to its entry, and an accepted configuration is
 * handed to ConfigureOptions rather than kept in the handle.
 */
#include "engine/codecs/scVfwCodec.h"

#include <cstdlib>
#include <map>

#include "engine/codecs/Catalogue.h"
#include "platform/Dialogs.h"

namespace tessaview::engine::vfw {

class Compressor {
 public:
  // Holds a reference, not a copy, so the entry must stay alive as long as the handle.
  explicit Compressor(const codecs::TCodecEntry& entry) : entry(entry) {}
  const codecs::TCodecEntry& entry;
};

// Defined here, where Compressor is a complete type, because HIC's deleter is declared where it is
// not.
void CompressorCloser::operator()(Compressor* c) const { delete c; }

namespace {

// The first `chars` characters of UTF-8 text.
std::string Limit(const std::string& text, size_t chars) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Counts character starts, the bytes that are not 10xxxxxx continuation bytes, and cuts at the
    // start after `chars` of them. For "héllo" and 2, h and C3 start characters 1 and 2, A9 is
    // skipped, and at l the count is already 2, so "hé" (3 bytes) comes back; shorter text comes
    // back whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == chars) return text.substr(0, i);
  }
  return text;
}

std::string FourCCText(uint32_t fcc) {
  std::string s;
  // The lowest byte becomes the first character, the order a FourCC has in memory.
  for (int i = 0; i < 4; ++i) s += static_cast<char>((fcc >> (8 * i)) & 0xFF);
  return s;
}

// Where the entry's encoder comes from.
std::string Library(const codecs::TCodecEntry& e) {
  return e.own != codecs::TOwnEncoder::None ? std::string("Tessaview") : "libavcodec " + codecs::LibraryVersionText();
}

void Fill(const codecs::TCodecEntry& e, ICINFO& info) {
  // Reset first so that dwSize keeps its default of 568, which ICGetInfo returns, and dwFlags
  // stays 0.
  info = ICINFO{};
  info.fccType = ICTYPE_VIDEO;
  info.fccHandler = e.fourcc;
  info.dwVersion = codecs::LibraryVersion();
  info.dwVersionICM = 0x0104;
  info.szName = Limit(e.shortName, kICNameChars);
  info.szDescription = Limit(e.description, kICDescriptionChars);
  info.szDriver = Limit(Library(e) + " " + e.encoder, kICDriverChars);
}

LRESULT CompressQuery(const codecs::TCodecEntry& e, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  // The input must be uncompressed (0), of positive width and nonzero height; a negative height is
  // a top-down picture, so the absolute value is its size.
  if (!in || in->biCompression != 0 || in->biWidth <= 0 || in->biHeight == 0) return ICERR_BADFORMAT;
  const int32_t height = in->biHeight < 0 ? -in->biHeight : in->biHeight;
  // The output header is optional; when given, it must name this entry's FourCC and the same size,
  // in either row order.
  if (out && (out->biCompression != e.fourcc || out->biWidth != in->biWidth || std::abs(out->biHeight) != height))
    return ICERR_BADFORMAT;
  return codecs::CanCompress(e, in->biWidth, height, in->biBitCount) ? ICERR_OK : ICERR_BADFORMAT;
}

LRESULT About(const codecs::TCodecEntry& e, platform::Dialogs* window) {
  if (!window) return ICERR_BADHANDLE;
  window->Notice("About " + e.shortName, e.description + "\r\n\r\nEncoder: " + e.encoder + " (FourCC " +
                                             FourCCText(e.fourcc) + ")\r\n" + Library(e));
  return ICERR_OK;
}

LRESULT Configure(const codecs::TCodecEntry& e, platform::Dialogs* window) {
  if (!window) return ICERR_BADHANDLE;
  std::vector<platform::DialogOption> options;
  // The dialog starts from the entry's current values and edits the options in place; false means
  // the user cancelled.
  for (const auto& s : codecs::CurrentOptions(e)) options.push_back({s.name, s.description, s.value, s.choices});
  if (!window->EditOptions(e.shortName + " settings", options)) return ICERR_ABORT;
  std::map<std::string, std::string> values;
  // The values are passed on by name; ConfigureOptions fills `error` when it refuses them, and the
  // user sees that text.
  for (const auto& o : options) values[o.name] = o.value;
  std::string error;
  if (!codecs::ConfigureOptions(e, values, error)) {
    window->Notice("Notice", error);
    return ICERR_BADPARAM;
  }
  return ICERR_OK;
}

}  // namespace

bool ICInfo(uint32_t fccType, uint32_t index, ICINFO& info) {
  const auto& all = codecs::InstalledCodecs();
  // An fccType of 0 matches any type; the index counts the installed codecs from 0.
  if ((fccType != 0 && fccType != ICTYPE_VIDEO) || index >= all.size()) return false;
  Fill(all[index], info);
  return true;
}

HIC ICOpen(uint32_t fccType, uint32_t fccHandler, uint32_t mode) {
  // Only the query and compress modes open a handle; an unknown handler also gives a null handle.
  if ((fccType != 0 && fccType != ICTYPE_VIDEO) || (mode != ICMODE_QUERY && mode != ICMODE_COMPRESS)) return nullptr;
  const codecs::TCodecEntry* e = codecs::FindCodec(fccHandler);
  return HIC(e ? new Compressor(*e) : nullptr);
}

LRESULT ICGetInfo(const HIC& hic, ICINFO& info) {
  if (!hic) return 0;
  Fill(hic->entry, info);
  return info.dwSize;
}

LRESULT ICSendMessage(const HIC& hic, uint32_t msg, intptr_t dw1, intptr_t dw2) {
  if (!hic) return ICERR_BADHANDLE;
  const codecs::TCodecEntry& e = hic->entry;
  switch (msg) {
    case ICM_COMPRESS_QUERY:
      return CompressQuery(e, reinterpret_cast<const BITMAPINFOHEADER*>(dw1),
                           reinterpret_cast<const BITMAPINFOHEADER*>(dw2));
    case ICM_ABOUT:
      // A dw1 of -1 is the query form, answered OK only for the about flag; every entry has an
      // about box.
      if (dw1 == -1) return dw2 == ICMF_ABOUT_QUERY ? ICERR_OK : ICERR_UNSUPPORTED;
      return About(e, reinterpret_cast<platform::Dialogs*>(dw1));
    case ICM_CONFIGURE:
      // A configuration dialog exists only for entries with options, and both the query and the
      // real call answer accordingly.
      if (dw1 == -1) return dw2 == ICMF_CONFIGURE_QUERY && !e.options.empty() ? ICERR_OK : ICERR_UNSUPPORTED;
      if (e.options.empty()) return ICERR_UNSUPPORTED;
      return Configure(e, reinterpret_cast<platform::Dialogs*>(dw1));
    default: return ICERR_UNSUPPORTED;
  }
}

// Resetting runs CompressorCloser, which deletes the Compressor; the catalogue entry itself stays.
void ICClose(HIC& hic) { hic.reset(); }

}  // namespace tessaview::engine::vfw
