#include "engine/codecs/Encoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/avi/Dib.h"
#include "engine/codecs/ColourConvert.h"
#include "engine/codecs/LibAv.h"
#include "engine/codecs/MsVideo1.h"
#include "engine/codecs/Zmbv.h"
#include "platform/Screen.h"

namespace tessaview::engine::codecs {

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

int RoundUp(int v, int m) { return m <= 1 ? v : (v + m - 1) / m * m; }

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

}  // namespace

// Our own encoder's side: frames loaded into canvases of the coded size
// (top-down, 32 bits or the DIB's own 8 or 16 where the encoder takes them,
// edges repeated into the padding), or read where they are (Wrap).
struct TOwnSide {
  struct TSlot {
    const uint8_t* top = nullptr;  // the frame's top row; null = nothing loaded
    ptrdiff_t stride = 0;
    std::shared_ptr<void> owner;  // a wrapped frame's
    bool wrapped = false;
    bool changedKnown = false;  // the frame equals the one sent before it outside `changed`
    platform::RectList changed;
  };
  static TSlot Slot(const uint8_t* top, ptrdiff_t stride, std::shared_ptr<void> owner, bool wrapped,
                    const platform::RectList* changed) {
    TSlot s;
    s.top = top;
    s.stride = stride;
    s.owner = std::move(owner);
    s.wrapped = wrapped;
    s.changedKnown = changed != nullptr;
    if (changed) s.changed = *changed;
    return s;
  }
  // One of them, by the entry.
  std::unique_ptr<TMsVideo1Encoder> msVideo1;
  std::unique_ptr<TZmbvEncoder> zmbv;
  int codedWidth = 0, codedHeight = 0;
  int bytesPerPixel = 4;                       // of the canvases
  std::vector<std::vector<uint8_t>> canvases;  // one per slot
  std::vector<TSlot> slots;
  bool canWrap = false;
  bool sent = false;  // a frame went out: SendUnchanged may follow

  struct TPacket {
    const uint8_t* data = nullptr;  // null: the encoder failed
    size_t size = 0;
    bool key = false;
  };
  // Codes a slot's frame; only a frame that follows the one sent last may
  // leave the places outside its changes uncompared.
  TPacket Code(const TSlot& s) const {
    const bool follows = s.changedKnown && sent;
    const size_t n = follows ? static_cast<size_t>(s.changed.count) : 0;
    if (zmbv) {
      std::array<TZmbvArea, platform::RectList::kMost> areas;
      for (size_t i = 0; i < n; ++i)
        areas[i] = {s.changed.rects[i].left, s.changed.rects[i].top, s.changed.rects[i].width,
                    s.changed.rects[i].height};
      const auto p = follows ? zmbv->EncodeChanged(s.top, s.stride, {areas.data(), n}) : zmbv->Encode(s.top, s.stride);
      return {p.data, p.size, p.key};
    }
    std::array<TMsVideo1Area, platform::RectList::kMost> areas;
    for (size_t i = 0; i < n; ++i)
      areas[i] = {s.changed.rects[i].left, s.changed.rects[i].top, s.changed.rects[i].width, s.changed.rects[i].height};
    const auto p =
        follows ? msVideo1->EncodeChanged(s.top, s.stride, {areas.data(), n}) : msVideo1->Encode(s.top, s.stride);
    return {p.data, p.size, p.key};
  }
  TPacket Unchanged() const {
    if (zmbv) {
      const auto p = zmbv->Unchanged();
      return {p.data, p.size, p.key};
    }
    const auto p = msVideo1->Unchanged();
    return {p.data, p.size, p.key};
  }
};

// A frame equal to the last one sent, coded by an encoder that codes every
// frame alone: its packet goes out again at `position` once the packet of
// the frame at `source` is out.
struct TRepeat {
  int64_t source, position;
};

