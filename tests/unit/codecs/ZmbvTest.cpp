// Our ZMBV encoder: the format's arithmetic (block grid, key frame header,
// vectors), and whole streams at every pixel format decoded by libavcodec's
// ZMBV decoder, which must give back every frame exactly and say nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/avi/scVfw.h"
#include "engine/codecs/Catalogue.h"
#include "engine/codecs/Encoder.h"
#include "engine/codecs/LibAv.h"
#include "engine/codecs/Zmbv.h"
#include "riff/Riff.h"
#include "tests/helpers/DibFormat.h"
#include "tests/helpers/LibAvLog.h"
#include "tests/helpers/PacketDecoder.h"
#include "tests/helpers/Places.h"

namespace tessaview::engine::codecs {
namespace {

using tests::Places;
using tests::TLogCounter;
using tests::TopDown32Format;

TEST(ZmbvFormat, GridHeaderAndVectorsAsTheTableSays) {
  struct GridCase {
    int32_t w, h;
    TZmbvGrid grid;
  } grids[] = {
      {1, 1, {1, 1, 1, 1, 4}},
      {16, 16, {1, 1, 16, 16, 4}},
      {17, 16, {2, 1, 1, 16, 4}},
      {15, 33, {1, 3, 15, 1, 8}},
      {48, 17, {3, 2, 16, 1, 12}},
      {1366, 768, {86, 48, 6, 16, 8256}},
      {1920, 1080, {120, 68, 16, 8, 16320}},
      {61, 35, {4, 3, 13, 3, 24}},
      {0, 5, {}},
  };
  for (const auto& c : grids) EXPECT_EQ(ZmbvGridFor(c.w, c.h), c.grid) << c.w << "x" << c.h;

  using H = std::array<uint8_t, kZmbvKeyHeaderBytes>;
  EXPECT_EQ(ZmbvKeyHeader(TZmbvFormat::Pal8), (H{1, 0, 1, 1, 4, 16, 16}));
  EXPECT_EQ(ZmbvKeyHeader(TZmbvFormat::Rgb555), (H{1, 0, 1, 1, 5, 16, 16}));
  EXPECT_EQ(ZmbvKeyHeader(TZmbvFormat::Bgr0), (H{1, 0, 1, 1, 8, 16, 16}));

  struct VectorCase {
    int dx, dy;
    bool xored;
    std::array<uint8_t, 2> bytes;
  } vectors[] = {
      {0, 0, false, {0x00, 0x00}}, {0, 0, true, {0x01, 0x00}},    {-1, 0, false, {0xFE, 0x00}},
      {-1, 2, true, {0xFF, 0x04}}, {63, -64, true, {0x7F, 0x80}}, {-64, 63, false, {0x80, 0x7E}},
  };
  for (const auto& v : vectors) EXPECT_EQ(ZmbvVector(v.dx, v.dy, v.xored), v.bytes) << v.dx << "," << v.dy;
}

// libavcodec's ZMBV decoder: each picture's rows as its format stores them
// (8-bit: indices, with the palette; 15-bit: 2 bytes; 32-bit: B, G, R, X).
class TDecoder {
 public:
  TDecoder(int w, int h) : w_(w), h_(h), dec_(AV_CODEC_ID_ZMBV, riff::FourCC("ZMBV"), w, h) {}

  // The picture, with the X byte or bit left as decoded.
  std::vector<uint8_t> Decode(const uint8_t* data, size_t size, int bpp, std::vector<uint32_t>* palette = nullptr) {
    std::vector<uint8_t> out;
    const AVFrame* frame = dec_.Decode(data, size);
    if (!frame) return out;
    const AVPixelFormat want = bpp == 1 ? AV_PIX_FMT_PAL8 : bpp == 2 ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_BGR0;
    EXPECT_EQ(frame->format, want);
    for (int y = 0; y < h_; ++y)
      out.insert(out.end(), frame->data[0] + y * frame->linesize[0],
                 frame->data[0] + y * frame->linesize[0] + w_ * bpp);
    if (palette && bpp == 1) {
      palette->assign(256, 0);
      std::memcpy(palette->data(), frame->data[1], 1024);
      for (auto& c : *palette) c &= 0xFFFFFF;
    }
    return out;
  }

