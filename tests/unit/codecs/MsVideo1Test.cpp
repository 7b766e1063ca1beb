// Our MS Video 1 encoder: the code of single blocks, skips and key frames,
// and whole streams judged by libavcodec's decoder (which must take every
// packet without a word) and against libavcodec's own encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/avi/scVfw.h"
#include "engine/codecs/Catalogue.h"
#include "engine/codecs/Encoder.h"
#include "engine/codecs/LibAv.h"
#include "engine/codecs/MsVideo1.h"
#include "riff/Riff.h"
#include "tests/helpers/DibFormat.h"
#include "tests/helpers/LibAvLog.h"
#include "tests/helpers/PacketDecoder.h"
#include "tests/helpers/Places.h"
#include "tests/helpers/TestPattern.h"

namespace tessaview::engine::codecs {
namespace {

using tests::Places;
using tests::TLogCounter;
using tests::TopDown32Format;

// libavcodec's MS Video 1 decoder for w×h pictures (multiples of 4): each
// picture as 0xRRGGBB per pixel, top row first, the 15-bit colours widened.
class TDecoder {
 public:
  TDecoder(int w, int h) : w_(w), h_(h), dec_(AV_CODEC_ID_MSVIDEO1, riff::FourCC("MSVC"), w, h, 16) {}

  std::vector<uint32_t> Decode(const uint8_t* data, size_t size) {
    std::vector<uint32_t> out;
    const AVFrame* frame = dec_.Decode(data, size);
    if (!frame) return out;
    EXPECT_EQ(frame->format, AV_PIX_FMT_RGB555);
    auto widen = [](int c) { return static_cast<uint32_t>(c << 3 | c >> 2); };
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        uint16_t v;
        std::memcpy(&v, frame->data[0] + y * frame->linesize[0] + 2 * x, 2);
        out.push_back(widen(v >> 10 & 31) << 16 | widen(v >> 5 & 31) << 8 | widen(v & 31));
      }
    return out;
  }

 private:
  int w_, h_;
  tests::TPacketDecoder dec_;
};

double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s < 24; s += 8) {
      const double d = static_cast<double>(a[i] >> s & 0xFF) - static_cast<double>(b[i] >> s & 0xFF);
      se += d * d;
    }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * 3.0 * static_cast<double>(a.size()) / se);
}

using TBlockPixels = std::vector<uint32_t>;  // 16 pixels, top row first

TBlockPixels Fill(const std::function<uint32_t(int row, int col)>& f) {
  TBlockPixels p;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) p.push_back(f(r, c));
  return p;
}