struct TVideoEncoder::Impl {
  const TCodecEntry* entry = nullptr;
  std::unique_ptr<TOwnSide> own;  // set for our own encoders; none of the libavcodec side is then
  // Declared before the context so that they outlive it: freeing the context
  // ends the encoder's own threads, which may still be reading them.
  // The frames are loaded in turn: more than the slots by the frames a
  // frame-threaded encoder may still hold, so a frame comes round again only
  // once the encoder has let go of it.
  std::vector<FramePtr> frames;
  // Frames that show the writer's memory (Wrap), one per slot, holding a
  // reference only between Wrap and Send.  Empty when frames cannot be
  // taken as they are.
  std::vector<FramePtr> wrapped;
  PacketPtr packet;
  CodecContextPtr ctx;
  // Null when the encoder takes the DIB's own format; at most one is set.
  std::unique_ptr<TColourConverter> converter;  // our own conversion, where it has the target
  SwsContextPtr sws;                            // libswscale, for the other targets
  size_t nextFrame = 0;                         // Load's side
  std::vector<AVFrame*> slotFrames;             // the frame each slot was last loaded into
  AVPixelFormat dibFormat = AV_PIX_FMT_NONE;
  int width = 0, height = 0;  // of the DIB
  bool bottomUp = true;
  int32_t rowBytes = 0;
  std::array<uint32_t, 256> palette{};
  // 8- and 16-bit frames are widened to 32 bits here first, exactly, where a
  // conversion follows (libswscale's own widening is not exact everywhere);
  // 24-bit ones too where our converter follows (it reads 32-bit pixels).
  std::vector<uint8_t> widened;
  int frameQuality = 0;
  bool flushed = false;
  // Encoders that code every frame alone: the last packet out (a copy) and
  // the repeats waiting for their frame's packet.
  bool repeats = false;
  std::vector<uint8_t> lastPacket;
  int64_t lastPacketPts = INT64_MIN;
  bool lastPacketKey = false;
  int64_t lastSentPts = INT64_MIN;
  std::vector<TRepeat> pendingRepeats;
  // Positions at which the last frame went in again only to push its packet
  // out of a frame-threaded encoder, oldest first: what the encoder makes of
  // them is dropped (those positions get the repeats).
  std::vector<int64_t> nudges;
  size_t framesSent = 0;
  // The other encoders: a reference to the last frame sent, which
  // SendUnchanged sends again (a frame lent by the screen is kept with it).
  FramePtr lastSent, resend;
  // The rows' distances the frames are given (zero: libavutil's own).
  std::array<int, AV_NUM_DATA_POINTERS> linesize{};

  // Gives `frame` (format and size set) its buffers, laid out as `linesize` says.
  bool AllocateBuffers(AVFrame* frame) const {
    std::copy(linesize.begin(), linesize.end(), frame->linesize);
    return av_frame_get_buffer(frame, kInPlaceAlign) >= 0;
  }