 private:
  int w_, h_;
  tests::TPacketDecoder dec_;
};

// A picture of `bpp` bytes a pixel, top-down, rows packed: a texture of
// random bytes (every block unlike its neighbours) moved by (dx, dy), so that
// a block found again elsewhere is found only at the true move; the bits
// decoders ignore hold junk.
std::vector<uint8_t> Texture(int w, int h, int bpp, int dx, int dy, uint32_t seed = 1) {
  const int tw = w + 200, th = h + 200;
  std::vector<uint8_t> texture(static_cast<size_t>(tw) * th * bpp);
  std::mt19937 rng(seed);
  for (auto& b : texture) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    std::memcpy(&p[static_cast<size_t>(y) * w * bpp],
                &texture[(static_cast<size_t>(y + 100 - dy) * tw + 100 - dx) * bpp], static_cast<size_t>(w) * bpp);
  return p;
}

// The picture as a decoder gives it back: the X byte or bit cleared.
std::vector<uint8_t> Stored(std::vector<uint8_t> p, int bpp) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (bpp == 4 && i % 4 == 3) p[i] = 0;
    if (bpp == 2 && i % 2 == 1) p[i] &= 0x7F;
  }
  return p;
}

// Puts a w×h rectangle of `value` bytes at (x, y).
void Fill(std::vector<uint8_t>& p, int w, int bpp, int x, int y, int rw, int rh, uint8_t value) {
  for (int r = y; r < y + rh; ++r)
    std::memset(&p[(static_cast<size_t>(r) * w + x) * bpp], value, static_cast<size_t>(rw) * bpp);
}

// Every format, at sizes on and off the block grid, with key frames every 3
// frames and at the default interval: a sequence of moves (found by the
// search: blocks with vectors and no data), scrolls, small changes told
// through the changed places, and unchanged frames decodes exactly, frame by
// frame, with the key frames where they are due.
TEST(ZmbvEncoder, EveryFrameDecodesExactlyAtEveryFormat) {
  struct Size {
    int w, h;
  } sizes[] = {{64, 48}, {37, 23}, {16, 16}, {49, 1}, {130, 70}};
  const TZmbvFormat formats[] = {TZmbvFormat::Pal8, TZmbvFormat::Rgb555, TZmbvFormat::Bgr0};
  std::vector<uint32_t> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = static_cast<uint32_t>(i * 0x010305u) & 0xFFFFFF;
  TLogCounter log;
  for (const auto format : formats)
    for (const auto& size : sizes)
      for (int32_t keyEvery : {3, 0}) {
        const int w = size.w, h = size.h, bpp = ZmbvBytesPerPixel(format);
        SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)) + " at " + std::to_string(w) + "x" +
                     std::to_string(h) + ", key every " + std::to_string(keyEvery));
        TZmbvEncoder enc(w, h, format, palette.data(), 1, 2, keyEvery);
        ASSERT_TRUE(enc.Ok());
        TDecoder dec(w, h);
        const size_t rowBytes = static_cast<size_t>(w) * bpp;
        // The last picture coded, for the changed places and the unchanged frames.
        std::vector<uint8_t> shown;
        size_t moved = 0, frame = 0;
        auto check = [&](const TZmbvEncoder::TPacket& packet, const std::vector<uint8_t>& expected) {
          SCOPED_TRACE("frame " + std::to_string(frame));
          ASSERT_NE(packet.data, nullptr);
          const int32_t interval = keyEvery > 0 ? keyEvery : kZmbvDefaultKeyInterval;
          EXPECT_EQ(packet.key, frame % static_cast<size_t>(interval) == 0);
          EXPECT_EQ(packet.data[0], packet.key ? 1 : 0);
          std::vector<uint32_t> decodedPalette;
          EXPECT_EQ(dec.Decode(packet.data, packet.size, bpp, &decodedPalette), Stored(expected, bpp));
          if (format == TZmbvFormat::Pal8) {
            EXPECT_EQ(decodedPalette, palette);
          }
          moved += enc.Counts().moved;
          ++frame;
        };
        for (int step = 0; step < 8; ++step) {
          // Moves of a pixel or two each way, then a longer scroll (beyond
          // the search: data), then the same picture again.
          const int dx = step < 4 ? step : 3, dy = step < 4 ? -step / 2 : 20 * (step - 3);
          shown = Texture(w, h, bpp, dx, dy);
          check(enc.Encode(shown.data(), static_cast<ptrdiff_t>(rowBytes)), shown);
        }
        check(enc.Encode(shown.data(), static_cast<ptrdiff_t>(rowBytes)), shown);
        check(enc.Unchanged(), shown);
        // A small place changes, and the encoder is told where; then a
        // bottom-up picture, read through a negative stride.
        Fill(shown, w, bpp, w / 2, h / 2, std::min(3, w - w / 2), std::min(2, h - h / 2), 0x5A);
        const auto place = Places({{w / 2, h / 2, 3, 2}});
        check(enc.EncodeChanged(shown.data(), static_cast<ptrdiff_t>(rowBytes), place), shown);
        check(enc.Unchanged(), shown);
        check(enc.Unchanged(), shown);
        const auto next = Texture(w, h, bpp, 0, 0, 2);
        std::vector<uint8_t> bottomUp(next.size());
        for (int y = 0; y < h; ++y) std::memcpy(&bottomUp[(h - 1 - y) * rowBytes], &next[y * rowBytes], rowBytes);
        check(enc.Encode(&bottomUp[(h - 1) * rowBytes], -static_cast<ptrdiff_t>(rowBytes)), next);
        if (w >= 32 && h >= 32) {
          EXPECT_GT(moved, 0u) << "the search found no move";
        }
      }
  EXPECT_EQ(TLogCounter::Count(), 0);
}

