// The compressor catalogue, the compress query, the quality mapping, the
// about/configure dialogs and the compressed stream, judged by libavcodec's
// own decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include "engine/avi/Dib.h"
#include "engine/codecs/Catalogue.h"
#include "engine/codecs/CompressedStream.h"
#include "engine/codecs/Encoder.h"
#include "engine/codecs/LibAv.h"
#include "engine/codecs/scVfwCodec.h"
#include "platform/fake/FakeDialogs.h"
#include "riff/Riff.h"

namespace tessaview::engine {
namespace {

using namespace vfw;
using codecs::TCodecEntry;
using riff::FourCC;

// A target stream in memory: the format and every write, in order.
class MemoryStream final : public AviStream {
 public:
  // One write as the stream received it: the position passed to Write, a copy of the bytes, and
  // the flags, such as AVIIF_KEYFRAME.
  struct Sample {
    int32_t pos;
    std::vector<uint8_t> data;
    uint32_t flags;
  };
  std::vector<uint8_t> format;
  std::vector<Sample> samples;
  int failAfter = -1;  // writes accepted before AVIERR_FILEWRITE
  // Set when the object is built, so writes from any other thread are counted in foreignWrites.
  std::thread::id owner = std::this_thread::get_id();
  int foreignWrites = 0;  // writes from a thread other than the creator's

  // Reports a video stream at 50 per second (rate 50 over scale 1); every other field keeps
  // AVISTREAMINFO's defaults.
  AVISTREAMINFO Info() override {
    AVISTREAMINFO i;
    i.fccType = streamtypeVIDEO;
    i.dwScale = 1;
    i.dwRate = 50;
    return i;
  }
  HRESULT SetFormat(int32_t, const void* f, int32_t size) override {
    format.assign(static_cast<const uint8_t*>(f), static_cast<const uint8_t*>(f) + size);
    return AVIERR_OK;
  }
  HRESULT ReadFormat(int32_t, std::vector<uint8_t>& f) override {
    f = format;
    return AVIERR_OK;
  }
  // Foreign writes are counted and still stored. Once failAfter samples are stored, each further
  // write fails with AVIERR_FILEWRITE and stores nothing. For example, failAfter 2 keeps samples 0
  // and 1.
  HRESULT Write(int32_t start, int32_t, const void* data, int32_t size, uint32_t flags, int32_t*, int32_t*) override {
    if (std::this_thread::get_id() != owner) ++foreignWrites;
    if (failAfter >= 0 && static_cast<int>(samples.size()) >= failAfter) return AVIERR_FILEWRITE;
    auto p = static_cast<const uint8_t*>(data);
    samples.push_back({start, std::vector<uint8_t>(p, p + size), flags});
    return AVIERR_OK;
  }
  HRESULT Read(int32_t, int32_t, void*, int32_t, int32_t*, int32_t*) override { return AVIERR_UNSUPPORTED; }
  int32_t Start() override { return 0; }
  // Taken from the last sample stored: after writes at 0, 2 and 7 the length is 8.
  int32_t Length() override { return samples.empty() ? 0 : samples.back().pos + 1; }
  // A position never written is not a key frame, and the first sample stored at a position
  // decides.
  bool IsKeyFrame(int32_t pos) override {
    for (auto& s : samples)
      if (s.pos == pos) return s.flags & AVIIF_KEYFRAME;
    return false;
  }
};

// A DIB of w×h at `bits`: header, colour table (8 bits: a 3-3-2 palette),
// bottom-up pixels of an asymmetric coloured picture shifted by `shift`.
// The padding at the end of each row holds junk, which no picture shows.
struct Dib {
  std::vector<uint8_t> format;  // header + colour table
  std::vector<uint8_t> bits;
  int w, h, depth;
  std::vector<uint8_t> rgb;  // the picture as the pixels hold it, top-down RGB24

