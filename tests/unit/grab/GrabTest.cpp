#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/ScrCamGrab.h"
#include "platform/fake/FakeScreen.h"
#include "tests/helpers/ChangingScene.h"

using namespace tessaview;
using namespace tessaview::engine;
using platform::fake::FakeScreen;

namespace {

// The 32-bit value of pixel (x, y) of a frame (x from the left, y from the top).
// The pixel at (x, y) from the top, of a bottom-up or a top-down frame.
uint32_t FramePixel(const TPackedFrame& f, int32_t x, int32_t y) {
  const auto& h = f.Header();
  uint64_t row = DibRowBytes(h.biWidth, h.biBitCount);
  const uint8_t* p = f.Bits() + row * static_cast<uint64_t>(h.biHeight < 0 ? y : h.biHeight - 1 - y);
  uint32_t out = 0;
  UnpackRow(p + x * h.biBitCount / 8, 1, h.biBitCount, &out);
  return out;
}

platform::CursorImage SolidCursor(int32_t x, int32_t y, int32_t hotX, int32_t hotY, uint32_t argb) {
  platform::CursorImage c;
  c.x = x;
  c.y = y;
  c.hotX = hotX;
  c.hotY = hotY;
  c.width = 4;
  c.height = 4;
  c.argb.assign(16, argb);
  return c;
}

struct Grabber : ::testing::Test {
  FakeScreen screen;
  TFrameGrabber grabber{screen};
  TGrabSettings settings;
  std::vector<std::string> errors;
  Grabber() {
    settings.onPackError = [this](const std::string& e) { errors.push_back(e); };
  }
  TPackedFrame* Grab(int32_t l, int32_t t, int32_t w, int32_t h, bool invert = false, TCaptureMode mode = FrameOnly,
                     TBitmap* preview = nullptr) {
    return grabber.CaptureScreenFrame(mode, preview, l, t, w, h, invert, settings);
  }
};

}  // namespace

TEST(DibMath, SizesAndHeader) {
  struct Case {
    int32_t w, h, bits;
    uint64_t rowBytes;
    uint32_t sizeImage, clrUsed;
  } cases[] = {
      {301, 10, 24, 904, 9040, 0},  {301, 10, 32, 1204, 12040, 0}, {301, 10, 16, 604, 6040, 0},
      {301, 10, 8, 304, 3040, 256}, {1, 1, 24, 4, 4, 0},           {1920, 1080, 32, 7680, 8294400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "@" << c.bits);
    EXPECT_EQ(DibRowBytes(c.w, c.bits), c.rowBytes);
    vfw::BITMAPINFOHEADER h;
    FillDIBHeader(h, c.w, c.h, c.bits);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.w);
    EXPECT_EQ(h.biHeight, c.h);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, c.bits);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, c.sizeImage);
    EXPECT_EQ(h.biClrUsed, c.clrUsed);
  }
  // 64-bit arithmetic: no wrap for the widest widths.
  EXPECT_EQ(DibRowBytes(INT32_MAX, 32), 4ull * INT32_MAX);
}

TEST(DibMath, ColourReductionIsStableAndKeepsPrimaries) {
  for (uint32_t c : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0x808080u, 0x123456u}) {
    uint32_t r8 = Palette8()[ToPalette8(c)];
    EXPECT_EQ(ToPalette8(r8), ToPalette8(c));
    uint32_t r16 = FromRgb555(ToRgb555(c));
    EXPECT_EQ(ToRgb555(r16), ToRgb555(c));
  }
  EXPECT_EQ(Palette8()[ToPalette8(0xFF0000)], 0xFF0000u);
  EXPECT_EQ(Palette8()[ToPalette8(0x0000FF)], 0x0000FFu);
  EXPECT_EQ(Palette8()[ToPalette8(0xFFFFFF)], 0xFFFFFFu);
  EXPECT_EQ(ToRgb555(0xFF0000), 0x7C00);  // red in bits 10..14
  EXPECT_EQ(ToRgb555(0x00FF00), 0x03E0);
  EXPECT_EQ(ToRgb555(0x0000FF), 0x001F);
  EXPECT_EQ(FromRgb555(0x7FFF), 0xFFFFFFu);
}