  // Loads a DIB into an own-side canvas: rows top-down at the canvas's
  // bytes per pixel (the DIB's own, or widened to 32 bits), the last column
  // and row repeated into the padding (32 bits only: the encoders that take
  // 8 or 16 bits take every size).
  void LoadCanvas(const uint8_t* bits, uint8_t* canvas) const {
    const int cw = own->codedWidth, ch = own->codedHeight;
    const size_t canvasRow = static_cast<size_t>(cw) * own->bytesPerPixel;
    const int bitCount = dibFormat == AV_PIX_FMT_PAL8       ? 8
                         : dibFormat == AV_PIX_FMT_RGB555LE ? 16
                         : dibFormat == AV_PIX_FMT_BGR24    ? 24
                                                            : 32;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = bits + static_cast<ptrdiff_t>(bottomUp ? height - 1 - y : y) * rowBytes;
      uint8_t* outBytes = canvas + y * canvasRow;
      if (own->bytesPerPixel != 4) {
        std::memcpy(outBytes, row, canvasRow);
        continue;
      }
      auto* o = reinterpret_cast<uint32_t*>(outBytes);
      switch (bitCount) {
        case 32: std::memcpy(outBytes, row, static_cast<size_t>(width) * 4); break;
        case 24:
          for (int x = 0; x < width; ++x)
            o[x] = uint32_t{row[3 * x + 2]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
          break;
        case 16:
          for (int x = 0; x < width; ++x) o[x] = FromRgb555(static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8));
          break;
        default:
          for (int x = 0; x < width; ++x) o[x] = palette[row[x]];
      }
      for (int x = width; x < cw; ++x) o[x] = o[width - 1];
    }
    for (int y = height; y < ch; ++y) std::memcpy(canvas + y * canvasRow, canvas + (height - 1) * canvasRow, canvasRow);
  }

  void Convert(const uint8_t* bits, AVFrame* frame) const {
    const uint8_t* first = bottomUp ? bits + static_cast<ptrdiff_t>(height - 1) * rowBytes : bits;
    const int stride = bottomUp ? -rowBytes : rowBytes;
    if (converter || sws) {
      const uint8_t* src = first;
      ptrdiff_t srcStride = stride;
      if (!widened.empty()) {
        Widen(first, stride);
        src = widened.data();
        srcStride = static_cast<ptrdiff_t>(width) * 4;
      }
      if (converter) {
        converter->Convert(src, srcStride, frame->data, frame->linesize);
      } else {
        const uint8_t* planes[4] = {src, reinterpret_cast<const uint8_t*>(palette.data()), nullptr, nullptr};
        int strides[4] = {static_cast<int>(srcStride), 0, 0, 0};
        sws_scale(sws.get(), planes, strides, 0, height, frame->data, frame->linesize);
      }
    } else if (dibFormat == AV_PIX_FMT_BGR0) {
      // The X byte cleared: rows lent from the screen carry whatever it holds.
      for (int y = 0; y < height; ++y)
        CopyRowClearingX(first + static_cast<ptrdiff_t>(y) * stride,
                         frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], width);
    } else {
      const int bytesPerPixel = av_get_padded_bits_per_pixel(av_pix_fmt_desc_get(dibFormat)) / 8;
      av_image_copy_plane(frame->data[0], frame->linesize[0], first, stride, width * bytesPerPixel, height);
      if (dibFormat == AV_PIX_FMT_PAL8) std::memcpy(frame->data[1], palette.data(), sizeof(uint32_t) * palette.size());
    }
    if (frame->width != width || frame->height != height) Pad(frame);
  }

  void Widen(const uint8_t* first, int stride) const {
    auto* out = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(widened.data()));
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = first + static_cast<ptrdiff_t>(y) * stride;
      uint32_t* o = out + static_cast<size_t>(y) * width;
      if (dibFormat == AV_PIX_FMT_PAL8) {
        for (int x = 0; x < width; ++x) o[x] = palette[row[x]];
      } else if (dibFormat == AV_PIX_FMT_BGR24) {
        for (int x = 0; x < width; ++x)
          o[x] = 0xFF000000u | uint32_t{row[3 * x + 2]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
      } else {
        for (int x = 0; x < width; ++x) {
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
    for (int y = 0; y < height; ++y) {
      uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
      for (int x = width; x < frame->width; ++x) std::memcpy(row + x * bpp, row + (width - 1) * bpp, bpp);
    }
    const uint8_t* last = frame->data[0] + static_cast<ptrdiff_t>(height - 1) * frame->linesize[0];
    for (int y = height; y < frame->height; ++y)
      std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], last, frame->width * bpp);
  }
};

TVideoEncoder::TVideoEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TVideoEncoder::~TVideoEncoder() = default;

