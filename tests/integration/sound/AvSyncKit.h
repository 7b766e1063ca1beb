#pragma once
// Picture and sound stay together: a helper flashes a patch of the screen
// white and plays a click at the same instant; in the recorded AVI the frame
// where the flash first shows and the sample where the click starts must lie
// within 60 ms of each other.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/scWaveUtils.h"
#include "engine/ScrCam.h"
#include "engine/avi/scVfw.h"
#include "platform/EventLoop.h"
#include "platform/fake/FakeDialogs.h"
#include "platform/pulse/PulseMixer.h"
#include "platform/pulse/PulseWaveIn.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Screen.h"
#include "tests/helpers/FlashAndClick.h"
#include "tests/integration/sound/SoundTestKit.h"

namespace tessaview::engine::avsync {

namespace vfw = engine::vfw;
constexpr int kPatch = tests::FlashAndClick::kPatch;
constexpr int kRate = tests::FlashAndClick::kRate;

using FlashAndClick = tests::FlashAndClick;

struct Streams {
  std::vector<bool> white;       // per frame position: the patch shows white
  std::vector<bool> grabbed;     // per frame position: a frame was written (not an empty slot)
  std::vector<int16_t> samples;  // mono 16-bit
  uint32_t fps = 0;
};

inline Streams ReadAvi(const std::string& path) {
  Streams out;
  vfw::PAVIFILE file;
  if (vfw::AVIFileOpenW(file, path, vfw::OF_READ) != 0) return out;
  vfw::PAVISTREAM video, sound;
  if (vfw::AVIFileGetStream(file, video, 0, 0) != 0 || vfw::AVIFileGetStream(file, sound, 0, 1) != 0) return out;
  vfw::AVISTREAMINFO info;
  vfw::AVIStreamInfo(video, info);
  out.fps = info.dwRate / std::max<uint32_t>(1, info.dwScale);
  std::vector<uint8_t> frame(kPatch * kPatch * 4);
  bool last = false;
  for (int32_t pos = 0; pos < vfw::AVIStreamLength(video); ++pos) {
    int32_t bytes = 0, n = 0;
    if (vfw::AVIStreamRead(video, pos, 1, frame.data(), static_cast<int32_t>(frame.size()), &bytes, &n) == 0 &&
        bytes > 0) {
      last = frame[0] > 128 && frame[1] > 128 && frame[2] > 128;  // a bottom-up BGRX pixel of the patch
    }
    out.white.push_back(last);  // an empty slot shows the frame before it
    out.grabbed.push_back(bytes > 0);
  }
  int32_t length = vfw::AVIStreamLength(sound);
  out.samples.resize(static_cast<size_t>(std::max(0, length)));
  int32_t bytes = 0, n = 0;
  vfw::AVIStreamRead(sound, 0, length, out.samples.data(), length * 2, &bytes, &n);
  out.samples.resize(static_cast<size_t>(std::max(0, n)));
  vfw::AVIStreamRelease(video);
  vfw::AVIStreamRelease(sound);
  vfw::AVIFileRelease(file);
  return out;
}

// Each flash: the time (ms) of its first frame and of the last frame written
// before it.  Empty slots between the two are moments nobody grabbed (a
// loaded machine), so the flash happened somewhere in that span.
struct Flash {
  double shown = 0, before = 0;
};
inline std::vector<Flash> FlashTimes(const Streams& s) {
  std::vector<Flash> t;
  for (size_t i = 1; i < s.white.size(); ++i) {
    if (s.white[i] && !s.white[i - 1]) {
      size_t prev = i - 1;
      while (prev > 0 && !s.grabbed[prev]) --prev;
      t.push_back({1000.0 * static_cast<double>(i) / s.fps, 1000.0 * static_cast<double>(prev) / s.fps});
    }
  }
  return t;
}
inline std::vector<double> ClickTimes(const Streams& s) {
  std::vector<double> t;
  double lastMs = -1e9;
  for (size_t i = 0; i < s.samples.size(); ++i) {
    double ms = 1000.0 * static_cast<double>(i) / kRate;
    if (std::abs(s.samples[i]) > 15000 && ms - lastMs > 500) {
      t.push_back(ms);
      lastMs = ms;
    } else if (std::abs(s.samples[i]) > 15000) {
      lastMs = ms;
    }
  }
  return t;
}

// A pause of the recording: from `at` seconds after the start, `length` long.
struct Pause {
  double at = 0, length = 0;
};

// Records with sound for `seconds` while flashing at the given seconds of
// the recording and pausing as told; returns the offsets (click minus flash,
// ms) of each flash, the helper's own lateness taken out.
inline std::vector<double> Offsets(const std::vector<double>& flashAt, double seconds,
                                   const std::vector<Pause>& pauses = {}) {
  soundtest::BusySink busy;
  FlashAndClick helper;
  EXPECT_TRUE(helper.Ready());
  std::string error;
  auto display = platform::x11::X11Display::Open(error);
  EXPECT_TRUE(display) << error;
  if (!display) return {};
  auto screen = platform::x11::X11Screen::Create(*display, error);
  platform::x11::X11Desktop desktop(*display);
  platform::EventLoop ui;
  platform::fake::FakeDialogs dialogs;
  platform::pulse::PulseWaveIn waveIn;
  TCameraServices services(platform::SystemClock(), ui, dialogs, *screen, desktop);
  services.waveIn = &waveIn;
  std::string dir = std::filesystem::temp_directory_path() / ("tv-sync-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir + "/tmp");
  services.tempFolder = dir + "/tmp/";
  std::string out = dir + "/sync.avi";
  std::vector<double> offsets, late;
  {
    TScreenCamera cam(services);
    std::vector<std::string> errors;
    cam.SetOnError([&](TScreenCamera&, const std::string& e) { errors.push_back(e); });
    cam.SetRecordType(NoCompress);
    cam.SetMinimizeAppOnStart(false);
    cam.ScreenArea().SetScreenRegion(FixedStable);
    cam.ScreenArea().SetScreenLeft(0);
    cam.ScreenArea().SetScreenTop(0);
    cam.ScreenArea().SetScreenWidth(kPatch);
    cam.ScreenArea().SetScreenHeight(kPatch);
    cam.SetRecord_MSPF(20);
    cam.SetPlayBack_FPS(50);
    cam.SetUseAudioRecord(true);
    cam.SetAudioFormatsIndex(static_cast<int32_t>(audio::TPCMFormat::Mono16bit44100Hz) - 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(cam.StartRecording(out));
    std::thread driver([&] {
      auto sleepUntil = [&](double at) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int64_t>(at * 1000)));
      };
      size_t nextPause = 0;
      for (double at : flashAt) {
        for (; nextPause < pauses.size() && pauses[nextPause].at < at; ++nextPause) {
          sleepUntil(pauses[nextPause].at);
          cam.PauseRecording();
          sleepUntil(pauses[nextPause].at + pauses[nextPause].length);
          cam.ResumeRecording();
        }
        sleepUntil(at);
        late.push_back(helper.FlashWithClick());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        helper.Dark();
      }
      sleepUntil(seconds);
      cam.StopRecording();
    });
    while (cam.RecordThreadRunning() || cam.IsRecording()) ui.ProcessFor(std::chrono::milliseconds(20));
    driver.join();
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
  Streams s = ReadAvi(out);
  auto flashes = FlashTimes(s);
  auto clicks = ClickTimes(s);
  EXPECT_EQ(flashes.size(), flashAt.size());
  EXPECT_EQ(clicks.size(), flashAt.size());
  for (size_t i = 0; i < std::min({flashes.size(), clicks.size(), late.size()}); ++i) {
    // The click against the span in which the flash showed, the helper's
    // own lateness taken out.
    const double click = clicks[i] + late[i];
    const double offset = click > flashes[i].shown    ? click - flashes[i].shown
                          : click < flashes[i].before ? click - flashes[i].before
                                                      : 0.0;
    offsets.push_back(offset);
    std::printf(
        "sync offset (click - flash): %.1f ms (flash shown at %.1f ms, the frame before at %.1f ms; click at "
        "%.1f ms; helper %.1f ms late)\n",
        click - flashes[i].shown, flashes[i].shown, flashes[i].before, clicks[i], late[i]);
  }
  std::filesystem::remove_all(dir);
  return offsets;
}

}  // namespace tessaview::engine::avsync