TEST(DibMath, HeaderBytes) {
  vfw::BITMAPINFOHEADER h;
  FillDIBHeader(h, 301, -10, 24);
  uint8_t b[40];
  h.WriteTo(b);
  vfw::BITMAPINFOHEADER back;
  ASSERT_TRUE(back.ReadFrom(b, sizeof b));
  EXPECT_EQ(back.biWidth, 301);
  EXPECT_EQ(back.biHeight, -10);
  EXPECT_EQ(back.biBitCount, 24);
  EXPECT_EQ(b[0], 40);
  EXPECT_EQ(b[4] | b[5] << 8, 301);
  EXPECT_FALSE(back.ReadFrom(b, 39));
}

TEST_F(Grabber, PackedLayoutIsBottomUpInEveryDepth) {
  settings.recordCursor = false;
  for (auto [bits, lend] : {std::pair{8, false}, {16, false}, {24, false}, {32, false}, {24, true}, {32, true}}) {
    SCOPED_TRACE(::testing::Message() << bits << (lend ? " in place" : ""));
    screen.SetLendPixels(lend);
    settings.bits = bits;
    TPackedFrame* f = Grab(100, 50, 301, 10);
    ASSERT_NE(f, nullptr);
    const uint32_t ct = bits == 8 ? 1024 : 0;
    EXPECT_EQ(f->FormatSize(), 40u + ct);
    EXPECT_EQ(f->Size(), 40u + ct + DibRowBytes(301, bits) * 10);
    EXPECT_EQ(f->Bits(), f->Data() + 40 + ct);  // 8 bits: pixels at byte 1064
    vfw::BITMAPINFOHEADER h;
    ASSERT_TRUE(h.ReadFrom(f->Data(), f->Size()));
    EXPECT_EQ(h.biSizeImage, f->BitsSize());
    // First block row is the picture's bottom row; colours reduced as the depth says.
    for (auto [x, y] : {std::pair{0, 0}, {300, 0}, {0, 9}, {150, 5}}) {
      uint32_t want = FakeScreen::Pattern(100 + x, 50 + y);
      if (bits == 16) want = FromRgb555(ToRgb555(want));
      if (bits == 8) want = Palette8()[ToPalette8(want)];
      EXPECT_EQ(FramePixel(*f, x, y), want) << x << "," << y;
    }
    // At 32 bits the fourth byte, which readers take for alpha, is opaque
    // (the screen's is 0).
    if (bits == 32) {
      for (uint32_t at = 3; at < f->BitsSize(); at += 4) ASSERT_EQ(f->Bits()[at], 0xFF) << "byte " << at;
    }
    // Row padding is zero (301 pixels never fill a 4-byte multiple at 8/24 bits).
    uint64_t row = DibRowBytes(301, bits);
    uint64_t used = 301ull * bits / 8;
    for (uint64_t i = used; i < row; ++i) EXPECT_EQ(f->Bits()[i], 0);
    grabber.FreeDIB(f);
    EXPECT_EQ(f, nullptr);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(Grabber, ColourOrderInTheBytes) {
  settings.recordCursor = false;
  screen.SetPicture({0, 0, 8, 8}, [](int32_t, int32_t) { return 0x00112233u; });  // R 11 G 22 B 33
  settings.bits = 24;
  TPackedFrame* f = Grab(0, 0, 2, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Bits()[0], 0x33);
  EXPECT_EQ(f->Bits()[1], 0x22);
  EXPECT_EQ(f->Bits()[2], 0x11);
  grabber.FreeDIB(f);
  settings.bits = 16;
  screen.SetPicture({0, 0, 8, 8}, [](int32_t, int32_t) { return 0x00FF0000u; });
  f = Grab(0, 0, 2, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Bits()[0] | f->Bits()[1] << 8, 0x7C00);
  grabber.FreeDIB(f);
}

TEST_F(Grabber, PartsOffTheScreenAreBlack) {
  settings.recordCursor = false;
  TPackedFrame* f = Grab(-5, -5, 10, 10);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FramePixel(*f, 0, 0), 0u);
  EXPECT_EQ(FramePixel(*f, 4, 9), 0u);
  EXPECT_EQ(FramePixel(*f, 6, 6), FakeScreen::Pattern(1, 1));
  grabber.FreeDIB(f);
}

TEST_F(Grabber, CursorLandsWithItsHotSpotOnThePointedPixel) {
  screen.SetLendPixels(true);
  screen.SetPicture({0, 0, 1920, 1080}, [](int32_t, int32_t) { return 0u; });
  screen.SetCursor(SolidCursor(110, 60, 10, 10, 0xFFFFFFFF));
  TPackedFrame* f = Grab(100, 50, 20, 20);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FramePixel(*f, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(FramePixel(*f, 3, 3), 0xFFFFFFu);
  EXPECT_EQ(FramePixel(*f, 4, 0), 0u);
  EXPECT_EQ(FramePixel(*f, 0, 4), 0u);
  grabber.FreeDIB(f);

  // Clipped at the frame's edges, wherever it hangs out.
  for (auto [cx, cy] : {std::pair{98, 48}, {121, 71}, {-500, -500}, {INT32_MAX, INT32_MIN}}) {
    screen.SetCursor(SolidCursor(cx, cy, 0, 0, 0xFFFFFFFF));
    f = Grab(100, 50, 20, 20);
    ASSERT_NE(f, nullptr);
    grabber.FreeDIB(f);
  }
  screen.SetCursor(SolidCursor(98, 48, 0, 0, 0xFFFFFFFF));
  f = Grab(100, 50, 20, 20);
  EXPECT_EQ(FramePixel(*f, 1, 1), 0xFFFFFFu);
  EXPECT_EQ(FramePixel(*f, 2, 2), 0u);
  grabber.FreeDIB(f);
}

TEST_F(Grabber, CursorIsBlendedPremultiplied) {
  screen.SetPicture({0, 0, 100, 100}, [](int32_t, int32_t) { return 0x00C8C8C8u; });  // grey 200
  // Half-transparent premultiplied black: dst * (255 - 128) / 255.
  screen.SetCursor(SolidCursor(0, 0, 0, 0, 0x80000000u));
  TPackedFrame* f = Grab(0, 0, 8, 8);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FramePixel(*f, 0, 0), 0x00646464u);  // 200 * 127 / 255 = 99.6 -> 100
  EXPECT_EQ(FramePixel(*f, 5, 5), 0x00C8C8C8u);
  grabber.FreeDIB(f);
}

TEST_F(Grabber, NoCursorWhenHiddenOrNotRecorded) {
  screen.SetPicture({0, 0, 100, 100}, [](int32_t, int32_t) { return 0u; });
  screen.SetCursor(std::nullopt);
  TPackedFrame* f = Grab(0, 0, 8, 8);
  EXPECT_EQ(FramePixel(*f, 0, 0), 0u);
  grabber.FreeDIB(f);

  screen.SetCursor(SolidCursor(0, 0, 0, 0, 0xFFFFFFFF));
  settings.recordCursor = false;
  int queries = screen.CursorQueries();
  f = Grab(0, 0, 8, 8);
  EXPECT_EQ(FramePixel(*f, 0, 0), 0u);
  EXPECT_EQ(screen.CursorQueries(), queries);
  grabber.FreeDIB(f);
}

TEST_F(Grabber, InvertLeavesTheCursorAndTheOverlayAsDrawnUnlessOverlayTakesEffects) {
  // Overlay paints pixel (1, 0) pure red; the cursor is a white square at (4, 0).
  screen.SetPicture({0, 0, 100, 100}, [](int32_t, int32_t) { return 0x00102030u; });
  screen.SetCursor(SolidCursor(4, 0, 0, 0, 0xFFFFFFFF));
  settings.overlayDrawing = true;
  settings.onOverlay = [](platform::ImageView v, int32_t w, int32_t h) {
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 8);
    reinterpret_cast<uint32_t*>(v.Row(0))[1] = 0x00FF0000u;
  };
  struct Case {
    bool effectToOverlay;
    uint32_t overlay;
  } cases[] = {{false, 0x00FF0000u}, {true, 0x0000FFFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effectToOverlay);
    settings.effectToOverlayDraw = c.effectToOverlay;
    TPackedFrame* f = Grab(0, 0, 8, 8, /*invert=*/true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FramePixel(*f, 0, 0), 0x00EFDFCFu);  // the picture, inverted
    EXPECT_EQ(FramePixel(*f, 1, 0), c.overlay);
    EXPECT_EQ(FramePixel(*f, 4, 0), 0x00FFFFFFu);  // the cursor, never inverted
    grabber.FreeDIB(f);
  }
}