std::unique_ptr<TVideoEncoder> TVideoEncoder::Open(const TCodecEntry& entry, const uint8_t* format, size_t formatSize,
                                                   const TEncoderParams& params, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<TVideoEncoder> {
    if (error) *error = entry.shortName + ": " + why;
    return nullptr;
  };
  vfw::BITMAPINFOHEADER header;
  if (!header.ReadFrom(format, formatSize)) return fail("no frame format");
  const int32_t w = header.biWidth;
  const int32_t h = header.biHeight;
  const int bits = header.biBitCount;
  if (header.biCompression != 0) return fail("the frames are not plain RGB");
  const int depth = DepthIndex(bits);
  if (depth < 0) return fail("unsupported bit depth");
  if (w <= 0 || h == 0 || h == INT32_MIN || av_image_check_size(w, std::abs(h), 0, nullptr) < 0)
    return fail("unsupported frame size");

  auto impl = std::make_unique<Impl>();
  impl->entry = &entry;
  impl->width = w;
  impl->height = std::abs(h);
  impl->bottomUp = h > 0;
  impl->dibFormat = DibPixelFormat(bits);
  impl->rowBytes = static_cast<int32_t>(DibRowBytes(w, bits));
  if (bits <= 8) {
    uint32_t colours = 0;
    if (!ReadDibColorTable(format, formatSize, header, impl->palette, colours))
      return fail("the colour table is missing");
    for (uint32_t i = 0; i < colours; ++i) impl->palette[i] |= 0xFF000000u;
  }

  if (entry.own != TOwnEncoder::None) return OpenOwn(std::move(impl), params, error);

  const AVCodec* codec = avcodec_find_encoder_by_name(entry.encoder.c_str());
  if (!codec) return fail("the encoder is not installed");
  const AVPixelFormat target = av_get_pix_fmt(entry.pixelFormat[depth].c_str());
  if (target == AV_PIX_FMT_NONE) return fail("no pixel format for this depth");

  impl->ctx.reset(avcodec_alloc_context3(codec));
  if (!impl->ctx) return fail("out of memory");
  AVCodecContext* c = impl->ctx.get();
  c->width = RoundUp(impl->width, entry.padTo);
  c->height = RoundUp(impl->height, entry.padTo);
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
  if (target != impl->dibFormat && impl->width % 2 == 0)
    impl->converter = TColourConverter::Make(target, impl->width, impl->height);
  if (impl->converter) {
    const TColourTags tags = impl->converter->Tags();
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
      impl->frameQuality = c->global_quality;
      break;
    case TQualityScale::Crf: av_dict_set(&opts, "crf", std::to_string(CrfForQuality(params.quality)).c_str(), 0); break;
  }
  const std::map<std::string, std::string> effective = EffectiveOptions(entry);
  for (const auto& [k, v] : effective) av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  int rc = avcodec_open2(c, codec, &opts);
  DictionaryPtr leftOver(opts);
  if (rc < 0)
    return fail("the encoder does not open for " + std::to_string(impl->width) + "x" + std::to_string(impl->height) +
                " at " + std::to_string(bits) + " bits (" + AvError(rc) + ")");
  if (av_dict_count(opts) > 0)
    return fail(std::string("unknown option ") + av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)->key);

  const AVPixelFormat dib = impl->dibFormat;
  if (target != dib &&
      (dib == AV_PIX_FMT_PAL8 || dib == AV_PIX_FMT_RGB555LE || (impl->converter && dib == AV_PIX_FMT_BGR24)))
    impl->widened.assign(static_cast<size_t>(impl->width) * impl->height * 4, 0);
  if (target != dib && !impl->converter) {
    const AVPixelFormat from = impl->widened.empty() ? dib : AV_PIX_FMT_BGR0;
    impl->sws.reset(
        sws_getContext(impl->width, impl->height, from, impl->width, impl->height, target,
                       SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                       nullptr, nullptr));
    if (!impl->sws) return fail("no pixel conversion to " + entry.pixelFormat[depth]);
  }
  // Every slot may hold a loaded frame (one of them being loaded), a
  // frame-threaded encoder keeps references to up to thread_count frames it
  // was sent, and the last frame sent is kept for SendUnchanged; Load also
  // checks, so an encoder that keeps more costs a new buffer, never a frame
  // overwritten.
  const size_t slots = static_cast<size_t>(std::max(0, params.slots));
  impl->slotFrames.assign(slots, nullptr);
  const bool inPlace = ReadsInPlace(codec->id) && c->width % 16 == 0 && c->height % 16 == 0;
  if (inPlace) impl->linesize = InPlaceLinesizes(c);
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
    if (!impl->AllocateBuffers(f.get())) return fail("out of memory");
    impl->frames.push_back(std::move(f));
  }
  // 32-bit top-down frames in the encoder's own format and size can be
  // read where they are.
  if (!impl->sws && !impl->converter && target == AV_PIX_FMT_BGR0 && !impl->bottomUp && c->width == impl->width &&
      c->height == impl->height) {
    for (size_t i = 0; i < slots; ++i) {
      FramePtr f(av_frame_alloc());
      if (!f) return fail("out of memory");
      impl->wrapped.push_back(std::move(f));
    }
  }
  impl->packet.reset(av_packet_alloc());
  impl->lastSent.reset(av_frame_alloc());
  impl->resend.reset(av_frame_alloc());
  if (!impl->packet || !impl->lastSent || !impl->resend) return fail("out of memory");

  // HuffYUV's adaptive tables (context) carry over from frame to frame.
  const auto context = effective.find("context");
  impl->repeats = entry.intraOnly && (context == effective.end() || context->second == "0");
  if (impl->repeats) {
    impl->pendingRepeats.reserve(64);
    impl->nudges.reserve(64);
  }

  std::unique_ptr<TVideoEncoder> enc(new TVideoEncoder(std::move(impl)));
  enc->inputBytes_ = static_cast<size_t>(enc->impl_->rowBytes) * enc->impl_->height;
  const int coded = c->bits_per_coded_sample > 0 ? c->bits_per_coded_sample : 24;
  const int extra = c->extradata && c->extradata_size > 0 ? c->extradata_size : 0;
  std::vector<uint8_t>& out = enc->outputFormat_;
  vfw::BITMAPINFOHEADER outHeader;
  outHeader.biSize = static_cast<uint32_t>(vfw::BITMAPINFOHEADER::kBytes + extra);
  outHeader.biWidth = c->width;
  outHeader.biHeight = c->height;
  outHeader.biBitCount = static_cast<uint16_t>(coded);
  outHeader.biCompression = entry.fourcc;
  outHeader.biSizeImage = static_cast<uint32_t>((static_cast<int64_t>(c->width) * c->height * coded + 7) / 8);
  out.assign(vfw::BITMAPINFOHEADER::kBytes + extra, 0);
  outHeader.WriteTo(out.data());
  if (extra) std::memcpy(&out[vfw::BITMAPINFOHEADER::kBytes], c->extradata, extra);
  return enc;
}

