// The conversion of 32-bit frames into the encoders' pixel formats: known
// colours, the BT.601 formula and the chroma placement for the scalar path;
// every faster path byte for byte against it; libswscale's accurate path as
// an outside judge; the colour description an encoder hands its decoder.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/codecs/ColourConvert.h"
#include "engine/codecs/Encoder.h"
#include "engine/codecs/LibAv.h"
#include "riff/Riff.h"

namespace tessaview::engine::codecs {
namespace {

struct Target {
  AVPixelFormat format;
  const char* name;
};
const Target kYuvTargets[] = {
    {AV_PIX_FMT_YUV420P, "yuv420p"},   {AV_PIX_FMT_YUVJ420P, "yuvj420p"}, {AV_PIX_FMT_YUV422P, "yuv422p"},
    {AV_PIX_FMT_YUVJ422P, "yuvj422p"}, {AV_PIX_FMT_YUV444P, "yuv444p"},   {AV_PIX_FMT_YUVJ444P, "yuvj444p"},
};
const Target kRgbTargets[] = {{AV_PIX_FMT_RGB24, "rgb24"}, {AV_PIX_FMT_BGR24, "bgr24"}, {AV_PIX_FMT_GBRP, "gbrp"}};

bool IsFullRange(AVPixelFormat f) {
  return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P;
}

// A 32-bit picture (B, G, R, X), top-down, rows of exactly 4·w bytes.
struct Picture {
  int w, h;
  std::vector<uint8_t> px;
  Picture(int w, int h) : w(w), h(h), px(static_cast<size_t>(w) * h * 4, 0) {}
  uint8_t* at(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
  const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
  void Set(int x, int y, int r, int g, int b) {
    uint8_t* p = at(x, y);
    p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r);
  }
};

// Every byte random, X bytes included.
Picture Noise(int w, int h, uint32_t seed) {
  Picture p(w, h);
  std::mt19937 rng(seed);
  for (auto& b : p.px) b = static_cast<uint8_t>(rng());
  return p;
}

// Screen-like: flat areas, hard edges at odd and even places, thin lines,
// a gradient, and text-sized specks.
Picture Screen(int w, int h, uint32_t seed) {
  Picture p(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.Set(x, y, 240, 240, 235);
  for (int i = 0; i < 40; ++i) {
    const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
    const int x1 = std::min(w, x0 + 1 + static_cast<int>(rng() % (w / 3 + 1)));
    const int y1 = std::min(h, y0 + 1 + static_cast<int>(rng() % (h / 3 + 1)));
    const int r = static_cast<int>(rng() % 256), g = static_cast<int>(rng() % 256), b = static_cast<int>(rng() % 256);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) p.Set(x, y, r, g, b);
  }
  for (int y = 0; y < h / 4; ++y)
    for (int x = 0; x < w; ++x) p.Set(x, y, x * 255 / w, y * 255 / std::max(1, h / 4), 128);
  for (int i = 0; i < w * h / 50; ++i) p.Set(static_cast<int>(rng() % w), static_cast<int>(rng() % h), 0, 0, 0);
  return p;
}

// Planes as an AVFrame holds them.
struct Planes {
  FramePtr frame{av_frame_alloc()};
  Planes(AVPixelFormat f, int w, int h) {
    frame->format = f;
    frame->width = w;
    frame->height = h;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  }
  // The meaningful bytes of every plane, one after another.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
      const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
      const int w = chroma ? AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w) : frame->width;
      const int h = chroma ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
      const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(frame->format), frame->width, p);
      const int rowBytes = d->nb_components == 3 && !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ? bytes : w;
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p];
        out.insert(out.end(), row, row + rowBytes);
      }
    }
    return out;
  }
  uint8_t At(int plane, int x, int y) const { return frame->data[plane][y * frame->linesize[plane] + x]; }
};

// Converts `pic` with our converter; bottom-up when asked (rows read from
// the last one up, as a DIB with positive height stores them).
Planes Ours(const Picture& pic, AVPixelFormat f, TSimd simd, bool bottomUp = false) {
  Planes out(f, pic.w, pic.h);
  auto conv = TColourConverter::Make(f, pic.w, pic.h, simd);
  EXPECT_TRUE(conv) << av_get_pix_fmt_name(f);
  if (!conv) return out;
  std::vector<uint8_t> stored;
  const uint8_t* top = pic.px.data();
  ptrdiff_t stride = static_cast<ptrdiff_t>(pic.w) * 4;
  if (bottomUp) {
    stored.resize(pic.px.size());
    for (int y = 0; y < pic.h; ++y)
      std::memcpy(&stored[static_cast<size_t>(pic.h - 1 - y) * stride], pic.at(0, y), stride);
    top = &stored[static_cast<size_t>(pic.h - 1) * stride];
    stride = -stride;
  }
  conv->Convert(top, stride, out.frame->data, out.frame->linesize);
  return out;
}