TEST_F(Grabber, OverlayBeforeOrAfterTheEffects) {
  screen.SetPicture({0, 0, 100, 100}, [](int32_t, int32_t) { return 0u; });
  settings.recordCursor = false;
  settings.overlayDrawing = true;
  settings.bits = 24;
  settings.onOverlay = [](platform::ImageView v, int32_t, int32_t) {
    reinterpret_cast<uint32_t*>(v.Row(0))[0] = 0x00404040u;
  };
  // The effect adds 1 to every byte of the working image.
  settings.effectStep = [](platform::ImageView v) {
    ASSERT_EQ(v.bitsPerPixel, 24);
    for (int32_t y = 0; y < v.height; ++y)
      for (int32_t i = 0; i < v.width * 3; ++i) v.Row(y)[i] += 1;
  };
  for (bool before : {true, false}) {
    settings.effectToOverlayDraw = before;
    TPackedFrame* f = Grab(0, 0, 4, 4);
    EXPECT_EQ(FramePixel(*f, 0, 0), before ? 0x00414141u : 0x00404040u);
    EXPECT_EQ(FramePixel(*f, 1, 0), 0x00010101u);
    grabber.FreeDIB(f);
  }
}

TEST_F(Grabber, EffectsSeeTheChosenDepthAndRotationTheFrame) {
  settings.recordCursor = false;
  settings.bits = 8;
  int effectBits = 0, rotated = 0;
  settings.effectStep = [&](platform::ImageView v) {
    effectBits = v.bitsPerPixel;
    v.Row(0)[0] = 0;  // palette entry 0: black
  };
  settings.rotationStep = [&](platform::ImageView v) {
    ++rotated;
    EXPECT_EQ(v.bitsPerPixel, 32);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(v.Row(0))[0], 0u);
  };
  TPackedFrame* f = Grab(100, 100, 4, 4);
  EXPECT_EQ(effectBits, 8);
  EXPECT_EQ(rotated, 1);
  EXPECT_EQ(FramePixel(*f, 0, 0), 0u);
  grabber.FreeDIB(f);
}