// Told where a frame may differ, the encoder looks only at the blocks those
// places meet (here it is lied to, to show that): the others keep (0,0) and
// no data.  Told the truth, its packets are those of a full comparison.
TEST(ZmbvEncoder, LooksOnlyAtTheBlocksOfTheChangedPlaces) {
  const int w = 64, h = 40;  // 4 × 3 blocks, the last row 8 high
  const auto still = Texture(w, h, 4, 0, 0);
  auto changed = still;
  Fill(changed, w, 4, 20, 34, 30, 4, 0x11);  // blocks 1, 2 and 3 of the bottom row
  struct Step {
    platform::RectList told;
    size_t same, xored;
  } steps[] = {
      {Places({{20, 34, 30, 4}}), 9, 3},                 // the truth
      {Places({{0, 0, 16, 16}}), 12, 0},                 // elsewhere: the change is not seen
      {Places({{-50, -50, 500, 500}}), 9, 3},            // clipped: every block looked at
      {Places({{48, 32, 4, 4}, {0, 0, 0, 10}}), 11, 1},  // one of the blocks; an empty place
      {Places({}), 12, 0},                               // nothing
  };
  size_t n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(n++);
    TZmbvEncoder told(w, h, TZmbvFormat::Bgr0, nullptr, 1, 1, 0), full(w, h, TZmbvFormat::Bgr0, nullptr, 1, 1, 0);
    told.Encode(still.data(), w * 4);
    full.Encode(still.data(), w * 4);
    const auto a = told.EncodeChanged(changed.data(), w * 4, s.told);
    EXPECT_EQ(told.Counts().same, s.same);
    EXPECT_EQ(told.Counts().xored, s.xored);
    EXPECT_EQ(told.Counts().moved, 0u);
    const auto b = full.Encode(changed.data(), w * 4);
    if (s.xored == 3) {
      EXPECT_EQ(std::vector<uint8_t>(a.data, a.data + a.size), std::vector<uint8_t>(b.data, b.data + b.size));
    }
  }
}

