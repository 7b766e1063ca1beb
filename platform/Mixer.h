#pragma once
// The sound mixer service: devices with destinations (a recording and a
// playback side), source lines connected to each destination, and their
// controls (volume, mute, and the destination's source selector).  Results
// are the WaveResult codes of platform/WaveIn.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/WaveIn.h"

namespace tessaview::platform {

namespace MixerControlKind {
constexpr uint32_t Volume = 0x50030001;
constexpr uint32_t Mute = 0x20010002;
constexpr uint32_t Mux = 0x70010001;    // single-select source selector
constexpr uint32_t Mixer = 0x71010001;  // multi-select source selector
}  // namespace MixerControlKind

// Component and target types of a line (the classic numbering).
namespace MixerComponent {
constexpr uint32_t DstSpeakers = 4;
constexpr uint32_t DstWaveIn = 7;
constexpr uint32_t SrcMicrophone = 0x1003;
constexpr uint32_t SrcAnalog = 0x100A;
constexpr uint32_t SrcWaveOut = 0x1008;
}  // namespace MixerComponent
namespace MixerTarget {
constexpr uint32_t WaveOut = 1;
constexpr uint32_t WaveIn = 2;
}  // namespace MixerTarget
namespace MixerLineStatus {
constexpr uint32_t Active = 0x1;
constexpr uint32_t Disconnected = 0x8000;
constexpr uint32_t Source = 0x80000000u;
}  // namespace MixerLineStatus

struct MixerCaps {
  std::string name;  // product name
  uint32_t destinations = 0;
};

struct MixerLineInfo {
  uint32_t destination = 0;
  uint32_t source = 0;
  uint32_t lineId = 0;
  uint32_t status = 0;
  uint32_t componentType = 0;
  uint32_t targetType = 0;
  uint32_t channels = 0;
  uint32_t connections = 0;  // source lines of a destination
  uint32_t controls = 0;
  std::string shortName;
  std::string name;
};

struct MixerControlInfo {
  uint32_t controlId = 0;
  uint32_t type = 0;
  uint32_t items = 0;  // selector items; 0 for a single value
  std::string name;
  uint32_t minimum = 0;
  uint32_t maximum = 0;
};

enum class MixerMessage { LineChange, ControlChange };
// Change notices (a line ID or a control ID); called on the service's own
// thread, the receiver only queues them.
using MixerNotify = std::function<void(MixerMessage message, uint32_t id)>;

// One open mixer device.  Callable from one thread at a time.
class MixerDevice {
 public:
  virtual ~MixerDevice() = default;
  virtual uint32_t GetDestination(uint32_t destination, MixerLineInfo& line) = 0;
  virtual uint32_t GetSource(uint32_t destination, uint32_t source, MixerLineInfo& line) = 0;
  // The first line of a component type.
  virtual uint32_t GetLineByComponent(uint32_t componentType, MixerLineInfo& line) = 0;
  // The line's control of a kind (MixerControlKind).
  virtual uint32_t GetLineControl(uint32_t lineId, uint32_t kind, MixerControlInfo& control) = 0;
  // One value per item of a selector, else one uniform value.
  virtual uint32_t GetValues(uint32_t controlId, std::vector<uint32_t>& values) = 0;
  virtual uint32_t SetValues(uint32_t controlId, const std::vector<uint32_t>& values) = 0;
  // The item names of a selector.
  virtual uint32_t GetListTexts(uint32_t controlId, std::vector<std::string>& texts) = 0;
};

class Mixer {
 public:
  virtual ~Mixer() = default;
  virtual uint32_t NumDevs() = 0;
  virtual uint32_t GetDevCaps(uint32_t mixerId, MixerCaps& caps) = 0;
  virtual uint32_t Open(uint32_t mixerId, MixerNotify notify, std::unique_ptr<MixerDevice>& device) = 0;
};

}  // namespace tessaview::platform
