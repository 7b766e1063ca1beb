// tessaview: the desktop recorder.  Takes no arguments.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/AppServices.h"
#include "app/frmMain.h"
#include "engine/RunFolder.h"
#include "engine/scVfwCodec.h"
#include "platform/Clock.h"
#include "platform/pulse/PulseMixer.h"
#include "platform/pulse/PulseWaveIn.h"
#include "platform/qt/QtUiThread.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11HotKeys.h"
#include "platform/x11/X11Screen.h"
#include "region/scFlashWnd.h"
#include "region/scRegionPicker.h"

using namespace tessaview;

namespace {

// Recordings that a killed run or a failed save left behind: each is offered
// for saving; one declined stays for the next start.
void OfferLeftovers(QWidget* owner) {
  for (const engine::TLeftover& l : engine::FindLeftovers(engine::PrivateTempFolder())) {
    QMessageBox box(QMessageBox::Question, "Tessaview",
                    QString::fromStdString("A recording that was not saved" +
                                           (l.output.empty() ? std::string() : " to " + l.output) + " was found in " +
                                           l.folder + ".\nSave it now?"),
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
    const QString out = QFileDialog::getSaveFileName(owner, "Save the recording", QString::fromStdString(l.output),
                                                     "AVI files (*.avi)");
    if (out.isEmpty()) continue;
    std::string report;
    const bool ok = engine::RecoverRecording(l.video, out.toStdString(), report);
    if (ok)
      QMessageBox::information(owner, "Tessaview", QString::fromStdString(report));
    else
      QMessageBox::warning(owner, "Tessaview", QString::fromStdString(report));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The recorder grabs an X screen: a Wayland session without X is refused
  // before Qt picks a platform.
  std::string problem = platform::x11::DisplayProblem(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  if (!problem.empty()) {
    std::fprintf(stderr, "tessaview: %s\n", problem.c_str());
    return 1;
  }
  // The display is tried before Qt, which aborts on one it cannot open.
  std::string error;
  auto display = platform::x11::X11Display::Open(error);
  if (!display) {
    std::fprintf(stderr, "tessaview: %s\n", error.c_str());
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication application(argc, argv);
  QApplication::setApplicationName("Tessaview 1.0");
  QApplication::setDesktopFileName("tessaview");

  auto screen = platform::x11::X11Screen::Create(*display, error);
  if (!screen) {
    std::fprintf(stderr, "tessaview: %s\n", error.c_str());
    return 1;
  }
  platform::x11::X11Desktop desktop(*display);
  platform::qt::QtUiThread ui;
  app::TAppDialogs dialogs(ui);
  engine::vfw::InstallCompressors();
  auto hotKeys = platform::x11::X11HotKeys::Create(ui, error);
  if (!hotKeys) std::fprintf(stderr, "tessaview: no global hot keys: %s\n", error.c_str());
  app::TAppApplication appWindow;
  region::TRegionPicker picker(*screen, desktop);
  // Sound: the sound server's sources as the recording inputs; without a
  // server the input list is empty and a recording with sound says why.
  platform::pulse::PulseWaveIn waveIn;
  platform::pulse::PulseMixer mixer;

  engine::TCameraServices services(platform::SystemClock(), ui, dialogs, *screen, desktop);
  services.hotKeys = hotKeys.get();
  services.application = &appWindow;
  services.picker = &picker;
  services.waveIn = &waveIn;
  services.mixer = &mixer;
  services.makeRegionFrame = [&desktop] { return std::make_unique<region::TFlashingWnd>(&desktop); };

  int rc;
  {
    app::TForm1 form(services);
    dialogs.SetOwner(&form);
    appWindow.SetWindow(&form);
    form.show();
    QTimer::singleShot(0, &form, [&form] { OfferLeftovers(&form); });
    rc = application.exec();
  }
  return rc;
}
