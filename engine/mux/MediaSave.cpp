/*
 * Saves the first picture stream and the first sound stream of an AVI source into an MP4, WebM or
 * Matroska file through libavformat, writing through a descriptor of its own. TOutput owns the
 * container and the file. TPicture either copies H.264 packets as they are or decodes and
 * re-encodes the frames, and TSound resamples PCM and codes it as AAC or Opus. SaveForSending
 * opens the output, then the picture, then the sound, and advances both streams about a second at
 * a time, picture first. Packets wait in TOutput until the picture's first packet lets the header
 * be written, and all three classes write their failure text into one shared `problem` string.
 */
#include "engine/mux/MediaSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/codecs/Catalogue.h"
#include "engine/codecs/Encoder.h"
#include "engine/codecs/LibAv.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace tessaview::engine::mux {

namespace {

using codecs::AvError;
using codecs::CodecContextPtr;
using codecs::FramePtr;
using codecs::PacketPtr;
using codecs::SwsContextPtr;
using namespace vfw;

// More windows than this widen each window instead (as AVISaveVW does).
constexpr double kMaxWindows = 1e6;

// --- The file, through its own descriptor ------------------------------------------------

// A file opened without following a link, read and written by libavformat
// through an AVIOContext of its own.
class TFileIo {
 public:
  // Null with `problem` set when `path` is not a regular file we can open.
  static std::unique_ptr<TFileIo> Open(const std::string& path, bool write, std::string& problem) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // Only regular files pass; directories, devices and pipes are turned down before anything is
    // written.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      problem = "\"" + path + "\" cannot be opened for the save.";
      if (fd >= 0) close(fd);
      return nullptr;
    }
    // The file is emptied only after the regular-file check, so nothing else gets truncated;
    // O_TRUNC in open would act before that check.
    if (write && ftruncate(fd, 0) != 0) {
      problem = "\"" + path + "\" cannot be written.";
      close(fd);
      return nullptr;
    }
    std::unique_ptr<TFileIo> io(new TFileIo(fd));
    constexpr int kBuffer = 1 << 16;
    // The buffer must come from av_malloc because libavformat may free or replace it; if this
    // allocation fails, the TFileIo destructor closes the descriptor.
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    if (!buffer) return nullptr;
    // Read and Seek serve both directions, while Write is given only when writing.
    io->pb_ = avio_alloc_context(buffer, kBuffer, write ? 1 : 0, io.get(), &TFileIo::Read,
                                 write ? &TFileIo::Write : nullptr, &TFileIo::Seek);
    if (!io->pb_) {
      av_free(buffer);
      return nullptr;
    }
    return io;
  }
  ~TFileIo() {
    if (pb_) {
      // Freed through pb_->buffer rather than the pointer first passed in, because the context may
      // have replaced its buffer.
      av_freep(&pb_->buffer);
      avio_context_free(&pb_);
    }
    close(fd_);
  }
  TFileIo(const TFileIo&) = delete;
  TFileIo& operator=(const TFileIo&) = delete;
  AVIOContext* Context() const { return pb_; }
  int Error() const { return error_; }

 private:
  explicit TFileIo(int fd) : fd_(fd) {}
  static int Read(void* opaque, uint8_t* buf, int size) {
    auto* io = static_cast<TFileIo*>(opaque);
    const ssize_t n = read(io->fd_, buf, static_cast<size_t>(size));
    // A read of 0 bytes is the end of the file, which libavformat expects as AVERROR_EOF rather
    // than 0.
    if (n == 0) return AVERROR_EOF;
    return n < 0 ? AVERROR(errno) : static_cast<int>(n);
  }
  static int Write(void* opaque, uint8_t* buf, int size) {
    auto* io = static_cast<TFileIo*>(opaque);
    int done = 0;
    // Loops until every byte is written, because write may take fewer. EINTR is retried and a
    // write of 0 counts as ENOSPC. The errno is kept in error_ so that Failed can report it.
    while (done < size) {
      const ssize_t n = write(io->fd_, buf + done, static_cast<size_t>(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        io->error_ = n < 0 ? errno : ENOSPC;
        return AVERROR(io->error_);
      }
      done += static_cast<int>(n);
    }
    return done;
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<TFileIo*>(opaque);
    // AVSEEK_SIZE asks for the file's size, which fstat answers without moving the offset.
    if (whence == AVSEEK_SIZE) {
      struct stat st {};
      return fstat(io->fd_, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a hint that lseek does not know, so it is masked off, leaving SEEK_SET,
    // SEEK_CUR or SEEK_END.
    const off_t at = lseek(io->fd_, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }
  int fd_;
  AVIOContext* pb_ = nullptr;
  int error_ = 0;
};

// Deleters for the libav objects held in unique_ptrs.
struct FormatDeleter {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// --- H.264 ---------------------------------------------------------------------------------

// The NAL units of an Annex B stream, each without its start code.
std::vector<std::pair<const uint8_t*, size_t>> NalUnits(const uint8_t* data, size_t size) {
  std::vector<std::pair<const uint8_t*, size_t>> units;
  // start stays SIZE_MAX until the first start code, so bytes before it belong to no unit.
  size_t i = 0, start = SIZE_MAX;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (start != SIZE_MAX) {
        // Zeros before a start code are cut from the unit before it, including the first zero of a
        // four-byte code. For 00 00 01 67 AA 00 00 00 01 68 BB the units are 67 AA (bytes 3 to 5,
        // with the zero at 5 dropped) and 68 BB, the last running untrimmed to the end.
        size_t end = i;
        while (end > start && data[end - 1] == 0) --end;
        units.emplace_back(data + start, end - start);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // A start code at the very end would leave an empty unit, which is not kept.
  if (start != SIZE_MAX && start < size) units.emplace_back(data + start, size - start);
  return units;
}

// The sequence and picture parameter sets of a key frame, with start codes:
// the stream's extradata.
std::vector<uint8_t> ParameterSets(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  for (const auto& [unit, bytes] : NalUnits(data, size)) {
    // The NAL type is the low five bits of a unit's first byte: 7 is a sequence parameter set and
    // 8 a picture parameter set; an empty unit counts as type 0.
    const int type = bytes > 0 ? unit[0] & 0x1f : 0;
    if (type != 7 && type != 8) continue;
    // Each set gets a four-byte start code, so the extradata is Annex B too; a frame with no sets
    // gives an empty vector.
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit, unit + bytes);
  }
  return out;
}

// --- The output ----------------------------------------------------------------------------

// The container and its streams.  Packets wait until the picture's first
// packet has given the stream what its header needs (H.264's parameter
// sets); then the header is written and every packet follows in order.
class TOutput {
 public:
  // problem is held by reference, so the string must outlive the TOutput.
  TOutput(TOutputType type, std::string& problem) : type_(type), problem_(problem) {}

  HRESULT Open(const std::string& path) {
    const char* muxer = type_ == TOutputType::Mp4 ? "mp4" : type_ == TOutputType::WebM ? "webm" : "matroska";
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, muxer, nullptr) < 0 || !oc) return AVIERR_MEMORY;
    oc_.reset(oc);
    // The context is already held in oc_, so it is still freed when the file will not open.
    io_ = TFileIo::Open(path, true, problem_);
    if (!io_) return AVIERR_FILEOPEN;
    oc_->pb = io_->Context();
    // The flag tells libavformat that pb belongs to the caller; TFileIo frees it along with its
    // buffer.
    oc_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // MP4's index is moved to the front by reading the file again: through
    // our own descriptor as well, never through a name libavformat opens.
    path_ = path;
    // opaque points at this TOutput, which must keep its address while oc_ lives, because the
    // hooks find their TOutput through it.
    oc_->opaque = this;
    oc_->io_open = &TOutput::OpenAgain;
    oc_->io_close2 = &TOutput::CloseAgain;
    return AVIERR_OK;
  }

  AVStream* AddStream() { return avformat_new_stream(oc_.get(), nullptr); }
  AVFormatContext* Context() const { return oc_.get(); }

  // The header waits for this (the picture's codec parameters are complete).
  HRESULT Ready() {
    // Runs once only: Emit calls it at the picture's first packet, and Finish calls it in case no
    // packet came.
    if (started_) return AVIERR_OK;
    AVDictionary* opts = nullptr;
    // faststart makes the trailer move MP4's index to the front, which reads the file back through
    // OpenAgain.
    if (type_ == TOutputType::Mp4) av_dict_set(&opts, "movflags", "+faststart", 0);
    const int rc = avformat_write_header(oc_.get(), &opts);
    av_dict_free(&opts);
    if (rc < 0) return Failed(rc, "the file's header");
    // started_ is set before the queue is emptied, so Send writes the waiting packets in the order
    // they came; on a failure the rest are freed with the deque.
    started_ = true;
    while (!waiting_.empty()) {
      Waiting w = std::move(waiting_.front());
      waiting_.pop_front();
      if (HRESULT hr = Send(w.packet.get(), w.timeBase); hr != AVIERR_OK) return hr;
    }
    return AVIERR_OK;
  }

  // Takes the packet's contents; its times are in `timeBase`.
  HRESULT Write(AVPacket* packet, AVRational timeBase) {
    // Before the header, the packet's contents move into a kept packet, so on both paths the
    // caller's packet comes back blank and can be reused at once.
    if (!started_) {
      PacketPtr kept(av_packet_alloc());
      if (!kept) return AVIERR_MEMORY;
      av_packet_move_ref(kept.get(), packet);
      waiting_.push_back({std::move(kept), timeBase});
      return AVIERR_OK;
    }
    return Send(packet, timeBase);
  }

  HRESULT Finish() {
    // A file whose picture never produced a packet still gets its header here, and the queued
    // sound packets are written before the trailer.
    if (HRESULT hr = Ready(); hr != AVIERR_OK) return hr;
    const int rc = av_write_trailer(oc_.get());
    if (rc < 0) return Failed(rc, "the file's index");
    // Write errors inside avio show up only in pb->error or in our own error_, so both are checked
    // after the flush.
    avio_flush(oc_->pb);
    if (io_->Error() != 0 || oc_->pb->error < 0) return Failed(oc_->pb->error, "the file");
    return AVIERR_OK;
  }

  HRESULT Failed(int rc, const std::string& what) {
    // The errno our Write kept is reported when there is one, else rc; only the first problem text
    // is kept.
    const int error = io_ && io_->Error() ? AVERROR(io_->Error()) : rc;
    if (problem_.empty()) problem_ = "Writing " + what + " failed (" + AvError(error) + ").";
    return AVIERR_FILEWRITE;
  }

 private:
  struct Waiting {
    PacketPtr packet;
    AVRational timeBase;
  };

  HRESULT Send(AVPacket* packet, AVRational timeBase) {
    // Times are rescaled when sent, not when queued, because writing the header may change the
    // stream's time base.
    av_packet_rescale_ts(packet, timeBase, oc_->streams[packet->stream_index]->time_base);
    const int rc = av_interleaved_write_frame(oc_.get(), packet);
    av_packet_unref(packet);
    return rc < 0 ? Failed(rc, "the file") : AVIERR_OK;
  }

  static int OpenAgain(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
    auto* self = static_cast<TOutput*>(s->opaque);
    // Only reading is allowed. The URL passed in is ignored, and path_ is opened again with the
    // same link and regular-file checks.
    if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);
    std::string problem;
    auto io = TFileIo::Open(self->path_, false, problem);
    if (!io) return AVERROR(EIO);
    *pb = io->Context();
    // The reader stays in again_ until CloseAgain, because libavformat holds only its AVIOContext.
    self->again_.push_back(std::move(io));
    return 0;
  }
  static int CloseAgain(AVFormatContext* s, AVIOContext* pb) {
    auto* self = static_cast<TOutput*>(s->opaque);
    auto& again = self->again_;
    // Found by its context and destroyed, which closes the second descriptor.
    again.erase(std::remove_if(again.begin(), again.end(), [pb](const auto& io) { return io->Context() == pb; }),
                again.end());
    return 0;
  }

  TOutputType type_;
  std::string& problem_;
  std::string path_;
  std::unique_ptr<AVFormatContext, FormatDeleter> oc_;
  std::unique_ptr<TFileIo> io_;
  // Readers opened by OpenAgain while the trailer is written.
  std::vector<std::unique_ptr<TFileIo>> again_;
  bool started_ = false;
  // Packets that came before the header, each with the time base of its times.
  std::deque<Waiting> waiting_;
};

// --- The picture ---------------------------------------------------------------------------

// The picture stream: its packets copied, or its frames decoded (when
// compressed) and coded with the type's encoder.  Every packet reaches the
// output with the slot of its frame and lasts until the next one.
class TPicture {
 public:
  TPicture(TOutput& out, TOutputType type, std::string& problem) : out_(out), type_(type), problem_(problem) {}

  HRESULT Open(const PAVISTREAM& in, const TSendOptions& options) {
    in_ = in;
    info_ = in->Info();
    // format_ holds the stream's BITMAPINFOHEADER and whatever follows it, which becomes the
    // decoder's extradata.
    if (HRESULT hr = in->ReadFormat(0, format_); hr != AVIERR_OK) return hr;
    if (!header_.ReadFrom(format_.data(), format_.size())) return AVIERR_BADFORMAT;
    // The time base is dwScale/dwRate seconds per slot, so both must be nonzero: a scale of 1 and
    // a rate of 30 give 1/30.
    if (info_.dwRate == 0 || info_.dwScale == 0) return AVIERR_BADFORMAT;
    // Clamped to int, the type AVRational holds.
    timeBase_ = AVRational{static_cast<int>(std::min<uint32_t>(info_.dwScale, INT32_MAX)),
                           static_cast<int>(std::min<uint32_t>(info_.dwRate, INT32_MAX))};
    next_ = in->Start();
    // end_ is one past the last slot; a negative length counts as 0.
    end_ = next_ + std::max(0, in->Length());
    stream_ = out_.AddStream();
    if (!stream_) return AVIERR_MEMORY;
    stream_->time_base = timeBase_;
    const bool h264 = header_.biCompression == riff::FourCC("H264");
    // Packets are copied only into MP4 and Matroska, and only for H.264 whose first frame names a
    // profile PlayableH264 accepts; everything else is coded anew.
    copy_ = (type_ == TOutputType::Mp4 || type_ == TOutputType::Mkv) && h264 && FirstKeyPlayable();
    if (copy_) {
      // Only the size and codec are set here; the extradata comes from the first packet, in Emit.
      AVCodecParameters* p = stream_->codecpar;
      p->codec_type = AVMEDIA_TYPE_VIDEO;
      p->codec_id = AV_CODEC_ID_H264;
      p->width = header_.biWidth;
      p->height = std::abs(header_.biHeight);
      return AVIERR_OK;
    }
    return OpenEncoder(options);
  }

  // Seconds from slot 0 to the end: 300 slots at 1/30 are 10 s.
  double Seconds() const { return static_cast<double>(end_) * av_q2d(timeBase_); }
  int64_t SlotsBefore(double seconds) const {
    // The first slot at or after `seconds`, clamped to end_: at 1/30, 1 s gives slot 30, leaving
    // slots 0 to 29 before it. The 1e-9 keeps a quotient like 30.0000000001 from rounding up to
    // 31.
    return std::min<int64_t>(end_, static_cast<int64_t>(std::ceil(seconds / av_q2d(timeBase_) - 1e-9)));
  }

  // Positions [next, limit) of the stream.
  HRESULT CopyUpTo(int64_t limit) {
    limit = std::min(limit, end_);
    for (; next_ < limit; ++next_) {
      const auto pos = static_cast<int32_t>(next_);
      int32_t bytes = 0, samples = 0;
      // A read with no buffer asks only for the frame's size.
      HRESULT hr = in_->Read(pos, 1, nullptr, 0, &bytes, &samples);
      if (hr != AVIERR_OK) return hr;
      if (bytes == 0) continue;  // a dropped slot: the frame before lasts longer
      // The buffer only grows and is reused for every frame.
      if (buffer_.size() < static_cast<size_t>(bytes)) buffer_.resize(static_cast<size_t>(bytes));
      if ((hr = in_->Read(pos, 1, buffer_.data(), bytes, &bytes, &samples)) != AVIERR_OK) return hr;
      if (copy_) {
        hr = Emit(pos, buffer_.data(), bytes, in_->IsKeyFrame(pos));
      } else if (decoder_) {
        hr = Decode(pos, bytes);
      } else if (static_cast<size_t>(bytes) >= encoder_->InputBytes()) {
        hr = Code(0, pos, buffer_.data());
      }  // a frame cut short (a damaged recording) is passed over, as a dropped slot
      if (hr != AVIERR_OK) return hr;
    }
    return AVIERR_OK;
  }

  HRESULT Finish() {
    if (decoder_) {
      // A null packet drains the decoder, so the frames it held back are coded too.
      avcodec_send_packet(decoder_.get(), nullptr);
      if (HRESULT hr = ReceiveFrames(); hr != AVIERR_OK) return hr;
    }
    if (encoder_) {
      // The encoder's last packets pass through Sink and Emit before the pending one is written.
      if (HRESULT hr = encoder_->Flush(Sink()); hr != AVIERR_OK) return hr;
    }
    if (pending_) {
      // The last packet lasts until end_.
      pending_->duration = FrameDuration(pending_->pts, end_);
      if (HRESULT hr = out_.Write(pending_.get(), timeBase_); hr != AVIERR_OK) return hr;
      pending_.reset();
    }
    return AVIERR_OK;
  }

 private:
  // The first key frame's parameter sets name a profile browsers play.
  bool FirstKeyPlayable() {
    // Only the first non-empty slot is examined; a read failure or an empty stream means the
    // picture is coded anew.
    for (int64_t p = next_; p < end_; ++p) {
      const auto pos = static_cast<int32_t>(p);
      int32_t bytes = 0, samples = 0;
      if (in_->Read(pos, 1, nullptr, 0, &bytes, &samples) != AVIERR_OK) return false;
      if (bytes == 0) continue;
      std::vector<uint8_t> data(static_cast<size_t>(bytes));
      if (in_->Read(pos, 1, data.data(), bytes, &bytes, &samples) != AVIERR_OK) return false;
      return PlayableH264(data.data(), data.size());
    }
    return false;
  }

  HRESULT OpenEncoder(const TSendOptions& options) {
    codecs::TCodecEntry entry;
    if (type_ == TOutputType::WebM) {
      // WebM's VP9 entry is built here rather than taken from the catalogue.
      entry = {riff::FourCC("VP90"),
               "libvpx-vp9",
               "VP9",
               "VP9 for WebM",
               false,
               codecs::TQualityScale::Crf,
               {"yuv420p", "yuv420p", "yuv420p", "yuv420p"},
               codecs::TKeyInterval::GopSize,
               1,
               // Real-time coding, rows in parallel, every frame out at once.
               {{"deadline", "realtime"}, {"cpu-used", "8"}, {"row-mt", "1"}, {"lag-in-frames", "0"}, {"b", "0"}},
               {}};
    } else {
      // MP4 and Matroska use the catalogue's H.264 entry, copied so that the preset change below
      // stays local.
      const codecs::TCodecEntry* h264 = codecs::FindCodec(riff::FourCC("H264"));
      if (!h264) {
        problem_ = "The H.264 encoder (libx264) is not installed.";
        return AVIERR_NOCOMPRESSOR;
      }
      entry = *h264;
      // Not in real time: a preset that makes smaller files (a preset the
      // user configured for H.264 still wins).
      for (auto& o : entry.options)
        if (o.name == "preset") o.defaultValue = "veryfast";
    }
    // Raw frames go to the encoder as they are; compressed ones are decoded
    // into 32-bit top-down frames first.
    std::vector<uint8_t> encoderFormat = format_;
    // For compressed input, the encoder is given a 40-byte header: 32-bit, the same width, and a
    // negative height for top-down rows. A 640×480 picture needs 1,228,800 bytes in decoded_.
    if (header_.biCompression != 0) {
      if (HRESULT hr = OpenDecoder(); hr != AVIERR_OK) return hr;
      vfw::BITMAPINFOHEADER h;
      h.biWidth = header_.biWidth;
      h.biHeight = -std::abs(header_.biHeight);
      h.biBitCount = 32;
      h.biSizeImage = static_cast<uint32_t>(h.biWidth) * std::abs(h.biHeight) * 4;
      encoderFormat.assign(vfw::BITMAPINFOHEADER::kBytes, 0);
      h.WriteTo(encoderFormat.data());
      decoded_.assign(h.biSizeImage, 0);
    }
    codecs::TEncoderParams params;
    // Quality is clamped to 1 … 10000 and threads to 1 … 8, because hardware_concurrency may
    // report 0.
    params.quality = std::clamp(options.quality, 1, 10000);
    params.keyFramesEvery = options.keyFramesEvery;
    params.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    // The frame rate is the time base inverted: 1/30 gives 30/1.
    params.rateNum = timeBase_.den;
    params.rateDen = timeBase_.num;
    params.sending = true;
    std::string why;
    encoder_ = codecs::TVideoEncoder::Open(entry, encoderFormat.data(), encoderFormat.size(), params, &why);
    if (!encoder_) {
      problem_ = "The picture cannot be coded for the " + std::string(TypeName(type_)) + " file: " + why + ".";
      return AVIERR_COMPRESSOR;
    }
    vfw::BITMAPINFOHEADER coded;
    // The stream's size comes from the format the encoder says it outputs.
    coded.ReadFrom(encoder_->OutputFormat().data(), encoder_->OutputFormat().size());
    AVCodecParameters* p = stream_->codecpar;
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = type_ == TOutputType::WebM ? AV_CODEC_ID_VP9 : AV_CODEC_ID_H264;
    p->width = coded.biWidth;
    p->height = std::abs(coded.biHeight);
    return AVIERR_OK;
  }

  HRESULT OpenDecoder() {
    // av_codec_get_id takes a null-terminated list of tag tables; the RIFF video table maps the
    // FourCC to a codec id.
    const AVCodecID id = av_codec_get_id(std::array{avformat_get_riff_video_tags(), (const AVCodecTag*)nullptr}.data(),
                                         header_.biCompression);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec) {
      problem_ = "The recording's picture cannot be decoded (no decoder for its compressor).";
      return AVIERR_NOCOMPRESSOR;
    }
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) return AVIERR_MEMORY;
    AVCodecContext* d = decoder_.get();
    d->width = header_.biWidth;
    d->height = std::abs(header_.biHeight);
    d->codec_tag = header_.biCompression;
    d->bits_per_coded_sample = header_.biBitCount;
    d->thread_count = 1;
    // Bytes beyond the 40-byte header go to the decoder as extradata, in a zeroed buffer with
    // libavcodec's padding.
    const size_t extra = format_.size() > vfw::BITMAPINFOHEADER::kBytes ? format_.size() - 40 : 0;
    if (extra > 0) {
      d->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!d->extradata) return AVIERR_MEMORY;
      std::copy(format_.begin() + 40, format_.end(), d->extradata);
      d->extradata_size = static_cast<int>(extra);
    }
    if (avcodec_open2(d, codec, nullptr) < 0) {
      problem_ = "The recording's picture cannot be decoded.";
      return AVIERR_BADFORMAT;
    }
    // One packet and one frame serve every slot.
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    return packet_ && frame_ ? AVIERR_OK : AVIERR_MEMORY;
  }

  HRESULT Decode(int32_t pos, int32_t bytes) {
    // libavcodec reads a little past the end of a packet.
    if (buffer_.size() < static_cast<size_t>(bytes) + AV_INPUT_BUFFER_PADDING_SIZE)
      buffer_.resize(static_cast<size_t>(bytes) + AV_INPUT_BUFFER_PADDING_SIZE);
    // The padding is zeroed each time, because the buffer still holds bytes from earlier frames.
    std::fill(buffer_.begin() + bytes, buffer_.begin() + bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(packet_.get());
    packet_->data = buffer_.data();
    packet_->size = bytes;
    // The slot number goes in as pts and comes back on the decoded frame, which ties each frame to
    // its slot.
    packet_->pts = pos;
    packet_->flags = in_->IsKeyFrame(pos) ? AV_PKT_FLAG_KEY : 0;
    // A frame the decoder refuses is passed over, as a dropped slot.
    if (avcodec_send_packet(decoder_.get(), packet_.get()) < 0) return AVIERR_OK;
    return ReceiveFrames();
  }

  HRESULT ReceiveFrames() {
    // Frames are taken until the decoder wants more input (EAGAIN) or is drained.
    while (avcodec_receive_frame(decoder_.get(), frame_.get()) >= 0) {
      AVFrame* f = frame_.get();
      const auto format = static_cast<AVPixelFormat>(f->format);
      // The scaler is rebuilt whenever the decoded pixel format changes. It turns any format into
      // BGR0 at the header's size, using nearest pixels (SWS_POINT).
      if (!sws_ || format != swsFormat_) {
        sws_.reset(sws_getContext(f->width, f->height, format, header_.biWidth, std::abs(header_.biHeight),
                                  AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr));
        swsFormat_ = format;
        if (!sws_) return AVIERR_BADFORMAT;
      }
      uint8_t* planes[4] = {decoded_.data(), nullptr, nullptr, nullptr};
      // Rows are width×4 bytes, packed tightly into decoded_.
      int strides[4] = {header_.biWidth * 4, 0, 0, 0};
      sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, planes, strides);
      const int64_t pos = f->pts;
      av_frame_unref(f);
      if (HRESULT hr = Code(0, pos, decoded_.data()); hr != AVIERR_OK) return hr;
    }
    return AVIERR_OK;
  }

  // Every frame goes through the encoder's slot 0, and Send hands the resulting packets, if any,
  // to Sink.
  HRESULT Code(size_t slot, int64_t pos, const uint8_t* bits) {
    if (HRESULT hr = encoder_->Load(slot, bits); hr != AVIERR_OK) return hr;
    return encoder_->Send(slot, pos, Sink());
  }

  codecs::TPacketSink Sink() {
    return [this](int64_t position, const uint8_t* data, int32_t size, bool key) {
      return Emit(position, data, size, key);
    };
  }

  // The packet before this one now knows how long it lasts.
  HRESULT Emit(int64_t pos, const uint8_t* data, int32_t size, bool key) {
    // An encoder may give no data for a frame, in which case nothing is emitted.
    if (size <= 0) return AVIERR_OK;
    if (!headerSet_) {
      // For H.264, the first packet's parameter sets become the stream's extradata; VP9 needs none
      // here.
      if (stream_->codecpar->codec_id == AV_CODEC_ID_H264) {
        const std::vector<uint8_t> sets = ParameterSets(data, static_cast<size_t>(size));
        if (!sets.empty()) {
          auto* extra = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
          if (!extra) return AVIERR_MEMORY;
          std::copy(sets.begin(), sets.end(), extra);
          stream_->codecpar->extradata = extra;
          stream_->codecpar->extradata_size = static_cast<int>(sets.size());
        }
      }
      headerSet_ = true;
      // The header can now be written, and every packet queued so far follows it.
      if (HRESULT hr = out_.Ready(); hr != AVIERR_OK) return hr;
    }
    // The data is copied because it belongs to the encoder or to the read buffer.
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), size) < 0) return AVIERR_MEMORY;
    std::copy(data, data + size, packet->data);
    // The slot number serves as both times, in the picture's time base.
    packet->pts = packet->dts = pos;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    packet->stream_index = stream_->index;
    // Each packet is held back until the next one arrives, so that FrameDuration can give its
    // length from its own slot to the next packet's.
    if (pending_) {
      pending_->duration = FrameDuration(pending_->pts, pos);
      if (HRESULT hr = out_.Write(pending_.get(), timeBase_); hr != AVIERR_OK) return hr;
    }
    pending_ = std::move(packet);
    return AVIERR_OK;
  }

  TOutput& out_;
  TOutputType type_;
  std::string& problem_;
  PAVISTREAM in_;
  AVISTREAMINFO info_;
  std::vector<uint8_t> format_;
  vfw::BITMAPINFOHEADER header_;
  // 1/25 holds only until Open sets the stream's time base.
  AVRational timeBase_{1, 25};
  int64_t next_ = 0, end_ = 0;
  AVStream* stream_ = nullptr;
  bool copy_ = false;
  // Set once the first packet has completed the stream's parameters.
  bool headerSet_ = false;
  std::vector<uint8_t> buffer_;
  std::unique_ptr<codecs::TVideoEncoder> encoder_;
  CodecContextPtr decoder_;
  PacketPtr packet_;
  FramePtr frame_;
  SwsContextPtr sws_;
  AVPixelFormat swsFormat_ = AV_PIX_FMT_NONE;
  std::vector<uint8_t> decoded_;
  // The last packet, still waiting for its duration.
  PacketPtr pending_;
};