  // Rows are padded to 4 bytes by (w*depth+31)/32*4. Width 61 at 24 bits gives (1464+31)/32*4 =
  // 184 bytes for 183 bytes of pixels. The format is the 40-byte header plus, at 8 bits only, 256
  // four-byte palette entries.
  Dib(int w, int h, int depth, int shift) : w(w), h(h), depth(depth) {
    const int row = (w * depth + 31) / 32 * 4;
    format.assign(40 + (depth == 8 ? 1024 : 0), 0);
    vfw::BITMAPINFOHEADER header;
    FillDIBHeader(header, w, h, depth);
    header.WriteTo(format.data());
    if (depth == 8) {
      for (int i = 0; i < 256; ++i) {
        // Palette entry i is 3-3-2: the top three bits scale red to 0..255, the next three green
        // and the low two blue. Entries are stored as blue, green, red, then an unused zero.
        format[40 + 4 * i + 2] = static_cast<uint8_t>((i >> 5) * 255 / 7);
        format[40 + 4 * i + 1] = static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7);
        format[40 + 4 * i + 0] = static_cast<uint8_t>((i & 3) * 255 / 3);
      }
    }
    bits.assign(static_cast<size_t>(row) * h, 0);
    // Bytes from w*depth/8 to the end of the row are padding. They are filled with a varying
    // non-zero pattern, so a coder that read them as pixels would change the decoded picture.
    for (int y = 0; y < h; ++y)
      for (int x = w * depth / 8; x < row; ++x) bits[static_cast<size_t>(y) * row + x] = static_cast<uint8_t>(0xA7 + x);
    rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Quadrants red / green / blue / white, a black bar in the top-left
        // quadrant only, all moving right with `shift`.
        // Edges on multiples of 4, which block coders keep sharp.
        int xs = (x + shift) % w;
        uint8_t r = 0, g = 0, b = 0;
        // Quadrant borders are rounded down to multiples of 4. With h 35, h/2 is 17 and 17/4*4 is
        // 16, so the top quadrants are rows 0..15. With w 61 the left ones are shifted columns
        // 0..27.
        bool top = y < h / 2 / 4 * 4, left = xs < w / 2 / 4 * 4;
        if (top && left) r = 255;
        if (top && !left) g = 255;
        if (!top && left) b = 255;
        if (!top && !left) r = g = b = 255;
        if (top && left && y >= 4 && y < 8) r = g = b = 0;
        // DIB rows are stored bottom-up, so picture row y lives at stored row h-1-y; rgb stays
        // top-down.
        uint8_t* px = &bits[static_cast<size_t>(h - 1 - y) * row];
        uint8_t* out = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        switch (depth) {
          case 8: {
            // At 8 bits the colour is quantised to its 3-3-2 index, and the expected RGB is read
            // back from the palette. So rgb holds what the pixels show rather than the pure
            // colour.
            int i = (r >> 5) << 5 | (g >> 5) << 2 | (b >> 6);
            px[x] = static_cast<uint8_t>(i);
            out[0] = format[40 + 4 * i + 2], out[1] = format[40 + 4 * i + 1], out[2] = format[40 + 4 * i];
            break;
          }
          case 16: {
            // 5-5-5 with red from bit 10. expand widens 5 bits to 8 by repeating the top bits, so
            // 31 becomes 255 and 0 stays 0.
            uint16_t v = static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
            riff::PutLE16(px + 2 * x, v);
            auto expand = [](int c5) { return static_cast<uint8_t>(c5 << 3 | c5 >> 2); };
            out[0] = expand(r >> 3), out[1] = expand(g >> 3), out[2] = expand(b >> 3);
            break;
          }
          default: {
            // 24 and 32 bits store blue, green, red. At 32 bits the fourth byte keeps the 0 of the
            // initial fill.
            int n = depth / 8;
            px[n * x] = b, px[n * x + 1] = g, px[n * x + 2] = r;
            out[0] = r, out[1] = g, out[2] = b;
          }
        }
      }
  }
};

// The header of a stream's format.
vfw::BITMAPINFOHEADER FormatHeader(const MemoryStream& s) {
  vfw::BITMAPINFOHEADER h;
  // ReadFrom fails on a format shorter than its header. The failure is recorded, and the header is
  // still returned as read.
  EXPECT_TRUE(h.ReadFrom(s.format.data(), s.format.size())) << "a format shorter than its header";
  return h;
}

// Decodes the compressed samples with libavcodec and returns each picture
// as top-down RGB24 cropped to w×h.
std::vector<std::vector<uint8_t>> Decode(const TCodecEntry& entry, const MemoryStream& s, int w, int h) {
  std::vector<std::vector<uint8_t>> out;
  const AVCodec* enc = avcodec_find_encoder_by_name(entry.encoder.c_str());
  const AVCodec* dec = avcodec_find_decoder(enc->id);
  codecs::CodecContextPtr ctx(avcodec_alloc_context3(dec));
  const vfw::BITMAPINFOHEADER header = FormatHeader(s);
  ctx->width = header.biWidth;
  ctx->height = header.biHeight;
  ctx->bits_per_coded_sample = header.biBitCount;
  ctx->codec_tag = header.biCompression;
  if (s.format.size() > 40) {
    ctx->extradata_size = static_cast<int>(s.format.size() - 40);
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(ctx->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, &s.format[40], ctx->extradata_size);
  }
  EXPECT_EQ(avcodec_open2(ctx.get(), dec, nullptr), 0);
  codecs::PacketPtr pkt(av_packet_alloc());
  codecs::FramePtr frame(av_frame_alloc());
  // Takes every frame the decoder has ready. It runs after each packet and again after the drain,
  // so coders with delay still yield all their pictures in order.
  auto take = [&] {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
      codecs::SwsContextPtr sws(sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGB24,
                                               SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT,
                                               nullptr, nullptr, nullptr));
      uint8_t* dst[4] = {rgb.data()};
      int dstStride[4] = {w * 3};
      sws_scale(sws.get(), frame->data, frame->linesize, 0, h, dst, dstStride);
      out.push_back(std::move(rgb));
    }
  };
  for (const auto& sample : s.samples) {
    av_new_packet(pkt.get(), static_cast<int>(sample.data.size()));
    std::memcpy(pkt->data, sample.data.data(), sample.data.size());
    EXPECT_EQ(avcodec_send_packet(ctx.get(), pkt.get()), 0) << entry.shortName;
    av_packet_unref(pkt.get());
    take();
  }
  avcodec_send_packet(ctx.get(), nullptr);
  take();
  return out;
}

