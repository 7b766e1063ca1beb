// tessaview-cli: records the screen from the command line with the camera
// engine.  The main thread is the UI thread: a plain event loop, or Qt's
// when the region frame or a selector is shown.  A small thread waits for
// SIGINT/SIGTERM/SIGHUP, which are blocked everywhere else, and asks the UI
// thread to stop and save.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliCamera.h"
#include "cli/CliOptions.h"
#include "cli/CliRecover.h"
#include "cli/StopSignals.h"
#include "engine/ScrCam.h"
#include "engine/codecs/scVfwCodec.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/SessionBackends.h"
#include "platform/pulse/PulseMixer.h"
#include "platform/pulse/PulseWaveIn.h"
#include "platform/qt/QtUiThread.h"
#include "region/scFlashWnd.h"
#include "region/scRegionPicker.h"
#include "timer/scHighTimer.h"
#include "tv/Version.h"

namespace {

using namespace tessaview;
using cli::TCliOptions;

constexpr int kExitSaved = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 3;

// Lines on stderr from any thread, whole.
std::mutex gOutLock;
void Say(const std::string& line) {
  std::lock_guard<std::mutex> l(gOutLock);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The engine's questions answered from --yes / --no, each printed.
class CliDialogs final : public platform::Dialogs {
 public:
  explicit CliDialogs(std::optional<bool> answer) : answer_(answer) {}
  bool AskYesNo(const std::string& title, const std::string& text) override {
    bool yes = answer_.value_or(false);
    std::string flat = text;
    for (char& c : flat)
      if (c == '\r' || c == '\n') c = ' ';
    Say(title + ": " + flat + " -> " + (yes ? "yes" : "no") + (answer_ ? "" : " (give --yes to accept)"));
    return yes;
  }
  void Notice(const std::string& title, const std::string& text) override {
    if (configuring_) refused_ = true;  // the compressor refused a value
    Say(title + ": " + text);
  }
  // The compressor's options dialog: prints the options and applies the
  // --codec-option values (accepted when every one names an option shown).
  bool EditOptions(const std::string& title, std::vector<platform::DialogOption>& options) override {
    Say(title + ":");
    for (auto& [key, value] : edits_) {
      bool known = false;
      for (auto& opt : options)
        if (opt.name == key) {
          opt.value = value;
          known = true;
        }
      if (!known) {
        Say("tessaview-cli: the compressor has no option '" + key + "'");
        refused_ = true;
        return false;
      }
    }
    for (const auto& opt : options) {
      std::string choices;
      for (const auto& c : opt.choices) choices += (choices.empty() ? "" : "|") + (c.empty() ? "\"\"" : c);
      Say("  " + opt.name + "=" + opt.value + (choices.empty() ? "" : "  (" + choices + ")") + "  " + opt.description);
    }
    return true;
  }
  std::vector<std::pair<std::string, std::string>> edits_;
  bool configuring_ = false, refused_ = false;

 private:
  std::optional<bool> answer_;
};

engine::TPixelFormat FormatOf(int32_t bits) {
  switch (bits) {
    case 8: return engine::pf8bit;
    case 16: return engine::pf16bit;
    case 24: return engine::pf24bit;
    default: return engine::pf32bit;
  }
}

std::string Fixed1(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string StatusLine(engine::TScreenCamera& cam) {
  const std::string real = Fixed1(cam.RealCapturingFPS()), current = Fixed1(cam.CurrentCapturedFPS());
  return "recording " + cam.ElapsedTime() + "  frames " + std::to_string(cam.CapturedFrames()) + "  dropped " +
         std::to_string(cam.DropedFrames()) + "  " + current + " fps written, " + real + " fps possible";
}

// Waits for SIGINT/SIGTERM/SIGHUP (blocked in every other thread) and hands each to
// the UI thread.  Ends when told to through `stop` plus a signal to itself.
class SignalWatcher {
 public:
  SignalWatcher(platform::UiThread& ui, std::function<void(int)> onSignal)
      : ui_(ui), onSignal_(std::move(onSignal)), thread_([this] { Run(); }) {}
  ~SignalWatcher() {
    stop_.store(true);
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

 private:
  void Run() {
    const sigset_t set = cli::StopSignals();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (stop_.load()) return;
      ui_.Post([this, sig] { onSignal_(sig); });
    }
  }
  platform::UiThread& ui_;
  std::function<void(int)> onSignal_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool Picks(const TCliOptions& o) {
  return o.region == cli::TRegionMode::Window || o.region == cli::TRegionMode::Select;
}

// On-screen windows: a selector, or the frame around a region that is not
// the whole screen.
bool NeedsWindows(const TCliOptions& o) { return Picks(o) || (o.frame && o.region != cli::TRegionMode::Full); }

// The region pickers, noting a pick that ended without a region: the
// camera's start then stays pending, and the program ends as cancelled.
// UI thread.
class CliPicker final : public platform::RegionPicker {
 public:
  CliPicker(platform::Screen& screen, platform::Desktop& desktop) : picker_(screen, desktop) {}
  bool PickFreeHand(platform::PickedRegion& out) override { return Note(picker_.PickFreeHand(out)); }
  bool PickWindow(platform::PickedRegion& out) override { return Note(picker_.PickWindow(out)); }
  bool FreeHandShowing() override { return picker_.FreeHandShowing(); }
  bool WindowPickShowing() override { return picker_.WindowPickShowing(); }
  void CancelPick() override { picker_.CancelPick(); }
  void ConfirmWindowPick(bool accept) override { picker_.ConfirmWindowPick(accept); }

  bool Showing() { return FreeHandShowing() || WindowPickShowing(); }
  bool Declined() const { return declined_; }

 private:
  bool Note(bool picked) {
    declined_ = !picked;
    return picked;
  }
  region::TRegionPicker picker_;
  bool declined_ = false;
};

// The UI thread's loop: Qt's when on-screen windows are shown, else a plain
// one (a recording without windows needs no Qt).  Main thread only; outlives
// everything that posts to it or owns a window.
class CliLoop {
 public:
  explicit CliLoop(bool windows) {
    if (!windows) {
      plain_ = std::make_unique<platform::EventLoop>();
      return;
    }
    static int argc = 1;
    static char name[] = "tessaview-cli";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    // The selectors close before the recording starts: that is not the end.
    QApplication::setQuitOnLastWindowClosed(false);
    qt_ = std::make_unique<platform::qt::QtUiThread>();
  }
  ~CliLoop() {
    qt_.reset();  // before the QApplication
    app_.reset();
  }
  bool Windows() const { return app_ != nullptr; }
  platform::UiThread& Ui() { return plain_ ? static_cast<platform::UiThread&>(*plain_) : *qt_; }
  void Run() {
    if (plain_)
      plain_->Run();
    else
      QApplication::exec();
  }
  // UI thread.
  void Quit() {
    if (plain_)
      plain_->Quit();
    else
      QCoreApplication::quit();
  }

 private:
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<platform::qt::QtUiThread> qt_;
  std::unique_ptr<platform::EventLoop> plain_;
};

// X11 or Wayland, as the session says (or TESSAVIEW_SESSION forces); an
// exit status other than kExitSaved when there is none to record.  On
// Wayland a window becomes the rectangle of the stream the compositor's
// dialog picked.
int OpenPlatform(TCliOptions& o, platform::SessionBackends& p) {
  std::string error;
  if (!p.Choose(error)) {
    Say("tessaview-cli: " + error);
    return kExitUsage;
  }
  if (p.Wayland()) {
    if (o.region == cli::TRegionMode::Select) {
      Say("tessaview-cli: --region select is not offered on Wayland: record the full monitor, a window, a "
          "rectangle or the cursor's surroundings");
      return kExitUsage;
    }
    platform::wayland::WaylandSession::Options options;
    // A window is the one the compositor's dialog picks, its stream taken whole.
    options.window = o.region == cli::TRegionMode::Window;
    // A monitor other than the first is one of several streams.
    options.allMonitors = !options.window && (o.allMonitors || (o.monitor && *o.monitor > 1));
    options.cursor = o.cursor;
    if (!p.OpenScreenCast(options, error)) {
      Say("tessaview-cli: " + error);
      return kExitFailed;
    }
    if (options.window) {
      const platform::Rect w = p.TheDesktop()->VirtualDesktop();
      o.region = cli::TRegionMode::Rect;
      o.left = w.left;
      o.top = w.top;
      o.width = w.width;
      o.height = w.height;
      o.allMonitors = false;
      o.monitor.reset();
    }
    return kExitSaved;
  }
  if (!p.OpenX11(error)) {
    if (!p.Display() && Picks(o)) {
      Say("tessaview-cli: --region " + std::string(o.region == cli::TRegionMode::Window ? "window" : "select") +
          " shows a selector on the X display, and there is none: " + error);
      return kExitUsage;
    }
    Say("tessaview-cli: " + error);
    return kExitFailed;
  }
  return kExitSaved;
}

// The hot keys of the session: the X server's, or the portal's (bound once
// the camera and the CLI have registered theirs); none, said once, where
// neither is offered.
platform::SessionHotKeys OpenHotKeys(const platform::SessionBackends& p, platform::UiThread& ui) {
  std::string error;
  platform::SessionHotKeys h = p.OpenHotKeys(ui, error);
  if (!h.keys) Say("tessaview-cli: no hot keys (" + error + ")" + (p.Wayland() ? "; Ctrl+C stops and saves" : ""));
  return h;
}

// The recording's settings from the options, each checked by the engine (a
// refused value is a usage error).  An exit status where the run ends here
// (--list-audio, or a refused value); nothing where it goes on.
std::optional<int> ApplySettings(engine::TScreenCamera& cam, const TCliOptions& o) {
  std::string error;
  cam.SetDrawAreaCapture(o.frame);
  if (!cli::ApplyAudioOptions(cam, o, error)) {
    Say("tessaview-cli: " + error);
    return kExitUsage;
  }
  if (o.listAudio) {
    std::fputs(cli::AudioListText(cam).c_str(), stdout);
    return 0;
  }
  cli::ApplyEffectOptions(cam, o);
  cam.SetMinimizeAppOnStart(false);
  cam.SetRestoreAppOnStop(false);
  cam.SetRecordAllMonitors(o.allMonitors);
  if (o.monitor) {
    cam.SetCurrentMonitor(*o.monitor);
    if (cam.CurrentMonitor() != *o.monitor) {
      Say("tessaview-cli: there is no monitor " + std::to_string(*o.monitor) + " (this desktop has " +
          std::to_string(cam.MonitorsCount()) + ")");
      return kExitUsage;
    }
  }
  if (o.Record_MSPF) cam.SetRecord_MSPF(*o.Record_MSPF);
  if (o.PlayBack_FPS) cam.SetPlayBack_FPS(*o.PlayBack_FPS);
  cam.SetColors(FormatOf(o.colors));
  cam.SetRecordCursor(o.cursor);
  cam.SetVideoPriority(static_cast<engine::TThreadPriority>(o.priority));
  cam.SetRecordType(o.method == cli::TRecordMethod::None    ? engine::NoCompress
                    : o.method == cli::TRecordMethod::OnFly ? engine::CompressOnFly
                                                            : engine::CompressAfterRecord);
  if (o.durationSeconds) cam.SetSetTimer(engine::TimedStopAfter(*o.durationSeconds));
  engine::TScreenArea area;
  switch (o.region) {
    case cli::TRegionMode::Rect:
      area = engine::TScreenArea(engine::FixedStable, o.left, o.top, o.width, o.height);
      break;
    case cli::TRegionMode::Follow: area = engine::TScreenArea(engine::FixedMoving, 0, 0, o.width, o.height); break;
    case cli::TRegionMode::Window: area = engine::TScreenArea(engine::SelObject, 0, 0, 300, 300); break;
    case cli::TRegionMode::Select: area = engine::TScreenArea(engine::FreeHand, 0, 0, 300, 300); break;
    default: area = engine::TScreenArea(engine::FullScreen, 0, 0, 0, 0); break;
  }
  cam.SetScreenArea(area);
  // The full screen is that of the monitor or the desktop: sized now, so that
  // the catalogue is the one for the frames to be recorded.
  if (o.region == cli::TRegionMode::Full) cam.SetSizeFullScreen();
  if (o.CompressionQuality) cam.SetCompressionQuality(*o.CompressionQuality);
  if (o.KeyFramesEvery) cam.SetKeyFramesEvery(*o.KeyFramesEvery);
  return std::nullopt;
}

// The catalogue (the compressors that take the region at its depth), listed
// for --list-codecs, and the compressor --codec names with its options.  An
// exit status where the run ends here; nothing where it goes on.
std::optional<int> ChooseCompressor(engine::TScreenCamera& cam, const TCliOptions& o, CliDialogs& dialogs) {
  // Listing opens every compressor at the region's size; a compressor named
  // is looked up alone (the recording tries it on the frame).
  if (o.listCodecs) {
    cam.VideoCodecsList();
    engine::vfw::ICINFO info;
    for (int32_t i = 0; cam.VideoCompressorInfo(i, info); ++i) {
      std::string fcc(reinterpret_cast<const char*>(&info.fccHandler), 4);
      std::printf("%2d  %s  %-16s  %s\n", i, fcc.c_str(), info.szName.c_str(), info.szDescription.c_str());
    }
    return 0;
  }
  if (o.codec.empty()) return std::nullopt;
  // The compressor named may be any installed one: one that does not take
  // the rectangle as it is goes to the recording's own choice, which fits
  // the rectangle to it or asks (--yes / --no).
  const std::optional<uint32_t> fcc = cli::InstalledCompressor(o.codec);
  const int32_t found = fcc ? cam.AddToCatalogue(*fcc) : -1;
  if (found < 0) {
    Say("tessaview-cli: no installed compressor is called '" + o.codec +
        "' (--list-codecs lists those that take the region's frames)");
    return kExitUsage;
  }
  cam.SetSelectedCompressor(found);
  if (!o.codecOptions.empty()) {
    dialogs.edits_ = o.codecOptions;
    dialogs.refused_ = false;
    dialogs.configuring_ = true;
    cam.CompressorConfigure(static_cast<uint8_t>(found));
    dialogs.configuring_ = false;
    if (dialogs.refused_) return kExitUsage;
  }
  if (o.codecInfo) {
    cam.CompressorAbout(static_cast<uint8_t>(found));
    dialogs.edits_.clear();
    cam.CompressorConfigure(static_cast<uint8_t>(found));
    return 0;
  }
  return std::nullopt;
}

// What the camera's events told, for the exit status.  `failed` is set from
// any thread; the rest belongs to the thread the events come on.
struct CliReport {
  std::atomic<bool> failed{false};
  int lastPercent = -1;
};

// Every event of the camera as a line on stderr; the saving progress as a
// bar on a terminal.
void ConnectEvents(engine::TScreenCamera& cam, const TCliOptions& o, CliReport& report) {
  cam.SetOnError([&report](engine::TScreenCamera&, const std::string& text) {
    report.failed.store(true);
    Say("tessaview-cli: " + text);
  });
  cam.SetOnStart([output = o.output](engine::TScreenCamera& c) {
    Say("recording " + std::to_string(c.ScreenArea().ScreenWidth()) + "x" +
        std::to_string(c.ScreenArea().ScreenHeight()) + " at " + std::to_string(c.ScreenArea().ScreenLeft()) + "," +
        std::to_string(c.ScreenArea().ScreenTop()) + " into " + output +
        " (Alt+Backspace, Shift+Esc or Ctrl+C: stop and save, Esc: cancel)");
  });
  cam.SetOnUpdate([](engine::TScreenCamera& c) { Say(StatusLine(c)); });
  cam.SetOnPause([](engine::TScreenCamera&) { Say("paused (Pause key resumes)"); });
  cam.SetOnResume([](engine::TScreenCamera&) { Say("resumed"); });
  cam.SetOnSaving([&report](engine::TScreenCamera&, int32_t percent, const std::string& caption, bool&) {
    if (percent == report.lastPercent && caption == "Saving Video...") return;
    report.lastPercent = percent;
    if (caption == "Saving Video..." && isatty(2)) {
      // A bar on a terminal, redrawn in place.
      const int filled = std::clamp(percent, 0, 100) / 5;
      std::fprintf(stderr, "\rSaving Video... [%s%s] %3d%%%s", std::string(filled, '#').c_str(),
                   std::string(20 - filled, ' ').c_str(), percent, percent >= 100 ? "\n" : "");
      std::fflush(stderr);
      return;
    }
    Say(caption + (caption == "Saving Video..." ? " " + std::to_string(percent) + "%" : ""));
  });
}

// Starts the recording (or the pick it waits for), runs the UI loop until
// the session's thread has ended, and gives the exit status of what
// happened.  Main thread.
int Record(engine::TScreenCamera& cam, const TCliOptions& o, CliLoop& loop, CliPicker& picker, const CliReport& report,
           const std::function<void()>& stop) {
  SignalWatcher signalWatcher(loop.Ui(), [&stop](int) { stop(); });
  if (!cam.StartRecording(o.output) && !cam.PendingStart()) {
    Say("tessaview-cli: the recording could not be started");
    return kExitFailed;
  }
  // Ends the loop once the session's thread has finished, or once a pick
  // was closed without a region.  Looked at ten times a second: each look
  // wakes two threads, which a recording would otherwise share its CPU with.
  timer::THighTimer watch(loop.Ui(), 100);
  watch.SetOnTimer([&](timer::THighTimer&) {
    if (picker.Showing() || cam.RecordThreadRunning()) return;
    if (cam.PendingStart() && !picker.Declined()) return;
    loop.Quit();
  });
  watch.SetEnabled(true);
  loop.Run();
  watch.SetEnabled(false);

  if (cam.SaveSucceeded()) {
    const int64_t soundLost = cam.SoundLostMs();
    Say("saved " + o.output + " (" + std::to_string(cam.CapturedFrames()) + " frames, " +
        std::to_string(cam.DropedFrames()) + " dropped, " + cam.ElapsedTime() + ")" +
        (soundLost >= 0 ? "; " + engine::SoundStoppedText(soundLost) : std::string()));
    // A fault that ended the recording early, or sound that stopped (OnError
    // said which), is a failure even though what was recorded is saved.
    return cam.EndedByFault() || soundLost >= 0 ? kExitFailed : kExitSaved;
  }
  if (report.failed.load()) return kExitFailed;
  if (cam.StopMode() == engine::StopCancel || picker.Declined()) {
    Say("cancelled; nothing was saved");
    return kExitCancelled;
  }
  Say("tessaview-cli: nothing was saved");
  return kExitFailed;
}

// One run of the program: the platform, the camera and its services, the
// settings, the compressor, the events, the recording.
int Run(TCliOptions o) {
  platform::SessionBackends session;
  if (const int status = OpenPlatform(o, session); status != kExitSaved) return status;
  // A compositor places no window over other programs' windows: its own
  // screen-cast indicator stands for the blinking frame.
  if (session.Wayland()) o.frame = false;
  platform::Screen& screen = *session.TheScreen();
  platform::Desktop& desktop = *session.TheDesktop();
  CliLoop loop(NeedsWindows(o));
  CliPicker picker(screen, desktop);
  platform::SessionHotKeys hotKeys = OpenHotKeys(session, loop.Ui());
  CliDialogs dialogs(o.answer);
  engine::vfw::InstallCompressors();

  // Recordings that a killed program or a failed save left behind.
  for (const engine::TLeftover& l : engine::FindLeftovers(engine::PrivateTempFolder()))
    Say("tessaview-cli: a recording that was not saved" + (l.output.empty() ? "" : " to " + l.output) + " is kept in " +
        l.folder + (l.problem.empty() ? "" : " (" + l.problem + ")") +
        "; save it with: " + engine::RecoverCommand(l.video, l.output));

  engine::TCameraServices services(platform::SystemClock(), loop.Ui(), dialogs, screen, desktop);
  services.hotKeys = hotKeys.keys.get();
  // Sound: the selected input of the sound server, recorded beside the picture.
  platform::pulse::PulseWaveIn waveIn;
  platform::pulse::PulseMixer mixer;
  if (cli::NeedsSoundServer(o)) {
    services.waveIn = &waveIn;
    services.mixer = &mixer;
  }
  if (Picks(o)) services.picker = &picker;
  if (loop.Windows() && o.frame)
    services.makeRegionFrame = [&desktop] { return std::make_unique<region::TFlashingWnd>(&desktop); };
  engine::TScreenCamera cam(services);
  const std::function<void()> stop = [&] {
    Say("stopping...");
    if (picker.Showing()) picker.CancelPick();
    cam.StopRecording();
  };
  // The stop key the recording frame names, held for this run only (and
  // registered with the camera's keys, before a portal binds them).
  struct StopKey {
    platform::HotKeys* keys;
    int id;
    ~StopKey() {
      if (keys && id > 0) keys->Unregister(id);
    }
  } stopKey{hotKeys.keys.get(),
            hotKeys.keys ? hotKeys.keys->Register(platform::ModAlt, platform::Key::Backspace, stop) : 0};
  if (hotKeys.keys && stopKey.id == 0)
    Say("tessaview-cli: Alt+Backspace is held by another program; stop with Shift+Esc");
  std::string error;
  if (hotKeys.portal && !hotKeys.portal->Bind(error))
    Say("tessaview-cli: no hot keys (" + error + "); Ctrl+C stops and saves");

  if (const auto status = ApplySettings(cam, o)) return *status;
  if (const auto status = ChooseCompressor(cam, o, dialogs)) return *status;
  CliReport report;
  ConnectEvents(cam, o, report);
  return Record(cam, o, loop, picker, report, stop);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  TCliOptions o;
  std::string error;
  if (!cli::ParseCliOptions(args, o, error)) {
    Say("tessaview-cli: " + error);
    return kExitUsage;
  }
  if (o.help) {
    std::fputs(cli::UsageText().c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("tessaview-cli %s\n", TV_VERSION);
    return 0;
  }
  // SIGINT/SIGTERM/SIGHUP (the terminal closed) go to the watcher thread
  // only: block them before any other thread exists (threads inherit the
  // mask).  A closed pipe on the status lines only loses those lines.
  const sigset_t set = cli::StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    if (!o.recover.empty()) return cli::RecoverFromCommandLine(o.recover, o.output);
    return Run(o);
  } catch (const std::exception& e) {
    Say(std::string("tessaview-cli: ") + e.what());
    return kExitFailed;
  }
}