TEST(MsVideo1Block, CodesEachBlockAsTheTableSays) {
  struct Case {
    const char* what;
    TBlockPixels pixels;
    int32_t quality;
    TMsVideo1Mode mode;
    std::vector<uint8_t> code;
  } cases[] = {
      {"flat red", Fill([](int, int) { return 0xFF0000u; }), 10000, TMsVideo1Mode::OneColour, {0x00, 0xFC}},
      {"flat black", Fill([](int, int) { return 0x000000u; }), 10000, TMsVideo1Mode::OneColour, {0x00, 0x80}},
      {"flat, X byte ignored",
       Fill([](int, int) { return 0xAB0000FFu; }),
       10000,
       TMsVideo1Mode::OneColour,
       {0x1F, 0x80}},
      // Red 1 in one colour would read as a skip code.
      {"flat red 1, fine",
       Fill([](int, int) { return 0x060000u; }),
       10000,
       TMsVideo1Mode::TwoColours,
       {0x00, 0x00, 0x00, 0x04, 0x00, 0x04}},
      {"flat red 1, coarse", Fill([](int, int) { return 0x060000u; }), 1, TMsVideo1Mode::OneColour, {0x00, 0x80}},
      // The top right pixel's flag must be clear: the colours swap.
      {"black | white",
       Fill([](int, int c) { return c < 2 ? 0u : 0xFFFFFFu; }),
       10000,
       TMsVideo1Mode::TwoColours,
       {0x33, 0x33, 0x00, 0x00, 0xFF, 0x7F}},
      {"white top row",
       Fill([](int r, int) { return r == 0 ? 0xFFFFFFu : 0u; }),
       10000,
       TMsVideo1Mode::TwoColours,
       {0xFF, 0x0F, 0x00, 0x00, 0xFF, 0x7F}},
      {"checkered greys, fine",
       Fill([](int r, int c) { return (r + c) % 2 ? 0x585858u : 0x707070u; }),
       10000,
       TMsVideo1Mode::TwoColours,
       {0x5A, 0x5A, 0xCE, 0x39, 0x6B, 0x2D}},
      {"checkered greys, coarse",
       Fill([](int r, int c) { return (r + c) % 2 ? 0x585858u : 0x707070u; }),
       1,
       TMsVideo1Mode::OneColour,
       {0x8C, 0xB1}},
      // A colour and black in each quarter: bottom left red, bottom right
      // green, top left blue, top right white.
      {"four quarters",
       Fill([](int r, int c) -> uint32_t {
         if (c % 2) return 0;
         return r < 2 ? (c < 2 ? 0x0000FFu : 0xFFFFFFu) : (c < 2 ? 0xFF0000u : 0x00FF00u);
       }),
       10000,
       TMsVideo1Mode::EightColours,
       {0x55, 0x55, 0x00, 0xFC, 0x00, 0x00, 0xE0, 0x03, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x00}},
      // The top right quarter's white on its right: its colours swap.
      {"four quarters, white right",
       Fill([](int r, int c) -> uint32_t {
         if (r < 2 && c >= 2) return c == 3 ? 0xFFFFFFu : 0u;
         if (c % 2) return 0;
         return r < 2 ? 0x0000FFu : (c < 2 ? 0xFF0000u : 0x00FF00u);
       }),
       10000,
       TMsVideo1Mode::EightColours,
       {0x55, 0x55, 0x00, 0xFC, 0x00, 0x00, 0xE0, 0x03, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x7F}},
  };
  TLogCounter log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t out[kMsVideo1EightColoursBytes] = {};
    TMsVideo1Mode mode{};
    const int n = CodeMsVideo1Block(c.pixels.data(), MsVideo1Threshold(c.quality), out, &mode);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.code);
    EXPECT_EQ(mode, c.mode);
    // And libavcodec reads the code back as the block (exactly where the
    // colours need no rounding and the code keeps every colour).
    TDecoder dec(4, 4);
    const auto picture = dec.Decode(out, static_cast<size_t>(n));
    if (c.quality == 10000 && std::string(c.what).find("red 1") == std::string::npos) {
      TBlockPixels want = c.pixels;
      for (auto& p : want)
        p = (p >> 16 & 0xFF) == 0x70 ? 0x737373u : (p >> 16 & 0xFF) == 0x58 ? 0x5A5A5Au : p & 0xFFFFFF;
      EXPECT_EQ(picture, want);
    }
  }
  EXPECT_EQ(TLogCounter::Count(), 0);
}

TEST(MsVideo1Block, ThresholdFallsAsQualityRises) {
  EXPECT_EQ(MsVideo1Threshold(10000), 16 * 48 * 4);
  EXPECT_EQ(MsVideo1Threshold(20000), MsVideo1Threshold(10000));
  EXPECT_EQ(MsVideo1Threshold(-5), MsVideo1Threshold(1));
  for (int q = 2; q <= 10000; ++q) ASSERT_LE(MsVideo1Threshold(q), MsVideo1Threshold(q - 1)) << q;
  // Each 8-bit level goes to the 5-bit colour whose widening is nearest.
  for (uint32_t v = 0; v < 256; ++v) {
    const int c = MsVideo1Colour(v) & 31;
    const int d = std::abs((c << 3 | c >> 2) - static_cast<int>(v));
    for (int o = 0; o < 32; ++o) ASSERT_LE(d, std::abs((o << 3 | o >> 2) - static_cast<int>(v))) << v;
    EXPECT_EQ(MsVideo1Colour(v << 16 | v << 8 | v), c << 10 | c << 5 | c);
  }
}

// A w×h picture (32-bit, top-down) of the test pattern scrolled by `shift`
// columns, with a small square of `square` colour at (sx, sy).
std::vector<uint8_t> Picture(int w, int h, int shift, int sx = -1, int sy = -1, uint32_t square = 0) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = tests::TestPatternPixel((x + shift) % w, y, w, h);
      if (sx >= 0 && x >= sx && x < sx + 3 && y >= sy && y < sy + 3) v = square;
      std::memcpy(&p[(static_cast<size_t>(y) * w + x) * 4], &v, 4);
    }
  return p;
}

std::vector<uint32_t> Pixels(const std::vector<uint8_t>& picture) {
  std::vector<uint32_t> out(picture.size() / 4);
  std::memcpy(out.data(), picture.data(), picture.size());
  for (auto& v : out) v &= 0xFFFFFF;
  return out;
}