// Peak signal-to-noise ratio in dB over all bytes, with 255 as the peak. Identical pictures give
// 99 instead of dividing by zero; the lossy checks ask for at least 30.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// Writes one frame flagged as a key frame. A size of -1 sends the whole buffer; a smaller size
// lets a test pass a short frame.
HRESULT WriteFrame(const PAVISTREAM& s, int32_t pos, const std::vector<uint8_t>& bits, int32_t size = -1) {
  return s->Write(pos, 1, bits.data(), size < 0 ? static_cast<int32_t>(bits.size()) : size, AVIIF_KEYFRAME, nullptr,
                  nullptr);
}

// Compresses `frames` pictures at the given positions through a compressed
// stream into memory.
std::unique_ptr<MemoryStream> Compress(uint32_t fourcc, int w, int h, int depth, const std::vector<int32_t>& positions,
                                       uint32_t quality = 10000, uint32_t keyEvery = 0) {
  // The target is shared with the compressed stream. SetFormat takes the first picture's format
  // before any write. Frame i is the picture shifted by 8*i pixels, written at positions[i]. After
  // the finish and the reset, the samples are moved into a new MemoryStream that the caller owns.
  auto target = std::make_shared<MemoryStream>();
  AVICOMPRESSOPTIONS opts;
  opts.fccType = streamtypeVIDEO;
  opts.fccHandler = fourcc;
  opts.dwQuality = quality;
  opts.dwKeyFrameEvery = keyEvery;
  PAVISTREAM stream;
  EXPECT_EQ(codecs::MakeCompressedStream(stream, target, opts), AVIERR_OK);
  Dib first(w, h, depth, 0);
  EXPECT_EQ(stream->SetFormat(0, first.format.data(), static_cast<int32_t>(first.format.size())), AVIERR_OK);
  for (size_t i = 0; i < positions.size(); ++i) {
    Dib d(w, h, depth, static_cast<int>(i) * 8);
    EXPECT_EQ(WriteFrame(stream, positions[i], d.bits), AVIERR_OK);
  }
  EXPECT_EQ(codecs::FinishCompressedStream(stream), AVIERR_OK);
  stream.reset();
  EXPECT_EQ(target->foreignWrites, 0) << "the target is written by the writing thread only";
  return std::unique_ptr<MemoryStream>(new MemoryStream(std::move(*target)));
}

// ICInfo enumerates by index until it returns false. Every entry must be a video compressor whose
// name, description and driver fit the fixed character limits, with a non-empty description. MSVC
// must be first, each listed fourcc must be present, and a second pass must give the same order.
TEST(Catalogue, OffersTheScreenEncodersInAStableOrderWithinTheLimits) {
  std::vector<uint32_t> listed;
  ICINFO info;
  for (uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, info); ++i) {
    listed.push_back(info.fccHandler);
    EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
    EXPECT_LE(info.szName.size(), kICNameChars);
    EXPECT_LE(info.szDescription.size(), kICDescriptionChars);
    EXPECT_LE(info.szDriver.size(), kICDriverChars);
    EXPECT_FALSE(info.szDescription.empty());
  }
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0], FourCC("MSVC"));
  for (const char* fcc : {"MSVC", "ZMBV", "MJPG", "FFV1", "HFYU", "ULRG", "FMP4", "H264", "cvid", "MPNG"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), riff::MakeFourCC(fcc[0], fcc[1], fcc[2], fcc[3])), listed.end())
        << fcc;
  std::vector<uint32_t> again;
  for (uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, info); ++i) again.push_back(info.fccHandler);
  EXPECT_EQ(listed, again);
  // Another stream type lists nothing, and opening an unknown handler gives a null handle.
  EXPECT_FALSE(ICInfo(FourCC("auds"), 0, info));
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, FourCC("none"), ICMODE_QUERY), nullptr);

  HIC hic = ICOpen(ICTYPE_VIDEO, FourCC("MSVC"), ICMODE_QUERY);
  ASSERT_NE(hic, nullptr);
  EXPECT_EQ(ICGetInfo(hic, info), 568);
  EXPECT_EQ(info.szName, "MS Video Codec");
}

// The rows show the size and depth rules the query applies. cvid refuses widths 301 and 302 and
// takes 304. H264 refuses width 301, and refuses 16 bits at height 201, which FMP4 takes. ZMBV
// takes 8 bits but not 12. A zero width is refused. Asking twice must give the same answer, so a
// refused open leaves nothing that changes the next query.
TEST(Catalogue, CompressQueryOpensTheEncoderForTheFrameFormat) {
  struct Case {
    const char* fcc;
    int w, h, bits;
    bool accepted;
  } cases[] = {
      {"cvid", 301, 200, 32, false}, {"cvid", 302, 200, 32, false}, {"cvid", 304, 200, 32, true},
      {"H264", 301, 200, 32, false}, {"H264", 302, 200, 24, true},  {"FMP4", 302, 201, 16, true},
      {"H264", 302, 201, 16, false}, {"MSVC", 301, 201, 32, true},  {"ZMBV", 301, 201, 8, true},
      {"FFV1", 1, 1, 16, true},      {"ZMBV", 64, 64, 12, false},   {"MJPG", 0, 64, 32, false},
  };
  for (const auto& c : cases) {
    HIC hic = ICOpen(ICTYPE_VIDEO, riff::MakeFourCC(c.fcc[0], c.fcc[1], c.fcc[2], c.fcc[3]), ICMODE_QUERY);
    ASSERT_NE(hic, nullptr) << c.fcc;
    BITMAPINFOHEADER bih;
    bih.biWidth = c.w;
    bih.biHeight = c.h;
    bih.biBitCount = static_cast<uint16_t>(c.bits);
    for (int twice = 0; twice < 2; ++twice)
      EXPECT_EQ(ICCompressQuery(hic, &bih, nullptr) == ICERR_OK, c.accepted)
          << c.fcc << " " << c.w << "x" << c.h << "x" << c.bits;
  }
}

