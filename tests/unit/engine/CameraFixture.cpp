/*
 * Sets up and tears down the test camera. The constructor makes a private folder under /tmp with a
 * "tmp" subfolder. Build wires the fakes into TCameraServices and routes every camera callback
 * into the guarded events log, which Events copies and Errors filters. The destructor drops the
 * camera, drains the UI loop and then removes the folder. WaitForSessionEnd pumps the UI loop
 * while the recording thread runs, bounded both by wall time and by fake time.
 */
#include "CameraFixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

namespace tessaview::engine::test {

CameraRig::CameraRig() : frameLog(std::make_shared<platform::Guarded<platform::fake::FakeRegionFrame::Log>>()) {
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; if it fails,
  // the rig falls back to plain /tmp.
  char tmpl[] = "/tmp/tv-engine-test.XXXXXX";
  char* made = mkdtemp(tmpl);
  dir = std::string(made ? made : "/tmp") + "/";
  mkdir((dir + "tmp").c_str(), 0700);
}

CameraRig::~CameraRig() {
  // The camera goes first, so the loop is drained after it is gone but while the fakes it was
  // built on still exist.
  cam.reset();
  ui.ProcessPending();
  std::error_code ec;
  // The error_code overload makes a failed removal pass silently instead of throwing from the
  // destructor.
  std::filesystem::remove_all(dir, ec);
}

TScreenCamera& CameraRig::Build() {
  TCameraServices s(clock, ui, dialogs, screen, desktop);
  s.hotKeys = &hotKeys;
  s.application = &app;
  s.picker = &picker;
  auto log = frameLog;
  // The lambda holds its own copy of the shared pointer, so every region frame the camera makes
  // writes into the one log that tests read through frameLog.
  s.makeRegionFrame = [log] { return std::make_unique<platform::fake::FakeRegionFrame>(log); };
  s.tempFolder = dir + "tmp/";
  s.mixer = mixer;
  s.waveIn = waveIn;
  cam = std::make_unique<TScreenCamera>(std::move(s));
  // Each entry is pushed under the events lock, so the log can be read with Events while callbacks
  // add to it.
  auto push = [this](std::string e) { events.Lock()->push_back(std::move(e)); };
  cam->SetOnStart([push](TScreenCamera&) { push("start"); });
  cam->SetOnStop([push](TScreenCamera&) { push("stop"); });
  cam->SetOnPause([push](TScreenCamera&) { push("pause"); });
  cam->SetOnResume([push](TScreenCamera&) { push("resume"); });
  cam->SetOnUpdate([this, push](TScreenCamera&) {
    // logUpdates is read at each call, so a test can switch update logging on or off after Build.
    if (logUpdates) push("update");
  });
  cam->SetOnError([push](TScreenCamera&, const std::string& t) { push("error:" + t); });
  // The bool& continue flag is left as given, so saving and deleting proceed unless a test
  // installs its own handler.
  cam->SetOnSaving([push](TScreenCamera&, int32_t p, const std::string& c, bool&) {
    push("saving:" + std::to_string(p) + ":" + c);
  });
  cam->SetOnDeleting([push](TScreenCamera&, int32_t p, const std::string& c, bool&) {
    push("deleting:" + std::to_string(p) + ":" + c);
  });
  return *cam;
}

std::vector<std::string> CameraRig::Events() { return *events.Lock(); }

std::vector<std::string> CameraRig::Errors() {
  std::vector<std::string> out;
  for (auto& e : Events())
    if (e.rfind("error:", 0) == 0) out.push_back(e.substr(6));
  return out;
}

bool CameraRig::WaitForSessionEnd() {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const uint32_t start = clock.NowMs();
  while (cam->RecordThreadRunning()) {
    // A recording that runs on past ten minutes of the fake clock (a paced
    // loop's sleeps move it at full speed) was never going to end.
    if (std::chrono::steady_clock::now() > until || clock.NowMs() - start > kMostFakeMs) {
      cam->StopRecording();
      return false;
    }
    ui.ProcessFor(std::chrono::milliseconds(5));
  }
  // Anything still queued when the thread ends runs here, before the caller reads the log.
  ui.ProcessPending();
  return true;
}

bool CameraRig::Exists(const std::string& path) const {
  struct stat st {};
  // lstat counts a symbolic link as present even when its target is missing.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace tessaview::engine::test