TEST_F(Grabber, PreviewOnlyFillsOnlyTheBitmapAndFrameOnlyLeavesIt) {
  settings.recordCursor = false;
  settings.bits = 32;
  TBitmap preview;
  EXPECT_EQ(Grab(10, 20, 5, 3, false, PreviewOnly, &preview), nullptr);
  ASSERT_EQ(preview.image.Width(), 5);
  ASSERT_EQ(preview.image.Height(), 3);
  EXPECT_EQ(preview.image.Pixels()[0], FakeScreen::Pattern(10, 20));
  EXPECT_EQ(preview.image.Pixels()[14], FakeScreen::Pattern(14, 22));

  TPackedFrame* f = Grab(50, 50, 7, 7, false, FrameOnly, &preview);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(preview.image.Width(), 5);
  EXPECT_EQ(preview.image.Pixels()[0], FakeScreen::Pattern(10, 20));
  grabber.FreeDIB(f);

  // A preview held elsewhere keeps its pixels; the frame still comes.
  preview.Lock();
  f = Grab(50, 50, 7, 7, false, PreviewAndFrame, &preview);
  preview.Unlock();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(preview.image.Width(), 5);
  grabber.FreeDIB(f);

  // Preview colours are reduced like the frame's.
  settings.bits = 16;
  f = Grab(50, 50, 7, 7, false, PreviewAndFrame, &preview);
  EXPECT_EQ(preview.image.Pixels()[0], FromRgb555(ToRgb555(FakeScreen::Pattern(50, 50))));
  EXPECT_EQ(preview.image.Pixels()[0], FramePixel(*f, 0, 0));
  grabber.FreeDIB(f);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Grabber, FailuresGoToThePackErrorAction) {
  settings.recordCursor = false;
  // An unreadable screen: a black frame (opaque at 32 bits) and the "bits" text.
  screen.SetFailGrabs(true);
  TPackedFrame* f = Grab(0, 0, 4, 4);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Header().biBitCount, 32);
  for (size_t i = 0; i < f->BitsSize(); ++i) ASSERT_EQ(f->Bits()[i], i % 4 == 3 ? 0xFF : 0) << i;
  grabber.FreeDIB(f);
  EXPECT_EQ(errors, std::vector<std::string>{kDibBitsError});
  // Previews do not pack, so they report nothing.
  TBitmap preview;
  EXPECT_EQ(Grab(0, 0, 4, 4, false, PreviewOnly, &preview), nullptr);
  EXPECT_EQ(errors.size(), 1u);
  screen.SetFailGrabs(false);

  // A frame too large to hold: no frame, no grab, the "allocate" text.
  errors.clear();
  int grabs = screen.GrabCount();
  EXPECT_EQ(Grab(0, 0, 40000, 40000), nullptr);
  EXPECT_EQ(screen.GrabCount(), grabs);
  EXPECT_EQ(errors, std::vector<std::string>{kDibAllocError});
}