// Quality 1..10000 maps onto a q-scale of 31..1 and a CRF of 51..0. The q-scale may stay equal
// between neighbouring qualities but never rises; the CRF falls at every step.
TEST(Catalogue, QualityMapsMonotonicallyOntoTheEncoderScale) {
  EXPECT_EQ(codecs::QScaleForQuality(1), 31);
  EXPECT_EQ(codecs::QScaleForQuality(10000), 1);
  EXPECT_DOUBLE_EQ(codecs::CrfForQuality(1), 51);
  EXPECT_DOUBLE_EQ(codecs::CrfForQuality(10000), 0);
  for (int q = 2; q <= 10000; ++q) {
    ASSERT_LE(codecs::QScaleForQuality(q), codecs::QScaleForQuality(q - 1));
    ASSERT_LT(codecs::CrfForQuality(q), codecs::CrfForQuality(q - 1));
  }
  // And it reaches the encoder: a finer quantiser gives bigger frames.
  auto best = Compress(FourCC("MJPG"), 64, 48, 32, {0}, 10000);
  auto worst = Compress(FourCC("MJPG"), 64, 48, 32, {0}, 1);
  EXPECT_GT(best->samples[0].data.size(), worst->samples[0].data.size());
}

// Every encoder at every depth: the decoded pictures equal the frames (lossless)
// or come close (lossy, quality 10000), right side up and in the right colours.
// Widths of 61 and 62 pixels give rows that end in padding at 24, 16 (61)
// and 8 bits; each encoder is tried at every size and depth its compress
// query takes, and takes those the table says.
TEST(CompressedStream, EveryEncoderAtEveryDepthDecodesToTheFrames) {
  struct Size {
    int w, h;
    std::vector<std::string> refusedBy;  // short names of the encoders that take no frame of this size
  } sizes[] = {
      {64, 48, {}},
      {61, 35, {"H.264", "Cinepak"}},  // even sizes, multiples of 4
      {62, 34, {"Cinepak"}},
  };
  // Every installed encoder is tried at every size and at 32, 24, 16 and 8 bits: 61×35 has odd
  // sides and padded rows, and 62×34 has even sides.
  for (const auto& size : sizes)
    for (const auto& entry : codecs::InstalledCodecs())
      for (int depth : {32, 24, 16, 8}) {
        const int w = size.w, h = size.h;
        SCOPED_TRACE(entry.shortName + " at " + std::to_string(w) + "x" + std::to_string(h) + "x" +
                     std::to_string(depth));
        const bool refused =
            std::find(size.refusedBy.begin(), size.refusedBy.end(), entry.shortName) != size.refusedBy.end();
        // CanCompress must agree with the table both ways: a listed encoder must refuse the size,
        // and every other one must take it.
        const bool takes = codecs::CanCompress(entry, w, h, depth);
        EXPECT_EQ(takes, !refused);
        if (!takes) continue;
        // Three frames at positions 0..2, shifted by 0, 8 and 16 pixels, so a repeated or swapped
        // frame would fail the comparison.
        auto s = Compress(entry.fourcc, w, h, depth, {0, 1, 2});
        ASSERT_EQ(s->samples.size(), 3u);
        // The format's compression tag must be the entry's fourcc, and the first sample must be a
        // key frame.
        EXPECT_EQ(FormatHeader(*s).biCompression, entry.fourcc);
        EXPECT_TRUE(s->samples[0].flags & AVIIF_KEYFRAME);
        auto pictures = Decode(entry, *s, w, h);
        ASSERT_EQ(pictures.size(), 3u);
        for (int i = 0; i < 3; ++i) {
          Dib expected(w, h, depth, i * 8);
          if (entry.lossless)
            EXPECT_EQ(pictures[i], expected.rgb) << "frame " << i;
          else
            EXPECT_GE(Psnr(pictures[i], expected.rgb), 30.0) << "frame " << i;
        }
      }
}