// Through the compressed stream's encoder at every DIB depth the catalogue
// offers: the same stream format as libavcodec's ZMBV encoder, the same
// pictures decoded, and (on pictures whose changes no search can follow, at
// the same zlib level) the same packets.
TEST(ZmbvEncoder, DecodesAsLibavcodecsEncoderAtEveryDepth) {
  const TCodecEntry& ours = *FindCodec(riff::FourCC("ZMBV"));
  ASSERT_EQ(ours.own, TOwnEncoder::Zmbv);
  TCodecEntry theirs = ours;
  theirs.own = TOwnEncoder::None;
  const int w = 45, h = 29;
  for (int bits : {8, 16, 24, 32}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    vfw::BITMAPINFOHEADER header;
    header.biWidth = w;
    header.biHeight = h;
    header.biBitCount = static_cast<uint16_t>(bits);
    header.biClrUsed = bits == 8 ? 256 : 0;
    std::vector<uint8_t> format(vfw::BITMAPINFOHEADER::kBytes + (bits == 8 ? 1024 : 0));
    header.WriteTo(format.data());
    for (size_t i = vfw::BITMAPINFOHEADER::kBytes; i < format.size(); ++i) format[i] = static_cast<uint8_t>(i * 7);
    TEncoderParams params;
    params.keyFramesEvery = 4;
    auto a = TVideoEncoder::Open(ours, format.data(), format.size(), params);
    auto b = TVideoEncoder::Open(theirs, format.data(), format.size(), params);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->OutputFormat(), b->OutputFormat());
    ASSERT_EQ(a->InputBytes(), b->InputBytes());
    std::vector<std::vector<uint8_t>> packetsA, packetsB;
    auto sinkInto = [](std::vector<std::vector<uint8_t>>& into) {
      return [&into](int64_t, const uint8_t* data, int32_t size, bool) {
        into.emplace_back(data, data + size);
        return vfw::AVIERR_OK;
      };
    };
    // Bytes below 64: at 16 bits the top bit is clear and at 32 the X byte
    // is 0, as both encoders store them.
    std::mt19937 rng(3);
    std::vector<uint8_t> bits0(a->InputBytes());
    auto next = [&](size_t at) { return static_cast<uint8_t>(bits == 32 && at % 4 == 3 ? 0 : rng() & 0x3F); };
    for (size_t k = 0; k < bits0.size(); ++k) bits0[k] = next(k);
    const int bpp = bits == 8 ? 1 : bits == 16 ? 2 : 4;
    const size_t rowBytes = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
    std::vector<std::vector<uint8_t>> pictures;  // as decoders give them back
    for (int i = 0; i < 9; ++i) {
      // A few places change each frame; the rest stays.
      for (int k = 0; k < 20; ++k) {
        const size_t at = rng() % bits0.size();
        bits0[at] = next(at);
      }
      std::vector<uint8_t> picture;
      for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = &bits0[y * rowBytes + static_cast<size_t>(x) * bits / 8];
          picture.insert(picture.end(), p, p + bits / 8);
          if (bits == 24) picture.push_back(0);
        }
      pictures.push_back(Stored(picture, bpp));
      ASSERT_EQ(a->Load(0, bits0.data()), vfw::AVIERR_OK);
      ASSERT_EQ(b->Load(0, bits0.data()), vfw::AVIERR_OK);
      ASSERT_EQ(a->Send(0, i, sinkInto(packetsA)), vfw::AVIERR_OK);
      ASSERT_EQ(b->Send(0, i, sinkInto(packetsB)), vfw::AVIERR_OK);
    }
    ASSERT_EQ(b->Flush(sinkInto(packetsB)), vfw::AVIERR_OK);
    ASSERT_EQ(packetsA.size(), packetsB.size());
    TDecoder da(w, h), db(w, h);
    for (size_t i = 0; i < packetsA.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(packetsA[i][0], packetsB[i][0]) << "the flags";
      // Both decode exactly to the frame.
      EXPECT_EQ(Stored(da.Decode(packetsA[i].data(), packetsA[i].size(), bpp), bpp), pictures[i]);
      EXPECT_EQ(Stored(db.Decode(packetsB[i].data(), packetsB[i].size(), bpp), bpp), pictures[i]);
      // The same bytes where both store the same pixels (at 24 bits
      // libavcodec's encoder is fed through a conversion that sets the X
      // byte).
      if (bits != 24) {
        EXPECT_TRUE(packetsA[i] == packetsB[i]) << packetsA[i].size() << " against " << packetsB[i].size() << " bytes";
      }
    }
  }
}

// The moving test pattern (quadrants scrolling left 8 pixels a frame), at
// the catalogue's settings: the packets are libavcodec's encoder's, byte for
// byte; its search also takes vectors reaching past the picture's edge
// (where the picture counts as 0), which the blocks at the right edge use.
TEST(ZmbvEncoder, CodesTheMovingPatternAsLibavcodecsEncoderDoes) {
  const TCodecEntry& ours = *FindCodec(riff::FourCC("ZMBV"));
  TCodecEntry theirs = ours;
  theirs.own = TOwnEncoder::None;
  const int w = 320, h = 96;
  const std::vector<uint8_t> format = TopDown32Format(w, h);
  TEncoderParams params;
  params.keyFramesEvery = 20;
  auto a = TVideoEncoder::Open(ours, format.data(), format.size(), params);
  auto b = TVideoEncoder::Open(theirs, format.data(), format.size(), params);
  ASSERT_TRUE(a && b);
  std::vector<uint32_t> picture(static_cast<size_t>(w) * h);
  std::vector<uint8_t> packetA, packetB;
  for (int k = 0; k < 30; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int xs = (x + 8 * k) % w;
        const bool right = xs >= w / 2, bottom = y >= h / 2;
        picture[static_cast<size_t>(y) * w + x] =
            bottom ? (right ? 0xFFFFFFu : 0x0000FFu) : (right ? 0x00FF00u : 0xFF0000u);
      }
    const auto* bytes = reinterpret_cast<const uint8_t*>(picture.data());
    ASSERT_EQ(a->Load(0, bytes), vfw::AVIERR_OK);
    ASSERT_EQ(b->Load(0, bytes), vfw::AVIERR_OK);
    auto into = [](std::vector<uint8_t>& packet) {
      return [&packet](int64_t, const uint8_t* data, int32_t size, bool) {
        packet.assign(data, data + size);
        return vfw::AVIERR_OK;
      };
    };
    ASSERT_EQ(a->Send(0, k, into(packetA)), vfw::AVIERR_OK);
    ASSERT_EQ(b->Send(0, k, into(packetB)), vfw::AVIERR_OK);
    EXPECT_TRUE(packetA == packetB) << packetA.size() << " against " << packetB.size() << " bytes";
  }
}

}  // namespace
}  // namespace tessaview::engine::codecs
