/*
 * Checks the engine's pure calculations, one table-driven test per rule: frame positions and slot
 * starts from elapsed time, how elapsed time is split and printed, timed stops, how colour-depth
 * and noise-effect settings are mapped, how a region is placed and clipped inside the desktop,
 * when a screen change ends a recording, and the AVI error texts. Each case is passed to one
 * function and compared with a fixed result, and no state is shared between tests.
 */
#include <gtest/gtest.h>

#include "engine/ScrCamTypes.h"
#include "engine/avi/scVfw.h"

using namespace tessaview::engine;
using tessaview::platform::Rect;
namespace fx = tessaview::effects;

// FramePosition divides the elapsed ms by the ms per frame and rounds halves to even. For example,
// 10/20 = 0.5 gives 0, 30/20 = 1.5 gives 2 and 50/20 = 2.5 gives 2, while 7/3 rounds down to 2.
TEST(FrameTiming, PositionsRoundHalfToEven) {
  struct Case {
    int64_t elapsed;
    int32_t mspf;
    int64_t pos;
  } cases[] = {{0, 20, 0},  {9, 20, 0},  {10, 20, 0}, {11, 20, 1},    {30, 20, 2},    {31, 20, 2},     {50, 20, 2},
               {52, 20, 3}, {70, 20, 4}, {5, 1, 5},   {499, 1000, 0}, {500, 1000, 0}, {1500, 1000, 2}, {7, 3, 2}};
  for (auto c : cases) EXPECT_EQ(FramePosition(c.elapsed, c.mspf), c.pos) << c.elapsed << "/" << c.mspf;
}

TEST(FrameTiming, SlotStartIsTheFirstMillisecondOfThePosition) {
  // For each pace, e is stepped up to the first millisecond whose position reaches pos, and
  // SlotStartMs must return that value. At 20 ms this is 11 for pos 1 (10 still rounds to 0) and
  // 30 for pos 2.
  for (int32_t mspf = 1; mspf <= 41; ++mspf) {
    int64_t e = 0;
    for (int64_t pos = 0; pos <= 60; ++pos) {
      while (FramePosition(e, mspf) < pos) ++e;
      ASSERT_EQ(SlotStartMs(pos, mspf), e) << "mspf " << mspf << " pos " << pos;
    }
  }
}

TEST(FrameTiming, ElapsedTimeTexts) {
  // The parts are hours, minutes, seconds and milliseconds. For example, 3723004 ms is 1 h
  // (3600000) + 2 min (120000) + 3 s (3000) + 4 ms, and the 100 h case shows hours are not wrapped
  // at 24.
  struct Case {
    int64_t ms;
    TElapsedParts parts;
    const char* text;
  } cases[] = {{0, {0, 0, 0, 0}, "0 : 0 : 0 : 0"},
               {65250, {0, 1, 5, 250}, "0 : 1 : 5 : 250"},
               {3723004, {1, 2, 3, 4}, "1 : 2 : 3 : 4"},
               {5999, {0, 0, 5, 999}, "0 : 0 : 5 : 999"},
               {100LL * 3600000 + 1, {100, 0, 0, 1}, "100 : 0 : 0 : 1"}};
  for (auto c : cases) {
    EXPECT_EQ(SplitElapsedTime(c.ms), c.parts) << c.ms;
    EXPECT_EQ(FormatElapsedTime(SplitElapsedTime(c.ms)), c.text);
  }
}

TEST(FrameTiming, TimedStopIsReachedAtOrPastItsTarget) {
  // 6000 ms for 0:0:5 is a loop pass that stepped over the fifth second.
  struct Case {
    TTimerRecord timer;
    int64_t elapsed;
    bool stops;
  } cases[] = {
      {{true, 0, 0, 5}, 4999, false}, {{true, 0, 0, 5}, 5000, true},     {{true, 0, 0, 5}, 5999, true},
      {{true, 0, 0, 5}, 6000, true},  {{true, 1, 2, 3}, 3722999, false}, {{true, 1, 2, 3}, 3723000, true},
      {{true, 0, 0, 0}, 0, false},    {{true, 0, 0, 0}, 100000, false},  {{false, 0, 0, 5}, 9000, false},
  };
  for (auto c : cases) {
    EXPECT_EQ(TimedStopReached(c.timer, c.elapsed), c.stops)
        << int(c.timer.TimerON) << " " << int(c.timer.Hour) << ":" << int(c.timer.Min) << ":" << int(c.timer.Sec)
        << " at " << c.elapsed;
  }
  // The largest timer, 255 h 59 min 59 s, must come out in 64-bit milliseconds.
  EXPECT_EQ(TimedStopMs({true, 255, 59, 59}), (255LL * 3600 + 59 * 60 + 59) * 1000);
}