TEST(CompressedStream, KeepsPositionsAndFlagsKeyFramesAsTheEncoderSays) {
  // H.264 holds frames back (delay); ZMBV and MS Video 1 key every n-th frame.
  struct Case {
    const char* fcc;
    uint32_t keyEvery;
  } cases[] = {{"H264", 3}, {"ZMBV", 3}, {"MSVC", 3}, {"MJPG", 3}};
  // Positions 1, 5 and 6 are never written. With keyEvery 3, key frames fall on the 0th, 3rd and
  // 6th write, counted by write and not by position (positions 0, 4 and 9). MJPG flags every frame
  // as a key, so all 7 are.
  const std::vector<int32_t> positions = {0, 2, 3, 4, 7, 8, 9};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fcc);
    auto s =
        Compress(riff::MakeFourCC(c.fcc[0], c.fcc[1], c.fcc[2], c.fcc[3]), 64, 48, 32, positions, 10000, c.keyEvery);
    ASSERT_EQ(s->samples.size(), positions.size());
    int keys = 0;
    std::string keyAt;
    for (size_t i = 0; i < positions.size(); ++i) {
      EXPECT_EQ(s->samples[i].pos, positions[i]);
      if (s->samples[i].flags & AVIIF_KEYFRAME) keyAt += std::to_string(i) + " ";
      keys += (s->samples[i].flags & AVIIF_KEYFRAME) ? 1 : 0;
    }
    EXPECT_TRUE(s->samples[0].flags & AVIIF_KEYFRAME);
    if (std::string(c.fcc) == "MJPG")
      EXPECT_EQ(keys, 7);
    else
      EXPECT_EQ(keyAt, "0 3 6 ");  // every third frame written
  }
}

TEST(VideoEncoder, FrameThreadedEncodersGetEveryFrameAsLoaded) {
  // The slots are loaded and sent as a full queue does it: three loaded
  // ahead, each reloaded right after its send, while the encoder's threads
  // still hold frames they were sent.  Every picture must come out as it
  // went in, at its position.
  const int w = 96, h = 48, frames = 24;  // 24 distinct pictures
  for (const char* fcc : {"ULRG", "HFYU", "MJPG"}) {
    SCOPED_TRACE(fcc);
    const TCodecEntry& entry = *codecs::FindCodec(riff::MakeFourCC(fcc[0], fcc[1], fcc[2], fcc[3]));
    codecs::TEncoderParams params;
    params.threads = 4;
    params.slots = 3;
    Dib first(w, h, 32, 0);
    auto encoder = codecs::TVideoEncoder::Open(entry, first.format.data(), first.format.size(), params);
    ASSERT_TRUE(encoder);
    MemoryStream s;
    s.format = encoder->OutputFormat();
    // Writes each packet to the memory stream at the position it carries, flagged as a key frame
    // when the encoder says so.
    const auto sink = [&](int64_t pos, const uint8_t* data, int32_t size, bool key) {
      return s.Write(static_cast<int32_t>(pos), 1, data, size, key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
    };
    // Positions 0, 4, 6, 10, 12, … are sparse and uneven, so a packet put at the wrong position
    // would show.
    auto position = [](int i) { return 3 * i + i % 2; };
    // From i 3 on, the slot loaded at i-3 is sent first; then, while pictures remain, slot i%3 is
    // reloaded with picture i. At i 3, slot 0 is sent with picture 0 at position 0 and refilled at
    // once with picture 3, so a coder still reading the slot would code picture 3 in place of
    // picture 0.
    for (int i = 0; i < frames + 3; ++i) {
      if (i >= 3) {
        ASSERT_EQ(encoder->Send((i - 3) % 3, position(i - 3), sink), AVIERR_OK);
      }
      if (i < frames) {
        ASSERT_EQ(encoder->Load(i % 3, Dib(w, h, 32, i * 4).bits.data()), AVIERR_OK);
      }
    }
    // Flush drains the frames still inside the encoder, and only then must all 24 samples be
    // present.
    ASSERT_EQ(encoder->Flush(sink), AVIERR_OK);
    ASSERT_EQ(s.samples.size(), static_cast<size_t>(frames));
    auto pictures = Decode(entry, s, w, h);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(s.samples[i].pos, position(i));
      const Dib expected(w, h, 32, i * 4);
      if (entry.lossless)
        EXPECT_EQ(pictures[i], expected.rgb) << "frame " << i;
      else
        EXPECT_GE(Psnr(pictures[i], expected.rgb), 30.0) << "frame " << i;
    }
  }
}

