/*
 * Maps the 1–10000 quality of the compress options onto the quantiser or CRF scale each encoder
 * family takes, and builds the DIB-header format block, with the codec's extradata appended, that
 * describes coded frames. Open checks an uncompressed DIB format, fills a TDibInput with size,
 * orientation, depth, row bytes and palette, hands it to the in-house or libav opener and records
 * how many bytes one input frame needs.
 */
#include "engine/codecs/Encoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/avi/Dib.h"
#include "engine/codecs/EncoderKinds.h"
#include "engine/codecs/LibAv.h"

namespace tessaview::engine::codecs {

// Quality 5000 gives 31 − 30·4999/9999 ≈ 16.002, rounded to 16.
int QScaleForQuality(int32_t quality) {
  int32_t q = std::clamp(quality, 1, 10000);
  // 1 → 31 (coarsest), 10000 → 1 (finest), linear in between.
  return static_cast<int>(std::lround(31.0 - 30.0 * (q - 1) / 9999.0));
}

double CrfForQuality(int32_t quality) {
  int32_t q = std::clamp(quality, 1, 10000);
  // 1 → 51 (smallest files), 10000 → 0 (lossless), linear in between.
  return 51.0 * (10000 - q) / 9999.0;
}

// Like CrfForQuality but ends at 18 for quality 10000 instead of 0; quality 1 still gives 51.
double SendingCrf(int32_t quality) {
  const int32_t q = std::clamp(quality, 1, 10000);
  return 51.0 - (51.0 - 18.0) * (q - 1) / 9999.0;
}

// Quality 5000 gives 63 − 43·4999/9999 ≈ 41.50, rounded to 42.
int VpxCrf(int32_t quality) {
  const int32_t q = std::clamp(quality, 1, 10000);
  return static_cast<int>(std::lround(63.0 - (63.0 - 20.0) * (q - 1) / 9999.0));
}

std::unique_ptr<TVideoEncoder> NotOpened(const TCodecEntry& entry, const std::string& why, std::string* error) {
  if (error) *error = entry.shortName + ": " + why;
  return nullptr;
}

std::vector<uint8_t> CodedFormat(int32_t width, int32_t height, int bits, uint32_t fourcc,
                                 std::span<const uint8_t> extradata) {
  vfw::BITMAPINFOHEADER header;
  header.biSize = static_cast<uint32_t>(vfw::BITMAPINFOHEADER::kBytes + extradata.size());
  header.biWidth = width;
  header.biHeight = height;
  header.biBitCount = static_cast<uint16_t>(bits);
  header.biCompression = fourcc;
  // Counted in 64 bits and rounded up to whole bytes, with no row padding: 3×2 pixels at 24 bits
  // is 144 bits, so 18 bytes.
  header.biSizeImage = static_cast<uint32_t>((static_cast<int64_t>(width) * height * bits + 7) / 8);
  std::vector<uint8_t> out(vfw::BITMAPINFOHEADER::kBytes + extradata.size(), 0);
  header.WriteTo(out.data());
  if (!extradata.empty()) std::memcpy(&out[vfw::BITMAPINFOHEADER::kBytes], extradata.data(), extradata.size());
  return out;
}

std::unique_ptr<TVideoEncoder> TVideoEncoder::Open(const TCodecEntry& entry, const uint8_t* format, size_t formatSize,
                                                   const TEncoderParams& params, std::string* error) {
  vfw::BITMAPINFOHEADER header;
  if (!header.ReadFrom(format, formatSize)) return NotOpened(entry, "no frame format", error);
  const int32_t w = header.biWidth;
  const int32_t h = header.biHeight;
  const int bits = header.biBitCount;
  if (header.biCompression != 0) return NotOpened(entry, "the frames are not plain RGB", error);
  if (DepthIndex(bits) < 0) return NotOpened(entry, "unsupported bit depth", error);
  // INT32_MIN is refused because std::abs of it overflows; a negative height marks a top-down
  // frame.
  if (w <= 0 || h == 0 || h == INT32_MIN || av_image_check_size(w, std::abs(h), 0, nullptr) < 0)
    return NotOpened(entry, "unsupported frame size", error);

  TDibInput input;
  input.width = w;
  input.height = std::abs(h);
  input.bottomUp = h > 0;
  input.bits = bits;
  input.rowBytes = static_cast<int32_t>(DibRowBytes(w, bits));
  if (bits <= 8) {
    uint32_t colours = 0;
    if (!ReadDibColorTable(format, formatSize, header, input.palette, colours))
      return NotOpened(entry, "the colour table is missing", error);
    for (uint32_t i = 0; i < colours; ++i) input.palette[i] |= 0xFF000000u;
  }
  auto encoder = entry.own != TOwnEncoder::None ? OpenOwnEncoder(entry, input, params, error)
                                                : OpenLibAvEncoder(entry, input, params, error);
  // The compressed stream's Queue refuses any frame buffer shorter than this rowBytes×height.
  if (encoder) encoder->inputBytes_ = static_cast<size_t>(input.rowBytes) * input.height;
  return encoder;
}

}  // namespace tessaview::engine::codecs
