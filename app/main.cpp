// tessaview: the desktop recorder.  Takes no arguments.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "app/AppServices.h"
#include "app/StillSelector.h"
#include "app/frmMain.h"
#include "engine/RunFolder.h"
#include "engine/codecs/scVfwCodec.h"
#include "engine/mux/OutputType.h"
#include "platform/Clock.h"
#include "platform/SessionBackends.h"
#include "platform/pulse/PulseMixer.h"
#include "platform/pulse/PulseWaveIn.h"
#include "platform/qt/QtUiThread.h"
#include "platform/wayland/WaylandScreen.h"
#include "region/scFlashWnd.h"
#include "region/scRegionPicker.h"

using namespace tessaview;

namespace {

// Recordings that a killed run or a failed save left behind: each is offered
// for saving; one declined stays for the next start.
void OfferLeftovers(QWidget* owner) {
  for (const engine::TLeftover& l : engine::FindLeftovers(engine::PrivateTempFolder())) {
    // One that cannot be read is kept and said so: --recover may save part of it.
    QMessageBox box(QMessageBox::Question, "Tessaview",
                    QString::fromStdString(
                        "A recording that was not saved" + (l.output.empty() ? std::string() : " to " + l.output) +
                        " was found in " + l.folder +
                        (l.problem.empty()
                             ? std::string()
                             : " (" + l.problem + "; it is kept: " + engine::RecoverCommand(l.video, l.output) + ")") +
                        ".\nSave it now?"),
                    QMessageBox::NoButton, owner);
    QPushButton* save = box.addButton("Save...", QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton("Discard", QMessageBox::DestructiveRole);
    box.addButton("Later", QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == discard) {
      engine::RemoveLeftover(l.folder);
      continue;
    }
    if (box.clickedButton() != save) continue;
    // The type it was meant for first: the save writes the type of the name chosen.
    const engine::mux::TOutputType meant = engine::mux::OutputTypeOf(l.output);
    QStringList filters;
    for (engine::mux::TOutputType t : engine::mux::AllOutputTypes()) {
      const QString filter = QString("%1 files (*%2)").arg(engine::mux::TypeName(t), engine::mux::Extension(t));
      if (t == meant)
        filters.prepend(filter);
      else
        filters.append(filter);
    }
    const QString out =
        QFileDialog::getSaveFileName(owner, "Save the recording", QString::fromStdString(l.output), filters.join(";;"));
    if (out.isEmpty()) continue;
    const engine::TRecovery r = engine::RecoverLeftover(l.video, out.toStdString());
    if (r.saved && !r.partial)
      QMessageBox::information(owner, "Tessaview", QString::fromStdString(r.report));
    else
      QMessageBox::warning(owner, "Tessaview", QString::fromStdString(r.report));
  }
}

// Qt's monitors in device pixels: the Wayland desktop's until a screen cast
// has named its own.
std::vector<platform::Rect> QtMonitors() {
  std::vector<platform::Rect> all;
  QScreen* primary = QGuiApplication::primaryScreen();
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect g = s->geometry();
    const qreal r = s->devicePixelRatio();
    const platform::Rect m{static_cast<int32_t>(g.x() * r), static_cast<int32_t>(g.y() * r),
                           static_cast<int32_t>(g.width() * r), static_cast<int32_t>(g.height() * r)};
    if (s == primary)
      all.insert(all.begin(), m);
    else
      all.push_back(m);
  }
  return all;
}

// Whether the compositor named by WAYLAND_DISPLAY takes connections (Qt
// aborts on one it cannot reach).
bool WaylandDisplayReachable(const char* name) {
  if (!name || !*name) return false;
  std::string path = name;
  if (path[0] != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// A Wayland start under way or recording: which region mode it stands in
// for (given back once the recording has ended), and the free-hand
// selection shown meanwhile.
struct WaylandStartState {
  engine::TScreenRegion givenBack = engine::FullScreen;
  bool standsIn = false;
  QPointer<app::TStillSelector> selector;
};

// The QScreen showing the monitor `m` (device pixels): the one of its place
// and size, else of its size, else the primary one.
QScreen* ScreenOf(const platform::Rect& m) {
  QScreen* sized = nullptr;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect g = s->geometry();
    const qreal r = s->devicePixelRatio();
    const bool sameSize = qRound(g.width() * r) == m.width && qRound(g.height() * r) == m.height;
    if (sameSize && qRound(g.x() * r) == m.left && qRound(g.y() * r) == m.top) return s;
    if (sameSize && !sized) sized = s;
  }
  return sized ? sized : QGuiApplication::primaryScreen();
}

// The free hand on Wayland: a still of the monitor from the open cast, shown
// full-screen for the user to drag the region on; `ready` once they have
// (the region then a fixed one) or have given up (the cast closed).
void SelectOnStill(platform::wayland::WaylandOnDemand& cast, engine::TScreenCamera& camera,
                   const std::shared_ptr<WaylandStartState>& state, std::function<void(bool, const QString&)> ready) {
  const std::vector<platform::Rect> monitors = cast.TheDesktop().Monitors();
  const size_t index = camera.CurrentMonitor() > 1 && size_t(camera.CurrentMonitor()) <= monitors.size()
                           ? size_t(camera.CurrentMonitor() - 1)
                           : 0;
  platform::Image still;
  if (monitors.empty() || !cast.TheScreen().Grab(monitors[index].left, monitors[index].top, monitors[index].width,
                                                 monitors[index].height, still)) {
    cast.Close();
    ready(false, "No picture came from the screen cast to draw the region on.");
    return;
  }
  const platform::Rect m = monitors[index];
  const QImage picture = QImage(reinterpret_cast<const uchar*>(still.Pixels()), still.Width(), still.Height(),
                                still.Width() * 4, QImage::Format_RGB32)
                             .copy();
  engine::TScreenArea& area = camera.ScreenArea();
  // The state goes with the main window (and the camera with it): a selector
  // that outlives them answers no one.
  std::weak_ptr<WaylandStartState> weak = state;
  auto* selector = new app::TStillSelector(picture, [&cast, &area, weak, m, ready](const platform::Rect& r) {
    const auto state = weak.lock();
    if (!state) return;
    if (r.width <= 0 || r.height <= 0) {
      cast.Close();
      ready(false, "The region was not drawn: there is nothing to record.");
      return;
    }
    state->givenBack = engine::FreeHand;
    state->standsIn = true;
    area.SetScreenRegion(engine::FixedStable);
    area.SetScreenLeft(m.left + r.left);
    area.SetScreenTop(m.top + r.top);
    area.SetScreenWidth(r.width);
    area.SetScreenHeight(r.height);
    ready(true, QString());
  });
  selector->setAttribute(Qt::WA_DeleteOnClose);
  state->selector = selector;
  QScreen* screen = ScreenOf(m);
  selector->setScreen(screen);
  selector->setGeometry(screen->geometry());
  selector->showFullScreen();
  selector->raise();
  selector->activateWindow();
}

// What a Wayland start asks of the compositor, from the camera's settings;
// `ready` runs on the UI thread once the screen cast is open (true), or with
// the reason when it cannot be (a refused dialog, a free-hand region not
// drawn).  A selected window is the one the compositor's dialog picks: the
// recording takes its stream whole.  A free-hand region is drawn on a still
// of the monitor.  Either stands in as a fixed region until EndWaylandStart
// gives the mode back.
void WaylandStart(platform::wayland::WaylandOnDemand& cast, platform::UiThread& ui, engine::TScreenCamera& camera,
                  const std::shared_ptr<WaylandStartState>& state, std::function<void(bool, const QString&)> ready) {
  const engine::TScreenRegion region = camera.ScreenArea().ScreenRegion();
  platform::wayland::WaylandSession::Options options;
  options.window = region == engine::SelObject;
  // A monitor other than the first is one of several streams.
  options.allMonitors = !options.window && (camera.RecordAllMonitors() || camera.CurrentMonitor() > 1);
  // Following the pointer needs its position even when it is not drawn.
  options.cursor = camera.RecordCursor() || region == engine::FixedMoving;
  auto opened = [&cast, &camera, state, region, ready](bool ok, const std::string& error) {
    if (!ok) {
      ready(false, QString::fromStdString(error));
      return;
    }
    if (region == engine::FreeHand) {
      SelectOnStill(cast, camera, state, ready);
      return;
    }
    if (region == engine::SelObject) {
      const platform::Rect w = cast.TheDesktop().VirtualDesktop();
      engine::TScreenArea& area = camera.ScreenArea();
      state->givenBack = engine::SelObject;
      state->standsIn = true;
      area.SetScreenRegion(engine::FixedStable);
      area.SetScreenLeft(w.left);
      area.SetScreenTop(w.top);
      area.SetScreenWidth(w.width);
      area.SetScreenHeight(w.height);
    }
    ready(true, QString());
  };
  if (!cast.OpenAsync(options, ui, opened))
    ready(false, "The desktop is still being asked for the last screen cast: try again in a moment.");
}

// Gives up a start under way: the compositor's dialog, or the free-hand
// selection (whose end closes the cast).
void CancelWaylandStart(platform::wayland::WaylandOnDemand& cast, WaylandStartState& state) {
  cast.CancelOpen();
  if (state.selector) state.selector->close();
}

// Once the recording that WaylandStart readied has ended: its screen cast
// ends, and a window's or a free hand's recording gives the region mode back.
void EndWaylandStart(platform::wayland::WaylandOnDemand& cast, engine::TScreenCamera& camera,
                     WaylandStartState& state) {
  cast.Close();
  if (state.standsIn) camera.ScreenArea().SetScreenRegion(state.givenBack);
  state.standsIn = false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  platform::SessionBackends session;
  if (!session.Choose(error)) {
    std::fprintf(stderr, "tessaview: %s\n", error.c_str());
    return 1;
  }
  const bool wayland = session.Wayland();
  if (!wayland) {
    // The display is tried before Qt, which aborts on one it cannot open.
    if (!session.OpenX11(error)) {
      std::fprintf(stderr, "tessaview: %s\n", error.c_str());
      return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    // The window on the compositor itself; on an X server (XWayland, or a
    // forced session) where there is none.
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    const char* x = std::getenv("DISPLAY");
    if (WaylandDisplayReachable(wl)) {
      qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    } else if (x && *x) {
      qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
      std::fprintf(stderr, "tessaview: %s\n",
                   wl && *wl ? ("Cannot connect to the Wayland display \"" + std::string(wl) + "\".").c_str()
                             : "There is no display to show the window on: WAYLAND_DISPLAY and DISPLAY are not set.");
      return 1;
    }
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(app::TForm1::kCaption);
  QApplication::setDesktopFileName("tessaview");

  platform::qt::QtUiThread ui;
  // On Wayland the screen and the desktop are those of a screen cast opened
  // for each recording.
  std::unique_ptr<platform::wayland::WaylandOnDemand> cast;
  if (wayland) cast = std::make_unique<platform::wayland::WaylandOnDemand>(QtMonitors);
  platform::Screen& screen = cast ? cast->TheScreen() : *session.TheScreen();
  platform::Desktop& desktop = cast ? cast->TheDesktop() : *session.TheDesktop();
  // The portal's keys are bound once the window has registered its own.
  platform::SessionHotKeys hotKeys = session.OpenHotKeys(ui, error);
  const std::string keysMissing = hotKeys.keys ? std::string() : error;
  if (!hotKeys.keys) std::fprintf(stderr, "tessaview: no global hot keys: %s\n", keysMissing.c_str());
  app::TAppDialogs dialogs(ui);
  engine::vfw::InstallCompressors();
  app::TAppApplication appWindow;
  // Picks look at other programs' windows: an X server's only.
  std::unique_ptr<region::TRegionPicker> picker;
  if (!wayland) picker = std::make_unique<region::TRegionPicker>(screen, desktop);
  // Sound: the sound server's sources as the recording inputs; without a
  // server the input list is empty and a recording with sound says why.
  platform::pulse::PulseWaveIn waveIn;
  platform::pulse::PulseMixer mixer;

  engine::TCameraServices services(platform::SystemClock(), ui, dialogs, screen, desktop);
  services.hotKeys = hotKeys.keys.get();
  services.application = &appWindow;
  services.picker = picker.get();
  services.waveIn = &waveIn;
  services.mixer = &mixer;
  // A compositor places no window over other programs' windows: its own
  // screen-cast indicator stands for the blinking frame.
  if (!wayland) services.makeRegionFrame = [&desktop] { return std::make_unique<region::TFlashingWnd>(&desktop); };

  int rc;
  {
    app::TForm1 form(services);
    dialogs.SetOwner(&form);
    appWindow.SetWindow(&form);
    if (wayland) {
      auto state = std::make_shared<WaylandStartState>();
      form.PrepareStart = [cast = cast.get(), state, &ui](engine::TScreenCamera& camera,
                                                          std::function<void(bool, const QString&)> ready) {
        WaylandStart(*cast, ui, camera, state, std::move(ready));
      };
      form.CancelPrepare = [cast = cast.get(), state] { CancelWaylandStart(*cast, *state); };
      form.StartEnded = [cast = cast.get(), state, &form] { EndWaylandStart(*cast, form.scrncmr1(), *state); };
      form.Form2->SetNote(
          "On Wayland no frame is drawn around the region: the desktop shows its own sign that the screen is "
          "being recorded. Selected Windows records the window its dialog picks; Free Hand Selected is drawn "
          "on a still of the monitor.");
      form.Form6->chk5->setToolTip("Not on Wayland: the desktop shows its own sign that the screen is recorded");
    }
    form.show();
    QTimer::singleShot(0, &form, [&form, portalKeys = hotKeys.portal, wayland, keysMissing] {
      // The window has registered its start key once shown: the portal binds
      // every key in one request (the desktop may ask the user first).
      const auto noKeys = [&form](const std::string& why) {
        form.scrncmr1Error("No global hot keys on this desktop (" + why + "): start and stop with the Start button.");
      };
      if (portalKeys)
        portalKeys->BindAsync([noKeys](bool ok, const std::string& why) {
          if (ok) return;
          std::fprintf(stderr, "tessaview: the global hot keys were refused: %s\n", why.c_str());
          noKeys(why);
        });
      else if (wayland && !keysMissing.empty())
        noKeys(keysMissing);
      OfferLeftovers(&form);
    });
    rc = application.exec();
  }
  // An opening of a screen cast still under way ends here, while the UI
  // thread it answers to exists.
  cast.reset();
  return rc;
}
