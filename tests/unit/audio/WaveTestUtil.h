#pragma once
// Small helpers shared by the audio tests: format records, sample blocks,
// tone synthesis and measurement, outside tools and scratch files.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/scWaveUtils.h"
#include "tests/helpers/Shell.h"

namespace wavetest {

using tessaview::audio::TWaveFormatEx;

inline TWaveFormatEx Pcm(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = 1) {
  TWaveFormatEx f;
  f.wFormatTag = tag;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

inline std::vector<uint8_t> Words(std::initializer_list<int16_t> samples) {
  std::vector<uint8_t> b;
  for (int16_t s : samples) {
    b.push_back(static_cast<uint8_t>(s));
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return b;
}

// A sine tone in every channel; `level` is the peak as a fraction of full scale.
inline std::vector<uint8_t> Tone(const TWaveFormatEx& f, double hz, double level, uint32_t ms) {
  size_t frames = static_cast<size_t>(f.nSamplesPerSec) * ms / 1000;
  std::vector<uint8_t> b;
  for (size_t i = 0; i < frames; ++i) {
    double v = level * std::sin(2 * M_PI * hz * static_cast<double>(i) / f.nSamplesPerSec);
    for (int c = 0; c < f.nChannels; ++c) {
      if (f.wBitsPerSample == 8) {
        b.push_back(static_cast<uint8_t>(std::lround(128 + 127 * v)));
      } else {
        auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lround(32767 * v)));
        b.push_back(static_cast<uint8_t>(s));
        b.push_back(static_cast<uint8_t>(s >> 8));
      }
    }
  }
  return b;
}

// Channel `channel` of a PCM block as values in [-1, 1].
inline std::vector<double> Channel(const TWaveFormatEx& f, const std::vector<uint8_t>& b, int channel) {
  std::vector<double> out;
  size_t width = f.wBitsPerSample / 8;
  for (size_t at = channel * width; at + width <= b.size(); at += f.nBlockAlign) {
    out.push_back(width == 1 ? (b[at] - 128) / 128.0 : static_cast<int16_t>(b[at] | b[at + 1] << 8) / 32768.0);
  }
  return out;
}

// Amplitude of the `hz` component (Goertzel), as a fraction of full scale.
inline double Amplitude(const std::vector<double>& x, double hz, uint32_t rate) {
  double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (double v : x) {
    double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(x.size());
}

using tessaview::testing::Shell;

// A private scratch folder removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tv-audio-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

}  // namespace wavetest