TEST(Settings, ColorsMapping) {
  // MapColors turns a written setting into the one kept: 15 bits becomes 16, and device, 1-bit,
  // 4-bit and custom all become 32.
  struct Case {
    TPixelFormat written, kept;
    int32_t bits;
  } cases[] = {{pf8bit, pf8bit, 8},    {pf15bit, pf16bit, 16}, {pf16bit, pf16bit, 16},
               {pf24bit, pf24bit, 24}, {pf32bit, pf32bit, 32}, {pfDevice, pf32bit, 32},
               {pf1bit, pf32bit, 32},  {pf4bit, pf32bit, 32},  {pfCustom, pf32bit, 32}};
  for (auto c : cases) {
    EXPECT_EQ(MapColors(c.written), c.kept) << int(c.written);
    EXPECT_EQ(BitsOf(MapColors(c.written)), c.bits);
  }
}

TEST(Settings, NoiseEffectsExcludeEachOtherNewestWins) {
  using fx::UseColorNoise;
  using fx::UseGrayScale;
  using fx::UseMonoNoise;
  // When both noise effects are written, only the one that was not already on is kept. If neither
  // was on, both stay, and if both were on, the mono one stays. Grey scale passes through
  // untouched.
  struct Case {
    fx::TUseFilters old, written, result;
  } cases[] = {
      {{UseColorNoise}, {UseColorNoise, UseMonoNoise}, {UseMonoNoise}},
      {{UseMonoNoise}, {UseColorNoise, UseMonoNoise}, {UseColorNoise}},
      {{}, {UseColorNoise, UseMonoNoise}, {UseColorNoise, UseMonoNoise}},
      {{UseColorNoise, UseMonoNoise}, {UseColorNoise, UseMonoNoise, UseGrayScale}, {UseMonoNoise, UseGrayScale}},
      {{UseColorNoise}, {UseGrayScale}, {UseGrayScale}},
  };
  for (auto c : cases) EXPECT_EQ(ApplyNoiseRule(c.old, c.written).Mask(), c.result.Mask());
}

TEST(Region, FollowTheCursorShiftsIntoTheBounds) {
  const Rect one{0, 0, 1920, 1080};
  const Rect desktop{-1280, 0, 3200, 1080};  // a monitor left of the primary one
  // FollowCursor centres the area on the cursor using half its size rounded down, then shifts it
  // inside the bounds. For example, 960 - 150 = 810, a 301-wide area at x 500 gives 350, and near
  // the corner 1900 - 150 = 1750 is pulled back to 1920 - 300 = 1620.
  struct Case {
    Rect area;
    int32_t x, y;
    Rect bounds;
    int32_t left, top;
  } cases[] = {
      {{0, 0, 300, 300}, 10, 10, one, 0, 0},
      {{0, 0, 300, 300}, 1900, 1070, one, 1620, 780},
      {{0, 0, 300, 300}, 960, 540, one, 810, 390},
      {{0, 0, 301, 300}, 500, 540, one, 350, 390},
      {{0, 0, 300, 300}, -1270, 500, desktop, -1280, 350},
      {{0, 0, 300, 300}, 1900, 500, desktop, 1620, 350},
      {{0, 0, 2000, 1200}, 960, 540, one, -80, -120},  // larger than the bounds: right/bottom edge on theirs
      {{0, 0, 300, 300}, 2000, 500, Rect{1920, 0, 1280, 1024}, 1920, 350},
  };
  // Only the position may change; width and height must stay as given.
  for (auto c : cases) {
    Rect r = FollowCursor(c.area, c.x, c.y, c.bounds);
    EXPECT_EQ(r.left, c.left) << c.x;
    EXPECT_EQ(r.top, c.top) << c.y;
    EXPECT_EQ(r.width, c.area.width);
    EXPECT_EQ(r.height, c.area.height);
  }
}

TEST(Region, FreeHandPickIsCutToTheBounds) {
  const Rect one{0, 0, 1920, 1080};
  // ClipToBounds keeps the part of the pick that lies inside the bounds. For example, 1800 + 300
  // runs past 1920 and leaves width 120, and a pick from -50,-20 keeps 250 by 180 from 0,0.
  struct Case {
    Rect pick, bounds, result;
  } cases[] = {
      {{1800, 100, 300, 200}, one, {1800, 100, 120, 200}},
      {{-50, -20, 300, 200}, one, {0, 0, 250, 180}},
      {{100, 1000, 300, 200}, one, {100, 1000, 300, 80}},
      {{100, 100, 300, 200}, one, {100, 100, 300, 200}},
      {{-1300, 10, 100, 100}, Rect{-1280, 0, 3200, 1080}, {-1280, 10, 80, 100}},
  };
  for (auto c : cases) EXPECT_EQ(ClipToBounds(c.pick, c.bounds), c.result);
}