// libswscale's accurate conversion with chroma placed as ours is.
Planes Theirs(const Picture& pic, AVPixelFormat f) {
  Planes out(f, pic.w, pic.h);
  SwsContextPtr s(sws_alloc_context());
  av_opt_set_int(s.get(), "srcw", pic.w, 0);
  av_opt_set_int(s.get(), "srch", pic.h, 0);
  av_opt_set_int(s.get(), "dstw", pic.w, 0);
  av_opt_set_int(s.get(), "dsth", pic.h, 0);
  av_opt_set_int(s.get(), "src_format", AV_PIX_FMT_BGR0, 0);
  av_opt_set_int(s.get(), "dst_format", f, 0);
  av_opt_set_int(s.get(), "sws_flags", SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INP, 0);
  // Chroma positions in 1/256 pixel from the first pixel it stands for: in
  // the middle of those it stands for.
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  av_opt_set_int(s.get(), "dst_h_chr_pos", d->log2_chroma_w ? 128 : 0, 0);
  av_opt_set_int(s.get(), "dst_v_chr_pos", d->log2_chroma_h ? 128 : 0, 0);
  {
    QuietLibAv quiet;  // the yuvj formats draw a deprecation warning
    EXPECT_GE(sws_init_context(s.get(), nullptr, nullptr), 0);
  }
  const uint8_t* src[4] = {pic.px.data(), nullptr, nullptr, nullptr};
  const int stride[4] = {pic.w * 4, 0, 0, 0};
  sws_scale(s.get(), src, stride, 0, pic.h, out.frame->data, out.frame->linesize);
  return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  double se = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// The BT.601 formula in real numbers over the pixels a sample stands for
// (edges repeated).
double Exact(const Picture& pic, AVPixelFormat f, int plane, int k, int j) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  const bool full = IsFullRange(f);
  std::vector<std::pair<int, double>> cols, rows;
  if (plane == 0) {
    cols = {{k, 1}};
    rows = {{j, 1}};
  } else {
    if (d->log2_chroma_w == 0)
      cols = {{k, 1}};
    else
      cols = {{2 * k, 0.5}, {2 * k + 1, 0.5}};
    if (d->log2_chroma_h == 0)
      rows = {{j, 1}};
    else
      rows = {{2 * j, 0.5}, {2 * j + 1, 0.5}};
  }
  double r = 0, g = 0, b = 0;
  for (auto [x, wx] : cols)
    for (auto [y, wy] : rows) {
      const uint8_t* p = pic.at(std::clamp(x, 0, pic.w - 1), std::clamp(y, 0, pic.h - 1));
      b += wx * wy * p[0], g += wx * wy * p[1], r += wx * wy * p[2];
    }
  const double luma = full ? 1.0 : 219.0 / 255, chroma = full ? 1.0 : 224.0 / 255;
  switch (plane) {
    case 0: return (full ? 0 : 16) + luma * (0.299 * r + 0.587 * g + 0.114 * b);
    case 1: return 128 + chroma * (-0.168736 * r - 0.331264 * g + 0.5 * b);
    default: return 128 + chroma * (0.5 * r - 0.418688 * g - 0.081312 * b);
  }
}

TEST(ColourConvert, KnownColoursComeOutAsTheStandardSays) {
  // Flat pictures, so placement does not matter; values of the BT.601 tables.
  struct Case {
    int r, g, b;
    uint8_t limited[3], full[3];  // Y, Cb, Cr
  } cases[] = {
      {0, 0, 0, {16, 128, 128}, {0, 128, 128}},          {255, 255, 255, {235, 128, 128}, {255, 128, 128}},
      {128, 128, 128, {126, 128, 128}, {128, 128, 128}}, {255, 0, 0, {81, 90, 240}, {76, 85, 255}},
      {0, 255, 0, {145, 54, 34}, {150, 44, 21}},         {0, 0, 255, {41, 240, 110}, {29, 255, 107}},
      {255, 255, 0, {210, 16, 146}, {226, 1, 149}},      {0, 255, 255, {170, 166, 16}, {179, 171, 1}},
  };
  for (const auto& c : cases)
    for (const auto& t : {kYuvTargets[0], kYuvTargets[1], kYuvTargets[4], kYuvTargets[5]})
      for (TSimd simd : SupportedSimd()) {
        Picture pic(37, 5);
        for (int y = 0; y < pic.h; ++y)
          for (int x = 0; x < pic.w; ++x) pic.Set(x, y, c.r, c.g, c.b);
        const Planes out = Ours(pic, t.format, simd);
        const uint8_t* want = IsFullRange(t.format) ? c.full : c.limited;
        for (int plane = 0; plane < 3; ++plane)
          EXPECT_EQ(out.At(plane, 0, 0), want[plane])
              << t.name << " " << SimdName(simd) << " rgb " << c.r << "," << c.g << "," << c.b << " plane " << plane;
      }
}

