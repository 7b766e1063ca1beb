#pragma once
// A scripted sound input for the logic tests.  The test decides the device
// list and the result of each call, and plays the service: Feed() fills the
// queued buffers and returns the full ones, on the calling thread.
#include <deque>
#include <string>
#include <vector>

#include "platform/Guarded.h"
#include "platform/WaveIn.h"

namespace tessaview::platform::fake {

class FakeWaveIn final : public WaveIn {
 public:
  struct Script {
    std::vector<WaveInCaps> devices{{"Fake input", 0xFFF, 2}};
    uint32_t queryResult = WaveResult::NoError;
    uint32_t openResult = WaveResult::NoError;
    uint32_t addBufferResult = WaveResult::NoError;
    uint32_t resetResult = WaveResult::NoError;
    uint32_t startResult = WaveResult::NoError;
    // What StartTimeMs tells once the device has started; below 0: nothing.
    double startTimeMs = -1;
  };
  struct DeviceState {
    bool open = false;  // a device exists and has not been closed
    bool started = false;
    WaveInFormat format;
    uint32_t deviceId = 0;
    std::deque<WaveHeader*> queue;
    uint64_t recorded = 0;
    int opens = 0, closes = 0, starts = 0, stops = 0, resets = 0;
    WaveInNotify notify;
  };

  FakeWaveIn() = default;
  explicit FakeWaveIn(Script script) : script_(std::move(script)) {}

  Guarded<Script>& ScriptState() { return script_; }
  Guarded<DeviceState>& Device() { return device_; }
  // Records `n` bytes of `value` into the queued buffers of a started
  // device; full buffers come back at once.  Returns the bytes taken.
  size_t Feed(size_t n, uint8_t value = 0x10);
  size_t QueuedCount() { return device_.Lock()->queue.size(); }

  uint32_t NumDevs() override;
  uint32_t GetDevCaps(uint32_t deviceId, WaveInCaps& caps) override;
  uint32_t Query(uint32_t deviceId, const WaveInFormat& format) override;
  uint32_t Open(uint32_t deviceId, const WaveInFormat& format, WaveInNotify notify,
                std::unique_ptr<WaveInDevice>& device) override;
  std::string ErrorText(uint32_t code) override { return WaveResultText(code); }

 private:
  friend class FakeWaveInDevice;
  Guarded<Script> script_;
  Guarded<DeviceState> device_;
};

}  // namespace tessaview::platform::fake
