// libavcodec's encoders behind TVideoEncoder: each DIB is converted into a
// frame of the encoder's pixel format (our converter, libswscale, or a
// flipped row copy where the formats agree) or lent where it is (Wrap), and
// the packets come back from the encoder, perhaps a few frames later.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "engine/avi/Dib.h"
#include "engine/codecs/ColourConvert.h"
#include "engine/codecs/EncoderKinds.h"
#include "engine/codecs/LibAv.h"
#include "platform/Screen.h"

namespace tessaview::engine::codecs {

namespace {

AVPixelFormat DibPixelFormat(int bits) {
  switch (bits) {
    case 8: return AV_PIX_FMT_PAL8;
    case 16: return AV_PIX_FMT_RGB555LE;  // BI_RGB 16-bit: x1r5g5b5
    case 24: return AV_PIX_FMT_BGR24;
    case 32: return AV_PIX_FMT_BGR0;
    default: return AV_PIX_FMT_NONE;
  }
}

// libavcodec's MPEG-family encoders (Motion JPEG, MPEG-4 and their kin)
// copy every frame into a picture of their own unless the frame is laid out
// as theirs are: both sizes multiples of 16, the rows as far apart as in
// their pictures (which have a 16-pixel edge around them), the first row
// aligned to their widest vector.  Such a frame is read where it is.
constexpr int kInPlaceAlign = 64;
constexpr int kMpegEdge = 16;

bool ReadsInPlace(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_FLV1: return true;
    default: return false;
  }
}

// The rows' distances of the encoder's own pictures: what its buffer
// allocator gives a picture with the edge.  Zeros when it gives nothing.
std::array<int, AV_NUM_DATA_POINTERS> InPlaceLinesizes(AVCodecContext* c) {
  std::array<int, AV_NUM_DATA_POINTERS> out{};
  FramePtr probe(av_frame_alloc());
  if (!probe) return out;
  probe->format = c->pix_fmt;
  probe->width = c->width + 2 * kMpegEdge;
  probe->height = c->height + 2 * kMpegEdge;
  if (avcodec_default_get_buffer2(c, probe.get(), 0) < 0) return out;
  std::copy(probe->linesize, probe->linesize + AV_NUM_DATA_POINTERS, out.begin());
  return out;
}

// A frame equal to the last one sent, coded by an encoder that codes every
// frame alone: its packet goes out again at `position` once the packet of
// the frame at `source` is out.
struct TRepeat {
  int64_t source, position;
};

class TLibAvVideoEncoder final : public TVideoEncoder {
 public:
  explicit TLibAvVideoEncoder(const TDibInput& input)
      : dibFormat_(DibPixelFormat(input.bits)),
        width_(input.width),
        height_(input.height),
        bottomUp_(input.bottomUp),
        rowBytes_(input.rowBytes),
        palette_(input.palette) {}
  ~TLibAvVideoEncoder() override = default;

  // Opens `entry`'s encoder for frames of `bits` per pixel; false with
  // `why` set when it does not open.
  bool Start(const TCodecEntry& entry, const TEncoderParams& params, int bits, std::string& why);

  size_t Slots() const override;
  vfw::HRESULT Load(size_t slot, const uint8_t* bits, const platform::RectList* changed) override;
  bool CanWrap() const override;
  vfw::HRESULT Wrap(size_t slot, uint8_t* bits, std::shared_ptr<void> owner,
                    const platform::RectList* changed) override;
  vfw::HRESULT Send(size_t slot, int64_t position, const TPacketSink& sink) override;
  vfw::HRESULT Flush(const TPacketSink& sink) override;
  bool CanSendUnchanged() const override;
  vfw::HRESULT SendUnchanged(int64_t position, const TPacketSink& sink) override;
  size_t FramesSent() const override;

 private:
  vfw::HRESULT Drain(const TPacketSink& sink);
  vfw::HRESULT SendRepeats(const TPacketSink& sink);
  vfw::HRESULT SendLastAgain(int64_t position);

  // Gives `frame` (format and size set) its buffers, laid out as `linesize_` says.
  bool AllocateBuffers(AVFrame* frame) const {
    std::copy(linesize_.begin(), linesize_.end(), frame->linesize);
    return av_frame_get_buffer(frame, kInPlaceAlign) >= 0;
  }