TEST(ColourConvert, EverySampleIsTheRoundedFormulaOverThePixelsItStandsFor) {
  // Odd and even sizes, one pixel included: noise (X bytes too) and a
  // single coloured dot, whose chroma shows where each sample sits.
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 4}, {7, 5}, {16, 3}, {35, 9}};
  for (const auto& t : kYuvTargets)
    for (const auto& s : sizes)
      for (int kind = 0; kind < 2; ++kind) {
        Picture pic = Noise(s.w, s.h, 7);
        if (kind == 1) {
          pic = Picture(s.w, s.h);
          for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) pic.Set(x, y, 128, 128, 128);
          pic.Set(s.w / 2, s.h / 2, 250, 10, 60);
        }
        const Planes out = Ours(pic, t.format, TSimd::Scalar);
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(t.format);
        for (int plane = 0; plane < 3; ++plane) {
          const int pw = plane ? AV_CEIL_RSHIFT(s.w, d->log2_chroma_w) : s.w;
          const int ph = plane ? AV_CEIL_RSHIFT(s.h, d->log2_chroma_h) : s.h;
          for (int j = 0; j < ph; ++j)
            for (int k = 0; k < pw; ++k) {
              const double want = Exact(pic, t.format, plane, k, j);
              ASSERT_LE(std::abs(out.At(plane, k, j) - want), 0.52)
                  << t.name << " " << s.w << "x" << s.h << (kind ? " dot" : " noise") << " plane " << plane << " at "
                  << k << "," << j;
            }
        }
      }
}

TEST(ColourConvert, EveryFasterPathGivesTheScalarBytes) {
  // Sizes around each path's block widths (16 and 32 pixels, chroma pairs),
  // odd heights, top-down and bottom-up.
  struct Size {
    int w, h;
  } sizes[] = {{1, 1},  {5, 3},  {15, 2}, {16, 1}, {17, 5}, {31, 3}, {32, 2},  {33, 7},
               {34, 4}, {47, 3}, {63, 2}, {64, 3}, {65, 5}, {66, 2}, {100, 9}, {257, 3}};
  std::vector<Target> targets(std::begin(kYuvTargets), std::end(kYuvTargets));
  targets.insert(targets.end(), std::begin(kRgbTargets), std::end(kRgbTargets));
  for (const auto& t : targets)
    for (const auto& s : sizes) {
      const Picture pic = Noise(s.w, s.h, static_cast<uint32_t>(s.w * 1000 + s.h));
      const auto want = Ours(pic, t.format, TSimd::Scalar).Bytes();
      for (TSimd simd : SupportedSimd())
        for (bool bottomUp : {false, true})
          ASSERT_EQ(Ours(pic, t.format, simd, bottomUp).Bytes(), want)
              << t.name << " " << SimdName(simd) << " " << s.w << "x" << s.h << (bottomUp ? " bottom-up" : "");
    }
}

// The picture's rows, exactly 4·w bytes each, in memory that ends where an
// unreadable page begins: a read past the last row in memory stops the
// test.  Bottom-up, the top row is the last one in memory.
class FencedSource {
 public:
  FencedSource(const Picture& pic, bool bottomUp) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    const size_t bytes = pic.px.size(), row = static_cast<size_t>(pic.w) * 4;
    mapped_ = (bytes + page_ - 1) / page_ * page_ + page_;
    void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(m, MAP_FAILED);
    base_ = static_cast<uint8_t*>(m);
    EXPECT_EQ(mprotect(base_ + mapped_ - page_, page_, PROT_NONE), 0);
    uint8_t* first = base_ + mapped_ - page_ - bytes;
    for (int y = 0; y < pic.h; ++y) std::memcpy(first + (bottomUp ? pic.h - 1 - y : y) * row, pic.at(0, y), row);
    top_ = bottomUp ? first + (pic.h - 1) * row : first;
    stride_ = bottomUp ? -static_cast<ptrdiff_t>(row) : static_cast<ptrdiff_t>(row);
  }
  ~FencedSource() { munmap(base_, mapped_); }
  FencedSource(const FencedSource&) = delete;
  FencedSource& operator=(const FencedSource&) = delete;
  const uint8_t* Top() const { return top_; }
  ptrdiff_t Stride() const { return stride_; }

 private:
  size_t page_, mapped_ = 0;
  uint8_t* base_ = nullptr;
  const uint8_t* top_ = nullptr;
  ptrdiff_t stride_ = 0;
};

