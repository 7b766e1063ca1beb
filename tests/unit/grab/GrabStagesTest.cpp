// The grabber's stages at their own seams (engine/ScrCamGrabStages.h): the
// kept frames on their own, and the paths of a tracked frame that only a
// screen naming its changes takes (a frame made in a kept frame against the
// whole grab, the unchanged frame, the cursor's places).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ScrCamGrab.h"
#include "engine/ScrCamGrabStages.h"
#include "platform/fake/FakeScreen.h"

using namespace tessaview;
using namespace tessaview::engine;
using platform::Rect;
using platform::fake::FakeScreen;

namespace {

// A desktop of the fake's pattern with solid places painted over it, one
// colour per change: a place not copied again shows an old colour.
class TStampedDesktop {
 public:
  explicit TStampedDesktop(FakeScreen& screen) : screen_(screen) { screen_.SetPicture({0, 0, 1920, 1080}, Picture()); }
  // Paints `r` with a new colour; the screen names `r` as changed.
  void Change(const Rect& r) {
    stamps_->push_back({r, 0x00102030u + 0x00050301u * static_cast<uint32_t>(stamps_->size() + 1)});
    screen_.ChangePicture(Picture(), r);
  }
  uint32_t At(int32_t x, int32_t y) const { return Picture()(x, y); }

 private:
  struct Stamp {
    Rect r;
    uint32_t colour;
  };
  FakeScreen::Picture Picture() const {
    return [stamps = std::make_shared<const std::vector<Stamp>>(*stamps_)](int32_t x, int32_t y) {
      for (auto it = stamps->rbegin(); it != stamps->rend(); ++it)
        if (x >= it->r.left && x < it->r.left + it->r.width && y >= it->r.top && y < it->r.top + it->r.height)
          return it->colour;
      return FakeScreen::Pattern(x, y);
    };
  }
  FakeScreen& screen_;
  std::shared_ptr<std::vector<Stamp>> stamps_ = std::make_shared<std::vector<Stamp>>();
};

platform::CursorImage Cursor(int32_t x, int32_t y, uint32_t argb = 0xFFFFFFFFu) {
  platform::CursorImage c;
  c.x = x, c.y = y, c.hotX = 1, c.hotY = 1, c.width = 4, c.height = 4;
  c.argb.assign(16, argb);
  c.argb[5] = 0x80000000u;  // one half-transparent pixel: blended, not copied
  return c;
}

// The packed pixels of a frame, row by row from the top, whatever its row order.
std::vector<uint8_t> RowsFromTop(const TPackedFrame& f) {
  const auto& h = f.Header();
  const uint64_t row = DibRowBytes(h.biWidth, h.biBitCount);
  const int32_t height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = f.Bits() + row * static_cast<uint64_t>(h.biHeight < 0 ? y : height - 1 - y);
    out.insert(out.end(), p, p + row);
  }
  return out;
}

bool Covered(const platform::RectList& places, int32_t x, int32_t y) {
  for (int i = 0; i < places.count; ++i) {
    const Rect& r = places.rects[i];
    if (x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height) return true;
  }
  return false;
}

}  // namespace

