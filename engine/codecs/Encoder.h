#pragma once
// One open encoder for DIB frames of one format: libavcodec's, or our own
// where the catalogue entry names one, behind one face.  Loads each DIB
// into an input slot in the encoder's pixel format (our converter,
// libswscale, or a flipped row copy where the formats agree), compresses
// the slots in turn and hands out the packets at the positions of their
// frames.  Every buffer and context is made at open and reused for each
// frame.
//
// Threads: Load may run on one thread while Send runs on another, for
// different slots; the caller orders each slot's Load before its Send (a
// lock or a queue) and does not load a slot again before it has been sent.
// Everything else is for one thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/avi/scVfw.h"
#include "engine/codecs/Catalogue.h"

namespace tessaview::engine::codecs {

struct TEncoderParams {
  int32_t quality = 10000;     // CompressionQuality, 1 … 10000
  int32_t keyFramesEvery = 0;  // KeyFramesEvery; 0 or less = the encoder's default interval
  int threads = 1;             // libavcodec threads, where the encoder has them
  int32_t rateNum = 25;        // frames per second as rateNum / rateDen (the stream's dwRate / dwScale)
  int32_t rateDen = 1;
  int slots = 1;  // input slots; 0 opens the encoder only to see that it opens
  // The packets are for a file to send (MP4, Matroska, WebM): the rate
  // factor comes from SendingCrf (VpxCrf for VP9), never lossless.
  bool sending = false;
};

// Receives one compressed frame: its position, bytes and key-frame flag.
// A non-zero result (an AVIERR code) stops the encoding with that error.
using TPacketSink = std::function<vfw::HRESULT(int64_t position, const uint8_t* data, int32_t size, bool key)>;

// The one face of every encoder: libavcodec's and our own (MS Video 1,
// ZMBV) alike.  Open picks the kind the catalogue entry names.
class TVideoEncoder {
 public:
  // `format` is the DIB's BITMAPINFOHEADER followed by its colour table when
  // it has 8 bits or fewer.  Null with `error` set when the encoder does not
  // open for it.
  static std::unique_ptr<TVideoEncoder> Open(const TCodecEntry& entry, const uint8_t* format, size_t formatSize,
                                             const TEncoderParams& params, std::string* error = nullptr);
  virtual ~TVideoEncoder() = default;
  TVideoEncoder(const TVideoEncoder&) = delete;
  TVideoEncoder& operator=(const TVideoEncoder&) = delete;

  // The stream format of the compressed frames: BITMAPINFOHEADER with
  // biCompression = the FourCC and the bit count the codec stores, followed
  // by the codec's extradata when it has one.
  const std::vector<uint8_t>& OutputFormat() const { return outputFormat_; }
  // Bytes of one input frame's pixels (biSizeImage of the DIB).
  size_t InputBytes() const { return inputBytes_; }

  // Input slots, numbered from 0.
  virtual size_t Slots() const = 0;
  // Puts one frame's pixels (InputBytes() bytes, rows in the format's order:
  // bottom-up for a positive height, top-down for a negative one; at 32 bits
  // the X byte may hold anything) into `slot`, ready for the encoder.  The
  // frames the encoder may still hold from earlier sends are never written to.
  // `changed` (when known) says where the frame may differ from the frame
  // sent before it (see AviStream::WriteChanged); an encoder that compares
  // with the last frame leaves the rest uncompared.
  virtual vfw::HRESULT Load(size_t slot, const uint8_t* bits, const platform::RectList* changed = nullptr) = 0;
  // True when the encoder takes this format's frames as they are (32 bits,
  // top-down, a pixel format and size of its own): then Wrap can stand in
  // for Load.
  virtual bool CanWrap() const = 0;
  // Puts a frame into `slot` without copying it: the encoder reads `bits`
  // (InputBytes() bytes) where they are and keeps `owner` until it is done
  // with them.  The X bytes stay as they are: the encoder's pixel format
  // marks them unused (an encoder that stores them stores them as given;
  // decoders ignore them; our own encoders store 0).
  virtual vfw::HRESULT Wrap(size_t slot, uint8_t* bits, std::shared_ptr<void> owner,
                            const platform::RectList* changed = nullptr) = 0;
  // Compresses the frame last loaded into `slot` as the frame at `position`.
  // A wrapped frame's `owner` is let go of as soon as the encoder has done
  // with it.
  virtual vfw::HRESULT Send(size_t slot, int64_t position, const TPacketSink& sink) = 0;
  // Drains the frames the encoder still holds.  Encode is not called after.
  virtual vfw::HRESULT Flush(const TPacketSink& sink) = 0;

  // Whether SendUnchanged can stand in for Load and Send of a frame equal to
  // the last one sent: our own encoders (a frame of skips), encoders that
  // code every frame alone (the last packet again), and the others (the
  // last frame sent goes to the encoder again: a reference to it is kept,
  // and with it a frame lent by Wrap).
  virtual bool CanSendUnchanged() const = 0;
  // The frame at `position` equals the last one sent: codes it without
  // looking at it.  Only after a Send whose packet reached the sink.
  virtual vfw::HRESULT SendUnchanged(int64_t position, const TPacketSink& sink) = 0;
  // Frames handed to a libavcodec encoder so far (sent or sent again).
  virtual size_t FramesSent() const = 0;

 protected:
  TVideoEncoder() = default;

  std::vector<uint8_t> outputFormat_;
  size_t inputBytes_ = 0;
};

// Maps CompressionQuality onto the encoder's scale (see TQualityScale):
// the quantiser for QScale, the rate factor for Crf.
int QScaleForQuality(int32_t quality);
double CrfForQuality(int32_t quality);
// The H.264 rate factor of a file to send: 51 (quality 1, smallest) … 18
// (quality 10000, visually lossless), linear.  Never 0: x264's lossless
// coding needs a profile that browsers and phones do not play.
double SendingCrf(int32_t quality);
// The same for VP9 on libvpx's scale: 63 … 20, rounded.
int VpxCrf(int32_t quality);

}  // namespace tessaview::engine::codecs