// --- The sound -----------------------------------------------------------------------------

// The WAV's PCM samples resampled and coded as AAC or Opus, in frames of the
// encoder's size counted from the picture's start.
class TSound {
 public:
  TSound(TOutput& out, TOutputType type, std::string& problem) : out_(out), type_(type), problem_(problem) {}

  HRESULT Open(const PAVISTREAM& in) {
    in_ = in;
    const AVISTREAMINFO info = in->Info();
    std::vector<uint8_t> format;
    if (HRESULT hr = in->ReadFormat(0, format); hr != AVIERR_OK) return hr;
    // A WAVEFORMAT is at least 16 bytes: the tag, channels, the rate at 4, the block align at 12
    // and the bits at 14.
    if (format.size() < 16) return AVIERR_BADFORMAT;
    const uint16_t tag = riff::GetLE16(format.data());
    channels_ = riff::GetLE16(format.data() + 2);
    rate_ = static_cast<int>(riff::GetLE32(format.data() + 4));
    blockAlign_ = riff::GetLE16(format.data() + 12);
    const int bits = riff::GetLE16(format.data() + 14);
    // Tag 3 is IEEE float; tag 0xFFFE (extensible) carries the real tag in the first two bytes of
    // its subformat, at offset 24.
    const bool isFloat = tag == 3 || (tag == 0xFFFE && format.size() >= 26 && riff::GetLE16(format.data() + 24) == 3);
    // A block must hold exactly one sample of every channel: 4 bytes for 16-bit stereo, 6 for
    // 24-bit stereo.
    if (channels_ < 1 || channels_ > 8 || rate_ <= 0 || blockAlign_ != channels_ * ((bits + 7) / 8)) {
      problem_ = "The recording's sound has a format the save cannot read.";
      return AVIERR_BADFORMAT;
    }
    AVSampleFormat inFormat = AV_SAMPLE_FMT_NONE;
    if (isFloat && bits == 32) inFormat = AV_SAMPLE_FMT_FLT;
    if (!isFloat && bits == 8) inFormat = AV_SAMPLE_FMT_U8;
    if (!isFloat && bits == 16) inFormat = AV_SAMPLE_FMT_S16;
    // 24-bit samples are read as S32 once Convert has widened them.
    if (!isFloat && bits == 24) inFormat = AV_SAMPLE_FMT_S32, widen24_ = true;
    if (!isFloat && bits == 32) inFormat = AV_SAMPLE_FMT_S32;
    if (inFormat == AV_SAMPLE_FMT_NONE) {
      problem_ = "The recording's sound has a format the save cannot read.";
      return AVIERR_BADFORMAT;
    }
    next_ = in->Start();
    end_ = next_ + std::max(0, in->Length());
    (void)info;

    // WebM takes Opus; MP4 and Matroska take AAC.
    const AVCodec* codec =
        type_ == TOutputType::WebM ? avcodec_find_encoder_by_name("libopus") : avcodec_find_encoder_by_name("aac");
    if (!codec) {
      problem_ =
          std::string("The sound encoder (") + (type_ == TOutputType::WebM ? "libopus" : "aac") + ") is not installed.";
      return AVIERR_NOCOMPRESSOR;
    }
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return AVIERR_MEMORY;
    AVCodecContext* e = encoder_.get();
    av_channel_layout_default(&e->ch_layout, channels_);
    // The encoder's first listed sample format, or planar float when it lists none.
    e->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    e->sample_rate = OutputRate(codec);
    // The bit rate counts at most two channels: stereo AAC gets 128000, and so does 5.1; mono Opus
    // gets 48000.
    e->bit_rate = (type_ == TOutputType::WebM ? 48000 : 64000) * std::min(channels_, 2);
    // One tick per sample, so a frame's pts is the number of its first sample.
    e->time_base = AVRational{1, e->sample_rate};
    // Containers that keep codec setup in their header need the encoder to put it in extradata.
    if (out_.Context()->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = avcodec_open2(e, codec, nullptr); rc < 0) {
      problem_ = "The sound encoder does not open (" + AvError(rc) + ").";
      return AVIERR_COMPRESSOR;
    }
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, channels_);
    SwrContext* swr = nullptr;
    // A single resampler converts the layout, sample format and rate to the encoder's.
    if (swr_alloc_set_opts2(&swr, &e->ch_layout, e->sample_fmt, e->sample_rate, &inLayout, inFormat, rate_, 0,
                            nullptr) < 0 ||
        swr_init(swr) < 0) {
      swr_free(&swr);
      return AVIERR_MEMORY;
    }
    swr_.reset(swr);
    // The fifo starts with room for four frames (4096 samples at a frame size of 1024) and grows
    // when written past that.
    fifo_.reset(av_audio_fifo_alloc(e->sample_fmt, channels_, std::max(e->frame_size, 1024) * 4));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!fifo_ || !frame_ || !packet_) return AVIERR_MEMORY;

    // Matroska keeps no encoder delay for AAC: its priming samples would
    // start the file before the picture.  The sound's first samples are left
    // out in their place, so every later sample keeps its time.
    if (type_ == TOutputType::Mkv) dropLeft_ = std::max(0, e->initial_padding);
    // Added after the picture's stream, so the picture is stream 0.
    stream_ = out_.AddStream();
    if (!stream_) return AVIERR_MEMORY;
    stream_->time_base = e->time_base;
    // Copied after avcodec_open2, so the encoder's extradata reaches the stream.
    if (avcodec_parameters_from_context(stream_->codecpar, e) < 0) return AVIERR_MEMORY;
    return AVIERR_OK;
  }

  double Seconds() const { return static_cast<double>(end_) / rate_; }
  int64_t SamplesBefore(double seconds) const {
    // The first sample at or after `seconds`, clamped to end_: 1 s at 44100 Hz gives 44100.
    return std::min<int64_t>(end_, static_cast<int64_t>(std::ceil(seconds * rate_ - 1e-9)));
  }

  HRESULT CopyUpTo(int64_t limit) {
    limit = std::min(limit, end_);
    while (next_ < limit) {
      const auto pos = static_cast<int32_t>(next_);
      // At most 65536 samples per read, into a buffer that only grows.
      const auto want = static_cast<int32_t>(std::min<int64_t>(limit - next_, 1 << 16));
      int32_t bytes = 0, samples = 0;
      const size_t room = static_cast<size_t>(want) * blockAlign_;
      if (buffer_.size() < room) buffer_.resize(room);
      HRESULT hr = in_->Read(pos, want, buffer_.data(), static_cast<int32_t>(room), &bytes, &samples);
      if (hr != AVIERR_OK) return hr;
      // A read that returns no samples and no error would loop forever, so it counts as a read
      // failure.
      if (samples <= 0) return AVIERR_FILEREAD;
      if ((hr = Convert(buffer_.data(), samples)) != AVIERR_OK) return hr;
      next_ += samples;
    }
    // Only whole frames are coded; the rest waits in the fifo for the next window.
    return CodeWhole(false);
  }

  HRESULT Finish() {
    // A null input takes out what the resampler still holds.
    if (HRESULT hr = Convert(nullptr, 0); hr != AVIERR_OK) return hr;
    if (HRESULT hr = CodeWhole(true); hr != AVIERR_OK) return hr;
    // A null frame tells the encoder the sound has ended, and Drain takes its last packets.
    avcodec_send_frame(encoder_.get(), nullptr);
    return Drain();
  }

 private:
  int OutputRate(const AVCodec* codec) const {
    // An encoder that lists no rates takes any, so the input's rate is kept; one that lists rates
    // but not this one gets 48000.
    if (!codec->supported_samplerates) return rate_;
    for (const int* r = codec->supported_samplerates; *r; ++r)
      if (*r == rate_) return rate_;
    return 48000;
  }

  // Resamples `count` samples (null: what the resampler still holds) into the fifo.
  HRESULT Convert(const uint8_t* data, int count) {
    if (data && widen24_) {
      widened_.resize(static_cast<size_t>(count) * channels_ * 4);
      for (size_t i = 0; i < static_cast<size_t>(count) * channels_; ++i) {
        const uint8_t* s = data + i * 3;
        // Each 24-bit little-endian sample goes into the top three bytes of an S32, so full scale
        // stays full scale: 12 34 56 becomes 0x56341200.
        const uint32_t v =
            static_cast<uint32_t>(s[0]) << 8 | static_cast<uint32_t>(s[1]) << 16 | static_cast<uint32_t>(s[2]) << 24;
        // Copied from v's bytes in native order, the order S32 samples use.
        std::copy_n(reinterpret_cast<const uint8_t*>(&v), 4, widened_.data() + i * 4);
      }
      data = widened_.data();
    }
    // An upper bound on the output for `count` more samples, buffered ones included; 0 means there
    // is nothing to write.
    const int room = swr_get_out_samples(swr_.get(), count);
    if (room <= 0) return AVIERR_OK;
    uint8_t** planes = nullptr;
    // A buffer in the encoder's format is allocated on each call and freed below.
    if (av_samples_alloc_array_and_samples(&planes, nullptr, channels_, room, encoder_->sample_fmt, 0) < 0)
      return AVIERR_MEMORY;
    const uint8_t* in[1] = {data};
    // A null input flushes the resampler.
    const int made = swr_convert(swr_.get(), planes, room, data ? in : nullptr, count);
    HRESULT hr = AVIERR_OK;
    // A short fifo write means its growth failed.
    if (made > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), made) < made) hr = AVIERR_MEMORY;
    av_freep(&planes[0]);
    av_freep(&planes);
    return made < 0 ? AVIERR_INTERNAL : hr;
  }

  // Codes every whole frame in the fifo; at the end also the part left,
  // as a shorter last frame where the encoder takes one, else padded.
  HRESULT CodeWhole(bool last) {
    AVCodecContext* e = encoder_.get();
    // A frame_size of 0 means the encoder takes any length, and the sound is then coded in frames
    // of 1024.
    const int size = e->frame_size > 0 ? e->frame_size : 1024;
    // The dropped samples still count in coded_, so later frames keep their times: with 1024
    // dropped, the first frame gets pts 1024.
    if (dropLeft_ > 0) {
      const int dropped = std::min(dropLeft_, av_audio_fifo_size(fifo_.get()));
      av_audio_fifo_drain(fifo_.get(), dropped);
      dropLeft_ -= dropped;
      coded_ += dropped;
    }
    // Only whole frames are coded, except at the end, when any remainder is coded too.
    while (av_audio_fifo_size(fifo_.get()) >= size || (last && av_audio_fifo_size(fifo_.get()) > 0)) {
      const int have = std::min(size, av_audio_fifo_size(fifo_.get()));
      // A short last frame is sent as it is only when the encoder allows it
      // (AV_CODEC_CAP_SMALL_LAST_FRAME); otherwise the frame is full size, with silence after the
      // samples.
      const bool shorter = have < size && (e->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
      AVFrame* f = frame_.get();
      av_frame_unref(f);
      f->nb_samples = shorter ? have : size;
      f->format = e->sample_fmt;
      f->sample_rate = e->sample_rate;
      if (av_channel_layout_copy(&f->ch_layout, &e->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0)
        return AVIERR_MEMORY;
      // The whole frame is filled with silence first, then the samples are read over its start.
      av_samples_set_silence(f->extended_data, 0, f->nb_samples, channels_, e->sample_fmt);
      if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(f->extended_data), have) < have)
        return AVIERR_INTERNAL;
      f->pts = coded_;
      coded_ += have;
      if (avcodec_send_frame(e, f) < 0) return AVIERR_COMPRESSOR;
      if (HRESULT hr = Drain(); hr != AVIERR_OK) return hr;
    }
    return AVIERR_OK;
  }

  HRESULT Drain() {
    for (;;) {
      const int rc = avcodec_receive_packet(encoder_.get(), packet_.get());
      // EAGAIN means the encoder wants more input; EOF means it is drained after the null frame.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return AVIERR_OK;
      if (rc < 0) return AVIERR_COMPRESSOR;
      packet_->stream_index = stream_->index;
      // Write takes the packet's contents, so packet_ is empty for the next receive.
      if (HRESULT hr = out_.Write(packet_.get(), encoder_->time_base); hr != AVIERR_OK) return hr;
    }
  }

  TOutput& out_;
  TOutputType type_;
  std::string& problem_;
  PAVISTREAM in_;
  int channels_ = 0, rate_ = 0, blockAlign_ = 0;
  bool widen24_ = false;
  // coded_ counts the output samples sent to the encoder or dropped, which makes it the next
  // frame's pts.
  int64_t next_ = 0, end_ = 0, coded_ = 0;
  int dropLeft_ = 0;  // Matroska: samples still to leave out, the priming's length
  std::vector<uint8_t> buffer_, widened_;
  CodecContextPtr encoder_;
  std::unique_ptr<SwrContext, SwrDeleter> swr_;
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo_;
  FramePtr frame_;
  PacketPtr packet_;
  AVStream* stream_ = nullptr;
};

}  // namespace