// Planes whose rows are exactly as wide as the picture's samples, each row
// followed (and the first preceded) by guard bytes that must stay as they
// were.
struct GuardedPlanes {
  static constexpr int kGuard = 64;
  static constexpr uint8_t kUntouched = 0xA5;
  struct Plane {
    int rowBytes = 0, rows = 0;
    std::vector<uint8_t> memory;
  };
  std::vector<Plane> planes;
  uint8_t* data[4] = {};
  int linesize[4] = {};

  GuardedPlanes(AVPixelFormat f, int w, int h) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    const int count = av_pix_fmt_count_planes(f);
    planes.resize(static_cast<size_t>(count));
    for (int p = 0; p < count; ++p) {
      const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
      Plane& pl = planes[static_cast<size_t>(p)];
      pl.rowBytes = av_image_get_linesize(f, w, p);
      pl.rows = chroma ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
      linesize[p] = pl.rowBytes + kGuard;
      pl.memory.assign(static_cast<size_t>(kGuard) + static_cast<size_t>(linesize[p]) * pl.rows, kUntouched);
      data[p] = pl.memory.data() + kGuard;
    }
  }
  // The rows' bytes, plane after plane (as Planes::Bytes gives them).
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    for (size_t p = 0; p < planes.size(); ++p)
      for (int y = 0; y < planes[p].rows; ++y) {
        const uint8_t* row = data[p] + static_cast<ptrdiff_t>(y) * linesize[p];
        out.insert(out.end(), row, row + planes[p].rowBytes);
      }
    return out;
  }
  // The first guard byte that changed, as "plane P row Y byte B" (row -1:
  // before the first); empty when none did.
  std::string Overrun() const {
    for (size_t p = 0; p < planes.size(); ++p) {
      const Plane& pl = planes[p];
      for (int i = 0; i < kGuard; ++i)
        if (pl.memory[static_cast<size_t>(i)] != kUntouched)
          return "plane " + std::to_string(p) + " row -1 byte " + std::to_string(i);
      for (int y = 0; y < pl.rows; ++y)
        for (int i = 0; i < kGuard; ++i)
          if (data[p][static_cast<ptrdiff_t>(y) * linesize[p] + pl.rowBytes + i] != kUntouched)
            return "plane " + std::to_string(p) + " row " + std::to_string(y) + " byte " +
                   std::to_string(pl.rowBytes + i);
    }
    return {};
  }
};

TEST(ColourConvert, EveryPathWritesExactlyItsRowsAndReadsNothingPastTheFrame) {
  // Widths around each path's blocks (16 and 32 pixels, chroma pairs, the
  // 8-pixel packing blocks); the rows end where guard bytes begin, the
  // frame where memory does.
  const int widths[] = {1, 2, 5, 8, 11, 12, 15, 16, 17, 19, 24, 31, 32, 33, 34, 35, 47, 63, 64, 65, 66, 97};
  std::vector<Target> targets(std::begin(kYuvTargets), std::end(kYuvTargets));
  targets.insert(targets.end(), std::begin(kRgbTargets), std::end(kRgbTargets));
  for (const auto& t : targets)
    for (int w : widths)
      for (int h : {1, 2, 3}) {
        const Picture pic = Noise(w, h, static_cast<uint32_t>(w * 10 + h));
        const auto want = Ours(pic, t.format, TSimd::Scalar).Bytes();
        for (TSimd simd : SupportedSimd())
          for (bool bottomUp : {false, true}) {
            SCOPED_TRACE(std::string(t.name) + " " + SimdName(simd) + " " + std::to_string(w) + "x" +
                         std::to_string(h) + (bottomUp ? " bottom-up" : ""));
            auto conv = TColourConverter::Make(t.format, w, h, simd);
            ASSERT_TRUE(conv);
            const FencedSource source(pic, bottomUp);
            GuardedPlanes out(t.format, w, h);
            conv->Convert(source.Top(), source.Stride(), out.data, out.linesize);
            ASSERT_EQ(out.Overrun(), "");
            ASSERT_EQ(out.Bytes(), want);
          }
      }
}

