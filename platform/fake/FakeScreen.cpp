/*
 * Fake screen for capture tests. The picture is a function from desktop coordinates to a 32-bit
 * pixel, limited to bounds; SetPicture marks a whole-screen change and ChangePicture records
 * changed places. Change queries drain that state once per call. GrabInto renders the function
 * into a caller's view, with hooks, failure switches and counters for tests. GrabLent lends pooled
 * images through shared_ptrs whose deleter only marks the lease free again.
 */
#include "platform/fake/FakeScreen.h"

namespace tessaview::platform::fake {

FakeScreen::FakeScreen() { script_.Lock()->picture = &FakeScreen::Pattern; }

// Blue is x's low byte and green is y's low byte. Red holds x bits 8 to 11 and y bits 8 to 11, so
// pixels differ across 4096 x 4096. For example, (300, 20) gives r=1, g=20, b=44, which is
// 0x01142C.
uint32_t FakeScreen::Pattern(int32_t x, int32_t y) {
  uint32_t b = static_cast<uint32_t>(x) & 0xFF;
  uint32_t g = static_cast<uint32_t>(y) & 0xFF;
  uint32_t r = ((static_cast<uint32_t>(x) >> 8) & 0x0F) | ((static_cast<uint32_t>(y) >> 4) & 0xF0);
  return r << 16 | g << 8 | b;
}

void FakeScreen::SetPicture(Rect bounds, Picture picture) {
  {
    auto s = script_.Lock();
    s->bounds = bounds;
    s->picture = std::move(picture);
  }
  // A new picture counts as a whole-screen change for the next query.
  changed_.store(true);
}

void FakeScreen::SetOnChangeQuery(std::function<void()> hook) { script_.Lock()->onChangeQuery = std::move(hook); }

void FakeScreen::ChangePicture(Picture picture, Rect changed) {
  auto s = script_.Lock();
  s->picture = std::move(picture);
  s->changedPlaces.Add(changed, s->bounds);
}

bool FakeScreen::TakeChanges(RectList& places) {
  // The hook runs before the flags are read, so changes it makes count in this same query.
  std::function<void()> hook = script_.With([](Script& s) { return s.onChangeQuery; });
  if (hook) hook();
  // Each query consumes the pending changes, so a second query right after sees none.
  const bool whole = changed_.exchange(false);
  auto s = script_.Lock();
  places = s->changedPlaces;
  s->changedPlaces.Clear();
  return whole;
}

bool FakeScreen::NothingChanged(int32_t, int32_t, int32_t, int32_t) {
  RectList places;
  const bool whole = TakeChanges(places);
  // Nothing changed only when tracking is on and neither a whole change nor any place is pending.
  return tracks_.load() && !whole && places.count == 0;
}

bool FakeScreen::ChangedAreas(int32_t left, int32_t top, int32_t width, int32_t height, RectList& out) {
  RectList places;
  const bool whole = TakeChanges(places);
  out.Clear();
  // False means the caller must treat everything as changed. out is cleared first either way.
  if (!tracks_.load() || whole) return false;
  out.Add(places, Rect{left, top, width, height});
  return true;
}

void FakeScreen::SetCursor(std::optional<CursorImage> cursor) { script_.Lock()->cursor = std::move(cursor); }

void FakeScreen::SetOnGrab(std::function<void()> hook) { script_.Lock()->onGrab = std::move(hook); }

bool FakeScreen::Grab(int32_t left, int32_t top, int32_t width, int32_t height, Image& out) {
  out.Resize(width, height);  // an empty rectangle fails in GrabInto
  return GrabInto(left, top, out.View());
}

bool FakeScreen::GrabInto(int32_t left, int32_t top, ImageView out) {
  // Grabs are counted and the hook runs even for grabs that then fail.
  grabs_.fetch_add(1);
  std::function<void()> hook = script_.With([](Script& s) { return s.onGrab; });
  if (hook) hook();
  const int32_t width = out.width, height = out.height;
  if (failGrabs_.load() || lost_.load() || width <= 0 || height <= 0 || out.bitsPerPixel != 32) return false;
  pixelsGrabbed_.fetch_add(static_cast<int64_t>(width) * height);
  // Bounds and picture are copied once, so one grab renders one consistent picture even if the
  // test changes it meanwhile.
  auto [bounds, picture] = script_.With([](Script& s) { return std::make_pair(s.bounds, s.picture); });
  for (int32_t y = 0; y < height; ++y) {
    int64_t dy = static_cast<int64_t>(top) + y;
    auto* px = reinterpret_cast<uint32_t*>(out.Row(y));
    for (int32_t x = 0; x < width; ++x) {
      int64_t dx = static_cast<int64_t>(left) + x;
      bool inside = dx >= bounds.left && dx < static_cast<int64_t>(bounds.left) + bounds.width && dy >= bounds.top &&
                    dy < static_cast<int64_t>(bounds.top) + bounds.height;
      // Pixels outside the bounds, or with no picture set, come out as 0.
      px[x] = inside && picture ? picture(static_cast<int32_t>(dx), static_cast<int32_t>(dy)) : 0u;
    }
  }
  return true;
}

std::shared_ptr<ImageView> FakeScreen::GrabLent(int32_t left, int32_t top, int32_t width, int32_t height) {
  if (!lend_.load()) return nullptr;
  Lease* lease = nullptr;
  {
    std::lock_guard<std::mutex> lock(leases_->mutex);
    int out = 0;
    // Reuses the first free lease and counts how many are still lent.
    for (auto& l : leases_->all) {
      if (!l->out && !lease) lease = l.get();
      out += l->out ? 1 : 0;
    }
    // No more than mostLent_ images are out at once; above that the call returns null.
    if (out >= mostLent_.load()) return nullptr;
    if (!lease) lease = leases_->all.emplace_back(std::make_unique<Lease>()).get();
    lease->out = true;
  }
  // The deleter holds its own reference to the pool, so returning a lease still works after the
  // screen object is gone.
  std::shared_ptr<Leases> leases = leases_;
  auto giveBack = [leases, lease](ImageView*) {
    std::lock_guard<std::mutex> lock(leases->mutex);
    lease->out = false;
  };
  // A failed grab frees the lease again at once.
  if (!Grab(left, top, width, height, lease->pixels)) {
    giveBack(nullptr);
    return nullptr;
  }
  lease->view = lease->pixels.View();
  pixelsLent_.fetch_add(static_cast<int64_t>(width) * height);
  // The shared_ptr points into the lease and never deletes it; releasing the last copy only marks
  // the lease free for reuse.
  return std::shared_ptr<ImageView>(&lease->view, giveBack);
}

int FakeScreen::LentOut() const {
  std::lock_guard<std::mutex> lock(leases_->mutex);
  int out = 0;
  for (auto& l : leases_->all) out += l->out ? 1 : 0;
  return out;
}

bool FakeScreen::GetCursor(CursorImage& out) {
  // Queries are counted even when no cursor is set.
  cursorQueries_.fetch_add(1);
  auto s = script_.Lock();
  if (!s->cursor) return false;
  out = *s->cursor;
  return true;
}

}  // namespace tessaview::platform::fake