  void Convert(const uint8_t* bits, AVFrame* frame) const {
    const uint8_t* first = bottomUp_ ? bits + static_cast<ptrdiff_t>(height_ - 1) * rowBytes_ : bits;
    const int stride = bottomUp_ ? -rowBytes_ : rowBytes_;
    if (converter_ || sws_) {
      const uint8_t* src = first;
      ptrdiff_t srcStride = stride;
      if (!widened_.empty()) {
        Widen(first, stride);
        src = widened_.data();
        srcStride = static_cast<ptrdiff_t>(width_) * 4;
      }
      if (converter_) {
        converter_->Convert(src, srcStride, frame->data, frame->linesize);
      } else {
        const uint8_t* planes[4] = {src, reinterpret_cast<const uint8_t*>(palette_.data()), nullptr, nullptr};
        int strides[4] = {static_cast<int>(srcStride), 0, 0, 0};
        sws_scale(sws_.get(), planes, strides, 0, height_, frame->data, frame->linesize);
      }
    } else if (dibFormat_ == AV_PIX_FMT_BGR0) {
      // The X byte cleared: rows lent from the screen carry whatever it holds.
      for (int y = 0; y < height_; ++y)
        CopyRowClearingX(first + static_cast<ptrdiff_t>(y) * stride,
                         frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], width_);
    } else {
      const int bytesPerPixel = av_get_padded_bits_per_pixel(av_pix_fmt_desc_get(dibFormat_)) / 8;
      av_image_copy_plane(frame->data[0], frame->linesize[0], first, stride, width_ * bytesPerPixel, height_);
      if (dibFormat_ == AV_PIX_FMT_PAL8)
        std::memcpy(frame->data[1], palette_.data(), sizeof(uint32_t) * palette_.size());
    }
    if (frame->width != width_ || frame->height != height_) Pad(frame);
  }