// A still screen after a change costs a few coded frames, not one a slot,
// with encoders that code every frame alone on frame threads: their packets
// leave only as more frames go in, and the repeats of the last packet still
// reach the file while the screen stays still.
TEST(VideoEncoder, StillFramesRepeatTheLastPacketOfFrameThreadedEncoders) {
  // Each of the two pictures is loaded and sent once, followed by 30 unchanged sends: 62 positions
  // in all.
  const int w = 96, h = 48, threads = 4, still = 30;
  for (const char* fcc : {"MJPG", "HFYU", "ULRG"}) {
    SCOPED_TRACE(fcc);
    const TCodecEntry& entry = *codecs::FindCodec(riff::MakeFourCC(fcc[0], fcc[1], fcc[2], fcc[3]));
    codecs::TEncoderParams params;
    params.threads = threads;
    params.slots = 3;
    Dib first(w, h, 32, 0);
    auto encoder = codecs::TVideoEncoder::Open(entry, first.format.data(), first.format.size(), params);
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(encoder->CanSendUnchanged());
    MemoryStream s;
    s.format = encoder->OutputFormat();
    const auto sink = [&](int64_t pos, const uint8_t* data, int32_t size, bool key) {
      return s.Write(static_cast<int32_t>(pos), 1, data, size, key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
    };
    int64_t pos = 0;
    for (int picture = 0; picture < 2; ++picture) {
      ASSERT_EQ(encoder->Load(0, Dib(w, h, 32, picture * 40).bits.data()), AVIERR_OK);
      ASSERT_EQ(encoder->Send(0, pos++, sink), AVIERR_OK);
      for (int i = 0; i < still; ++i) ASSERT_EQ(encoder->SendUnchanged(pos++, sink), AVIERR_OK);
      // Every position of this picture is in the file without a flush.
      ASSERT_EQ(s.samples.size(), static_cast<size_t>(pos));
      // Before any flush every position of this picture is a sample, and each still sample is a
      // byte copy of the picture's own packet.
      for (int64_t p = pos - still; p < pos; ++p) EXPECT_EQ(s.samples[p].data, s.samples[pos - still - 1].data);
    }
    // At most 2*(4+2) = 12 frames may be coded for 62 positions, so unchanged sends must not be
    // coded one by one.
    EXPECT_LE(encoder->FramesSent(), 2u * (threads + 2)) << "the still frames were coded";
    ASSERT_EQ(encoder->Flush(sink), AVIERR_OK);
    // Flush must add no sample, because every position already had its packet.
    ASSERT_EQ(s.samples.size(), static_cast<size_t>(pos)) << "a dropped packet reached the file";
    const auto pictures = Decode(entry, s, w, h);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(pos));
    for (int64_t p = 0; p < pos; ++p) {
      // Positions 0..30 show picture 0, and 31..61 the picture shifted by 40.
      const Dib expected(w, h, 32, p <= still ? 0 : 40);
      if (entry.lossless)
        EXPECT_EQ(pictures[p], expected.rgb) << "frame " << p;
      else
        EXPECT_GE(Psnr(pictures[p], expected.rgb), 30.0) << "frame " << p;
    }
  }
}

// Frames written as unchanged (no pixels) decode as the frame before them,
// with every encoder of the catalogue; the first frame cannot be one.
TEST(CompressedStream, UnchangedFramesDecodeAsTheFrameBefore) {
  const int w = 64, h = 48;
  // Positions and the picture written there (-1: unchanged).
  const std::vector<std::pair<int32_t, int>> writes = {{0, 0}, {1, -1}, {2, -1}, {4, 1}, {5, -1}, {6, 2}, {7, -1}};
  for (const auto& entry : codecs::InstalledCodecs()) {
    SCOPED_TRACE(entry.shortName);
    auto target = std::make_shared<MemoryStream>();
    AVICOMPRESSOPTIONS opts;
    opts.fccHandler = entry.fourcc;
    opts.dwQuality = 10000;
    opts.dwKeyFrameEvery = 300;
    PAVISTREAM stream;
    ASSERT_EQ(codecs::MakeCompressedStream(stream, target, opts), AVIERR_OK);
    Dib first(w, h, 32, 0);
    ASSERT_EQ(stream->SetFormat(0, first.format.data(), static_cast<int32_t>(first.format.size())), AVIERR_OK);
    ASSERT_TRUE(stream->CanWriteUnchanged());
    // An unchanged write needs an earlier frame, so position 0 is refused before anything has been
    // written.
    EXPECT_EQ(stream->WriteUnchanged(0), AVIERR_UNSUPPORTED) << "no frame before it";
    std::vector<std::vector<uint8_t>> expected;
    int shown = 0;
    for (const auto& [pos, picture] : writes) {
      if (picture >= 0) {
        shown = picture;
        ASSERT_EQ(WriteFrame(stream, pos, Dib(w, h, 32, picture * 8).bits), AVIERR_OK);
      } else {
        ASSERT_EQ(stream->WriteUnchanged(pos), AVIERR_OK);
      }
      expected.push_back(Dib(w, h, 32, shown * 8).rgb);
    }
    // Once position 7 holds a frame, another unchanged write there is refused.
    EXPECT_EQ(stream->WriteUnchanged(7), AVIERR_BADPARAM) << "a position already written";
    ASSERT_EQ(codecs::FinishCompressedStream(stream), AVIERR_OK);
    stream.reset();
    // Every write, unchanged ones included, becomes one sample at its own position and decodes to
    // one picture.
    ASSERT_EQ(target->samples.size(), writes.size());
    for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(target->samples[i].pos, writes[i].first);
    const auto pictures = Decode(entry, *target, w, h);
    ASSERT_EQ(pictures.size(), writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      if (entry.lossless)
        EXPECT_EQ(pictures[i], expected[i]) << "frame " << i;
      else
        EXPECT_GE(Psnr(pictures[i], expected[i]), 30.0) << "frame " << i;
    }
  }
}

