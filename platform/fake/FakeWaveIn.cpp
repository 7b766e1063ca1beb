/*
 * Plays the part of a wave-in sound service for tests. FakeWaveIn answers device queries and opens
 * from its Script, and each opened FakeWaveInDevice works on the owner's single shared DeviceState
 * rather than on state of its own. Buffers enter the state's queue through AddBuffer; Feed fills
 * the front of that queue and hands full buffers back through the notify callback, and Stop or
 * Reset return what is left. Calls follow the usual order: Open, Prepare, AddBuffer, Start, then
 * Feed, with Close refused while buffers are still queued. Every callback runs after the device
 * lock is released, so a callback that calls back into the fake does not find the state locked.
 */
#include "platform/fake/FakeWaveIn.h"

#include <algorithm>
#include <cstring>

namespace tessaview::platform::fake {

// Every call reads the owner's Script for scripted failures and changes the owner's DeviceState,
// so a test can watch the device through Device().
class FakeWaveInDevice final : public WaveInDevice {
 public:
  explicit FakeWaveInDevice(FakeWaveIn& owner) : owner_(owner) {}

  uint32_t Prepare(WaveHeader& h) override {
    // A null data pointer or a zero length is refused before any flag changes.
    if (!h.data || h.bufferLength == 0) return WaveResult::InvalidParam;
    h.flags |= WaveHeaderFlag::Prepared;
    return WaveResult::NoError;
  }
  uint32_t Unprepare(WaveHeader& h) override {
    // A buffer still queued cannot be unprepared; it must come back through Feed, Stop or Reset
    // first.
    if (h.flags & WaveHeaderFlag::InQueue) return WaveResult::StillPlaying;
    h.flags &= ~WaveHeaderFlag::Prepared;
    return WaveResult::NoError;
  }
  uint32_t AddBuffer(WaveHeader& h) override {
    // A scripted failure wins over every other check, so a test can make AddBuffer fail even for a
    // prepared buffer on an open device.
    if (uint32_t r = owner_.script_.Lock()->addBufferResult; r != WaveResult::NoError) return r;
    if (!(h.flags & WaveHeaderFlag::Prepared)) return WaveResult::Unprepared;
    auto d = owner_.device_.Lock();
    if (!d->open) return WaveResult::InvalidHandle;
    // Clears Done and sets InQueue while keeping the other flags, and resets bytesRecorded so Feed
    // fills from the start; the header is kept by pointer, so it must stay alive until it comes
    // back.
    h.flags = (h.flags & ~WaveHeaderFlag::Done) | WaveHeaderFlag::InQueue;
    h.bytesRecorded = 0;
    d->queue.push_back(&h);
    return WaveResult::NoError;
  }
  uint32_t Start() override {
    if (uint32_t r = owner_.script_.Lock()->startResult; r != WaveResult::NoError) return r;
    auto d = owner_.device_.Lock();
    d->started = true;
    // starts only grows, and StartTimeMs reads it to know whether the device has ever started.
    ++d->starts;
    return WaveResult::NoError;
  }
  uint32_t Stop() override {
    // Unlike Reset, Stop returns at most one buffer: the front one, and only if Feed has put some
    // bytes into it; empty queued buffers stay queued.
    WaveHeader* back = nullptr;
    WaveInNotify notify;
    {
      auto d = owner_.device_.Lock();
      d->started = false;
      ++d->stops;
      if (!d->queue.empty() && d->queue.front()->bytesRecorded > 0) {
        back = d->queue.front();
        d->queue.pop_front();
        notify = d->notify;
      }
    }
    // The buffer is returned after the lock is released, so the Data callback runs with the state
    // unlocked.
    if (back) Return(back, notify);
    return WaveResult::NoError;
  }
  uint32_t Reset() override {
    if (uint32_t r = owner_.script_.Lock()->resetResult; r != WaveResult::NoError) return r;
    std::deque<WaveHeader*> all;
    WaveInNotify notify;
    {
      auto d = owner_.device_.Lock();
      d->started = false;
      ++d->resets;
      // Swapping takes the whole queue out under the lock and leaves it empty; every buffer,
      // filled or not, is then returned in queue order outside the lock.
      std::swap(all, d->queue);
      notify = d->notify;
    }
    for (WaveHeader* h : all) Return(h, notify);
    return WaveResult::NoError;
  }
  uint32_t Close() override {
    WaveInNotify notify;
    {
      auto d = owner_.device_.Lock();
      if (!d->open) return WaveResult::InvalidHandle;
      // An already closed device gives InvalidHandle, and queued buffers must first come back
      // through Reset or Feed.
      if (!d->queue.empty()) return WaveResult::StillPlaying;
      d->open = false;
      ++d->closes;
      notify = d->notify;
    }
    notify(WaveInMessage::Close, nullptr);
    return WaveResult::NoError;
  }
  uint32_t PositionMs(uint32_t& ms) override {
    auto d = owner_.device_.Lock();
    // Milliseconds from the bytes recorded since Open: 88200 bytes at 176400 bytes per second give
    // 500 ms; a zero byte rate gives 0 instead of dividing by zero.
    ms = d->format.avgBytesPerSec ? static_cast<uint32_t>(d->recorded * 1000 / d->format.avgBytesPerSec) : 0;
    return WaveResult::NoError;
  }
  bool StartTimeMs(double& ms) override {
    const double at = owner_.script_.Lock()->startTimeMs;
    // Nothing is told when the scripted time is negative or no Start ever succeeded; Open does not
    // reset starts, so a Start before a reopen still counts.
    if (at < 0 || owner_.device_.Lock()->starts == 0) return false;
    ms = at;
    return true;
  }