  void Widen(const uint8_t* first, int stride) const {
    auto* out = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(widened_.data()));
    for (int y = 0; y < height_; ++y) {
      const uint8_t* row = first + static_cast<ptrdiff_t>(y) * stride;
      uint32_t* o = out + static_cast<size_t>(y) * width_;
      if (dibFormat_ == AV_PIX_FMT_PAL8) {
        for (int x = 0; x < width_; ++x) o[x] = palette_[row[x]];
      } else if (dibFormat_ == AV_PIX_FMT_BGR24) {
        for (int x = 0; x < width_; ++x)
          o[x] = 0xFF000000u | uint32_t{row[3 * x + 2]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
      } else {
        for (int x = 0; x < width_; ++x) {
          o[x] = 0xFF000000u | FromRgb555(static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8));
        }
      }
    }
  }

  // Gives `frame` buffers of its own when the encoder still holds the ones
  // it has (an encoder keeping more frames than the ring allows for).
  bool MakeWritable(AVFrame* frame) const {
    if (av_frame_is_writable(frame)) return true;
    const int format = frame->format, w = frame->width, h = frame->height;
    av_frame_unref(frame);
    frame->format = format;
    frame->width = w;
    frame->height = h;
    return AllocateBuffers(frame);
  }

  // Repeats the last column and row into the padding (packed formats only).
  void Pad(AVFrame* frame) const {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const int bpp = av_get_padded_bits_per_pixel(d) / 8;
    for (int y = 0; y < height_; ++y) {
      uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
      for (int x = width_; x < frame->width; ++x) std::memcpy(row + x * bpp, row + (width_ - 1) * bpp, bpp);
    }
    const uint8_t* last = frame->data[0] + static_cast<ptrdiff_t>(height_ - 1) * frame->linesize[0];
    for (int y = height_; y < frame->height; ++y)
      std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], last, frame->width * bpp);
  }

  // Declared before the context so that they outlive it: freeing the context
  // ends the encoder's own threads, which may still be reading them.
  // The frames are loaded in turn: more than the slots by the frames a
  // frame-threaded encoder may still hold, so a frame comes round again only
  // once the encoder has let go of it.
  std::vector<FramePtr> frames_;
  // Frames that show the writer's memory (Wrap), one per slot, holding a
  // reference only between Wrap and Send.  Empty when frames cannot be
  // taken as they are.
  std::vector<FramePtr> wrapped_;
  PacketPtr packet_;
  CodecContextPtr ctx_;
  // Null when the encoder takes the DIB's own format; at most one is set.
  std::unique_ptr<TColourConverter> converter_;  // our own conversion, where it has the target
  SwsContextPtr sws_;                            // libswscale, for the other targets
  size_t nextFrame_ = 0;                         // Load's side
  std::vector<AVFrame*> slotFrames_;             // the frame each slot was last loaded into
  AVPixelFormat dibFormat_ = AV_PIX_FMT_NONE;
  int width_ = 0, height_ = 0;  // of the DIB
  bool bottomUp_ = true;
  int32_t rowBytes_ = 0;
  std::array<uint32_t, 256> palette_{};
  // 8- and 16-bit frames are widened to 32 bits here first, exactly, where a
  // conversion follows (libswscale's own widening is not exact everywhere);
  // 24-bit ones too where our converter follows (it reads 32-bit pixels).
  std::vector<uint8_t> widened_;
  int frameQuality_ = 0;
  bool flushed_ = false;
  // Encoders that code every frame alone: the last packet out (a copy) and
  // the repeats waiting for their frame's packet.
  bool repeats_ = false;
  std::vector<uint8_t> lastPacket_;
  int64_t lastPacketPts_ = INT64_MIN;
  bool lastPacketKey_ = false;
  int64_t lastSentPts_ = INT64_MIN;
  std::vector<TRepeat> pendingRepeats_;
  // Positions at which the last frame went in again only to push its packet
  // out of a frame-threaded encoder, oldest first: what the encoder makes of
  // them is dropped (those positions get the repeats).
  std::vector<int64_t> nudges_;
  size_t framesSent_ = 0;
  // The other encoders: a reference to the last frame sent, which
  // SendUnchanged sends again (a frame lent by the screen is kept with it).
  FramePtr lastSent_, resend_;
  // The rows' distances the frames are given (zero: libavutil's own).
  std::array<int, AV_NUM_DATA_POINTERS> linesize_{};
};

