// The WAVE reader on arbitrary bytes: reading the header, the
// details, the samples and the in-place edits must stay inside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/scWaveStorage.h"
#include "riff/Stream.h"

using namespace tessaview::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaview::riff::MemoryStream stream(std::vector<uint8_t>(data, data + size));
  TWaveStreamAdapter wave(stream);
  if (!wave.Valid()) return 0;
  wave.AudioFormat();
  wave.Length();
  wave.BitRate();
  wave.PCMFormat();
  wave.PeakLevel();
  if (wave.BeginRead()) {
    uint8_t buffer[512];
    while (wave.Read(buffer, sizeof buffer) > 0) {
    }
    wave.EndRead();
  }
  wave.Invert();
  wave.ChangeVolume(-40);
  tessaview::riff::MemoryStream copyStream(stream.Bytes());
  TWaveStreamAdapter copy(copyStream);
  wave.Equals(copy);
  wave.Sub(1, 5);
  wave.ConvertToPCM(TPCMFormat::Mono16bit8000Hz);
  wave.Crop();
  return 0;
}