TEST(ColourConvert, MatchesLibswscalesAccuratePath) {
  // YUV: within rounding of libswscale's accurate conversion, chroma placed
  // alike (>= 45 dB over all planes).  RGB packings: the same bytes.  Even
  // sizes only: at odd ones libswscale scales chroma by the ratio of the
  // plane widths (333 → 167), so its samples drift away from the pixels
  // they stand for; the formula test above judges odd sizes.
  for (const auto& size : {std::pair{640, 360}, std::pair{334, 102}})
    for (int kind = 0; kind < 2; ++kind) {
      const auto [w, h] = size;
      const Picture pic = kind == 0 ? Screen(w, h, 3) : Noise(w, h, 3);
      for (const auto& t : kYuvTargets)
        EXPECT_GE(Psnr(Ours(pic, t.format, SupportedSimd().back()).Bytes(), Theirs(pic, t.format).Bytes()), 45.0)
            << t.name << " " << w << "x" << h << (kind == 0 ? " screen" : " noise");
      for (const auto& t : kRgbTargets)
        EXPECT_EQ(Ours(pic, t.format, SupportedSimd().back()).Bytes(), Theirs(pic, t.format).Bytes())
            << t.name << " " << w << "x" << h;
    }
}

TEST(ColourConvert, RefusesWhatItDoesNotMake) {
  EXPECT_FALSE(TColourConverter::Make(AV_PIX_FMT_RGB555LE, 16, 16));
  EXPECT_FALSE(TColourConverter::Make(AV_PIX_FMT_BGR0, 16, 16));
  EXPECT_FALSE(TColourConverter::Make(AV_PIX_FMT_YUV420P, 0, 16));
  EXPECT_FALSE(TColourConverter::Make(AV_PIX_FMT_YUV420P, 16, -1));
  ASSERT_FALSE(SupportedSimd().empty());
  EXPECT_EQ(SupportedSimd().front(), TSimd::Scalar);
}

// What a decoder is told about the colours: H.264 streams carry the range,
// the matrix and where chroma sits (taken from the encoder's first frame).
TEST(ColourConvert, H264DescribesTheColoursItWasGiven) {
  const TCodecEntry* entry = FindCodec(riff::MakeFourCC('H', '2', '6', '4'));
  if (!entry) GTEST_SKIP() << "H.264 is not installed";
  const int w = 64, h = 48;
  std::vector<uint8_t> format(40, 0);
  riff::PutLE32(&format[0], 40);
  riff::PutLE32(&format[4], w);
  riff::PutLE32(&format[8], h);
  riff::PutLE16(&format[12], 1);
  riff::PutLE16(&format[14], 32);
  std::string error;
  auto enc = TVideoEncoder::Open(*entry, format.data(), format.size(), TEncoderParams{}, &error);
  ASSERT_TRUE(enc) << error;
  const Picture pic = Screen(w, h, 5);
  std::vector<uint8_t> packet;
  auto keep = [&](int64_t, const uint8_t* data, int32_t size, bool) {
    if (packet.empty()) packet.assign(data, data + size);
    return vfw::AVIERR_OK;
  };
  ASSERT_EQ(enc->Load(0, pic.px.data()), vfw::AVIERR_OK);
  ASSERT_EQ(enc->Send(0, 0, keep), vfw::AVIERR_OK);
  ASSERT_EQ(enc->Flush(keep), vfw::AVIERR_OK);
  ASSERT_FALSE(packet.empty());

  const std::vector<uint8_t>& out = enc->OutputFormat();
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
  CodecContextPtr ctx(avcodec_alloc_context3(dec));
  if (out.size() > 40) {
    ctx->extradata_size = static_cast<int>(out.size() - 40);
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(ctx->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, &out[40], ctx->extradata_size);
  }
  ASSERT_EQ(avcodec_open2(ctx.get(), dec, nullptr), 0);
  PacketPtr pkt(av_packet_alloc());
  ASSERT_EQ(av_new_packet(pkt.get(), static_cast<int>(packet.size())), 0);
  std::memcpy(pkt->data, packet.data(), packet.size());
  ASSERT_EQ(avcodec_send_packet(ctx.get(), pkt.get()), 0);
  avcodec_send_packet(ctx.get(), nullptr);
  FramePtr frame(av_frame_alloc());
  ASSERT_EQ(avcodec_receive_frame(ctx.get(), frame.get()), 0);
  EXPECT_EQ(frame->color_range, AVCOL_RANGE_MPEG);
  EXPECT_EQ(frame->colorspace, AVCOL_SPC_SMPTE170M);
  EXPECT_EQ(frame->chroma_location, AVCHROMA_LOC_CENTER);
}

}  // namespace
}  // namespace tessaview::engine::codecs
