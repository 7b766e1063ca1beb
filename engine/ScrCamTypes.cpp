/*
 * Implements the camera's pure arithmetic: frame positions and slot starts under
 * round-half-to-even, elapsed-time splitting and text, timed-stop targets, pixel-format and
 * noise-filter rules, following the cursor and clipping rectangles, judging a desktop layout
 * change, and looking up error texts. Each function works only on its arguments, with no shared
 * state and no order of calls. SlotStartMs inverts FramePosition: it gives the first millisecond
 * that FramePosition maps to a given position or a later one.
 */
#include "engine/ScrCamTypes.h"

#include <algorithm>
#include <cstdio>

#include "engine/avi/scVfw.h"

namespace tessaview::engine {

int64_t FramePosition(int64_t elapsedMs, int32_t mspf) {
  // An mspf below 1 is treated as 1, so neither the division nor the modulo can be by zero.
  if (mspf < 1) mspf = 1;
  int64_t q = elapsedMs / mspf;
  int64_t r = elapsedMs % mspf;
  if (r < 0) {  // floor division for negative times
    r += mspf;
    --q;
  }
  // Rounds half to even. At 20 mspf, 30 ms gives q 1 and r 10, a tie with odd q, so 2. 10 ms gives
  // q 0, a tie with even q, so 0.
  if (2 * r > mspf || (2 * r == mspf && (q & 1) != 0)) ++q;
  return q;
}

int64_t SlotStartMs(int64_t position, int32_t mspf) {
  if (mspf < 1) mspf = 1;
  // Position 0 and any lower one start at 0 ms.
  if (position <= 0) return 0;
  // The boundary between position-1 and position is (2*position-1)*mspf/2.
  int64_t twice = (2 * position - 1) * mspf;
  // An even product puts the boundary on a whole millisecond b, where FramePosition ties, and the
  // tie lands on `position` only when it is even. At 20 mspf, position 1 gives b 10, which maps to
  // 0, so 11. Position 2 gives 30, which maps to 2.
  if (twice % 2 == 0) {
    int64_t b = twice / 2;
    return (position % 2 == 0) ? b : b + 1;  // a tie goes to the even position
  }
  // An odd product puts the boundary on a half millisecond, so the next whole one is the first.
  // Position 1 at 5 mspf gives 3, since 2 ms maps to 0 and 3 ms to 1.
  return twice / 2 + 1;
}

TElapsedParts SplitElapsedTime(int64_t ms) {
  // Negative times count as zero, and hours are not wrapped at a day. Example: 3723456 ms splits
  // into 1 h, 2 min, 3 s and 456 ms.
  if (ms < 0) ms = 0;
  TElapsedParts p;
  p.hours = static_cast<int32_t>(ms / 3600000);
  p.minutes = static_cast<int32_t>((ms - int64_t{p.hours} * 3600000) / 60000);
  p.seconds = static_cast<int32_t>((ms - int64_t{p.hours} * 3600000 - int64_t{p.minutes} * 60000) / 1000);
  p.milliseconds = static_cast<int32_t>(ms % 1000);
  return p;
}

std::string FormatElapsedTime(const TElapsedParts& p) {
  // No padding: the parts of 3723456 ms read "1 : 2 : 3 : 456".
  return std::to_string(p.hours) + " : " + std::to_string(p.minutes) + " : " + std::to_string(p.seconds) + " : " +
         std::to_string(p.milliseconds);
}

int64_t TimedStopMs(const TTimerRecord& timer) {
  if (!timer.TimerON) return 0;
  // An armed 0:0:0 also yields 0, which TimedStopReached reads as no timed stop. The longest
  // timer, 255:59:59, is 921599000 ms.
  return (int64_t{timer.Hour} * 3600 + int64_t{timer.Min} * 60 + timer.Sec) * 1000;
}

TTimerRecord TimedStopAfter(uint32_t seconds) {
  // The most seconds the byte-sized fields hold is 921599. The result is always armed, so 0
  // seconds gives an armed 0:0:0 that never stops. Example: 3725 s gives 1:2:5.
  constexpr uint32_t kLongest = 255u * 3600 + 59 * 60 + 59;
  const uint32_t s = std::min(seconds, kLongest);
  return {true, static_cast<uint8_t>(s / 3600), static_cast<uint8_t>(s / 60 % 60), static_cast<uint8_t>(s % 60)};
}

bool TimedStopReached(const TTimerRecord& timer, int64_t elapsedMs) {
  const int64_t target = TimedStopMs(timer);
  // A zero target is never reached, and >= lets a late pass still stop.
  return target > 0 && elapsedMs >= target;
}

TPixelFormat MapColors(TPixelFormat written) {
  // 15-bit is kept as 16-bit, and device, 1-bit, 4-bit and custom all become 32-bit.
  switch (written) {
    case pf8bit: return pf8bit;
    case pf15bit:
    case pf16bit: return pf16bit;
    case pf24bit: return pf24bit;
    default: return pf32bit;
  }
}

int32_t BitsOf(TPixelFormat mapped) {
  // Any value other than the three named, including the unmapped formats, counts as 32 bits.
  switch (mapped) {
    case pf8bit: return 8;
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
  }
}

effects::TUseFilters ApplyNoiseRule(effects::TUseFilters old, effects::TUseFilters written) {
  using effects::UseColorNoise;
  using effects::UseMonoNoise;
  // When both noise effects arrive, the one that was already on is dropped. If both were on before
  // and both are written, only the colour noise is dropped, because the second check then no
  // longer sees it.
  if (old.Contains(UseColorNoise) && written.Contains(UseMonoNoise)) written.Exclude(UseColorNoise);
  if (old.Contains(UseMonoNoise) && written.Contains(UseColorNoise)) written.Exclude(UseMonoNoise);
  return written;
}

platform::Rect FollowCursor(platform::Rect a, int32_t cursorX, int32_t cursorY, platform::Rect b) {
  // Example, with bounds 0,0 1920x1080 and a 300x300 area: a cursor at x 100 gives left -50,
  // clamped to 0. A cursor at x 1900 gives left 1750, whose right edge 2050 passes 1920, so left
  // becomes 1620.
  a.left = cursorX - a.width / 2;
  a.top = cursorY - a.height / 2;
  if (a.left < b.left) a.left = b.left;
  if (a.top < b.top) a.top = b.top;
  if (b.left + b.width < a.left + a.width) a.left = b.left + b.width - a.width;
  if (b.top + b.height < a.top + a.height) a.top = b.top + b.height - a.height;
  return a;
}

platform::Rect ClipToBounds(platform::Rect p, platform::Rect b) {
  // Cutting the left or top edge shrinks the size by the part outside and keeps the far edge in
  // place. Left -50 with width 300, in bounds starting at 0, becomes left 0 with width 250.
  if (p.left < b.left) {
    p.width = p.width + p.left - b.left;
    p.left = b.left;
  }
  if (p.top < b.top) {
    p.height = p.height + p.top - b.top;
    p.top = b.top;
  }
  // The far edges are pulled in last, to the bounds' right and bottom.
  if (b.left + b.width < p.left + p.width) p.width = b.left + b.width - p.left;
  if (b.top + b.height < p.top + p.height) p.height = b.top + b.height - p.top;
  return p;
}

namespace {

std::string SizeText(const platform::Rect& r) { return std::to_string(r.width) + "x" + std::to_string(r.height); }

bool Within(const platform::Rect& outer, const platform::Rect& r) {
  // Edge sums are taken in 64 bits, so a rectangle near the int32 limit cannot overflow the test.
  return r.left >= outer.left && r.top >= outer.top && int64_t{r.left} + r.width <= int64_t{outer.left} + outer.width &&
         int64_t{r.top} + r.height <= int64_t{outer.top} + outer.height;
}

bool Overlap(const platform::Rect& a, const platform::Rect& b) {
  // The comparisons are strict: rectangles that only share an edge do not overlap, and one of zero
  // width or height overlaps nothing.
  return int64_t{a.left} < int64_t{b.left} + b.width && int64_t{b.left} < int64_t{a.left} + a.width &&
         int64_t{a.top} < int64_t{b.top} + b.height && int64_t{b.top} < int64_t{a.top} + a.height;
}

}  // namespace

std::string ScreenChangeEnds(TScreenRegion region, bool allMonitors, platform::Rect frame, const TDesktopLayout& now) {
  const std::string changed = "The screen changed to ";
  if (region == FullScreen) {
    // With all monitors the frame is the whole desktop, so only an identical desktop lets the
    // recording go on.
    if (allMonitors) return now.desktop == frame ? std::string() : changed + SizeText(now.desktop);
    for (const platform::Rect& m : now.monitors)
      if (m == frame) return {};
    // When no monitor matches exactly, a monitor still at the frame's origin has changed size.
    // None at that origin means the monitor is gone.
    for (const platform::Rect& m : now.monitors)
      if (m.left == frame.left && m.top == frame.top) return changed + SizeText(m);
    return "The monitor the recording showed is gone";
  }
  if (region == FixedMoving) {
    // The rectangle is moved into the desktop at the next status tick.
    if (frame.width <= now.desktop.width && frame.height <= now.desktop.height) return {};
    return changed + SizeText(now.desktop);
  }
  // Any other region must lie wholly within the desktop and also touch a monitor, because the
  // desktop rectangle can cover space that no monitor shows.
  if (!Within(now.desktop, frame)) return changed + SizeText(now.desktop);
  for (const platform::Rect& m : now.monitors)
    if (Overlap(m, frame)) return {};
  return "The region " + SizeText(frame) + " at " + std::to_string(frame.left) + "," + std::to_string(frame.top) +
         " is no longer on any monitor";
}

std::string SoundStoppedText(int64_t ms) {
  char seconds[32];
  // Negative times print as 0.0, with one decimal, so 1234 ms reads 1.2 s.
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(ms < 0 ? 0 : ms) / 1000.0);
  return std::string("the sound stopped at ") + seconds + " s: the rest is silence";
}

