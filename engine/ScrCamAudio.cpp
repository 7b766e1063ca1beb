// The camera's sound side: the recording inputs of the system's mixer, their
// selection and volume, the PCM format list, and the stock recorder that a
// recording with sound uses.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <vector>

#include "audio/scWaveMixer.h"
#include "audio/scWaveRecorders.h"
#include "engine/ScrCam.h"
#include "platform/WaveIn.h"

namespace tessaview::engine {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The mixer whose destination 0 is named "Recording Control" (the last such
// device), else device 0; its destination 0 is the recording destination.
void FindRecordingMixer(audio::TAudioMixer& mixer) {
  uint32_t found = 0;
  for (uint32_t i = 0; i < mixer.MixerCount(); ++i) {
    mixer.SetMixerID(i);
    if (Lower(mixer.DestinationName()) == "recording control") found = i;
  }
  mixer.SetMixerID(found);
}

// The recorder of one recording: the chosen catalogue format on the default
// input, notifications on its own thread, the file kept to the camera's
// clock.  Device failures are reported through `onError` and never stop the
// picture.
class TStockSoundRecorder final : public TSoundRecorder {
 public:
  // Buffers short enough that the clock judges the sound often, and enough
  // of them to ride out a slow callback thread.
  static constexpr uint16_t kBufferMs = 100;
  static constexpr uint16_t kBuffers = 8;

  TStockSoundRecorder(platform::WaveIn& waveIn, platform::Clock& clock, audio::TPCMFormat format,
                      std::function<void(std::string)> onError)
      : recorder_(waveIn, clock) {
    recorder_.SetPCMFormat(format);
    recorder_.SetBufferLength(kBufferMs);
    recorder_.SetBufferCount(kBuffers);
    recorder_.SetAsync(true);
    // A device whose server went away fails every call after it: that is
    // one loss, which the recording says once (Lost), not an error a call.
    recorder_.OnError = [this, onError](audio::TWaveAudioIO& device) {
      if (device.LastError() == platform::WaveResult::NoDriver && opened_.load()) {
        lost_.store(true);
        return;
      }
      onError("Sound recording: " + device.LastErrorText());
    };
    recorder_.ShowException = [onError](const std::string& text) { onError("Sound recording: " + text); };
  }
  // A device that does not open leaves no sound file: the final save then
  // writes the video alone instead of an empty sound stream.
  bool RecordToFile(const std::string& fileName) override {
    if (recorder_.RecordToFile(fileName)) {
      opened_.store(true);
      return true;
    }
    std::remove(fileName.c_str());
    return false;
  }
  bool Lost() override { return lost_.load(); }
  bool Active() override { return recorder_.Active(); }
  void SetActive(bool active) override { recorder_.SetActive(active); }
  void SetTimeZero(uint32_t clockMs) override { recorder_.SetTimeZero(clockMs); }
  void PauseAt(uint32_t clockMs) override { recorder_.PauseAt(clockMs); }
  void ResumeAt(uint32_t clockMs) override { recorder_.ResumeAt(clockMs); }
  void Stop() override {
    try {
      recorder_.Stop();
    } catch (const audio::EWaveAudioInvalidOperation&) {
      // The close has completed meanwhile.
    }
  }

 private:
  audio::TClockedAudioRecorder recorder_;
  std::atomic<bool> opened_{false};  // the device opened: a failure after is a loss
  std::atomic<bool> lost_{false};
};

}  // namespace

std::unique_ptr<TSoundRecorder> TScreenCamera::MakeSoundRecorder() {
  if (svc_.makeSoundRecorder) return svc_.makeSoundRecorder();
  if (!svc_.waveIn) return nullptr;
  // Positions 0 ... 19 of the list are the catalogue values 1 ... 20; taken
  // as an unsigned byte, -1 gives nonePCM, which no device opens.
  auto ordinal = static_cast<uint8_t>(AudioFormatsIndex() + 1);
  auto format = ordinal <= 20 ? static_cast<audio::TPCMFormat>(ordinal) : audio::TPCMFormat::nonePCM;
  return std::make_unique<TStockSoundRecorder>(*svc_.waveIn, svc_.clock, format,
                                               [this](const std::string& text) { RaiseError(text); });
}

std::vector<std::string> TScreenCamera::AudioInputNames() {
  FSound.FAudioInputNames.clear();
  FSound.FAudioInfo.clear();
  if (!svc_.mixer) {
    FSound.FAudioInputNames.push_back("");
    FSound.FAudioInfo.push_back(AudioInfo{});
    FSound.FAudioInputIndex = 0;
    return FSound.FAudioInputNames;
  }
  audio::TAudioMixer mixer(*svc_.mixer);
  FindRecordingMixer(mixer);
  int lines = mixer.LineCount();
  FSound.FAudioInfo.resize(static_cast<size_t>(lines) + 1);
  auto infoOf = [](audio::TAudioMixerLine& line) {
    bool hasVolume = line.AvailableControls().Contains(audio::TMixerControlType::mcVolume);
    return AudioInfo{line.Name(), line.Volume(), hasVolume};
  };
  for (int i = 0; i < lines; ++i) {
    auto& line = mixer.GetLines(i);
    FSound.FAudioInfo[static_cast<size_t>(i)] = infoOf(line);
    FSound.FAudioInputNames.push_back(line.Name());
  }
  auto& master = mixer.Master();
  FSound.FAudioInputNames.push_back(master.Name());
  FSound.FAudioInfo.back() = infoOf(master);
  FSound.FAudioInputIndex =
      master.AvailableControls().Contains(audio::TMixerControlType::mcSelect) ? master.SelectedLine() : lines;
  return FSound.FAudioInputNames;
}

void TScreenCamera::SetAudioInput(const std::string& InputName) {
  if (!svc_.mixer) return;
  audio::TAudioMixer mixer(*svc_.mixer);
  FindRecordingMixer(mixer);
  for (int i = 0; i < mixer.LineCount(); ++i) {
    if (mixer.GetLines(i).Name() == InputName) {
      mixer.Master().SetSelectedLine(i);
      FSound.FAudioInputIndex = i;
    } else if (mixer.Master().Name() == InputName && !FSound.FAudioInfo.empty()) {
      FSound.FAudioInputIndex = static_cast<int32_t>(FSound.FAudioInfo.size()) - 1;
    }
  }
}

void TScreenCamera::SetAudioInputVolume(const std::string& InputName, int32_t Volume) {
  if (!svc_.mixer) return;
  audio::TAudioMixer mixer(*svc_.mixer);
  FindRecordingMixer(mixer);
  for (int i = 0; i < mixer.LineCount(); ++i) {
    if (mixer.GetLines(i).Name() == InputName) {
      mixer.GetLines(i).SetVolume(Volume);
      if (static_cast<size_t>(i) < FSound.FAudioInfo.size())
        FSound.FAudioInfo[static_cast<size_t>(i)].AudioInputVolume = Volume;
    } else if (mixer.Master().Name() == InputName) {
      mixer.Master().SetVolume(Volume);
      if (!FSound.FAudioInfo.empty()) FSound.FAudioInfo.back().AudioInputVolume = Volume;
    }
  }
}

std::vector<std::string> TScreenCamera::AudioFormatsList() {
  // A new recorder's format is the default of the list.
  audio::TPCMFormat defaultFormat = audio::TPCMFormat::Mono16bit8000Hz;
  if (svc_.waveIn) defaultFormat = audio::TStockAudioRecorder(*svc_.waveIn).PCMFormat();
  FSound.FAudioFormatList.clear();
  for (int v = 1; v <= 20; ++v) {
    auto record = audio::PCMAudioFormat(static_cast<audio::TPCMFormat>(v));
    FSound.FAudioFormatList.push_back(audio::GetWaveAudioFormat(*record));
  }
  FSettings.Change([defaultFormat](TCameraSettings& s) {
    if (s.AudioFormatsIndex == -1) s.AudioFormatsIndex = static_cast<int32_t>(defaultFormat) - 1;
  });
  return FSound.FAudioFormatList;
}

void TScreenCamera::SetAudioFormatsIndex(int32_t v) {
  TakeRanged(&TCameraSettings::AudioFormatsIndex, kAudioFormatsIndexRange, v);
}

}  // namespace tessaview::engine