std::unique_ptr<TVideoEncoder> TVideoEncoder::OpenOwn(std::unique_ptr<Impl> impl, const TEncoderParams& params,
                                                      std::string* error) {
  const TCodecEntry& entry = *impl->entry;
  const bool zmbv = entry.own == TOwnEncoder::Zmbv;
  auto own = std::make_unique<TOwnSide>();
  // ZMBV takes every size, and 8- and 16-bit pixels as they are.
  own->codedWidth = zmbv ? impl->width : RoundUp(impl->width, 4);
  own->codedHeight = zmbv ? impl->height : RoundUp(impl->height, 4);
  const TZmbvFormat zmbvFormat = impl->dibFormat == AV_PIX_FMT_PAL8       ? TZmbvFormat::Pal8
                                 : impl->dibFormat == AV_PIX_FMT_RGB555LE ? TZmbvFormat::Rgb555
                                                                          : TZmbvFormat::Bgr0;
  if (zmbv) own->bytesPerPixel = ZmbvBytesPerPixel(zmbvFormat);
  const size_t slots = static_cast<size_t>(std::max(0, params.slots));
  if (slots) {
    if (zmbv) {
      // As libavcodec's encoder takes them: zlib's level is the
      // compression_level option (9 when it is not set; CompressionQuality
      // is not used: the codec is lossless), the search reaches me_range
      // pixels each way (8 when it is 0 or less).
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
      own->zmbv = std::make_unique<TZmbvEncoder>(own->codedWidth, own->codedHeight, zmbvFormat, impl->palette.data(),
                                                 level < 0 ? 9 : level, range, params.keyFramesEvery);
      if (!own->zmbv->Ok()) {
        if (error) *error = entry.shortName + ": zlib does not start";
        return nullptr;
      }
    } else {
      own->msVideo1 =
          std::make_unique<TMsVideo1Encoder>(own->codedWidth, own->codedHeight, params.quality, params.keyFramesEvery);
    }
    own->canvases.assign(
        slots, std::vector<uint8_t>(static_cast<size_t>(own->codedWidth) * own->codedHeight * own->bytesPerPixel));
    own->slots.resize(slots);
  }
  own->canWrap = impl->dibFormat == AV_PIX_FMT_BGR0 && !impl->bottomUp && own->codedWidth == impl->width &&
                 own->codedHeight == impl->height;
  const int32_t cw = own->codedWidth, ch = own->codedHeight;
  impl->own = std::move(own);
  std::unique_ptr<TVideoEncoder> enc(new TVideoEncoder(std::move(impl)));
  enc->inputBytes_ = static_cast<size_t>(enc->impl_->rowBytes) * enc->impl_->height;
  // The bit count libavcodec's encoders give the format: MS Video 1's 16,
  // and 24 for ZMBV, which names none (its key frames say the depth).
  const int coded = zmbv ? 24 : 16;
  vfw::BITMAPINFOHEADER outHeader;
  outHeader.biWidth = cw;
  outHeader.biHeight = ch;
  outHeader.biBitCount = static_cast<uint16_t>(coded);
  outHeader.biCompression = enc->impl_->entry->fourcc;
  outHeader.biSizeImage = static_cast<uint32_t>(static_cast<int64_t>(cw) * ch * coded / 8);
  enc->outputFormat_.assign(vfw::BITMAPINFOHEADER::kBytes, 0);
  outHeader.WriteTo(enc->outputFormat_.data());
  return enc;
}

