// Our own encoders (MS Video 1, ZMBV) behind TVideoEncoder: frames loaded
// into canvases of the coded size (top-down, 32 bits or the DIB's own 8 or
// 16 where the encoder takes them, edges repeated into the padding), or read
// where they are (Wrap), and coded on Send by the entry's block encoder.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/avi/Dib.h"
#include "engine/codecs/EncoderKinds.h"
#include "engine/codecs/MsVideo1.h"
#include "engine/codecs/Zmbv.h"
#include "platform/Screen.h"

namespace tessaview::engine::codecs {

namespace {

class TOwnVideoEncoder final : public TVideoEncoder {
 public:
  // `coder` null when the encoder has no slots (opened only to see that it
  // opens).
  TOwnVideoEncoder(const TDibInput& input, std::unique_ptr<TBlockEncoder> coder, int32_t codedWidth,
                   int32_t codedHeight, int bytesPerPixel, size_t slots, std::vector<uint8_t> outputFormat)
      : input_(input),
        coder_(std::move(coder)),
        codedWidth_(codedWidth),
        codedHeight_(codedHeight),
        bytesPerPixel_(bytesPerPixel),
        canvases_(coder_ ? slots : 0,
                  std::vector<uint8_t>(static_cast<size_t>(codedWidth) * codedHeight * bytesPerPixel)),
        slots_(coder_ ? slots : 0),
        canWrap_(input.bits == 32 && !input.bottomUp && codedWidth == input.width && codedHeight == input.height) {
    outputFormat_ = std::move(outputFormat);
  }

  size_t Slots() const override { return slots_.size(); }

  vfw::HRESULT Load(size_t slot, const uint8_t* bits, const platform::RectList* changed) override {
    if (!bits || slot >= slots_.size()) return vfw::AVIERR_BADPARAM;
    LoadCanvas(bits, canvases_[slot].data());
    slots_[slot] =
        TSlot(canvases_[slot].data(), static_cast<ptrdiff_t>(codedWidth_) * bytesPerPixel_, nullptr, false, changed);
    return vfw::AVIERR_OK;
  }

  bool CanWrap() const override { return canWrap_; }

  vfw::HRESULT Wrap(size_t slot, uint8_t* bits, std::shared_ptr<void> owner,
                    const platform::RectList* changed) override {
    if (!CanWrap()) return vfw::AVIERR_UNSUPPORTED;
    if (!bits || slot >= slots_.size()) return vfw::AVIERR_BADPARAM;
    slots_[slot] = TSlot(bits, input_.rowBytes, std::move(owner), true, changed);
    return vfw::AVIERR_OK;
  }

  vfw::HRESULT Send(size_t slot, int64_t position, const TPacketSink& sink) override {
    if (flushed_ || slot >= slots_.size() || !slots_[slot].top) return vfw::AVIERR_BADPARAM;
    TSlot& s = slots_[slot];
    // Only a frame that follows the one sent last may leave the places
    // outside its changes uncompared.
    const auto packet =
        s.changedKnown && sent_ ? coder_->EncodeChanged(s.top, s.stride, s.changed) : coder_->Encode(s.top, s.stride);
    if (s.wrapped) s = {};
    if (!packet.data) return vfw::AVIERR_COMPRESSOR;
    sent_ = true;
    return sink(position, packet.data, static_cast<int32_t>(packet.size), packet.key);
  }

  vfw::HRESULT Flush(const TPacketSink&) override {
    flushed_ = true;
    return vfw::AVIERR_OK;
  }

  // A frame of skips (or the last picture as a key frame when one is due).
  bool CanSendUnchanged() const override { return true; }

  vfw::HRESULT SendUnchanged(int64_t position, const TPacketSink& sink) override {
    if (flushed_ || !sent_) return vfw::AVIERR_BADPARAM;
    const auto packet = coder_->Unchanged();
    if (!packet.data) return vfw::AVIERR_COMPRESSOR;
    return sink(position, packet.data, static_cast<int32_t>(packet.size), packet.key);
  }

  size_t FramesSent() const override { return 0; }

 private:
  struct TSlot {
    TSlot() = default;
    TSlot(const uint8_t* top, ptrdiff_t stride, std::shared_ptr<void> owner, bool wrapped,
          const platform::RectList* changed)
        : top(top), stride(stride), owner(std::move(owner)), wrapped(wrapped), changedKnown(changed != nullptr) {
      if (changed) this->changed = *changed;
    }
    const uint8_t* top = nullptr;  // the frame's top row; null = nothing loaded
    ptrdiff_t stride = 0;
    std::shared_ptr<void> owner;  // a wrapped frame's
    bool wrapped = false;
    bool changedKnown = false;  // the frame equals the one sent before it outside `changed`
    platform::RectList changed;
  };

