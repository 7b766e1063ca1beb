// Recorded sound kept on the clock's time line, over a simulated device: it
// takes frames at a rate of its own, hands over full buffers of 100 ms some
// milliseconds after their last frame, and may hold buffers back and hand
// them over together.  Every piece the file gets is traced back to the
// frames it came from, so the placement of each frame can be judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/scWaveSync.h"
#include "tests/unit/audio/WaveTestUtil.h"

namespace tessaview::audio {
namespace {

using wavetest::Pcm;

struct Device {
  double speed = 1.0;       // frames taken per clock ms, against the nominal rate
  double startMs = 0;       // the first frame's moment, after time zero
  double transportMs = 5;   // from a buffer's last frame to its arrival
  double stallEveryMs = 0;  // every so often the buffers are held back ...
  double stallMs = 0;       // ... this long, then arrive together
  struct Pause {
    double at, resumeAt;  // clock ms
  };
  std::vector<Pause> pauses;  // the picture's pauses, in order
};

struct Result {
  std::vector<uint8_t> file;
  std::vector<uint8_t> recorded;  // everything the device handed over
  double worstMs = 0;             // the largest misplacement of a frame, after the first second
  double endMs = 0;               // the file's length against the recording time at the end
  uint64_t padded = 0, dropped = 0;
  bool wholeFrames = true;
  bool pausedSoundKept = false;  // a frame taken well inside a pause reached the file
};

Result Simulate(const TWaveFormatEx& format, const Device& dev, double seconds) {
  const uint32_t align = format.nBlockAlign;
  const double framesPerMs = format.nSamplesPerSec / 1000.0;
  const uint32_t bufferFrames = format.nSamplesPerSec / 10;
  const uint8_t silence = format.wBitsPerSample == 8 ? 0x80 : 0;
  Result r;
  TWaveClockSync sync;
  sync.Begin(format, dev.startMs);
  // The paused time before clock moment t.
  auto pausedBefore = [&](double t) {
    double ms = 0;
    for (const auto& p : dev.pauses) ms += std::clamp(t - p.at, 0.0, p.resumeAt - p.at);
    return ms;
  };
  // Clock moment of frame i, and where in the file (ms) it belongs.
  auto takenAt = [&](double i) { return dev.startMs + i / (framesPerMs * dev.speed); };
  auto belongsAt = [&](double t) { return t - pausedBefore(t); };
  auto insidePause = [&](double t) {
    for (const auto& p : dev.pauses)
      if (t > p.at + 20 && t < p.resumeAt - 20) return true;
    return false;
  };
  std::vector<uint8_t> buffer(bufferFrames * align);
  size_t nextPause = 0;
  for (uint64_t k = 0;; ++k) {
    const uint64_t first = k * bufferFrames;
    const double full = takenAt(static_cast<double>(first + bufferFrames));
    double arrives = full + dev.transportMs;
    if (dev.stallEveryMs > 0) {
      // Held back while inside a stall window; the window's end releases it.
      const double phase = std::fmod(full, dev.stallEveryMs);
      if (full > dev.stallEveryMs && phase < dev.stallMs) arrives = full - phase + dev.stallMs + dev.transportMs;
    }
    if (arrives > seconds * 1000) break;
    // The pauses begun by now (one under way is paused again, which the
    // sync ignores), and those of them ended by now.
    for (; nextPause < dev.pauses.size() && arrives >= dev.pauses[nextPause].at; ++nextPause) {
      sync.Pause(dev.pauses[nextPause].at);
      if (arrives < dev.pauses[nextPause].resumeAt) break;
      sync.Resume(dev.pauses[nextPause].resumeAt);
    }
    // Frame i's bytes: its number, so that each piece can be traced.
    for (uint32_t f = 0; f < bufferFrames; ++f) {
      for (uint32_t b = 0; b < align; ++b) buffer[f * align + b] = static_cast<uint8_t>((first + f) * 7 + b);
    }
    r.recorded.insert(r.recorded.end(), buffer.begin(), buffer.end());
    sync.Write(buffer.data(), static_cast<uint32_t>(buffer.size()), arrives, [&](const uint8_t* data, uint32_t n) {
      if (n % align != 0 || r.file.size() % align != 0) r.wholeFrames = false;
      const bool fromBuffer = data >= buffer.data() && data < buffer.data() + buffer.size();
      if (fromBuffer) {
        const auto frame0 = static_cast<double>(first + static_cast<uint64_t>(data - buffer.data()) / align);
        const double placedMs = static_cast<double>(r.file.size() / align) / framesPerMs;
        const double t = takenAt(frame0);
        if (insidePause(t)) r.pausedSoundKept = true;
        if (placedMs > 1000) r.worstMs = std::max(r.worstMs, std::fabs(placedMs - belongsAt(t)));
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          if (data[i] != silence) r.wholeFrames = false;
        }
      }
      r.file.insert(r.file.end(), data, data + n);
    });
    r.endMs =
        static_cast<double>(r.file.size()) / (format.nAvgBytesPerSec / 1000.0) - (arrives - pausedBefore(arrives));
  }
  r.padded = sync.Padded();
  r.dropped = sync.Dropped();
  EXPECT_EQ(sync.Written(), r.file.size());
  return r;
}

const TWaveFormatEx kFormats[] = {Pcm(1, 11025, 8), Pcm(2, 22050, 8), Pcm(1, 44100, 16), Pcm(2, 48000, 16)};

std::string Name(const TWaveFormatEx& f) {
  return std::to_string(f.nSamplesPerSec) + " Hz " + std::to_string(f.wBitsPerSample) + " bit " +
         std::to_string(f.nChannels) + " ch";
}

TEST(WaveClockSync, ADeviceOnTimeIsLeftAlone) {
  // Steady, or held back for 150 ms every 2 s and then caught up: the file
  // is exactly what was recorded.
  for (const auto& f : kFormats) {
    for (double stall : {0.0, 150.0}) {
      Device dev;
      dev.stallEveryMs = stall > 0 ? 2000 : 0;
      dev.stallMs = stall;
      Result r = Simulate(f, dev, 60);
      EXPECT_TRUE(r.file == r.recorded) << Name(f) << ", stall " << stall;
      EXPECT_EQ(r.padded + r.dropped, 0u) << Name(f) << ", stall " << stall;
    }
  }
}

TEST(WaveClockSync, ASlowOrFastDeviceIsKeptToTheClock) {
  // 95 % gets silence, 105 % loses samples, 93.7 % with stalls is a loaded
  // sound server; whole frames only, every frame within 40 ms of its moment
  // for three minutes, and the file as long as the time that passed.
  struct Case {
    double speed, stall;
  } cases[] = {{0.95, 0}, {1.05, 0}, {0.937, 200}};
  for (const auto& f : kFormats) {
    for (const auto& c : cases) {
      Device dev;
      dev.speed = c.speed;
      dev.stallEveryMs = c.stall > 0 ? 3000 : 0;
      dev.stallMs = c.stall;
      Result r = Simulate(f, dev, 180);
      const std::string what = Name(f) + ", speed " + std::to_string(c.speed);
      EXPECT_TRUE(r.wholeFrames) << what;
      EXPECT_LE(r.worstMs, 40.0) << what;
      EXPECT_LE(std::fabs(r.endMs), 40.0) << what;
      if (c.speed < 1) {
        EXPECT_GT(r.padded, 0u) << what;
        EXPECT_EQ(r.dropped, 0u) << what;
      } else {
        EXPECT_EQ(r.padded, 0u) << what;
        EXPECT_GT(r.dropped, 0u) << what;
      }
    }
  }
}

TEST(WaveClockSync, CorrectionsComeInSmallPieces) {
  // A device that started 2 s late without saying so: the file catches up
  // with silence, never more than a quarter of a buffer, in pieces of 5 ms
  // at most between the recorded frames.
  const auto f = Pcm(1, 8000, 16);
  const double start = 2000;
  TWaveClockSync sync;
  sync.Begin(f, 0);
  std::vector<uint8_t> buffer(1600, 0x11);
  size_t longest = 0;
  for (int k = 1; k <= 300; ++k) {
    size_t silent = 0, recorded = 0;
    sync.Write(buffer.data(), static_cast<uint32_t>(buffer.size()), start + 100.0 * k + 5,
               [&](const uint8_t* data, uint32_t n) {
                 if (data >= buffer.data() && data < buffer.data() + buffer.size()) {
                   recorded += n;
                 } else {
                   silent += n;
                   longest = std::max<size_t>(longest, n);
                 }
               });
    EXPECT_EQ(recorded, buffer.size());
    EXPECT_LE(silent, buffer.size() / 4) << k;
  }
  EXPECT_EQ(longest, 80u);  // 5 ms at 8000 Hz, 16 bit
  // Two seconds of silence in all, give or take the threshold.
  EXPECT_NEAR(static_cast<double>(sync.Padded()) / 16.0, start, 30.0);
}

TEST(WaveClockSync, PausesLeaveOutTheirSound) {
  // The picture pauses once or several times (times between buffers and in
  // the middle of one, a pause shorter than a buffer): nothing taken inside
  // a pause reaches the file, and what follows is placed earlier than it
  // was taken by all the paused time before it.
  using P = Device::Pause;
  const std::vector<P> timelines[] = {
      {{10000, 13500}},
      {{10042, 13542}},
      {{5000, 7500}, {12042, 13000}, {20000, 20060}, {24500, 26000}},
  };
  for (const auto& f : kFormats) {
    for (const auto& pauses : timelines) {
      SCOPED_TRACE(Name(f) + ", " + std::to_string(pauses.size()) + " pauses from " +
                   std::to_string(static_cast<int>(pauses[0].at)) + " ms");
      Device dev;
      dev.pauses = pauses;
      Result r = Simulate(f, dev, 30);
      EXPECT_FALSE(r.pausedSoundKept);
      EXPECT_LE(r.worstMs, 15.0);
      EXPECT_LE(std::fabs(r.endMs), 15.0);
      EXPECT_EQ(r.padded, 0u);
      EXPECT_TRUE(r.wholeFrames);
    }
  }
}

TEST(WaveClockSync, TheStartLinesUpWithTimeZero) {
  // A device that started 50 ms after time zero gets 50 ms of silence in
  // front; one that started 30 ms before loses its first 30 ms.
  const auto f = Pcm(2, 11025, 16);
  for (double start : {50.0, -30.0}) {
    TWaveClockSync sync;
    sync.Begin(f, start);
    std::vector<uint8_t> buffer(4410, 0x11), file;
    sync.Write(buffer.data(), static_cast<uint32_t>(buffer.size()), start + 105,
               [&](const uint8_t* data, uint32_t n) { file.insert(file.end(), data, data + n); });
    const int64_t shift = std::llround(start * 11.025) * 4;
    EXPECT_EQ(static_cast<int64_t>(file.size()), 4410 + shift) << start;
    for (size_t i = 0; i < file.size(); ++i) {
      ASSERT_EQ(file[i], static_cast<int64_t>(i) < shift ? 0 : 0x11) << start << " at " << i;
    }
  }
}

TEST(WaveClockSync, TheEndReachesThePicturesEnd) {
  // Sound up to 1000 ms is in; the picture stopped at `stopMs`: what is
  // missing up to then becomes silence at the end, a file already that
  // long (or a sync never paused) is left alone.
  const auto f = Pcm(1, 8000, 16);  // 16 bytes a millisecond
  struct Case {
    double stopMs;
    bool paused;
    size_t bytes;
  } cases[] = {{1300, true, 1300 * 16}, {1000, true, 1000 * 16}, {900, true, 1000 * 16}, {1300, false, 1000 * 16}};
  for (const auto& c : cases) {
    TWaveClockSync sync;
    sync.Begin(f, 0);
    std::vector<uint8_t> buffer(1600, 0x11), file;
    auto sink = [&](const uint8_t* data, uint32_t n) { file.insert(file.end(), data, data + n); };
    for (int k = 1; k <= 10; ++k) sync.Write(buffer.data(), 1600, 100.0 * k + 5, sink);
    if (c.paused) sync.Pause(c.stopMs);
    sync.End(sink);
    ASSERT_EQ(file.size(), c.bytes) << c.stopMs << (c.paused ? " paused" : "");
    EXPECT_EQ(std::count(file.begin() + 16000, file.end(), 0), static_cast<std::ptrdiff_t>(file.size() - 16000));
    EXPECT_EQ(sync.Written(), file.size());
  }
}

}  // namespace
}  // namespace tessaview::audio
