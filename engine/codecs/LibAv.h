#pragma once
// libavcodec / libswscale declarations with owning handles for their objects.
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tessaview::engine::codecs {

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct DictionaryDeleter {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;

std::string AvError(int code);

// While one of these lives on a thread, libav messages raised on that thread
// are dropped (compress queries open encoders with sizes they refuse, which
// is an answer, not an error worth printing).  Elsewhere only errors print.
class QuietLibAv {
 public:
  QuietLibAv();
  ~QuietLibAv();
  QuietLibAv(const QuietLibAv&) = delete;
  QuietLibAv& operator=(const QuietLibAv&) = delete;

 private:
  bool previous_;
};

}  // namespace tessaview::engine::codecs