// The kept frames on their own: each Take brings the chosen frame up to the
// screen, copying only the places noted since that frame's last use; a new
// rectangle, a new inversion or a screen that cannot tell make it copy
// whole, as does a frame never used; a frame lent out is passed over.
TEST(KeptFrames, CopyOnlyThePlacesNotedSinceTheirLastUse) {
  FakeScreen screen;
  TStampedDesktop desktop(screen);
  grab::TKeptFrames kept;
  const grab::TKeptGeometry at{100, 50, 64, 48, false}, inverted{100, 50, 64, 48, true}, moved{101, 50, 64, 48, false};
  const Rect p1{110, 60, 4, 4}, p2{150, 80, 2, 2}, p3{120, 90, 3, 1}, p4{100, 50, 1, 1}, p5{163, 97, 8, 8};
  constexpr int64_t kWhole = 64 * 48;
  struct Step {
    const char* what;
    bool known;
    std::vector<Rect> changes;
    grab::TKeptGeometry g;
    bool holdPrevious;  // the frame taken at the step before stays lent
    bool partly;
    int64_t pixels;       // copied from the screen
    Rect copied;          // the box named as copied (when partly)
    bool sameAsPrevious;  // the same kept frame as the step before
  } steps[] = {
      {"first use", false, {}, at, false, false, kWhole, {}, false},
      {"one place", true, {p1}, at, false, true, 16, p1, true},
      {"nothing changed", true, {}, at, false, true, 0, {}, true},
      {"two places", true, {p1, p2}, at, false, true, 16 + 4, {110, 60, 42, 22}, true},
      {"the last one still lent: another, whole", true, {p3}, at, true, false, kWhole, {}, false},
      {"the most recently used", true, {p4}, at, false, true, 1, p4, true},
      {"the screen cannot tell", false, {}, at, false, false, kWhole, {}, false},
      {"a place reaching out of the rectangle", true, {p5}, at, false, true, 1, {163, 97, 1, 1}, true},
      {"the rectangle moved", true, {}, moved, false, false, kWhole, {}, true},
      {"inverted now", true, {}, inverted, false, false, kWhole, {}, true},
      {"an inverted place", true, {p1}, inverted, false, true, 16, p1, true},
      {"overlapping inverted places",
       true,
       {{110, 60, 6, 6}, {113, 63, 6, 6}},
       inverted,
       false,
       true,
       72,
       {110, 60, 9, 9},
       true},
  };
  grab::TFrameSource previous;
  int lastIndex = -1;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (const Rect& r : s.changes) desktop.Change(r);
    platform::RectList changes;
    for (const Rect& r : s.changes) changes.Add(r, Rect{0, 0, 1920, 1080});
    kept.Note(s.known, changes, s.g);
    if (!s.holdPrevious) previous = {};
    const int64_t before = screen.PixelsGrabbed();
    grab::TFrameSource out;
    ASSERT_TRUE(kept.Take(screen, out));
    ASSERT_TRUE(out.grabbed);
    EXPECT_EQ(out.partly, s.partly);
    EXPECT_EQ(screen.PixelsGrabbed() - before, s.pixels);
    if (s.partly) {
      EXPECT_EQ(out.copied.Bounds(), s.copied);
    }
    if (lastIndex >= 0) {
      EXPECT_EQ(out.kept == lastIndex, s.sameAsPrevious);
    }
    lastIndex = out.kept;
    std::string wrong;
    for (int32_t y = 0; y < s.g.height && wrong.empty(); ++y)
      for (int32_t x = 0; x < s.g.width && wrong.empty(); ++x) {
        const uint32_t want = desktop.At(s.g.left + x, s.g.top + y) ^ (s.g.invert ? 0x00FFFFFFu : 0u);
        if (reinterpret_cast<const uint32_t*>(out.view.Row(y))[x] != want)
          wrong = std::to_string(x) + "," + std::to_string(y);
      }
    EXPECT_EQ(wrong, "") << "a pixel that is not the screen's";
    previous = std::move(out);
  }

  // None free: nothing taken, nothing copied.
  previous = {};
  std::vector<grab::TFrameSource> all(grab::kKeptFrames);
  for (auto& k : all) ASSERT_TRUE(kept.Take(screen, k));
  grab::TFrameSource none;
  EXPECT_FALSE(kept.Take(screen, none));
  EXPECT_FALSE(none.grabbed);
  EXPECT_EQ(none.lease, nullptr);
  // An unreadable screen: the frame taken is not trusted again.
  all.pop_back();
  screen.SetFailGrabs(true);
  platform::RectList one;
  one.Add(p1, Rect{0, 0, 1920, 1080});
  kept.Note(true, one, inverted);
  EXPECT_FALSE(kept.Take(screen, none));
  EXPECT_EQ(none.kept, -1);
  screen.SetFailGrabs(false);
  const int64_t before = screen.PixelsGrabbed();
  kept.Note(true, {}, inverted);
  ASSERT_TRUE(kept.Take(screen, none));
  EXPECT_FALSE(none.partly);
  EXPECT_EQ(screen.PixelsGrabbed() - before, kWhole);
}