std::string OpenStreamErrorText(int32_t r) {
  using namespace vfw;
  // Zero means success and gives no text. Codes other than the five listed get a generic text.
  if (r == 0) return {};
  if (r == REGDB_E_CLASSNOTREG)
    return "According to the registry, the type of stream file specified in AVIFileOpen does not have a handler to "
           "process it.";
  if (r == AVIERR_BADFORMAT) return "The file could not be read, indicating a corrupt file or an unrecognized format.";
  if (r == AVIERR_MEMORY) return "The file could not be opened because of insufficient memory.";
  if (r == AVIERR_FILEREAD) return "A disk error occurred while reading the stream file.";
  if (r == AVIERR_FILEOPEN) return "A disk error occurred while opening the stream file.";
  return "Unknown error opening stream file";
}

std::string SaveErrorText(int32_t r) {
  using namespace vfw;
  struct Entry {
    HRESULT code;
    const char* text;
  };
  static constexpr Entry kTexts[] = {
      {AVIERR_UNSUPPORTED, "Error: unsupported format!"},
      {AVIERR_BADFORMAT, "Error: bad format!"},
      {AVIERR_MEMORY, "Error: out of memory!"},
      {AVIERR_INTERNAL, "Error: internal error!"},
      {AVIERR_BADFLAGS, "Error: bad flags!"},
      {AVIERR_BADPARAM, "Error: bad params!"},
      {AVIERR_BADSIZE, "Error: bad size!"},
      {AVIERR_BADHANDLE, "Error: bad handle!"},
      {AVIERR_FILEREAD, "Error: reading files!"},
      {AVIERR_FILEWRITE, "Error: writing files!"},
      {AVIERR_FILEOPEN, "Error: opening files!"},
      {AVIERR_COMPRESSOR, "Error: in compressor!"},
      {AVIERR_NOCOMPRESSOR, "Error: no compressor!"},
      {AVIERR_READONLY, "Error: read-only files!"},
      {AVIERR_NODATA, "Error: no data!"},
      {AVIERR_BUFFERTOOSMALL, "Error: buffer too small!"},
      {AVIERR_CANTCOMPRESS, "Error: cannot compress!"},
      {AVIERR_USERABORT, "Error: user abort!"},
      {AVIERR_ERROR, "Error: generic!"},
  };
  // Linear search of the table; the first matching code wins.
  for (const Entry& e : kTexts)
    if (e.code == r) return e.text;
  // Unknown codes are printed as unsigned, so a negative HRESULT shows as its 32-bit unsigned
  // value.
  return "Avi error number: " + std::to_string(static_cast<uint32_t>(r));
}

}  // namespace tessaview::engine
