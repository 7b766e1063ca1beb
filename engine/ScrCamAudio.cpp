// The camera's sound side: the recording inputs of the system's mixer, their
// selection and volume, the PCM format list, and the stock recorder that a
// recording with sound uses.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/scWaveMixer.h"
#include "audio/scWaveRecorders.h"
#include "engine/ScrCam.h"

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

// The stock recorder whose file starts at the picture's time zero (see
// TSoundRecorder::SetTimeZero).  The shift is fixed when the first buffer
// arrives; a time zero given later than that leaves the file as recorded.
class TAlignedAudioRecorder final : public audio::TStockAudioRecorder {
 public:
  using audio::TStockAudioRecorder::TStockAudioRecorder;
  // The most derived class closes the device, so that the buffers still
  // coming back are written through DoDataReady below.
  ~TAlignedAudioRecorder() override { Shutdown(); }
  void SetTimeZero(uint32_t clockMs) { timeZero_.store(clockMs); }

 protected:
  // Callback thread, device lock held.
  void DoDataReady(std::unique_ptr<uint8_t[]>& block, const uint8_t* data, uint32_t size) override {
    if (!aligned_) Align();
    const uint32_t skipped = static_cast<uint32_t>(std::min<uint64_t>(skip_, size));
    skip_ -= skipped;
    if (skipped < size) audio::TStockAudioRecorder::DoDataReady(block, data + skipped, size - skipped);
  }

 private:
  // Readings further apart than this do not share a time line.
  static constexpr double kMaxShiftMs = 5000;

  void Align() {
    aligned_ = true;
    const int64_t zero = timeZero_.load();
    double start = 0;
    if (zero < 0 || !Handle() || !Handle()->StartTimeMs(start) || start < 0) return;
    // Both on the clock's 32-bit millisecond line.
    const double whole = std::floor(start);
    const auto late = static_cast<double>(static_cast<int32_t>(
                          static_cast<uint32_t>(static_cast<uint64_t>(whole)) - static_cast<uint32_t>(zero))) +
                      (start - whole);
    const int64_t blockAlign = std::max<int64_t>(1, WaveFormat.nBlockAlign);
    if (std::fabs(late) > kMaxShiftMs || WaveFormat.nAvgBytesPerSec == 0) return;
    const int64_t bytes =
        std::llround(late * WaveFormat.nAvgBytesPerSec / 1000.0 / static_cast<double>(blockAlign)) * blockAlign;
    if (bytes > 0) {
      std::vector<uint8_t> silence(static_cast<size_t>(bytes), WaveFormat.wBitsPerSample == 8 ? 0x80 : 0);
      std::unique_ptr<uint8_t[]> none;
      audio::TStockAudioRecorder::DoDataReady(none, silence.data(), static_cast<uint32_t>(bytes));
    } else {
      skip_ = static_cast<uint64_t>(-bytes);
    }
  }

  std::atomic<int64_t> timeZero_{-1};
  // Callback thread only.
  bool aligned_ = false;
  uint64_t skip_ = 0;
};

// The recorder of one recording: the chosen catalogue format on the default
// input, notifications on its own thread.  Device failures are reported
// through `onError` and never stop the picture.
class TStockSoundRecorder final : public TSoundRecorder {
 public:
  TStockSoundRecorder(platform::WaveIn& waveIn, audio::TPCMFormat format, std::function<void(std::string)> onError)
      : recorder_(waveIn) {
    recorder_.SetPCMFormat(format);
    recorder_.SetAsync(true);
    recorder_.OnError = [onError](audio::TWaveAudioIO& device) {
      onError("Sound recording: " + device.LastErrorText());
    };
    recorder_.ShowException = [onError](const std::string& text) { onError("Sound recording: " + text); };
  }
  // A device that does not open leaves no sound file: the final save then
  // writes the video alone instead of an empty sound stream.
  bool RecordToFile(const std::string& fileName) override {
    if (recorder_.RecordToFile(fileName)) return true;
    std::remove(fileName.c_str());
    return false;
  }
  bool Active() override { return recorder_.Active(); }
  void SetActive(bool active) override { recorder_.SetActive(active); }
  void SetTimeZero(uint32_t clockMs) override { recorder_.SetTimeZero(clockMs); }
  void Stop() override {
    try {
      recorder_.Stop();
    } catch (const audio::EWaveAudioInvalidOperation&) {
      // The close has completed meanwhile.
    }
  }