vfw::HRESULT TVideoEncoder::Drain(const TPacketSink& sink) {
  AVPacket* pkt = impl_->packet.get();
  for (;;) {
    int rc = avcodec_receive_packet(impl_->ctx.get(), pkt);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return vfw::AVIERR_OK;
    if (rc < 0) return vfw::AVIERR_COMPRESSOR;
    auto& nudges = impl_->nudges;
    if (!nudges.empty() && pkt->pts == nudges.front()) {
      nudges.erase(nudges.begin());
      av_packet_unref(pkt);
      continue;
    }
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    vfw::HRESULT hr = sink(pkt->pts, pkt->data, pkt->size, key);
    if (impl_->repeats && hr == vfw::AVIERR_OK) {
      impl_->lastPacket.assign(pkt->data, pkt->data + pkt->size);
      impl_->lastPacketPts = pkt->pts;
      impl_->lastPacketKey = key;
      hr = SendRepeats(sink);
    }
    av_packet_unref(pkt);
    if (hr != vfw::AVIERR_OK) return hr;
  }
}

vfw::HRESULT TVideoEncoder::SendRepeats(const TPacketSink& sink) {
  auto& pending = impl_->pendingRepeats;
  size_t done = 0;
  vfw::HRESULT hr = vfw::AVIERR_OK;
  while (done < pending.size() && pending[done].source <= impl_->lastPacketPts && hr == vfw::AVIERR_OK) {
    if (pending[done].source == impl_->lastPacketPts)
      hr = sink(pending[done].position, impl_->lastPacket.data(), static_cast<int32_t>(impl_->lastPacket.size()),
                impl_->lastPacketKey);
    ++done;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(done));
  return hr;
}