TEST(CompressedStream, TopDownFramesWithAnyXByteGiveTheSameFile) {
  // 32-bit frames lent from the screen come top-down with the X byte as the
  // screen holds it, written as copies or handed over (WriteShared: read
  // where they are by encoders that take them as they are, ZMBV and FFV1).
  // They decode to the packed frames' pictures, the stream lets go of every
  // frame handed over, and the samples are the packed frames' own (our ZMBV
  // encoder stores the X bytes as 0).
  for (const char* fcc : {"ZMBV", "FFV1", "ULRG", "H264"})
    for (bool shared : {false, true}) {
      SCOPED_TRACE(std::string(fcc) + (shared ? " handed over" : " copied"));
      const uint32_t fourcc = riff::MakeFourCC(fcc[0], fcc[1], fcc[2], fcc[3]);
      const int w = 64, h = 48;
      // The reference: the same three pictures as bottom-up packed frames, put through Compress.
      auto packed = Compress(fourcc, w, h, 32, {0, 1, 2});
      auto target = std::make_shared<MemoryStream>();
      AVICOMPRESSOPTIONS opts;
      opts.fccHandler = fourcc;
      opts.dwQuality = 10000;
      PAVISTREAM stream;
      ASSERT_EQ(codecs::MakeCompressedStream(stream, target, opts), AVIERR_OK);
      Dib first(w, h, 32, 0);
      vfw::BITMAPINFOHEADER topDownHeader;
      ASSERT_TRUE(topDownHeader.ReadFrom(first.format.data(), first.format.size()));
      // A negative height marks the frames as top-down in the format given to SetFormat.
      topDownHeader.biHeight = -h;
      topDownHeader.WriteTo(first.format.data());
      ASSERT_EQ(stream->SetFormat(0, first.format.data(), static_cast<int32_t>(first.format.size())), AVIERR_OK);
      std::vector<std::weak_ptr<std::vector<uint8_t>>> handedOver;
      for (int i = 0; i < 3; ++i) {
        Dib d(w, h, 32, i * 8);
        auto topDown = std::make_shared<std::vector<uint8_t>>(d.bits.size());
        // Rows are copied in reverse to build the top-down frame; at 64 pixels and 32 bits a row
        // is w*4 bytes with no padding.
        for (int y = 0; y < h; ++y)
          std::memcpy(&(*topDown)[static_cast<size_t>(y) * w * 4], &d.bits[static_cast<size_t>(h - 1 - y) * w * 4],
                      w * 4);
        // Every fourth byte, the X byte, gets a varying pattern instead of the packed frame's
        // zero, so the output must not depend on it.
        for (size_t p = 3; p < topDown->size(); p += 4) (*topDown)[p] = static_cast<uint8_t>(0xA5 + p);
        if (shared) {
          handedOver.push_back(topDown);
          // bytes is read before the move, because topDown is empty afterwards. The weak pointer
          // keeps track of the buffer so its release can be checked.
          uint8_t* bytes = topDown->data();
          ASSERT_EQ(
              stream->WriteShared(i, std::move(topDown), bytes, static_cast<int32_t>(d.bits.size()), AVIIF_KEYFRAME),
              AVIERR_OK);
        } else {
          ASSERT_EQ(WriteFrame(stream, i, *topDown), AVIERR_OK);
        }
      }
      ASSERT_EQ(codecs::FinishCompressedStream(stream), AVIERR_OK);
      for (const auto& frame : handedOver) EXPECT_TRUE(frame.expired());
      // Format, sample bytes and decoded pictures must all equal those of the packed run.
      EXPECT_EQ(target->format, packed->format);
      ASSERT_EQ(target->samples.size(), packed->samples.size());
      for (size_t i = 0; i < packed->samples.size(); ++i)
        EXPECT_TRUE(target->samples[i].data == packed->samples[i].data) << i;
      const TCodecEntry& entry = *codecs::FindCodec(fourcc);
      EXPECT_EQ(Decode(entry, *target, w, h), Decode(entry, *packed, w, h));
    }
}

// MS Video 1 codes 30×22 as 32×24 at 16 bits, the next multiples of 4. Decoding crops back to
// 30×22, and the result must still reach 30 dB.
TEST(CompressedStream, PadsMsVideo1ToMultiplesOfFour) {
  auto s = Compress(FourCC("MSVC"), 30, 22, 32, {0});
  const vfw::BITMAPINFOHEADER header = FormatHeader(*s);
  EXPECT_EQ(header.biWidth, 32);
  EXPECT_EQ(header.biHeight, 24);
  EXPECT_EQ(header.biBitCount, 16);
  auto pictures = Decode(*codecs::FindCodec(FourCC("MSVC")), *s, 30, 22);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_GE(Psnr(pictures[0], Dib(30, 22, 32, 0).rgb), 30.0);
}

