#pragma once
// A mixer whose devices, destinations, lines and controls the test writes
// down as data.  Use it from the test's thread only; Notify() plays the
// device's change notices.
#include <string>
#include <vector>

#include "platform/Mixer.h"

namespace tessaview::platform::fake {

class FakeMixer final : public Mixer {
 public:
  struct Control {
    uint32_t kind = MixerControlKind::Volume;
    uint32_t maximum = 65535;
    std::vector<uint32_t> values{0};  // one per selector item
    std::vector<std::string> texts;   // selector item names
  };
  struct Line {
    std::string name;
    uint32_t componentType = MixerComponent::SrcMicrophone;
    std::vector<Control> controls;
    Control* Find(uint32_t kind);
  };
  struct Destination {
    Line line;
    std::vector<Line> sources;
  };
  struct Device {
    std::string name;
    std::vector<Destination> destinations;
  };

  std::vector<Device> devices;
  uint32_t failGetValues = WaveResult::NoError;  // forced result of GetValues

  // IDs the fake gives its lines and controls.
  static uint32_t LineId(uint32_t destination, int32_t source) {
    return destination << 12 | static_cast<uint32_t>(source + 1);
  }
  static uint32_t ControlId(uint32_t lineId, size_t index) { return lineId << 4 | static_cast<uint32_t>(index + 1); }
  // Sends a notice to the last opened device's receiver.
  void Notify(MixerMessage message, uint32_t id) {
    if (notify_) notify_(message, id);
  }

  uint32_t NumDevs() override { return static_cast<uint32_t>(devices.size()); }
  uint32_t GetDevCaps(uint32_t mixerId, MixerCaps& caps) override;
  uint32_t Open(uint32_t mixerId, MixerNotify notify, std::unique_ptr<MixerDevice>& device) override;

 private:
  MixerNotify notify_;
};

}  // namespace tessaview::platform::fake
