#pragma once
// Sound input from a PulseAudio server (also PipeWire's PulseAudio server).
// Device kWaveMapper is the server's default source; devices 0 ... n-1 are
// its sources in index order, monitors of outputs included.
#include <mutex>
#include <string>
#include <vector>

#include "platform/WaveIn.h"
#include "platform/pulse/PulseConnection.h"

namespace tessaview::platform::pulse {

struct SourceInfo {
  uint32_t index = 0;
  std::string name;         // the server's name, e.g. "tv_null.monitor"
  std::string description;  // the readable name, told apart from the others' (UniqueNames)
  uint8_t channels = 0;
};

// The sources in index order; false (with `error`) when the server cannot
// be asked.  Call under the connection's lock.
bool ListSources(PulseConnection& connection, std::vector<SourceInfo>& sources, std::string& error);

class PulseWaveIn final : public WaveIn {
 public:
  explicit PulseWaveIn(std::string clientName = "Tessaview");
  ~PulseWaveIn() override;

  uint32_t NumDevs() override;
  uint32_t GetDevCaps(uint32_t deviceId, WaveInCaps& caps) override;
  uint32_t Query(uint32_t deviceId, const WaveInFormat& format) override;
  uint32_t Open(uint32_t deviceId, const WaveInFormat& format, WaveInNotify notify,
                std::unique_ptr<WaveInDevice>& device) override;
  std::string ErrorText(uint32_t code) override;

 private:
  // The source name for a device number ("" for the default); a result code.
  uint32_t ResolveDevice(uint32_t deviceId, std::string& sourceName, SourceInfo* info);
  PulseConnection* Connection();  // under mutex_; null when no server
  void SetDetail(std::string detail);

  std::string clientName_;
  std::mutex mutex_;
  std::unique_ptr<PulseConnection> connection_;
  std::string detail_;
};

}  // namespace tessaview::platform::pulse