bool TVideoEncoder::CanSendUnchanged() const { return impl_->own || impl_->repeats || impl_->lastSent; }

vfw::HRESULT TVideoEncoder::SendUnchanged(int64_t position, const TPacketSink& sink) {
  if (impl_->flushed || !CanSendUnchanged()) return vfw::AVIERR_BADPARAM;
  if (impl_->own) {
    TOwnSide& own = *impl_->own;
    if (!own.sent || (!own.msVideo1 && !own.zmbv)) return vfw::AVIERR_BADPARAM;
    const auto packet = own.Unchanged();
    if (!packet.data) return vfw::AVIERR_COMPRESSOR;
    return sink(position, packet.data, static_cast<int32_t>(packet.size), packet.key);
  }
  if (impl_->lastSentPts == INT64_MIN) return vfw::AVIERR_BADPARAM;
  // An encoder that codes every frame alone: the last frame's packet goes
  // out again, as soon as it is out.  A frame-threaded encoder gives packets
  // out only as more frames go in, so while it still holds that packet the
  // frame goes in again to push it out (at most once per thread before the
  // encoder must give it), and what it makes of that is dropped.  Packets
  // keep reaching the file, and a still screen costs one coded frame or a
  // few after each change, not one a slot.
  if (impl_->repeats) {
    impl_->pendingRepeats.push_back({impl_->lastSentPts, position});
    if (impl_->lastPacketPts >= impl_->lastSentPts) return SendRepeats(sink);
    if (vfw::HRESULT hr = SendLastAgain(position); hr != vfw::AVIERR_OK) return hr;
    impl_->nudges.push_back(position);
    return Drain(sink);
  }
  // The encoder codes the same picture again (cheaply where it compares
  // with the frame before); only the grab and the conversion are saved.
  if (vfw::HRESULT hr = SendLastAgain(position); hr != vfw::AVIERR_OK) return hr;
  impl_->lastSentPts = position;
  return Drain(sink);
}

vfw::HRESULT TVideoEncoder::SendLastAgain(int64_t position) {
  AVFrame* again = impl_->resend.get();
  if (!impl_->lastSent->buf[0] || av_frame_ref(again, impl_->lastSent.get()) < 0) return vfw::AVIERR_BADPARAM;
  again->pts = position;
  const int rc = avcodec_send_frame(impl_->ctx.get(), again);
  av_frame_unref(again);
  if (rc < 0) return vfw::AVIERR_COMPRESSOR;
  ++impl_->framesSent;
  return vfw::AVIERR_OK;
}

size_t TVideoEncoder::FramesSent() const { return impl_->framesSent; }

size_t TVideoEncoder::Slots() const { return impl_->own ? impl_->own->slots.size() : impl_->slotFrames.size(); }

vfw::HRESULT TVideoEncoder::Load(size_t slot, const uint8_t* bits, const platform::RectList* changed) {
  if (impl_->own) {
    TOwnSide& own = *impl_->own;
    if (!bits || slot >= own.slots.size()) return vfw::AVIERR_BADPARAM;
    impl_->LoadCanvas(bits, own.canvases[slot].data());
    own.slots[slot] = TOwnSide::Slot(
        own.canvases[slot].data(), static_cast<ptrdiff_t>(own.codedWidth) * own.bytesPerPixel, nullptr, false, changed);
    return vfw::AVIERR_OK;
  }
  if (!bits || slot >= impl_->slotFrames.size()) return vfw::AVIERR_BADPARAM;
  AVFrame* frame = impl_->frames[impl_->nextFrame].get();
  impl_->nextFrame = (impl_->nextFrame + 1) % impl_->frames.size();
  impl_->slotFrames[slot] = nullptr;
  if (!impl_->MakeWritable(frame)) return vfw::AVIERR_MEMORY;
  impl_->Convert(bits, frame);
  impl_->slotFrames[slot] = frame;
  return vfw::AVIERR_OK;
}

