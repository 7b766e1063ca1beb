#pragma once
// TWaveAudioIn: the wave input device.  Opens the sound service in a chosen
// PCM format, keeps BufferCount buffers of BufferLength ms queued with it,
// and hands every filled buffer to DoDataReady of its descendant.
#include "audio/scWaveIO.h"

namespace tessaview::audio {

class TWaveAudioIn : public TWaveAudioIO {
 public:
  explicit TWaveAudioIn(platform::WaveIn& system, platform::UiThread* ui = nullptr);
  ~TWaveAudioIn() override;

  TPCMFormat PCMFormat() const { return fPCMFormat; }
  // Refused while a device handle exists (unless the value is unchanged).
  void SetPCMFormat(TPCMFormat value);
  platform::WaveInDevice* Handle() const { return fHandle.get(); }

  TWaveAudioGetFormatEvent OnFormat;

 protected:
  void WimOpen() override;
  void WimClose() override;
  void WimData(TWaveBuffer& buffer) override;
  uint32_t GetNumDevs() override { return System.NumDevs(); }
  bool GetPaused() override { return fPaused.load(); }
  uint32_t GetPosition() override;
  std::string GetErrorText(uint32_t code) override { return System.ErrorText(code); }
  void GetWaveFormat(std::shared_ptr<const TWaveFormatEx>& format) override;
  uint32_t ValidateDeviceID(uint32_t id) override;
  bool InternalOpen() override;
  bool InternalClose() override;
  bool InternalPause() override;
  bool InternalResume() override;
  bool HandleAllocated() override { return fHandle != nullptr; }
  void QueueBuffers() override;
  bool DoQuery(const TWaveFormatEx& format) override;

  virtual bool AddBuffer(TWaveBuffer& buffer);

 protected:
  // A filled buffer.  A descendant may take `block` (move it out); the
  // device then gives the header a fresh block.
  virtual void DoDataReady(std::unique_ptr<uint8_t[]>& block, const uint8_t* data, uint32_t size) {
    (void)block, (void)data, (void)size;
  }

  std::unique_ptr<platform::WaveInDevice> fHandle;
  std::atomic<bool> fPaused{false};
  TPCMFormat fPCMFormat = TPCMFormat::Mono16bit8000Hz;
};

platform::WaveInFormat ToWaveInFormat(const TWaveFormatEx& format);

}  // namespace tessaview::audio
