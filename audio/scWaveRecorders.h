#pragma once
// TStockAudioRecorder: a wave input that writes what it records through a
// TWaveStreamAdapter into a stream, a file or an entry of a wave storage, so
// that a complete WAV file results when the recording stops.
//
// The controlling thread calls RecordTo*, Stop, SetActive and destroys the
// recorder; the adapter is used only under the device lock (its header is
// written in the open, samples and the final sizes in the notifications).
#include <memory>
#include <string>

#include "audio/scWaveIn.h"
#include "audio/scWaveStorage.h"

namespace tessaview::audio {

class TStockAudioRecorder : public TWaveAudioIn {
 public:
  explicit TStockAudioRecorder(platform::WaveIn& system, platform::UiThread* ui = nullptr);
  // Closes a recording under way and waits until its file is complete.
  ~TStockAudioRecorder() override;

  // The storage of RecordToStock and of SetActive(true); not owned.
  TCustomWaveStorage* Stock() const { return fStock; }
  void SetStock(TCustomWaveStorage* value) { fStock = value; }

  // Creates (or truncates) the file and records into it; the recorder closes
  // the file when the recording ends.  Throws std::system_error when the file
  // cannot be created, before any device call.
  bool RecordToFile(const std::string& fileName);
  // Records into a stream that stays the caller's.
  bool RecordToStream(riff::Stream& stream);
  bool RecordToStock(int index);
  // Starts the close; the file is complete once the close has been handled
  // (WaitForStop, or destruction).
  bool Stop() { return InternalClose(); }
  void SetActive(bool value) override;

 protected:
  void WimClose() override;
  void GetWaveFormat(std::shared_ptr<const TWaveFormatEx>& format) override;
  void DoError() override;
  void DoDataReady(std::unique_ptr<uint8_t[]>& block, const uint8_t* data, uint32_t size) override;
  virtual bool RecordTo(std::unique_ptr<TWaveStreamAdapter> wave);

  std::unique_ptr<TWaveStreamAdapter> Wave;
  TCustomWaveStorage* fStock = nullptr;
};

}  // namespace tessaview::audio