namespace {

// Two grabbers on one fake screen: one tracks changes (frames made in kept
// frames where few places changed), the other grabs whole.
struct TrackedAndWhole : ::testing::Test {
  FakeScreen screen;
  TStampedDesktop desktop{screen};
  TFrameGrabber tracked{screen}, whole{screen};
  TGrabSettings settings;
  std::vector<std::string> errors;
  static constexpr int32_t kLeft = 100, kTop = 50, kWidth = 96, kHeight = 64;

  TrackedAndWhole() {
    settings.onPackError = [this](const std::string& e) { errors.push_back(e); };
    settings.trackChanges = true;
    screen.SetTracksChanges(true);
  }
  TPackedFrame* Tracked(TCaptureMode mode = FrameOnly, TBitmap* preview = nullptr) {
    return tracked.CaptureScreenFrame(mode, preview, kLeft, kTop, kWidth, kHeight, invert, settings);
  }
  // The same frame grabbed whole: what the tracked one must equal.
  std::vector<uint8_t> Whole() {
    TGrabSettings plain = settings;
    plain.trackChanges = plain.allowUnchanged = false;
    TPackedFrame* f = whole.CaptureScreenFrame(FrameOnly, nullptr, kLeft, kTop, kWidth, kHeight, invert, plain);
    std::vector<uint8_t> rows = f ? RowsFromTop(*f) : std::vector<uint8_t>{};
    whole.FreeDIB(f);
    return rows;
  }
  bool invert = false;
};

}  // namespace

// Frames made in kept frames are the whole grab's frames byte for byte at
// every depth, inverted or not, top-down or not, with the screen's rows lent
// or copied: places change, the cursor moves, hides and comes back, more
// places change than the list holds, and one change spans the rectangle.
TEST_F(TrackedAndWhole, FramesMadeInKeptFramesAreTheWholeGrabsFrames) {
  struct Case {
    int bits;
    bool invert, topDown, lend;
  } cases[] = {{32, false, true, true}, {32, true, true, true},    {32, false, false, false},
               {24, true, false, true}, {16, false, false, false}, {8, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits" << (c.invert ? ", inverted" : "")
                                      << (c.topDown ? ", top-down" : "") << (c.lend ? ", lent" : ""));
    settings.bits = c.bits;
    settings.topDown = c.topDown;
    invert = c.invert;
    screen.SetLendPixels(c.lend, 8);
    std::vector<TPackedFrame*> held;
    int named = 0;
    for (int turn = 0; turn < 24; ++turn) {
      SCOPED_TRACE("turn " + std::to_string(turn));
      desktop.Change(Rect{110 + (turn * 7) % 70, 60 + turn % 40, 5, 3});
      if (turn % 3 == 1) screen.SetCursor(Cursor(105 + (turn * 13) % 90, 52 + (turn * 5) % 60));
      if (turn == 10) screen.SetCursor(std::nullopt);
      if (turn == 15)
        for (int d = 0; d < 10; ++d) desktop.Change(Rect{104 + 8 * d, 100, 1, 1});
      if (turn == 18) desktop.Change(Rect{100, 50, 60, 64});  // more than half: grabbed whole
      TPackedFrame* f = Tracked();
      ASSERT_NE(f, nullptr);
      named += f->ChangedPlaces() ? 1 : 0;
      EXPECT_EQ(RowsFromTop(*f), Whole());
      held.push_back(f);
      if (held.size() > static_cast<size_t>(1 + turn % 3)) {
        tracked.FreeDIB(held.front());
        held.erase(held.begin());
      }
    }
    for (TPackedFrame* f : held) tracked.FreeDIB(f);
    EXPECT_GE(named, 15) << "most frames made in kept frames";
  }
  EXPECT_TRUE(errors.empty());
}

