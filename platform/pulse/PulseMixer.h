#pragma once
// The sound server as one mixer device.  Destination 0, "Recording
// Control", has the server's sources as its lines (monitors of outputs
// included) and a selector whose choice is the default source; destination
// 1, "Playback Control", has the sinks and selects the default sink.  Each
// line has a volume (0 ... 65536, the server's 100 %) and a mute control.
#include <string>

#include "platform/Mixer.h"

namespace tessaview::platform::pulse {

class PulseMixer final : public Mixer {
 public:
  explicit PulseMixer(std::string clientName = "Tessaview mixer") : clientName_(std::move(clientName)) {}
  uint32_t NumDevs() override;
  uint32_t GetDevCaps(uint32_t mixerId, MixerCaps& caps) override;
  uint32_t Open(uint32_t mixerId, MixerNotify notify, std::unique_ptr<MixerDevice>& device) override;

 private:
  std::string clientName_;
};

}  // namespace tessaview::platform::pulse