bool TVideoEncoder::CanWrap() const { return impl_->own ? impl_->own->canWrap : !impl_->wrapped.empty(); }

vfw::HRESULT TVideoEncoder::Wrap(size_t slot, uint8_t* bits, std::shared_ptr<void> owner,
                                 const platform::RectList* changed) {
  if (!CanWrap()) return vfw::AVIERR_UNSUPPORTED;
  if (impl_->own) {
    TOwnSide& own = *impl_->own;
    if (!bits || slot >= own.slots.size()) return vfw::AVIERR_BADPARAM;
    own.slots[slot] = TOwnSide::Slot(bits, impl_->rowBytes, std::move(owner), true, changed);
    return vfw::AVIERR_OK;
  }
  if (!bits || slot >= impl_->slotFrames.size()) return vfw::AVIERR_BADPARAM;
  AVFrame* frame = impl_->wrapped[slot].get();
  av_frame_unref(frame);
  impl_->slotFrames[slot] = nullptr;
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
  frame->linesize[0] = impl_->rowBytes;
  frame->format = AV_PIX_FMT_BGR0;
  frame->width = impl_->width;
  frame->height = impl_->height;
  impl_->slotFrames[slot] = frame;
  return vfw::AVIERR_OK;
}

vfw::HRESULT TVideoEncoder::Send(size_t slot, int64_t position, const TPacketSink& sink) {
  if (impl_->own) {
    TOwnSide& own = *impl_->own;
    if (impl_->flushed || slot >= own.slots.size() || !own.slots[slot].top) return vfw::AVIERR_BADPARAM;
    TOwnSide::TSlot& s = own.slots[slot];
    const auto packet = own.Code(s);
    if (s.wrapped) s = {};
    if (!packet.data) return vfw::AVIERR_COMPRESSOR;
    own.sent = true;
    return sink(position, packet.data, static_cast<int32_t>(packet.size), packet.key);
  }
  impl_->lastSentPts = position;
  if (impl_->flushed || slot >= impl_->slotFrames.size() || !impl_->slotFrames[slot]) return vfw::AVIERR_BADPARAM;
  AVFrame* frame = impl_->slotFrames[slot];
  const bool wrapped = CanWrap() && frame == impl_->wrapped[slot].get();
  frame->pts = position;
  frame->quality = impl_->frameQuality;
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  const int rc = avcodec_send_frame(impl_->ctx.get(), frame);
  if (rc >= 0) {
    ++impl_->framesSent;
    av_frame_unref(impl_->lastSent.get());
    if (av_frame_ref(impl_->lastSent.get(), frame) < 0) av_frame_unref(impl_->lastSent.get());
  }
  if (wrapped) {
    // The encoder holds its own reference for as long as it needs the frame.
    av_frame_unref(frame);
    impl_->slotFrames[slot] = nullptr;
  }
  if (rc < 0) return vfw::AVIERR_COMPRESSOR;
  return Drain(sink);
}

vfw::HRESULT TVideoEncoder::Flush(const TPacketSink& sink) {
  if (impl_->flushed) return vfw::AVIERR_OK;
  impl_->flushed = true;
  if (impl_->own) return vfw::AVIERR_OK;
  if (avcodec_send_frame(impl_->ctx.get(), nullptr) < 0) return vfw::AVIERR_COMPRESSOR;
  return Drain(sink);
}

}  // namespace tessaview::engine::codecs