TEST_F(Grabber, FramesAreReusedAndTwoMayBeLentAtOnce) {
  settings.recordCursor = false;
  TPackedFrame* test = Grab(0, 0, 64, 64);
  TPackedFrame* loop = Grab(0, 0, 64, 64);
  ASSERT_NE(test, nullptr);
  ASSERT_NE(loop, nullptr);
  EXPECT_NE(test, loop);
  const uint8_t* testBytes = test->Data();
  grabber.FreeDIB(test);
  TPackedFrame* again = Grab(0, 0, 32, 32);
  EXPECT_EQ(again->Data(), testBytes);  // same block, smaller frame: no new memory
  EXPECT_EQ(again->Header().biWidth, 32);
  grabber.FreeDIB(again);
  grabber.FreeDIB(loop);
  TPackedFrame* none = nullptr;
  grabber.FreeDIB(none);
}

TEST_F(Grabber, TopDownFramesLendTheScreensRowsWhereItCan) {
  settings.recordCursor = false;
  settings.topDown = true;
  screen.SetLendPixels(true, 2);
  TPackedFrame* f = Grab(100, 50, 301, 10);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->RowsLent());
  EXPECT_EQ(f->Header().biHeight, -10);
  EXPECT_EQ(f->Header().biSizeImage, DibRowBytes(301, 32) * 10);
  vfw::BITMAPINFOHEADER h;
  ASSERT_TRUE(h.ReadFrom(f->Data(), f->FormatSize()));
  EXPECT_EQ(h.biHeight, -10);
  EXPECT_EQ(f->Bits(), f->LentRows()->data);
  for (auto [x, y] : {std::pair{0, 0}, {300, 0}, {0, 9}, {150, 5}})
    EXPECT_EQ(FramePixel(*f, x, y), FakeScreen::Pattern(100 + x, 50 + y)) << x << "," << y;
  EXPECT_EQ(screen.LentOut(), 1);

  // Another capture meanwhile does not wait: it grabs into other memory and
  // gives it back at once.
  TGrabSettings plain = settings;
  plain.topDown = false;
  TPackedFrame* g = grabber.CaptureScreenFrame(FrameOnly, nullptr, 0, 0, 8, 8, false, plain);
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(g->RowsLent());
  EXPECT_EQ(screen.LentOut(), 1);
  grabber.FreeDIB(g);

  // Whoever keeps the rows keeps them from the screen past FreeDIB.
  std::shared_ptr<void> kept = f->LentRows();
  grabber.FreeDIB(f);
  EXPECT_EQ(screen.LentOut(), 1);
  TPackedFrame* second = Grab(0, 0, 16, 4);  // the screen's last lease
  ASSERT_TRUE(second->RowsLent());
  EXPECT_NE(second->Bits(), static_cast<platform::ImageView*>(kept.get())->data);

  // Packed top-down when the screen lends nothing more or nothing at all,
  // and for a preview as well; other depths stay bottom-up.
  TBitmap preview;
  struct Case {
    int bits;
    TCaptureMode mode;
    bool lend;
    bool lent;
    int32_t height;                                // biHeight
  } cases[] = {{32, FrameOnly, true, false, -10},  // both leases are out
               {32, PreviewAndFrame, false, false, -10},
               {24, FrameOnly, false, false, 10},
               {16, FrameOnly, false, false, 10}};
  for (const auto& c : cases) {
    settings.bits = c.bits;
    screen.SetLendPixels(c.lend, 2);
    TPackedFrame* p = Grab(100, 50, 301, 10, false, c.mode, &preview);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->RowsLent(), c.lent) << c.bits;
    EXPECT_EQ(p->Header().biHeight, c.height) << c.bits;
    const uint32_t want =
        c.bits == 16 ? FromRgb555(ToRgb555(FakeScreen::Pattern(250, 51))) : FakeScreen::Pattern(250, 51);
    EXPECT_EQ(FramePixel(*p, 150, 1), want) << c.bits;
    grabber.FreeDIB(p);
  }
  grabber.FreeDIB(second);
  kept.reset();
  EXPECT_EQ(screen.LentOut(), 0);
  EXPECT_TRUE(errors.empty());
}

