#pragma once
// TCameraSettings: what a camera is set to — the capture, the timing, the
// compressor and sound choices, the look of the region frame and the window
// behaviour — as one value.  Each setting has the name of the camera's
// property that sets it (TScreenCamera::Record_MSPF sets Record_MSPF here).
//
// TSharedSettings holds a camera's settings for its threads: the UI thread
// changes them, the recording thread and the status tick read them whole or
// one at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "effects/scEffectTypes.h"
#include "engine/ScrCamTypes.h"
#include "platform/Guarded.h"
#include "platform/Thread.h"

namespace tessaview::engine {

struct TCameraSettings {
  // Capture.
  TPixelFormat Colors = pf32bit;  // as MapColors keeps it
  int32_t Bits = 32;              // BitsOf(Colors)
  int32_t CurrentMonitor = 1;
  bool RecordAllMonitors = false;
  bool RecordCursor = true;
  effects::TUseFilters UseFilters;
  effects::TFilterValues FilterValues;
  bool OvelayDrawing = false;
  bool EffectToOvelayDraw = false;

  // Timing.
  int32_t PlayBack_FPS = 50;
  int32_t Record_MSPF = 20;
  int32_t KeyFramesEvery = 300;
  int32_t CompressionQuality = 10000;
  int32_t UpdateRate = 250;
  TTypeRecord RecordType = CompressOnFly;
  platform::TThreadPriority VideoPriority = platform::TThreadPriority::tpNormal;
  TTimerRecord SetTimer;
  bool PacedLoop = true;

  // Compressor and sound.
  int32_t SelectedCompressor = -1;
  bool UseAudioRecord = false;
  int32_t AudioFormatsIndex = -1;  // -1 until the format list is first built

  // Look of the region frame and window behaviour.
  bool DrawAreaCapture = true;
  bool LineRectClear = true;
  TColor RegionColor1 = clRed;
  TColor RegionColor2 = clLime;
  bool MinimizeAppOnStart = true;
  bool RestoreAppOnStop = true;
};

// The values a ranged setting takes, lowest and highest included.
struct TSettingRange {
  const char* name;  // the property's name, as the message says it
  int32_t lowest, highest;
};
inline constexpr TSettingRange kUpdateRateRange{"UpdateRate", 1, 500};
inline constexpr TSettingRange kPlayBack_FPSRange{"PlayBack_FPS", 1, 1000};
inline constexpr TSettingRange kRecord_MSPFRange{"Record_MSPF", 1, 1000};
inline constexpr TSettingRange kCompressionQualityRange{"CompressionQuality", 1, 10000};
inline constexpr TSettingRange kAudioFormatsIndexRange{"AudioFormatsIndex", 0, 19};

// Why `value` is refused for a setting of `range` that keeps `kept`
// instead; nothing when the range takes it.
std::optional<std::string> RefusalText(const TSettingRange& range, int32_t value, int32_t kept);

class TSharedSettings {
 public:
  TCameraSettings Get() const {
    return value_.With([](const TCameraSettings& s) { return s; });
  }
  template <class T>
  T Get(T TCameraSettings::*field) const {
    return value_.With([field](const TCameraSettings& s) { return s.*field; });
  }
  template <class T>
  void Set(T TCameraSettings::*field, T v) {
    value_.With([&](TCameraSettings& s) { s.*field = std::move(v); });
  }
  // Runs `f(settings)` under the lock: a change made of several values, or
  // one that depends on the value before.
  template <class F>
  auto Change(F&& f) {
    return value_.With(std::forward<F>(f));
  }

 private:
  mutable platform::Guarded<TCameraSettings> value_;
};

}  // namespace tessaview::engine
