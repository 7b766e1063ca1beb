#include "audio/scWaveRecorders.h"

#include <system_error>

namespace tessaview::audio {

TStockAudioRecorder::TStockAudioRecorder(platform::WaveIn& system, platform::UiThread* ui)
    : TWaveAudioIn(system, ui) {}

TStockAudioRecorder::~TStockAudioRecorder() {
  Shutdown();
  // A device whose reset failed never reached its close: the file is
  // completed here all the same.
  if (Wave) {
    try {
      Wave.reset();
    } catch (...) {
    }
  }
}

bool TStockAudioRecorder::RecordToFile(const std::string& fileName) {
  std::error_code error;
  auto file = riff::FileStream::Open(fileName, riff::FileStream::Mode::Create, error);
  if (!file) throw std::system_error(error, "Cannot create file \"" + fileName + "\"");
  return RecordTo(std::make_unique<TWaveStreamAdapter>(std::unique_ptr<riff::Stream>(std::move(file))));
}

bool TStockAudioRecorder::RecordToStream(riff::Stream& stream) {
  return RecordTo(std::make_unique<TWaveStreamAdapter>(stream));
}

bool TStockAudioRecorder::RecordToStock(int index) {
  if (!fStock) throw EWaveAudioInvalidOperation("Stock property is not assigned");
  return RecordTo(std::make_unique<TWaveStreamAdapter>(fStock->WaveStream(index)));
}

void TStockAudioRecorder::SetActive(bool value) {
  if (value == GetActive()) return;
  if (value) {
    RecordToStock(0);
  } else {
    Stop();
  }
}

bool TStockAudioRecorder::RecordTo(std::unique_ptr<TWaveStreamAdapter> wave) {
  if (GetActive()) {
    SetActive(false);
    WaitForStop();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(CS);
    Wave = std::move(wave);
  }
  bool result = false;
  try {
    result = InternalOpen();
  } catch (...) {
    std::lock_guard<std::recursive_mutex> lock(CS);
    Wave.reset();
    throw;
  }
  if (!result) {
    std::lock_guard<std::recursive_mutex> lock(CS);
    Wave.reset();
  }
  return result;
}

void TStockAudioRecorder::GetWaveFormat(std::shared_ptr<const TWaveFormatEx>& format) {
  TWaveAudioIn::GetWaveFormat(format);
  if (format && Wave) Wave->BeginRewrite(*format);
}

void TStockAudioRecorder::DoDataReady(std::unique_ptr<uint8_t[]>&, const uint8_t* data, uint32_t size) {
  if (!Wave) return;
  if (Wave->Write(data, static_cast<int32_t>(size)) != static_cast<int32_t>(size)) Success(platform::WaveResult::Error);
}

void TStockAudioRecorder::WimClose() {
  try {
    if (Wave) {
      Wave->EndRewrite();
      Wave.reset();  // closes an owned file
    }
  } catch (...) {
    Wave.reset();
    TWaveAudioIn::WimClose();
    throw;
  }
  TWaveAudioIn::WimClose();
}

void TStockAudioRecorder::DoError() {
  if (!GetActive() && Wave) {
    try {
      Wave->EndRewrite();
    } catch (...) {
    }
    Wave.reset();
  }
  TWaveAudioIn::DoError();
}

}  // namespace tessaview::audio