// A write before SetFormat fails with AVIERR_BADHANDLE, and a 10-byte frame fails with
// AVIERR_BADPARAM. With the target failing after two samples, writes go on until one returns
// AVIERR_FILEWRITE, up to 20 tries, so the error may surface later than the third write. The
// finish must report the same error, and exactly two samples are kept.
TEST(CompressedStream, ReportsWorkerErrorsAndRefusesBadUse) {
  auto target = std::make_shared<MemoryStream>();
  target->failAfter = 2;
  AVICOMPRESSOPTIONS opts;
  opts.fccHandler = FourCC("MJPG");
  PAVISTREAM stream;
  ASSERT_EQ(codecs::MakeCompressedStream(stream, target, opts), AVIERR_OK);
  Dib d(64, 48, 32, 0);
  EXPECT_EQ(WriteFrame(stream, 0, d.bits), AVIERR_BADHANDLE) << "no format yet";
  ASSERT_EQ(stream->SetFormat(0, d.format.data(), static_cast<int32_t>(d.format.size())), AVIERR_OK);
  EXPECT_EQ(WriteFrame(stream, 0, d.bits, 10), AVIERR_BADPARAM) << "short frame";
  HRESULT hr = AVIERR_OK;
  for (int i = 0; i < 20 && hr == AVIERR_OK; ++i) hr = WriteFrame(stream, i, d.bits);
  EXPECT_EQ(hr, AVIERR_FILEWRITE);
  EXPECT_EQ(codecs::FinishCompressedStream(stream), AVIERR_FILEWRITE);
  EXPECT_EQ(target->samples.size(), 2u);

  PAVISTREAM none;
  opts.fccHandler = FourCC("none");
  // An unknown handler fails at creation with AVIERR_NOCOMPRESSOR. cvid is created and refuses the
  // 30×22 format only at SetFormat, with AVIERR_BADFORMAT.
  EXPECT_EQ(codecs::MakeCompressedStream(none, target, opts), AVIERR_NOCOMPRESSOR);
  // A format the encoder does not take.
  opts.fccHandler = FourCC("cvid");
  ASSERT_EQ(codecs::MakeCompressedStream(none, std::make_shared<MemoryStream>(), opts), AVIERR_OK);
  Dib odd(30, 22, 32, 0);
  EXPECT_EQ(none->SetFormat(0, odd.format.data(), static_cast<int32_t>(odd.format.size())), AVIERR_BADFORMAT);
}

TEST(Compressor, AboutAndConfigureThroughTheDialogs) {
  // Options set through the configure dialog last for the whole run, so they are cleared at the
  // start of the test and again at its end.
  codecs::ResetConfiguredOptions();
  platform::fake::FakeDialogs dialogs;
  HIC x264 = ICOpen(ICTYPE_VIDEO, FourCC("H264"), ICMODE_QUERY);
  HIC msvc = ICOpen(ICTYPE_VIDEO, FourCC("MSVC"), ICMODE_QUERY);
  ASSERT_TRUE(x264 && msvc);
  EXPECT_TRUE(ICQueryAbout(x264));
  EXPECT_TRUE(ICQueryConfigure(x264));
  EXPECT_TRUE(ICQueryAbout(msvc));
  EXPECT_FALSE(ICQueryConfigure(msvc));

  // ICAbout shows one dialog, and its text names the codec and the library version.
  EXPECT_EQ(ICAbout(x264, &dialogs), ICERR_OK);
  auto shown = dialogs.History();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text.find("H.264"), std::string::npos);
  EXPECT_NE(shown[0].text.find(codecs::LibraryVersionText()), std::string::npos);

  const TCodecEntry& entry = *codecs::FindCodec(FourCC("H264"));
  EXPECT_EQ(codecs::EffectiveOptions(entry).at("preset"), "ultrafast");
  // The fake dialog applies the queued edits when ICConfigure shows its form. The form lists the
  // current values as name=value lines, as the text checked below shows.
  dialogs.QueueOptionEdits({{"preset", "veryfast"}, {"tune", "zerolatency"}});
  EXPECT_EQ(ICConfigure(x264, &dialogs), ICERR_OK);
  EXPECT_EQ(dialogs.History().back().text, "preset=ultrafast\ntune=\n");
  EXPECT_EQ(codecs::EffectiveOptions(entry).at("preset"), "veryfast");
  EXPECT_EQ(codecs::EffectiveOptions(entry).at("tune"), "zerolatency");

  // An unknown preset is refused with a notice, and a cancelled dialog returns ICERR_ABORT;
  // neither changes the veryfast kept from before.
  dialogs.QueueOptionEdits({{"preset", "warp-speed"}});
  EXPECT_EQ(ICConfigure(x264, &dialogs), ICERR_BADPARAM);
  EXPECT_EQ(dialogs.History().back().kind, "notice");
  dialogs.QueueOptionEdits({{"preset", "slow"}}, false);
  EXPECT_EQ(ICConfigure(x264, &dialogs), ICERR_ABORT);
  EXPECT_EQ(codecs::EffectiveOptions(entry).at("preset"), "veryfast");

  // The encoder's own options show with their named values.
  auto ut = codecs::CurrentOptions(*codecs::FindCodec(FourCC("ULRG")));
  ASSERT_EQ(ut.size(), 1u);
  EXPECT_EQ(ut[0].name, "pred");
  EXPECT_EQ(ut[0].value, "left");
  EXPECT_NE(std::find(ut[0].choices.begin(), ut[0].choices.end(), "median"), ut[0].choices.end());
  EXPECT_FALSE(ut[0].description.empty());

  // Kept for the rest of the run: every stream compresses with it.
  auto s = Compress(FourCC("H264"), 64, 48, 32, {0});
  EXPECT_EQ(s->samples.size(), 1u);
  codecs::ResetConfiguredOptions();
}

}  // namespace
}  // namespace tessaview::engine