TEST(MsVideo1Encoder, SkipsUnchangedBlocksAndKeysOnSchedule) {
  // 1025 × 2 blocks: runs of skips longer than one code holds.
  const int w = 4100, h = 8;
  TMsVideo1Encoder enc(w, h, 10000, 3);
  TDecoder dec(w, h);
  TLogCounter log;
  const auto still = Picture(w, h, 0);
  const auto changed = Picture(w, h, 0, 4000, 2, 0x123456);
  struct Step {
    const std::vector<uint8_t>* picture;  // null: Unchanged()
    bool key;
    std::vector<uint8_t> code;  // empty: not checked
  } steps[] = {
      {&still, true, {}},
      // 2050 blocks unchanged: 1023 + 1023 + 4.
      {&still, false, {0xFF, 0x87, 0xFF, 0x87, 0x04, 0x84}},
      {nullptr, false, {0xFF, 0x87, 0xFF, 0x87, 0x04, 0x84}},
      {nullptr, true, {}},  // due: the last picture again, every block coded
      // The square covers the blocks at x 4000 and 4004 of the top block
      // row; the bottom row (1025 blocks) comes first.
      {&changed, false, {}},
      {&changed, false, {0xFF, 0x87, 0xFF, 0x87, 0x04, 0x84}},
      {&still, true, {}},
  };
  size_t n = 0;
  const std::vector<uint8_t>* shown = nullptr;
  for (const auto& s : steps) {
    SCOPED_TRACE(n++);
    const auto packet = s.picture ? enc.Encode(s.picture->data(), w * 4) : enc.Unchanged();
    EXPECT_EQ(packet.key, s.key);
    if (!s.code.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(packet.data, packet.data + packet.size), s.code);
    }
    if (s.key) {
      EXPECT_EQ(enc.ModeCounts()[0], 0u);
    }
    const auto picture = dec.Decode(packet.data, packet.size);
    if (s.picture) shown = s.picture;
    EXPECT_GE(Psnr(picture, Pixels(*shown)), 40.0);
  }
  // The square (x 4000 … 4002, y 2 … 4) is in block column 1000 of both
  // block rows: 1000 skips, a block, 1024 skips, a block, 24 skips.
  TMsVideo1Encoder again(w, h, 10000, 0);
  again.Encode(still.data(), w * 4);
  const auto packet = again.Encode(changed.data(), w * 4);
  ASSERT_GE(packet.size, 6u);
  EXPECT_EQ(std::vector<uint8_t>(packet.data, packet.data + 2), (std::vector<uint8_t>{0xE8, 0x87}));
  EXPECT_EQ(again.ModeCounts()[0], 2048u);
  EXPECT_EQ(std::vector<uint8_t>(packet.data + packet.size - 2, packet.data + packet.size),
            (std::vector<uint8_t>{24, 0x84}));
  // A bottom-up picture is read through a negative stride.
  TMsVideo1Encoder flipped(w, h, 10000, 0);
  std::vector<uint8_t> bottomUp(changed.size());
  for (int y = 0; y < h; ++y)
    std::memcpy(&bottomUp[static_cast<size_t>(h - 1 - y) * w * 4], &changed[static_cast<size_t>(y) * w * 4], w * 4);
  const auto a = again.Unchanged();
  const std::vector<uint8_t> skipsOnly(a.data, a.data + a.size);
  TMsVideo1Encoder fresh(w, h, 10000, 0);
  const auto keyA = fresh.Encode(changed.data(), w * 4);
  const std::vector<uint8_t> top(keyA.data, keyA.data + keyA.size);
  const auto keyB = flipped.Encode(&bottomUp[static_cast<size_t>(h - 1) * w * 4], -w * 4);
  EXPECT_EQ(std::vector<uint8_t>(keyB.data, keyB.data + keyB.size), top);
  EXPECT_EQ(skipsOnly, (std::vector<uint8_t>{0xFF, 0x87, 0xFF, 0x87, 0x04, 0x84}));
}