bool TLibAvVideoEncoder::Start(const TCodecEntry& entry, const TEncoderParams& params, int bits, std::string& why) {
  auto fail = [&](std::string reason) {
    why = std::move(reason);
    return false;
  };
  const int depth = DepthIndex(bits);
  const AVCodec* codec = avcodec_find_encoder_by_name(entry.encoder.c_str());
  if (!codec) return fail("the encoder is not installed");
  const AVPixelFormat target = av_get_pix_fmt(entry.pixelFormat[depth].c_str());
  if (target == AV_PIX_FMT_NONE) return fail("no pixel format for this depth");

  ctx_.reset(avcodec_alloc_context3(codec));
  if (!ctx_) return fail("out of memory");
  AVCodecContext* c = ctx_.get();
  c->width = RoundUp(width_, entry.padTo);
  c->height = RoundUp(height_, entry.padTo);
  c->pix_fmt = target;
  c->time_base = AVRational{std::max(1, params.rateDen), std::max(1, params.rateNum)};
  c->framerate = AVRational{std::max(1, params.rateNum), std::max(1, params.rateDen)};
  c->max_b_frames = 0;  // frames leave in the order they came: positions stay with their frames
  c->thread_count = std::max(1, params.threads);
  if (params.keyFramesEvery > 0) {
    c->gop_size = params.keyFramesEvery;
    if (entry.keyInterval == TKeyInterval::Minimum) c->keyint_min = params.keyFramesEvery;
    if (entry.keyInterval == TKeyInterval::FramesBetween) c->keyint_min = params.keyFramesEvery - 1;
  }
  // Our converter where it has the target, libswscale (below) otherwise.
  // Odd widths stay with libswscale for now: the codec tests judge them
  // through a decoder whose chroma of an odd-width picture is spread by the
  // ratio of the plane widths, which only libswscale's own encoding side
  // matches.
  if (target != dibFormat_ && width_ % 2 == 0) converter_ = TColourConverter::Make(target, width_, height_);
  if (converter_) {
    const TColourTags tags = converter_->Tags();
    c->color_range = tags.range;
    c->colorspace = tags.space;
    c->chroma_sample_location = tags.chroma;
  }
  AVDictionary* opts = nullptr;
  switch (entry.quality) {
    case TQualityScale::None: break;
    case TQualityScale::QScale:
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->qmin = 1;
      c->qmax = 31;
      c->global_quality = QScaleForQuality(params.quality) * FF_QP2LAMBDA;
      frameQuality_ = c->global_quality;
      break;
    case TQualityScale::Crf: {
      const std::string crf = !params.sending                 ? std::to_string(CrfForQuality(params.quality))
                              : entry.encoder == "libvpx-vp9" ? std::to_string(VpxCrf(params.quality))
                                                              : std::to_string(SendingCrf(params.quality));
      av_dict_set(&opts, "crf", crf.c_str(), 0);
      break;
    }
  }
  const std::map<std::string, std::string> effective = EffectiveOptions(entry);
  for (const auto& [k, v] : effective) av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  int rc = avcodec_open2(c, codec, &opts);
  DictionaryPtr leftOver(opts);
  if (rc < 0)
    return fail("the encoder does not open for " + std::to_string(width_) + "x" + std::to_string(height_) + " at " +
                std::to_string(bits) + " bits (" + AvError(rc) + ")");
  if (av_dict_count(opts) > 0)
    return fail(std::string("unknown option ") + av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)->key);

  const AVPixelFormat dib = dibFormat_;
  if (target != dib &&
      (dib == AV_PIX_FMT_PAL8 || dib == AV_PIX_FMT_RGB555LE || (converter_ && dib == AV_PIX_FMT_BGR24)))
    widened_.assign(static_cast<size_t>(width_) * height_ * 4, 0);
  if (target != dib && !converter_) {
    const AVPixelFormat from = widened_.empty() ? dib : AV_PIX_FMT_BGR0;
    sws_.reset(sws_getContext(width_, height_, from, width_, height_, target,
                              SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                              nullptr, nullptr, nullptr));
    if (!sws_) return fail("no pixel conversion to " + entry.pixelFormat[depth]);
  }
  // Every slot may hold a loaded frame (one of them being loaded), a
  // frame-threaded encoder keeps references to up to thread_count frames it
  // was sent, and the last frame sent is kept for SendUnchanged; Load also
  // checks, so an encoder that keeps more costs a new buffer, never a frame
  // overwritten.
  const size_t slots = static_cast<size_t>(std::max(0, params.slots));
  slotFrames_.assign(slots, nullptr);
  const bool inPlace = ReadsInPlace(codec->id) && c->width % 16 == 0 && c->height % 16 == 0;
  if (inPlace) linesize_ = InPlaceLinesizes(c);
  // An encoder reading frames in place keeps each until its next one.
  const size_t threads = (c->active_thread_type & FF_THREAD_FRAME) ? static_cast<size_t>(c->thread_count) : 0;
  const size_t held = inPlace ? 2 * std::max<size_t>(threads, 1) : threads;
  const size_t ring = slots ? slots + held + 1 : 0;
  for (size_t i = 0; i < ring; ++i) {
    FramePtr f(av_frame_alloc());
    if (!f) return fail("out of memory");
    f->format = target;
    f->width = c->width;
    f->height = c->height;
    if (!AllocateBuffers(f.get())) return fail("out of memory");
    frames_.push_back(std::move(f));
  }
  // 32-bit top-down frames in the encoder's own format and size can be
  // read where they are.
  if (!sws_ && !converter_ && target == AV_PIX_FMT_BGR0 && !bottomUp_ && c->width == width_ && c->height == height_) {
    for (size_t i = 0; i < slots; ++i) {
      FramePtr f(av_frame_alloc());
      if (!f) return fail("out of memory");
      wrapped_.push_back(std::move(f));
    }
  }
  packet_.reset(av_packet_alloc());
  lastSent_.reset(av_frame_alloc());
  resend_.reset(av_frame_alloc());
  if (!packet_ || !lastSent_ || !resend_) return fail("out of memory");

  // HuffYUV's adaptive tables (context) carry over from frame to frame.
  const auto context = effective.find("context");
  repeats_ = entry.intraOnly && (context == effective.end() || context->second == "0");
  if (repeats_) {
    pendingRepeats_.reserve(64);
    nudges_.reserve(64);
  }

  const int coded = c->bits_per_coded_sample > 0 ? c->bits_per_coded_sample : 24;
  const int extra = c->extradata && c->extradata_size > 0 ? c->extradata_size : 0;
  outputFormat_ = CodedFormat(c->width, c->height, coded, entry.fourcc, {c->extradata, static_cast<size_t>(extra)});
  return true;
}