// After a tracked frame, the next one comes back Unchanged (no grab, the
// format alone) only when nothing can differ: the screen says nothing
// changed in the rectangle, the layout and the cursor are the same, and
// nothing is drawn that may change with time, nor a preview asked for.
// The frame after that compares with the one before it, whichever it was.
TEST_F(TrackedAndWhole, AFrameIsUnchangedOnlyWhenNothingCanDiffer) {
  struct Case {
    const char* what;
    std::function<void(TrackedAndWhole&)> change;
    bool unchanged;
    TCaptureMode mode = FrameOnly;
  } cases[] = {
      {"nothing", [](TrackedAndWhole&) {}, true},
      {"a change elsewhere on the desktop",
       [](TrackedAndWhole& t) {
         t.desktop.Change(Rect{500, 500, 8, 8});
       },
       true},
      {"a change in the rectangle",
       [](TrackedAndWhole& t) {
         t.desktop.Change(Rect{150, 60, 8, 8});
       },
       false},
      {"the screen cannot tell", [](TrackedAndWhole& t) { t.screen.SetTracksChanges(true); }, false},
      {"the depth", [](TrackedAndWhole& t) { t.settings.bits = 24; }, false},
      {"the inversion", [](TrackedAndWhole& t) { t.invert = true; }, false},
      {"the row order", [](TrackedAndWhole& t) { t.settings.topDown = false; }, false},
      {"the cursor moved", [](TrackedAndWhole& t) { t.screen.SetCursor(Cursor(131, 70)); }, false},
      {"the cursor's picture", [](TrackedAndWhole& t) { t.screen.SetCursor(Cursor(130, 70, 0xFF00FF00u)); }, false},
      {"the cursor hidden", [](TrackedAndWhole& t) { t.screen.SetCursor(std::nullopt); }, false},
      {"the cursor not recorded", [](TrackedAndWhole& t) { t.settings.recordCursor = false; }, false},
      {"unchanged frames not allowed", [](TrackedAndWhole& t) { t.settings.allowUnchanged = false; }, false},
      {"an overlay",
       [](TrackedAndWhole& t) {
         t.settings.overlayDrawing = true;
         t.settings.onOverlay = [](platform::ImageView, int32_t, int32_t) {};
       },
       false},
      {"an effect", [](TrackedAndWhole& t) { t.settings.effectStep = [](platform::ImageView) {}; }, false},
      {"the turn", [](TrackedAndWhole& t) { t.settings.rotationStep = [](platform::ImageView) {}; }, false},
      {"a preview", [](TrackedAndWhole&) {}, false, PreviewAndFrame},
  };
  screen.SetLendPixels(true, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings = TGrabSettings{};
    settings.onPackError = [this](const std::string& e) { errors.push_back(e); };
    settings.trackChanges = settings.allowUnchanged = settings.topDown = true;
    invert = false;
    screen.SetCursor(Cursor(130, 70));
    // The frame before: made in a kept frame, its places known.
    for (int i = 0; i < 2; ++i) {
      TPackedFrame* warm = Tracked();
      tracked.FreeDIB(warm);
      desktop.Change(Rect{120 + i, 60, 2, 2});
    }
    TPackedFrame* before = Tracked();
    ASSERT_NE(before, nullptr);
    ASSERT_FALSE(before->Unchanged());
    ASSERT_NE(before->ChangedPlaces(), nullptr);
    tracked.FreeDIB(before);

    c.change(*this);
    TBitmap preview;
    const int grabs = screen.GrabCount(), cursors = screen.CursorQueries();
    TPackedFrame* f = Tracked(c.mode, &preview);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Unchanged(), c.unchanged);
    if (c.unchanged) {
      EXPECT_EQ(screen.GrabCount(), grabs);
      EXPECT_EQ(screen.CursorQueries(), cursors + 1) << "the cursor is asked for all the same";
      EXPECT_EQ(f->ChangedPlaces(), nullptr) << "no places of an earlier frame";
      vfw::BITMAPINFOHEADER h;
      ASSERT_TRUE(h.ReadFrom(f->Data(), f->FormatSize()));
      EXPECT_EQ(h.biWidth, kWidth);
      EXPECT_EQ(h.biHeight, -kHeight);
    } else {
      EXPECT_EQ(RowsFromTop(*f), Whole());
    }
    tracked.FreeDIB(f);
    // The same again: unchanged against this frame (a preview is never).
    f = Tracked(c.mode, &preview);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Unchanged(), c.mode == FrameOnly && settings.allowUnchanged && !settings.overlayDrawing &&
                                  !settings.effectStep && !settings.rotationStep);
    tracked.FreeDIB(f);
  }
  EXPECT_TRUE(errors.empty());
}