 private:
  TAlignedAudioRecorder recorder_;
};

}  // namespace

std::unique_ptr<TSoundRecorder> TScreenCamera::MakeSoundRecorder() {
  if (svc_.makeSoundRecorder) return svc_.makeSoundRecorder();
  if (!svc_.waveIn) return nullptr;
  // Positions 0 ... 19 of the list are the catalogue values 1 ... 20; taken
  // as an unsigned byte, -1 gives nonePCM, which no device opens.
  auto ordinal = static_cast<uint8_t>(AudioFormatsIndex() + 1);
  auto format = ordinal <= 20 ? static_cast<audio::TPCMFormat>(ordinal) : audio::TPCMFormat::nonePCM;
  return std::make_unique<TStockSoundRecorder>(*svc_.waveIn, format,
                                               [this](const std::string& text) { RaiseError(text); });
}

std::vector<std::string> TScreenCamera::AudioInputNames() {
  FAudioInputNames.clear();
  FAudioInfo.clear();
  if (!svc_.mixer) {
    FAudioInputNames.push_back("");
    FAudioInfo.push_back(AudioInfo{});
    FAudioInputIndex = 0;
    return FAudioInputNames;
  }
  audio::TAudioMixer mixer(*svc_.mixer);
  FindRecordingMixer(mixer);
  int lines = mixer.LineCount();
  FAudioInfo.resize(static_cast<size_t>(lines) + 1);
  auto infoOf = [](audio::TAudioMixerLine& line) {
    bool hasVolume = line.AvailableControls().Contains(audio::TMixerControlType::mcVolume);
    return AudioInfo{line.Name(), line.Volume(), hasVolume};
  };
  for (int i = 0; i < lines; ++i) {
    auto& line = mixer.GetLines(i);
    FAudioInfo[static_cast<size_t>(i)] = infoOf(line);
    FAudioInputNames.push_back(line.Name());
  }
  auto& master = mixer.Master();
  FAudioInputNames.push_back(master.Name());
  FAudioInfo.back() = infoOf(master);
  FAudioInputIndex = master.AvailableControls().Contains(audio::TMixerControlType::mcSelect) ? master.SelectedLine()
                                                                                           : lines;
  return FAudioInputNames;
}

void TScreenCamera::SetAudioInput(const std::string& InputName) {
  if (!svc_.mixer) return;
  audio::TAudioMixer mixer(*svc_.mixer);
  FindRecordingMixer(mixer);
  for (int i = 0; i < mixer.LineCount(); ++i) {
    if (mixer.GetLines(i).Name() == InputName) {
      mixer.Master().SetSelectedLine(i);
      FAudioInputIndex = i;
    } else if (mixer.Master().Name() == InputName && !FAudioInfo.empty()) {
      FAudioInputIndex = static_cast<int32_t>(FAudioInfo.size()) - 1;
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
      if (static_cast<size_t>(i) < FAudioInfo.size()) FAudioInfo[static_cast<size_t>(i)].AudioInputVolume = Volume;
    } else if (mixer.Master().Name() == InputName) {
      mixer.Master().SetVolume(Volume);
      if (!FAudioInfo.empty()) FAudioInfo.back().AudioInputVolume = Volume;
    }
  }
}

std::vector<std::string> TScreenCamera::AudioFormatsList() {
  // A new recorder's format is the default of the list.
  audio::TPCMFormat defaultFormat = audio::TPCMFormat::Mono16bit8000Hz;
  if (svc_.waveIn) defaultFormat = audio::TStockAudioRecorder(*svc_.waveIn).PCMFormat();
  FAudioFormatList.clear();
  for (int v = 1; v <= 20; ++v) {
    auto record = audio::PCMAudioFormat(static_cast<audio::TPCMFormat>(v));
    FAudioFormatList.push_back(audio::GetWaveAudioFormat(*record));
  }
  int32_t unset = -1;
  FAudioFormatsIndex.compare_exchange_strong(unset, static_cast<int32_t>(defaultFormat) - 1);
  return FAudioFormatList;
}

void TScreenCamera::SetAudioFormatsIndex(int32_t v) {
  if (v >= 0 && v < 20) FAudioFormatsIndex.store(v);
}

}  // namespace tessaview::engine