vfw::HRESULT TLibAvVideoEncoder::Drain(const TPacketSink& sink) {
  AVPacket* pkt = packet_.get();
  for (;;) {
    int rc = avcodec_receive_packet(ctx_.get(), pkt);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return vfw::AVIERR_OK;
    if (rc < 0) return vfw::AVIERR_COMPRESSOR;
    auto& nudges = nudges_;
    if (!nudges.empty() && pkt->pts == nudges.front()) {
      nudges.erase(nudges.begin());
      av_packet_unref(pkt);
      continue;
    }
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    vfw::HRESULT hr = sink(pkt->pts, pkt->data, pkt->size, key);
    if (repeats_ && hr == vfw::AVIERR_OK) {
      lastPacket_.assign(pkt->data, pkt->data + pkt->size);
      lastPacketPts_ = pkt->pts;
      lastPacketKey_ = key;
      hr = SendRepeats(sink);
    }
    av_packet_unref(pkt);
    if (hr != vfw::AVIERR_OK) return hr;
  }
}

vfw::HRESULT TLibAvVideoEncoder::SendRepeats(const TPacketSink& sink) {
  auto& pending = pendingRepeats_;
  size_t done = 0;
  vfw::HRESULT hr = vfw::AVIERR_OK;
  while (done < pending.size() && pending[done].source <= lastPacketPts_ && hr == vfw::AVIERR_OK) {
    if (pending[done].source == lastPacketPts_)
      hr = sink(pending[done].position, lastPacket_.data(), static_cast<int32_t>(lastPacket_.size()), lastPacketKey_);
    ++done;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(done));
  return hr;
}

bool TLibAvVideoEncoder::CanSendUnchanged() const { return repeats_ || lastSent_; }

vfw::HRESULT TLibAvVideoEncoder::SendUnchanged(int64_t position, const TPacketSink& sink) {
  if (flushed_ || !CanSendUnchanged()) return vfw::AVIERR_BADPARAM;
  if (lastSentPts_ == INT64_MIN) return vfw::AVIERR_BADPARAM;
  // An encoder that codes every frame alone: the last frame's packet goes
  // out again, as soon as it is out.  A frame-threaded encoder gives packets
  // out only as more frames go in, so while it still holds that packet the
  // frame goes in again to push it out (at most once per thread before the
  // encoder must give it), and what it makes of that is dropped.  Packets
  // keep reaching the file, and a still screen costs one coded frame or a
  // few after each change, not one a slot.
  if (repeats_) {
    pendingRepeats_.push_back({lastSentPts_, position});
    if (lastPacketPts_ >= lastSentPts_) return SendRepeats(sink);
    if (vfw::HRESULT hr = SendLastAgain(position); hr != vfw::AVIERR_OK) return hr;
    nudges_.push_back(position);
    return Drain(sink);
  }
  // The encoder codes the same picture again (cheaply where it compares
  // with the frame before); only the grab and the conversion are saved.
  if (vfw::HRESULT hr = SendLastAgain(position); hr != vfw::AVIERR_OK) return hr;
  lastSentPts_ = position;
  return Drain(sink);
}

vfw::HRESULT TLibAvVideoEncoder::SendLastAgain(int64_t position) {
  AVFrame* again = resend_.get();
  if (!lastSent_->buf[0] || av_frame_ref(again, lastSent_.get()) < 0) return vfw::AVIERR_BADPARAM;
  again->pts = position;
  const int rc = avcodec_send_frame(ctx_.get(), again);
  av_frame_unref(again);
  if (rc < 0) return vfw::AVIERR_COMPRESSOR;
  ++framesSent_;
  return vfw::AVIERR_OK;
}