// Told where a frame may differ from the last one, the encoder compares only
// the blocks those areas meet and skips the rest unseen (here it is lied to,
// to show that); a key frame codes every block whatever it is told, and the
// last coded picture stays that of the blocks really coded.
TEST(MsVideo1Encoder, LeavesBlocksOutsideTheChangedAreasUncompared) {
  const int w = 64, h = 16;  // 16 × 4 blocks
  TMsVideo1Encoder enc(w, h, 10000, 6);
  TDecoder dec(w, h);
  const auto still = Picture(w, h, 0);
  auto moved = still;  // every pixel differs from `still`
  for (size_t i = 0; i < moved.size(); i += 4) moved[i] ^= 0xFF;
  struct Step {
    const std::vector<uint8_t>* picture;
    platform::RectList changed;
    bool key;
    size_t skips;
  } steps[] = {
      {&still, Places({}), true, 0},                       // the first frame is a key frame
      {&moved, Places({{0, 0, 4, 4}}), false, 63},         // one block looked at
      {&moved, Places({{5, 5, 6, 2}}), false, 62},         // x 5 … 10, y 5 … 6: block columns 1 and 2 of row 1
      {&moved, Places({}), false, 64},                     // nothing changed: skips only
      {&moved, Places({{-8, -8, 1000, 1000}}), false, 3},  // clipped to the picture: every block compared
      {&moved, Places({{0, 0, 0, 9}, {70, 0, 4, 4}}), false, 64},  // empty, and past the right edge
      {&still, Places({}), true, 0},                               // due: every block coded
  };
  size_t n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(n++);
    const auto packet = enc.EncodeChanged(s.picture->data(), w * 4, s.changed);
    EXPECT_EQ(packet.key, s.key);
    EXPECT_EQ(enc.ModeCounts()[0], s.skips);
    const auto picture = dec.Decode(packet.data, packet.size);
    // Once every block was compared, the picture is right again.
    if (n == 5 || n == 7) {
      EXPECT_GE(Psnr(picture, Pixels(*s.picture)), 40.0);
    }
  }
}

// The moving test pattern at quality 10000: at least the picture quality of
// libavcodec's encoder, in files at most 1.5 times the size, every packet
// taken by the decoder without a word.
TEST(MsVideo1Encoder, MatchesLibavcodecsEncoderOnTheMovingPattern) {
  const int w = 320, h = 240, frames = 12;
  TCodecEntry theirs = *FindCodec(riff::FourCC("MSVC"));
  theirs.own = TOwnEncoder::None;
  for (auto& f : theirs.pixelFormat) f = "rgb555le";
  theirs.keyInterval = TKeyInterval::FramesBetween;
  const std::vector<uint8_t> format = TopDown32Format(w, h);
  TEncoderParams params;
  params.keyFramesEvery = 300;
  struct Result {
    double worstPsnr = 99;
    size_t bytes = 0;
  };
  // (libswscale has a word to say about the conversion libavcodec's encoder
  // is fed through; only the decoder's words count.)
  auto oursEncoder = TVideoEncoder::Open(*FindCodec(riff::FourCC("MSVC")), format.data(), format.size(), params);
  auto theirEncoder = TVideoEncoder::Open(theirs, format.data(), format.size(), params);
  ASSERT_TRUE(oursEncoder && theirEncoder);
  TLogCounter log;
  auto run = [&](TVideoEncoder* enc) {
    Result r;
    TDecoder dec(w, h);
    std::vector<std::vector<uint8_t>> packets;
    auto sink = [&](int64_t, const uint8_t* data, int32_t size, bool) {
      packets.emplace_back(data, data + size);
      return vfw::AVIERR_OK;
    };
    for (int i = 0; i < frames; ++i) {
      // Moves on every other frame: some frames unchanged, as a screen's are.
      const auto picture = Picture(w, h, (i / 2) * 8, 40 + i, 30, 0x3060C0);
      EXPECT_EQ(enc->Load(0, picture.data()), vfw::AVIERR_OK);
      EXPECT_EQ(enc->Send(0, i, sink), vfw::AVIERR_OK);
      EXPECT_EQ(packets.size(), static_cast<size_t>(i + 1));
      r.bytes += packets.back().size();
      r.worstPsnr =
          std::min(r.worstPsnr, Psnr(dec.Decode(packets.back().data(), packets.back().size()), Pixels(picture)));
    }
    return r;
  };
  const Result ours = run(oursEncoder.get());
  const Result libav = run(theirEncoder.get());
  RecordProperty("ours_psnr", std::to_string(ours.worstPsnr));
  RecordProperty("libav_psnr", std::to_string(libav.worstPsnr));
  EXPECT_GE(ours.worstPsnr, libav.worstPsnr);
  EXPECT_LE(static_cast<double>(ours.bytes), 1.5 * static_cast<double>(libav.bytes))
      << ours.bytes << " against " << libav.bytes;
  EXPECT_EQ(TLogCounter::Count(), 0);
}

}  // namespace
}  // namespace tessaview::engine::codecs