// Tracked frames made in kept frames name the places where they may differ
// from the frame before: every pixel that differs lies in them, whichever
// kept frame (brought up to date from however old a state) the frame was
// made in, with changes that land between the screen's answer and the copy
// (named by the screen only next time), a moving and a vanishing cursor.  A
// change spanning the rectangle takes the screen's rows whole (lent,
// nothing copied by the grabber) and names no places.
TEST_F(Grabber, ChangedPlacesCoverEveryPixelThatDiffersFromTheFrameBefore) {
  using platform::Rect;
  const int32_t left = 100, top = 50, w = 96, h = 64;
  settings.trackChanges = true;
  settings.topDown = true;
  screen.SetLendPixels(true, 4);
  screen.SetTracksChanges(true);
  platform::CursorImage cursor = SolidCursor(130, 70, 1, 1, 0xFF203040u);
  int turn = 0;
  tessaview::testing::TChangingScene scene(screen, turn, cursor);

  std::vector<uint32_t> before, now(static_cast<size_t>(w) * h);
  std::vector<TPackedFrame*> held;  // a few frames lent out at once: the kept frames take turns
  int known = 0;
  for (turn = 0; turn < 60; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    const int leasesBefore = screen.LentOut();
    TPackedFrame* f = Grab(left, top, w, h);
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(f->Unchanged());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) now[static_cast<size_t>(y) * w + x] = FramePixel(*f, x, y) & 0xFFFFFFu;
    if (turn == 25) {
      EXPECT_EQ(f->ChangedPlaces(), nullptr);
      EXPECT_EQ(screen.LentOut(), leasesBefore + 1) << "grabbed whole, the screen's rows lent";
    }
    if (const platform::RectList* places = f->ChangedPlaces()) {
      ++known;
      ASSERT_FALSE(before.empty());
      std::string outside;
      for (int32_t y = 0; y < h && outside.empty(); ++y)
        for (int32_t x = 0; x < w && outside.empty(); ++x) {
          if (now[static_cast<size_t>(y) * w + x] == before[static_cast<size_t>(y) * w + x]) continue;
          bool in = false;
          for (int i = 0; i < places->count; ++i) {
            const Rect& r = places->rects[i];
            in = in || (x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height);
          }
          if (!in) outside = std::to_string(x) + "," + std::to_string(y);
        }
      EXPECT_EQ(outside, "") << "a changed pixel outside the places named";
    }
    before = now;
    held.push_back(f);
    if (held.size() > 3) {
      grabber.FreeDIB(held.front());
      held.erase(held.begin());
    }
  }
  for (TPackedFrame* f : held) grabber.FreeDIB(f);
  EXPECT_GE(known, 45) << "most frames name their places";
  EXPECT_TRUE(errors.empty());
}