// Where the cursor moved, hid or showed between two tracked frames, the
// places named cover every pixel in which they differ (both cursors'
// places among them) and the frame equals the whole grab, whether it is
// made in the kept frame the frame before was made in (where that cursor is
// drawn) or in another one (where it never was).
TEST_F(TrackedAndWhole, TheCursorsOldAndNewPlacesAreNamed) {
  const std::optional<platform::CursorImage> at = Cursor(130, 70), moved = Cursor(170, 95), cut = Cursor(98, 48);
  struct Case {
    const char* what;
    std::optional<platform::CursorImage> before, now;
  } cases[] = {{"moved", at, moved},
               {"hidden", at, std::nullopt},
               {"shown", std::nullopt, at},
               {"still", at, at},
               {"cut by the edge, moved", cut, at}};
  settings.topDown = true;
  screen.SetLendPixels(true, 8);
  for (const Case& c : cases)
    for (bool holdBefore : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (holdBefore ? ", the frame before still held" : ""));
      // Two kept frames up to date, the cursor drawn in neither where the
      // frame before has it; the frame before made in the last one used.
      screen.SetCursor(Cursor(185, 105));
      TPackedFrame* warm = Tracked();
      tracked.FreeDIB(warm);
      desktop.Change(Rect{110, 60, 2, 2});
      TPackedFrame* first = Tracked();
      desktop.Change(Rect{112, 60, 2, 2});
      TPackedFrame* second = Tracked();
      tracked.FreeDIB(first);
      tracked.FreeDIB(second);
      screen.SetCursor(c.before);
      desktop.Change(Rect{114, 60, 2, 2});
      TPackedFrame* before = Tracked();
      ASSERT_NE(before, nullptr);
      const std::vector<uint8_t> was = RowsFromTop(*before);
      if (!holdBefore) tracked.FreeDIB(before);

      screen.SetCursor(c.now);
      desktop.Change(Rect{180, 100, 3, 3});
      TPackedFrame* f = Tracked();
      ASSERT_NE(f, nullptr);
      const platform::RectList* places = f->ChangedPlaces();
      ASSERT_NE(places, nullptr);
      const std::vector<uint8_t> is = RowsFromTop(*f);
      EXPECT_EQ(is, Whole());
      std::string outside;
      for (int32_t y = 0; y < kHeight && outside.empty(); ++y)
        for (int32_t x = 0; x < kWidth && outside.empty(); ++x)
          if (std::memcmp(&is[(y * kWidth + x) * 4], &was[(y * kWidth + x) * 4], 3) != 0 && !Covered(*places, x, y))
            outside = std::to_string(x) + "," + std::to_string(y);
      EXPECT_EQ(outside, "") << "a changed pixel outside the places named";
      tracked.FreeDIB(f);
      if (holdBefore) tracked.FreeDIB(before);
    }
  EXPECT_TRUE(errors.empty());
}

// The places named for a frame made in a kept frame: the copied box and
// both cursors' places, clipped to the rectangle, from its top-left.
TEST(ChangedPlaces, CopiedPlacesAndBothCursorsFromTheRectanglesCorner) {
  const Rect area{100, 50, 96, 64};
  platform::RectList copied;
  copied.Add(Rect{110, 60, 10, 4}, area);
  struct Case {
    std::optional<Rect> was, is;
    std::vector<Rect> want;
  } cases[] = {
      {std::nullopt, std::nullopt, {{10, 10, 10, 4}}},
      {Rect{130, 70, 4, 4}, Rect{150, 90, 4, 4}, {{10, 10, 10, 4}, {30, 20, 4, 4}, {50, 40, 4, 4}}},
      {Rect{98, 48, 4, 4}, std::nullopt, {{10, 10, 10, 4}, {0, 0, 2, 2}}},
      {std::nullopt, Rect{111, 61, 2, 2}, {{10, 10, 10, 4}}},  // inside the copied box already
      {Rect{500, 500, 4, 4}, Rect{194, 112, 4, 4}, {{10, 10, 10, 4}, {94, 62, 2, 2}}},
  };
  for (const Case& c : cases) {
    const platform::RectList got = grab::ChangedPlaces(copied, c.was, c.is, area);
    ASSERT_EQ(got.count, static_cast<int>(c.want.size()));
    for (int i = 0; i < got.count; ++i) EXPECT_EQ(got.rects[i], c.want[i]) << i;
  }
}