bool PlayableH264(const uint8_t* data, size_t size) {
  for (const auto& [unit, bytes] : NalUnits(data, size)) {
    // Only the first sequence parameter set decides. The byte after its NAL header is profile_idc,
    // where 66, 77 and 100 are the Baseline, Main and High profiles; with no SPS the answer is
    // false.
    if (bytes < 2 || (unit[0] & 0x1f) != 7) continue;
    const int profile = unit[1];
    return profile == 66 || profile == 77 || profile == 100;
  }
  return false;
}

HRESULT SaveForSending(const std::string& path, TOutputType type, const AVISAVECALLBACK& callback, int32_t count,
                       const PAVISTREAM* streams, const TSendOptions& options, std::string& problem) {
  problem.clear();
  // AVI is not saved here, and streams must be a non-empty array.
  if (type == TOutputType::Avi || count <= 0 || !streams) return AVIERR_BADPARAM;
  PAVISTREAM video, sound;
  // The first picture stream and the first sound stream are taken and the others passed over; a
  // null entry fails the whole save.
  for (int32_t i = 0; i < count; ++i) {
    if (!streams[i]) return AVIERR_BADHANDLE;
    const uint32_t kind = streams[i]->Info().fccType;
    if (kind == streamtypeVIDEO && !video) video = streams[i];
    if (kind == streamtypeAUDIO && !sound) sound = streams[i];
  }
  if (!video) return AVIERR_NODATA;

  codecs::QuietLibAv quiet;
  // Built in this order so the picture's stream is added first; destruction runs in reverse, so
  // the sound and picture go before the output they refer to.
  TOutput out(type, problem);
  if (HRESULT hr = out.Open(path); hr != AVIERR_OK) return hr;
  TPicture picture(out, type, problem);
  if (HRESULT hr = picture.Open(video, options); hr != AVIERR_OK) return hr;
  std::optional<TSound> voice;
  if (sound) {
    voice.emplace(out, type, problem);
    if (HRESULT hr = voice->Open(sound); hr != AVIERR_OK) return hr;
  }

  // About one second at a time, picture then sound, as the AVI save goes.
  const double seconds = std::max(picture.Seconds(), voice ? voice->Seconds() : 0.0);
  double windows = std::max(1.0, std::ceil(seconds));
  double windowSeconds = 1;
  // More than a million windows are widened instead: 3,000,000 s give 1,000,000 windows of 3 s
  // each.
  if (windows > kMaxWindows) {
    windowSeconds = std::ceil(windows / kMaxWindows);
    windows = std::ceil(windows / windowSeconds);
  }
  const auto total = static_cast<int64_t>(windows);
  if (callback && callback(0) != 0) return AVIERR_USERABORT;
  for (int64_t k = 1; k <= total; ++k) {
    // The last window runs a second past the end, so rounding cannot leave the last slots or
    // samples behind; both streams clamp to their own ends.
    const double until = k == total ? seconds + 1 : static_cast<double>(k) * windowSeconds;
    if (HRESULT hr = picture.CopyUpTo(picture.SlotsBefore(until)); hr != AVIERR_OK) return hr;
    if (voice)
      if (HRESULT hr = voice->CopyUpTo(voice->SamplesBefore(until)); hr != AVIERR_OK) return hr;
    // Progress stops at 99 until the file is finished.
    const auto percent = static_cast<int32_t>(std::min<int64_t>(99, k * 100 / total));
    // A nonzero answer aborts; after the last window, no report is made until the file is done.
    if (k < total && callback && callback(percent) != 0) return AVIERR_USERABORT;
  }
  // The picture is finished first, so its flushed frames and last packet reach the output before
  // the sound's last packets and the trailer.
  if (HRESULT hr = picture.Finish(); hr != AVIERR_OK) return hr;
  if (voice)
    if (HRESULT hr = voice->Finish(); hr != AVIERR_OK) return hr;
  if (HRESULT hr = out.Finish(); hr != AVIERR_OK) return hr;
  // The file is complete: this last report cannot abort anything.
  if (callback) callback(100);
  return AVIERR_OK;
}

}  // namespace tessaview::engine::mux