  static void Return(WaveHeader* h, const WaveInNotify& notify) {
    // Marks the buffer done and out of the queue before the Data callback, so the callback sees
    // the flags of a finished buffer.
    h->flags = (h->flags & ~WaveHeaderFlag::InQueue) | WaveHeaderFlag::Done;
    notify(WaveInMessage::Data, h);
  }

 private:
  FakeWaveIn& owner_;
};

// Each pass copies into the front buffer as much as it has room for, up to what is left of n.
// Example: n = 1500 with two queued 1024-byte buffers fills and returns the first, then puts 476
// bytes in the second, which stays queued; Feed returns 1500.
size_t FakeWaveIn::Feed(size_t n, uint8_t value) {
  size_t taken = 0;
  for (;;) {
    WaveHeader* full = nullptr;
    WaveInNotify notify;
    {
      auto d = device_.Lock();
      // Stops when the device is not started, the queue runs dry or all n bytes are taken, so the
      // result may be less than n.
      if (!d->started || d->queue.empty() || taken == n) break;
      WaveHeader* h = d->queue.front();
      size_t take = std::min<size_t>(h->bufferLength - h->bytesRecorded, n - taken);
      std::memset(h->data + h->bytesRecorded, value, take);
      h->bytesRecorded += static_cast<uint32_t>(take);
      d->recorded += take;
      taken += take;
      if (h->bytesRecorded == h->bufferLength) {
        d->queue.pop_front();
        full = h;
        notify = d->notify;
      }
    }
    // The full buffer goes back outside the lock; the loop then locks again and moves to the next
    // front buffer.
    if (full) FakeWaveInDevice::Return(full, notify);
  }
  return taken;
}

uint32_t FakeWaveIn::NumDevs() { return static_cast<uint32_t>(script_.Lock()->devices.size()); }

uint32_t FakeWaveIn::GetDevCaps(uint32_t deviceId, WaveInCaps& caps) {
  auto s = script_.Lock();
  // kWaveMapper stands for the first device in the list; any other id must be an index into the
  // scripted devices.
  if (deviceId == kWaveMapper) {
    if (s->devices.empty()) return WaveResult::BadDeviceId;
    caps = s->devices.front();
    return WaveResult::NoError;
  }
  if (deviceId >= s->devices.size()) return WaveResult::BadDeviceId;
  caps = s->devices[deviceId];
  return WaveResult::NoError;
}

// The format is not looked at: an unknown device fails with GetDevCaps' result, else the scripted
// queryResult is returned.
uint32_t FakeWaveIn::Query(uint32_t deviceId, const WaveInFormat&) {
  WaveInCaps caps;
  if (uint32_t r = GetDevCaps(deviceId, caps); r != WaveResult::NoError) return r;
  return script_.Lock()->queryResult;
}

uint32_t FakeWaveIn::Open(uint32_t deviceId, const WaveInFormat& format, WaveInNotify notify,
                          std::unique_ptr<WaveInDevice>& device) {
  WaveInCaps caps;
  if (uint32_t r = GetDevCaps(deviceId, caps); r != WaveResult::NoError) return r;
  // The scripted open failure is checked only after the id passes, so a bad id wins.
  if (uint32_t r = script_.Lock()->openResult; r != WaveResult::NoError) return r;
  {
    // There is one DeviceState, so a new Open clears any queue and callback left from before; the
    // counters only grow.
    auto d = device_.Lock();
    d->open = true;
    d->started = false;
    d->format = format;
    d->deviceId = deviceId;
    d->queue.clear();
    d->recorded = 0;
    d->notify = notify;
    ++d->opens;
  }
  device = std::make_unique<FakeWaveInDevice>(*this);
  // Open is announced outside the device lock, after the state is set and the device is made.
  notify(WaveInMessage::Open, nullptr);
  return WaveResult::NoError;
}

}  // namespace tessaview::platform::fake