TEST(Region, AScreenChangeEndsARecordingOnlyWhereTheRegionNoLongerShows) {
  // Before: one 1920x1080 monitor.  After: each case's layout.
  const TDesktopLayout shrunk{{{0, 0, 1280, 720}}, {0, 0, 1280, 720}};
  const TDesktopLayout added{{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}, {0, 0, 3200, 1080}};
  const TDesktopLayout halved{{{0, 0, 960, 1080}}, {0, 0, 1920, 1080}};
  const TDesktopLayout secondGone{{{0, 0, 1920, 1080}}, {0, 0, 1920, 1080}};
  const Rect whole{0, 0, 1920, 1080};
  // Each case pairs the frame recorded before the change with the layout after it (monitor
  // rectangles, then the desktop rectangle). ScreenChangeEnds returns the reason to stop, or an
  // empty string to go on.
  struct Case {
    const char* name;
    TScreenRegion region;
    bool allMonitors;
    Rect frame;
    const TDesktopLayout& now;
    std::string ends;  // empty: it goes on
  } cases[] = {
      {"full screen, smaller mode", FullScreen, false, whole, shrunk, "The screen changed to 1280x720"},
      {"full screen, a monitor beside it", FullScreen, false, whole, added, ""},
      {"full screen, its monitor cut in two", FullScreen, false, whole, halved, "The screen changed to 960x1080"},
      {"full screen of the second monitor, gone",
       FullScreen,
       false,
       {1920, 0, 1280, 1024},
       secondGone,
       "The monitor the recording showed is gone"},
      {"all monitors, a monitor added", FullScreen, true, whole, added, "The screen changed to 3200x1080"},
      {"all monitors, monitors set anew", FullScreen, true, whole, halved, ""},
      {"rectangle, still inside", FixedStable, false, {100, 50, 320, 240}, shrunk, ""},
      {"rectangle, now outside", FixedStable, false, {1500, 800, 320, 240}, shrunk, "The screen changed to 1280x720"},
      {"rectangle, half off the screen",
       FixedStable,
       false,
       {1000, 500, 320, 240},
       shrunk,
       "The screen changed to 1280x720"},
      {"rectangle, on no monitor",
       FixedStable,
       false,
       {1000, 100, 320, 240},
       halved,
       "The region 320x240 at 1000,100 is no longer on any monitor"},
      {"rectangle, partly on a monitor", FixedStable, false, {900, 100, 320, 240}, halved, ""},
      {"following the cursor, still fits", FixedMoving, false, {1500, 800, 320, 240}, shrunk, ""},
      {"following the cursor, too large",
       FixedMoving,
       false,
       {0, 0, 1600, 900},
       shrunk,
       "The screen changed to 1280x720"},
  };
  // A full-screen frame survives a monitor added beside it but not a resize of its own monitor. An
  // all-monitors frame ends when the desktop size changes, but not when monitors are rearranged
  // within the same size. A rectangle partly on a monitor goes on, while one inside the desktop
  // but on no monitor ends.
  for (const Case& c : cases) EXPECT_EQ(ScreenChangeEnds(c.region, c.allMonitors, c.frame, c.now), c.ends) << c.name;
}

TEST(ErrorTexts, SaveAndOpenResults) {
  namespace v = tessaview::engine::vfw;
  // Known save codes map to fixed texts, and an unknown code is shown as its number in decimal.
  EXPECT_EQ(SaveErrorText(v::AVIERR_USERABORT), "Error: user abort!");
  EXPECT_EQ(SaveErrorText(v::AVIERR_NOCOMPRESSOR), "Error: no compressor!");
  EXPECT_EQ(SaveErrorText(v::AVIERR_FILEWRITE), "Error: writing files!");
  EXPECT_EQ(SaveErrorText(v::Code(0x80044076)), "Avi error number: 2147762294");
  // A zero result gives no text, and unknown codes get a generic sentence.
  EXPECT_EQ(OpenStreamErrorText(0), "");
  EXPECT_EQ(OpenStreamErrorText(v::AVIERR_BADFORMAT),
            "The file could not be read, indicating a corrupt file or an unrecognized format.");
  EXPECT_EQ(OpenStreamErrorText(v::AVIERR_FILEOPEN), "A disk error occurred while opening the stream file.");
  EXPECT_EQ(OpenStreamErrorText(v::Code(0x80044076)), "Unknown error opening stream file");
}
