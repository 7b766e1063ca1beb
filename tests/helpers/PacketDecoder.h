#pragma once
// libavcodec's decoder of one codec, fed a packet at a time: each packet
// must give one picture at once (intra and P-frame codecs without delay).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/codecs/LibAv.h"

namespace tessaview::tests {

class TPacketDecoder {
 public:
  TPacketDecoder(AVCodecID id, uint32_t tag, int w, int h, int bitsPerCodedSample = 0) {
    const AVCodec* dec = avcodec_find_decoder(id);
    ctx_.reset(avcodec_alloc_context3(dec));
    ctx_->width = w;
    ctx_->height = h;
    ctx_->bits_per_coded_sample = bitsPerCodedSample;
    ctx_->codec_tag = tag;
    EXPECT_EQ(avcodec_open2(ctx_.get(), dec, nullptr), 0);
    pkt_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
  }

  // The packet's picture, valid until the next call; null (and a test
  // failure) when the decoder gives none.
  const AVFrame* Decode(const uint8_t* data, size_t size) {
    av_frame_unref(frame_.get());
    EXPECT_EQ(av_new_packet(pkt_.get(), static_cast<int>(size)), 0);
    std::memcpy(pkt_->data, data, size);
    EXPECT_EQ(avcodec_send_packet(ctx_.get(), pkt_.get()), 0);
    av_packet_unref(pkt_.get());
    if (avcodec_receive_frame(ctx_.get(), frame_.get()) != 0) {
      ADD_FAILURE() << "no picture";
      return nullptr;
    }
    return frame_.get();
  }

 private:
  engine::codecs::CodecContextPtr ctx_;
  engine::codecs::PacketPtr pkt_;
  engine::codecs::FramePtr frame_;
};

}  // namespace tessaview::tests
