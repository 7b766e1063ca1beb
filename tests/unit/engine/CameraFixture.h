#pragma once
// A camera on fakes: fake clock, screen, desktop, hot keys, application,
// region frame and picker, scripted dialogs, a UI event loop on the test's
// thread, and a private folder for the temporary and output files.
#include <memory>
#include <string>
#include <vector>

#include "engine/ScrCam.h"
#include "platform/EventLoop.h"
#include "platform/fake/FakeApplication.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakeDialogs.h"
#include "platform/fake/FakeHotKeys.h"
#include "platform/fake/FakeRegionFrame.h"
#include "platform/fake/FakeScreen.h"

namespace tessaview::engine::test {

struct CameraRig {
  CameraRig();
  ~CameraRig();

  platform::fake::FakeClock clock{1000};
  platform::EventLoop ui;
  platform::fake::FakeDialogs dialogs;
  platform::fake::FakeScreen screen;
  platform::fake::FakeDesktop desktop;
  platform::fake::FakeHotKeys hotKeys;
  platform::fake::FakeApplication app;
  platform::fake::FakeRegionPicker picker;
  std::shared_ptr<platform::Guarded<platform::fake::FakeRegionFrame::Log>> frameLog;
  std::string dir;                   // the test's own folder (ends with '/')
  platform::Mixer* mixer = nullptr;  // set before Build() for the sound side
  platform::WaveIn* waveIn = nullptr;
  std::unique_ptr<TScreenCamera> cam;

  // Builds the camera (once the fakes are scripted) with every event logged.
  TScreenCamera& Build();
  // Event log: "start", "stop", "pause", "resume", "update", "error:TEXT",
  // "saving:PCT:CAPTION", "deleting:PCT:CAPTION", "preview:B:P:R".
  std::vector<std::string> Events();
  std::vector<std::string> Errors();
  // Runs the UI loop until the recording thread has ended; false (and the
  // recording asked to stop) after a generous minute, or as soon as the
  // recording has run for kMostFakeMs of the fake clock.
  bool WaitForSessionEnd();
  static constexpr uint32_t kMostFakeMs = 10 * 60 * 1000;
  bool Exists(const std::string& path) const;

  platform::Guarded<std::vector<std::string>> events;
  bool logUpdates = false;
};

}  // namespace tessaview::engine::test
