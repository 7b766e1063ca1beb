#pragma once
// The two kinds of TVideoEncoder: libavcodec's encoders (LibAvEncoder.cpp)
// and our own block encoders (OwnEncoder.cpp), and what TVideoEncoder::Open
// hands both: the frames' layout read from their DIB format.  Inside the
// codecs folder only.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/codecs/Catalogue.h"
#include "engine/codecs/Encoder.h"

namespace tessaview::engine::codecs {

// The DIB frames an encoder is opened for.
struct TDibInput {
  int32_t width = 0, height = 0;  // height positive
  bool bottomUp = true;
  int bits = 32;  // 8, 16, 24 or 32
  int32_t rowBytes = 0;
  // 8 bits: the colour table as 0xFFRRGGBB (the rest 0).
  std::array<uint32_t, 256> palette{};
};

std::unique_ptr<TVideoEncoder> OpenLibAvEncoder(const TCodecEntry& entry, const TDibInput& input,
                                                const TEncoderParams& params, std::string* error);
std::unique_ptr<TVideoEncoder> OpenOwnEncoder(const TCodecEntry& entry, const TDibInput& input,
                                              const TEncoderParams& params, std::string* error);

// Sets `error` (when given) to why `entry`'s encoder did not open; null.
std::unique_ptr<TVideoEncoder> NotOpened(const TCodecEntry& entry, const std::string& why, std::string* error);

// The stream format of compressed frames: BITMAPINFOHEADER of `width` x
// `height` with biCompression `fourcc` and biBitCount `bits`, followed by
// `extradata`.
std::vector<uint8_t> CodedFormat(int32_t width, int32_t height, int bits, uint32_t fourcc,
                                 std::span<const uint8_t> extradata = {});

inline int RoundUp(int v, int m) { return m <= 1 ? v : (v + m - 1) / m * m; }

}  // namespace tessaview::engine::codecs