  // Loads a DIB into a canvas: rows top-down at the canvas's bytes per
  // pixel (the DIB's own, or widened to 32 bits), the last column and row
  // repeated into the padding (32 bits only: the encoders that take 8 or 16
  // bits take every size).
  void LoadCanvas(const uint8_t* bits, uint8_t* canvas) const {
    const int width = input_.width, height = input_.height;
    const size_t canvasRow = static_cast<size_t>(codedWidth_) * bytesPerPixel_;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = bits + static_cast<ptrdiff_t>(input_.bottomUp ? height - 1 - y : y) * input_.rowBytes;
      uint8_t* outBytes = canvas + y * canvasRow;
      if (bytesPerPixel_ != 4) {
        std::memcpy(outBytes, row, canvasRow);
        continue;
      }
      auto* o = reinterpret_cast<uint32_t*>(outBytes);
      switch (input_.bits) {
        case 32: std::memcpy(outBytes, row, static_cast<size_t>(width) * 4); break;
        case 24:
          for (int x = 0; x < width; ++x)
            o[x] = uint32_t{row[3 * x + 2]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
          break;
        case 16:
          for (int x = 0; x < width; ++x) o[x] = FromRgb555(static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8));
          break;
        default:
          for (int x = 0; x < width; ++x) o[x] = input_.palette[row[x]];
      }
      for (int x = width; x < codedWidth_; ++x) o[x] = o[width - 1];
    }
    for (int y = height; y < codedHeight_; ++y)
      std::memcpy(canvas + y * canvasRow, canvas + (height - 1) * canvasRow, canvasRow);
  }

  const TDibInput input_;
  const std::unique_ptr<TBlockEncoder> coder_;
  const int32_t codedWidth_, codedHeight_;
  const int bytesPerPixel_;                     // of the canvases
  std::vector<std::vector<uint8_t>> canvases_;  // one per slot
  std::vector<TSlot> slots_;
  const bool canWrap_;
  bool sent_ = false;  // a frame went out: SendUnchanged may follow
  bool flushed_ = false;
};

// ZMBV as libavcodec's encoder takes it: zlib's level is the
// compression_level option (9 when it is not set; CompressionQuality is not
// used: the codec is lossless), the search reaches me_range pixels each way
// (8 when it is 0 or less).
std::unique_ptr<TZmbvEncoder> OpenZmbv(const TCodecEntry& entry, const TDibInput& input, TZmbvFormat format,
                                       const TEncoderParams& params) {
  const auto options = EffectiveOptions(entry);
  auto number = [&](const char* name, int fallback) {
    const auto it = options.find(name);
    int v = fallback;
    if (it != options.end()) std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
    return v;
  };
  const int level = number("compression_level", 9);
  int range = number("me_range", 0);
  if (range <= 0) range = 8;
  return std::make_unique<TZmbvEncoder>(input.width, input.height, format, input.palette.data(), level < 0 ? 9 : level,
                                        range, params.keyFramesEvery);
}

}  // namespace

std::unique_ptr<TVideoEncoder> OpenOwnEncoder(const TCodecEntry& entry, const TDibInput& input,
                                              const TEncoderParams& params, std::string* error) {
  const bool zmbv = entry.own == TOwnEncoder::Zmbv;
  // ZMBV takes every size, and 8- and 16-bit pixels as they are; MS Video 1
  // takes 32-bit pixels in 4×4 blocks.
  const int32_t cw = zmbv ? input.width : RoundUp(input.width, 4);
  const int32_t ch = zmbv ? input.height : RoundUp(input.height, 4);
  const TZmbvFormat zmbvFormat = input.bits == 8    ? TZmbvFormat::Pal8
                                 : input.bits == 16 ? TZmbvFormat::Rgb555
                                                    : TZmbvFormat::Bgr0;
  const int bytesPerPixel = zmbv ? ZmbvBytesPerPixel(zmbvFormat) : 4;
  const size_t slots = static_cast<size_t>(std::max(0, params.slots));
  std::unique_ptr<TBlockEncoder> coder;
  if (slots && zmbv) {
    auto z = OpenZmbv(entry, input, zmbvFormat, params);
    if (!z->Ok()) return NotOpened(entry, "zlib does not start", error);
    coder = std::move(z);
  } else if (slots) {
    coder = std::make_unique<TMsVideo1Encoder>(cw, ch, params.quality, params.keyFramesEvery);
  }
  // The bit count libavcodec's encoders give the format: MS Video 1's 16,
  // and 24 for ZMBV, which names none (its key frames say the depth).
  return std::make_unique<TOwnVideoEncoder>(input, std::move(coder), cw, ch, bytesPerPixel, slots,
                                            CodedFormat(cw, ch, zmbv ? 24 : 16, entry.fourcc));
}

}  // namespace tessaview::engine::codecs
