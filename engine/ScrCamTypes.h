#pragma once
// Value types of the camera and the pure arithmetic of recording: frame
// positions, elapsed-time texts, region bounds, follow-the-cursor and
// free-hand clipping, error texts.  No platform calls here.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/scEffectTypes.h"
#include "platform/Desktop.h"

namespace tessaview::engine {

enum TScreenRegion : uint8_t { SelObject, FreeHand, FixedMoving, FixedStable, FullScreen };
enum TTypeRecord : uint8_t { NoCompress, CompressOnFly, CompressAfterRecord };
enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TStopMode : uint8_t { StopNone = 0, StopSave = 1, StopCancel = 2 };

// 0x00BBGGRR.
using TColor = uint32_t;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;

// A timed stop: the recording stops by itself at the first loop pass whose
// elapsed time has reached Hour:Min:Sec (armed by TimerON; 0:0:0 never stops).
struct TTimerRecord {
  bool TimerON = false;
  uint8_t Hour = 0;
  uint8_t Min = 0;
  uint8_t Sec = 0;
  bool operator==(const TTimerRecord&) const = default;
};

// The capture rectangle in desktop pixels and its region mode.  The five
// values are read and written whole (atomics): the recording thread reads
// the rectangle at every grab while the UI thread may move it.
class TScreenArea {
 public:
  TScreenArea() = default;
  TScreenArea(TScreenRegion region, int32_t left, int32_t top, int32_t width, int32_t height)
      : region_(region), left_(left), top_(top), width_(width), height_(height) {}
  TScreenArea(const TScreenArea& o) { Assign(o); }
  TScreenArea& operator=(const TScreenArea& o) {
    Assign(o);
    return *this;
  }
  // Copies the five fields.
  void Assign(const TScreenArea& o) {
    region_.store(o.ScreenRegion());
    left_.store(o.ScreenLeft());
    top_.store(o.ScreenTop());
    width_.store(o.ScreenWidth());
    height_.store(o.ScreenHeight());
  }

  TScreenRegion ScreenRegion() const { return region_.load(); }
  void SetScreenRegion(TScreenRegion v) { region_.store(v); }
  int32_t ScreenLeft() const { return left_.load(); }
  void SetScreenLeft(int32_t v) { left_.store(v); }
  int32_t ScreenTop() const { return top_.load(); }
  void SetScreenTop(int32_t v) { top_.store(v); }
  int32_t ScreenWidth() const { return width_.load(); }
  void SetScreenWidth(int32_t v) {
    if (v != width_.load()) width_.store(v);
  }
  int32_t ScreenHeight() const { return height_.load(); }
  void SetScreenHeight(int32_t v) {
    if (v != height_.load()) height_.store(v);
  }

 private:
  std::atomic<TScreenRegion> region_{FixedMoving};
  std::atomic<int32_t> left_{0};
  std::atomic<int32_t> top_{0};
  std::atomic<int32_t> width_{300};
  std::atomic<int32_t> height_{300};
};

// --- Frame timing -----------------------------------------------------------

// The frame position of an elapsed time: elapsedMs / mspf rounded to the
// nearest integer, a tie to the even one.  mspf >= 1.
int64_t FramePosition(int64_t elapsedMs, int32_t mspf);
// The first whole millisecond whose position is at least `position`.
int64_t SlotStartMs(int64_t position, int32_t mspf);

struct TElapsedParts {
  int32_t hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
  bool operator==(const TElapsedParts&) const = default;
};
TElapsedParts SplitElapsedTime(int64_t ms);
// "h : m : s : ms", decimal, no leading zeros.
std::string FormatElapsedTime(const TElapsedParts& p);

// The elapsed time in ms at which a timed stop ends the recording, or 0 when
// it is not armed or is 0:0:0 (no timed stop).
int64_t TimedStopMs(const TTimerRecord& timer);
// The timed stop `seconds` after the start: hours, minutes and seconds, at
// most the 255:59:59 the timer holds (longer is cut to that).
TTimerRecord TimedStopAfter(uint32_t seconds);
// The recording stops at the first pass whose elapsed time is at or past the
// target, so a pass longer than a second cannot step over it.
bool TimedStopReached(const TTimerRecord& timer, int64_t elapsedMs);

// --- Settings arithmetic ----------------------------------------------------

// The pixel format `Colors` keeps for a written value, and its bits.
TPixelFormat MapColors(TPixelFormat written);
int32_t BitsOf(TPixelFormat mapped);
// The noise rule of UseFilters: of the two noise effects the newly added one
// wins over one already set.
effects::TUseFilters ApplyNoiseRule(effects::TUseFilters old, effects::TUseFilters written);

// --- Region arithmetic ------------------------------------------------------

// The rectangle centred on the cursor, shifted (never resized) into the
// bounds: left/top first, then right/bottom, so a rectangle larger than the
// bounds ends on their right/bottom edge.
platform::Rect FollowCursor(platform::Rect area, int32_t cursorX, int32_t cursorY, platform::Rect bounds);
// A picked rectangle cut (resized) to the bounds.
platform::Rect ClipToBounds(platform::Rect pick, platform::Rect bounds);

// The desktop as the platform tells it: the monitors (the primary first) and
// the rectangle that holds them.
struct TDesktopLayout {
  std::vector<platform::Rect> monitors;
  platform::Rect desktop;
};
// After the desktop's layout changed to `now` under a recording whose
// frames show `frame` (desktop coordinates) of a `region`: empty while the
// recording can go on, else what ended it, as the start of a sentence ("The
// screen changed to 1280x720").  A full screen goes on only while a monitor
// keeps its place and size (with `allMonitors`: while the desktop does); a
// rectangle that follows the cursor while it fits in the desktop; any other
// while it lies within the desktop and on a monitor.
std::string ScreenChangeEnds(TScreenRegion region, bool allMonitors, platform::Rect frame, const TDesktopLayout& now);

// --- Error texts ------------------------------------------------------------

// "the sound stopped at 3.0 s: the rest is silence", for a sound that
// stopped `ms` into the recording.
std::string SoundStoppedText(int64_t ms);

// Text for a failed open of a temporary stream file; empty for 0.
std::string OpenStreamErrorText(int32_t result);
// Text for a failed save; "Avi error number: N" for codes without a text.
std::string SaveErrorText(int32_t result);

}  // namespace tessaview::engine