size_t TLibAvVideoEncoder::FramesSent() const { return framesSent_; }

size_t TLibAvVideoEncoder::Slots() const { return slotFrames_.size(); }

vfw::HRESULT TLibAvVideoEncoder::Load(size_t slot, const uint8_t* bits, const platform::RectList*) {
  if (!bits || slot >= slotFrames_.size()) return vfw::AVIERR_BADPARAM;
  AVFrame* frame = frames_[nextFrame_].get();
  nextFrame_ = (nextFrame_ + 1) % frames_.size();
  slotFrames_[slot] = nullptr;
  if (!MakeWritable(frame)) return vfw::AVIERR_MEMORY;
  Convert(bits, frame);
  slotFrames_[slot] = frame;
  return vfw::AVIERR_OK;
}

bool TLibAvVideoEncoder::CanWrap() const { return !wrapped_.empty(); }

vfw::HRESULT TLibAvVideoEncoder::Wrap(size_t slot, uint8_t* bits, std::shared_ptr<void> owner,
                                      const platform::RectList*) {
  if (!CanWrap()) return vfw::AVIERR_UNSUPPORTED;
  if (!bits || slot >= slotFrames_.size()) return vfw::AVIERR_BADPARAM;
  AVFrame* frame = wrapped_[slot].get();
  av_frame_unref(frame);
  slotFrames_[slot] = nullptr;
  // The buffer's last reference, the encoder's or ours, lets go of the owner.
  auto* keep = new (std::nothrow) std::shared_ptr<void>(std::move(owner));
  if (!keep) return vfw::AVIERR_MEMORY;
  AVBufferRef* buf = av_buffer_create(
      bits, inputBytes_, [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<void>*>(opaque); }, keep, 0);
  if (!buf) {
    delete keep;
    return vfw::AVIERR_MEMORY;
  }
  frame->buf[0] = buf;
  frame->data[0] = bits;
  frame->linesize[0] = rowBytes_;
  frame->format = AV_PIX_FMT_BGR0;
  frame->width = width_;
  frame->height = height_;
  slotFrames_[slot] = frame;
  return vfw::AVIERR_OK;
}

vfw::HRESULT TLibAvVideoEncoder::Send(size_t slot, int64_t position, const TPacketSink& sink) {
  lastSentPts_ = position;
  if (flushed_ || slot >= slotFrames_.size() || !slotFrames_[slot]) return vfw::AVIERR_BADPARAM;
  AVFrame* frame = slotFrames_[slot];
  const bool wrapped = CanWrap() && frame == wrapped_[slot].get();
  frame->pts = position;
  frame->quality = frameQuality_;
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  const int rc = avcodec_send_frame(ctx_.get(), frame);
  if (rc >= 0) {
    ++framesSent_;
    av_frame_unref(lastSent_.get());
    if (av_frame_ref(lastSent_.get(), frame) < 0) av_frame_unref(lastSent_.get());
  }
  if (wrapped) {
    // The encoder holds its own reference for as long as it needs the frame.
    av_frame_unref(frame);
    slotFrames_[slot] = nullptr;
  }
  if (rc < 0) return vfw::AVIERR_COMPRESSOR;
  return Drain(sink);
}

vfw::HRESULT TLibAvVideoEncoder::Flush(const TPacketSink& sink) {
  if (flushed_) return vfw::AVIERR_OK;
  flushed_ = true;
  if (avcodec_send_frame(ctx_.get(), nullptr) < 0) return vfw::AVIERR_COMPRESSOR;
  return Drain(sink);
}

}  // namespace

std::unique_ptr<TVideoEncoder> OpenLibAvEncoder(const TCodecEntry& entry, const TDibInput& input,
                                                const TEncoderParams& params, std::string* error) {
  auto encoder = std::make_unique<TLibAvVideoEncoder>(input);
  std::string why;
  if (!encoder->Start(entry, params, input.bits, why)) return NotOpened(entry, why, error);
  return encoder;
}

}  // namespace tessaview::engine::codecs
