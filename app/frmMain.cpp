/*
 * Runs the main window. Five settings buttons open the dialogs, the gauge shows saving progress,
 * Start, Pause, About and Exit drive the recording, and a label carries the status. The window
 * owns the TScreenCamera: an accepted dialog is committed, the settings store is written and the
 * dialog's values are pushed into the camera by its Mapping method. Camera events arrive on the
 * recording thread and reach the window only through Queue. The constructor gives the camera its
 * defaults; the first show fills the lists, loads the saved settings and registers the start/stop
 * key.
 */
#include "app/frmMain.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QUrl>
#include <cstdio>

#include "app/OutputNames.h"
#include "app/SaveNotice.h"
#include "engine/codecs/Catalogue.h"
#include "engine/codecs/scVfwCodec.h"
#include "engine/mux/OutputType.h"

namespace tessaview::app {

using engine::TScreenCamera;

namespace {
const QColor kLime(0, 255, 0), kGreen(0, 128, 0), kRed(255, 0, 0), kMaroon(128, 0, 0), kSilver(192, 192, 192),
    kBlack(0, 0, 0);

// All four bar buttons share one row at y 104, each 80 x 34, silver to black.
TGradientButton* BarButton(QWidget* parent, const QString& caption, const QString& hint, int x) {
  auto* b = new TGradientButton(caption, parent);
  b->setGeometry(x, 104, 80, 34);
  b->SetColors(kSilver, kBlack, Qt::white);
  b->setToolTip(hint);
  return b;
}
}  // namespace

// The flags leave out a maximise button. alive_ is the shared flag that queued work checks before
// it touches the window.
TForm1::TForm1(engine::TCameraServices services)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      NextName(NextRecordName),
      services_(std::move(services)),
      alive_(std::make_shared<bool>(true)) {
  setWindowTitle(kCaption);
  setWindowIcon(QIcon(ProgramPicture(64)));
  setFixedSize(459, 170);
  if (QScreen* primary = QGuiApplication::primaryScreen())
    move(primary->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(228, 234, 246));
  setPalette(pal);

  struct Setting {
    TSettingsButton** button;
    const char* digit;
    TSettingsButton::Picture picture;
    const char* hint;
  };
  const Setting settings[] = {
      {&btn5, "1", TSettingsButton::Region, "Region settings - set the recording region"},
      {&btn6, "2", TSettingsButton::Video, "Video Settings - set the video proprties"},
      {&btn7, "3", TSettingsButton::Audio, "Audio Settings - set the sound properties"},
      {&btn8, "4", TSettingsButton::Output, "Output settings - set the output properties"},
      {&btn9, "5", TSettingsButton::General, "General Settings"},
  };
  int x = 6;
  // The buttons are 85 wide and placed every 91 pixels, at x 6, 97, 188, 279 and 370; the last
  // ends at 455, inside the 459-pixel window.
  for (const Setting& s : settings) {
    *s.button = new TSettingsButton(s.digit, s.picture, this);
    (*s.button)->setGeometry(x, 4, 85, 75);
    (*s.button)->setToolTip(s.hint);
    x += 91;
  }
  cysmplg1 = new TSegmentedGauge(this);
  cysmplg1->setGeometry(4, 84, 451, 16);

  btn1 = BarButton(this, "Start", "Start / Stop recording", 4);
  btn2 = BarButton(this, "Pause", "Pause / Resume recording", 88);
  btn4 = BarButton(this, "About...", "About...", 291);
  btn3 = BarButton(this, "Exit", "Exit", 375);
  cystsbr1 = new QLabel(this);
  cystsbr1->setGeometry(2, 144, 455, 24);
  cystsbr1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  cystsbr1->setIndent(4);

  connect(btn1, &QPushButton::clicked, this, [this] { btn1Click(); });
  connect(btn2, &QPushButton::clicked, this, [this] { btn2Click(); });
  connect(btn3, &QPushButton::clicked, this, [this] { btn3Click(); });
  connect(btn4, &QPushButton::clicked, this, [this] { btn4Click(); });
  connect(btn5, &QPushButton::clicked, this, [this] { btn5Click(); });
  connect(btn6, &QPushButton::clicked, this, [this] { btn6Click(); });
  connect(btn7, &QPushButton::clicked, this, [this] { btn7Click(); });
  connect(btn8, &QPushButton::clicked, this, [this] { btn8Click(); });
  connect(btn9, &QPushButton::clicked, this, [this] { btn9Click(); });

  ShowMessage = [this](const QString& text) { QMessageBox::information(this, kCaption, text); };
  AskYesNo = [this](const QString& text) {
    // No is the default answer, so pressing Enter keeps an existing file.
    return QMessageBox::question(this, kCaption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  };
  // The desktop's notification service where one runs (its notice offers
  // to open the folder), else the tray's message where there is a tray; the
  // status line names the file in any case.
  notice_ = std::make_unique<TSaveNotice>([this](const QString& folder) { OpenFolder(folder.toStdString()); });
  NotifySaved = [this](const QString& file) {
    notice_->Notify(kCaption, file, [this, file] {
      if (tray_ && tray_->isVisible()) tray_->showMessage(kCaption, "Saved " + file);
    });
  };
  OpenFolder = [](const std::string& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
  };

  camera_ = std::make_unique<TScreenCamera>(services_);
  Form2 = new TForm2(this);
  Form3 = new TForm3(this);
  Form4 = new TForm4(this);
  Form5 = new TForm5(this);
  Form6 = new TForm6(this);
  AboutBox = new TAboutBox(this);
  Form5->FreshName = [this] { return NextName(); };
  // The dialog's codec list is the camera's catalogue: index k of the one is
  // entry k of the other (what SelectedCompressor counts in).
  Form3->CompressorHasFeatures = [this](int i, bool& about, bool& config) {
    camera_->CompressorHasFeatures(static_cast<uint8_t>(i), about, config);
  };
  Form3->CompressorAbout = [this](int i) { camera_->CompressorAbout(static_cast<uint8_t>(i)); };
  Form3->CompressorConfigure = [this](int i) { camera_->CompressorConfigure(static_cast<uint8_t>(i)); };
  // The Output Settings' type in force says which compressors are offered.
  Form3->Refusal = [this](int i) {
    engine::vfw::ICINFO info;
    if (!camera_->VideoCompressorInfo(i, info)) return std::string();
    const engine::mux::TOutputType type = Form5->ChosenType();
    const engine::codecs::TCodecEntry* known = engine::codecs::FindCodec(info.fccHandler);
    if (engine::mux::CarryOf(type, info.fccHandler, known && known->lossless) != engine::mux::TCarry::Refused)
      return std::string();
    return engine::mux::RefusalText(type, info.szName);
  };
  connect(Form4->cbb2, &QComboBox::activated, this, [this](int i) { ShowInputVolume(i); });

  watch_ = new QTimer(this);
  watch_->setInterval(200);
  // The watch runs only in the recording look. It brings back the idle look once the camera
  // neither records, nor waits to start, nor has its thread running, which covers ends that raise
  // no stop event.
  connect(watch_, &QTimer::timeout, this, [this] {
    const TScreenCamera& c = *camera_;
    if (!c.IsRecording() && !c.PendingStart() && !c.RecordThreadRunning()) IdleLook();
  });

  prepared_ = new QTimer(this);
  prepared_->setInterval(250);
  // Runs after a prepared start: once nothing runs any more, it stops itself and calls StartEnded,
  // when set, once.
  connect(prepared_, &QTimer::timeout, this, [this] {
    const TScreenCamera& c = *camera_;
    if (c.IsRecording() || c.PendingStart() || c.RecordThreadRunning()) return;
    prepared_->stop();
    if (StartEnded) StartEnded();
  });

  // Events are wired before anything can record. The camera then gets its defaults and the window
  // its idle look, and each dialog is committed in its starting state; RunDialog commits on accept
  // and reverts on cancel.
  WireEvents();
  InitAllSettingsForStart();
  IdleLook();
  for (TSettingsDialog* d : std::initializer_list<TSettingsDialog*>{Form2, Form3, Form4, Form5, Form6}) d->Commit();
}

TForm1::~TForm1() {
  *alive_ = false;
  if (hotKey_ && services_.hotKeys) services_.hotKeys->Unregister(hotKey_);
  camera_.reset();  // joins a running recording before the dialogs go
}

// The camera's values before any dialog is read. Recording at 20 ms a frame and playing back at 50
// frames a second keeps real time, since 1000/20 = 50. A quality of 10000 is what VideoMapping
// sends for Quality() 10, and compressor -1 means none chosen.
void TForm1::InitAllSettingsForStart() {
  TScreenCamera& c = *camera_;
  c.SetColors(engine::pf32bit);
  c.SetCompressionQuality(10000);
  c.SetCurrentMonitor(1);
  c.SetDrawAreaCapture(true);
  c.SetEffectToOvelayDraw(false);
  c.SetKeyFramesEvery(300);
  c.SetLineRectClear(true);
  c.SetMinimizeAppOnStart(true);
  c.SetRestoreAppOnStop(true);
  c.SetOvelayDrawing(false);
  c.SetRecordAllMonitors(false);
  c.SetRecordCursor(true);
  c.SetRecordType(engine::CompressOnFly);
  c.ScreenArea().SetScreenRegion(engine::FullScreen);
  c.SetUpdateRate(250);
  c.SetUseAudioRecord(false);
  c.SetVideoPriority(platform::TThreadPriority::tpNormal);
  c.SetPlayBack_FPS(50);
  c.SetRecord_MSPF(20);
  c.SetSelectedCompressor(-1);
}

// Runs once, at the first show. The lists are filled before the commit so that the committed state
// includes them. formsReady_ is set before LoadSettings so that GeneralMapping there can apply the
// key. The final ApplyStartKey registers the key even when LoadSettings returned early, and does
// nothing if the same key is already applied.
void TForm1::IniOtherForms() {
  FillAudioLists();
  FillCodecList();
  camera_->SetVideoPriority(static_cast<platform::TThreadPriority>(Form3->PriorityIndex()));
  OutputFileName = Form5->Typed(NextName());
  camera_->SetRecordType(engine::CompressOnFly);
  for (TSettingsDialog* d : std::initializer_list<TSettingsDialog*>{Form2, Form3, Form4, Form5, Form6}) d->Commit();
  formsReady_ = true;
  LoadSettings();
  ApplyStartKey();
}

std::unique_ptr<QSettings> TForm1::OpenSettings() const {
  // A settings file named in SettingsFile is read as INI; otherwise the platform's usual store for
  // the organisation and application name tessaview is used.
  if (!SettingsFile.isEmpty()) return std::make_unique<QSettings>(SettingsFile, QSettings::IniFormat);
  return std::make_unique<QSettings>("tessaview", "tessaview");
}

void TForm1::SaveSettings() {
  auto settings = OpenSettings();
  for (TSettingsDialog* d : std::initializer_list<TSettingsDialog*>{Form2, Form3, Form4, Form5, Form6})
    d->Save(*settings);
  settings->sync();
  // A failed write only reaches the status line.
  if (settings->status() != QSettings::NoError) Status("The settings could not be written to " + settings->fileName());
}

void TForm1::LoadSettings() {
  auto settings = OpenSettings();
  const QFileInfo file(settings->fileName());
  const QStringList groups = settings->childGroups();
  bool ours = false;
  for (TSettingsDialog* d : std::initializer_list<TSettingsDialog*>{Form2, Form3, Form4, Form5, Form6})
    ours = ours || groups.contains(d->objectName());
  // A file that is there but holds none of our settings (or cannot be
  // parsed) is said once; the defaults stay.
  if (settings->status() != QSettings::NoError || (!ours && file.exists() && file.size() > 0)) {
    ShowMessage("The settings in " + settings->fileName() + " could not be read; the defaults are used");
    return;
  }
  if (groups.isEmpty()) return;  // the first run
  // The region's numbers are bounded by the desktop, as in the dialog.
  const platform::Rect desktop = services_.desktop.VirtualDesktop();
  // Form2 learns the desktop size before it loads, so saved region numbers are checked against
  // this desktop.
  Form2->SetDesktopSize(desktop.width, desktop.height);
  // The codec's name is read before Form3 loads, so the message below can still name a refused
  // compressor.
  const QString codec = settings->value("Video/cbb3").toString();
  QStringList refused;
  const auto load = [&](TSettingsDialog* d) {
    for (const QString& name : d->Load(*settings, &refused))
      if (d != Form3 || name != "cbb3") refused << d->objectName() + "/" + name;
  };
  load(Form2);
  // A missing compressor gets its own message instead of a place in the refused list. Its index is
  // cleared and committed, so a vanished codec does not stay selected.
  if (Form3->Load(*settings, &refused).contains("cbb3")) {
    Form3->cbb3->setCurrentIndex(-1);
    Form3->Commit();
    ShowMessage("The video compressor \"" + codec +
                "\" is no longer available; choose another one in the Video Settings.");
  }
  load(Form4);
  load(Form5);
  load(Form6);
  if (!refused.isEmpty())
    ShowMessage("These settings in " + settings->fileName() +
                " were out of range or unreadable and are back to their defaults: " + refused.join(", ") + ".");
  // A key that is switched on but no longer parses falls back to the default combination.
  if (Form6->chk7->isChecked() && !Form6->StartKey().on) {
    Form6->edtHotKey->setKeySequence(QKeySequence(kDefaultStartKey));
    Form6->Commit();
  }
  // The loaded values reach the camera only through the mappings, in dialog order, with sound
  // mapped as confirmed.
  RegionMapping();
  VideoMapping();
  AudioMapping(true);
  OutputMapping();
  // With automatic names, a fresh name replaces the one the output dialog loaded.
  if (Form5->AutoSaveVideoFiles()) OutputFileName = Form5->Typed(NextName());
  GeneralMapping();
}

void TForm1::ApplyStartKey() {
  const TStartKey wanted = Form6->StartKey();
  // After the first apply, an unchanged key does nothing.
  if (keyApplied_ && wanted == startKey_) return;
  // Keys that the desktop binds once (a portal's, when the program starts)
  // cannot change now: the one in force stays until the next start.
  if (keyApplied_ && wanted.on && services_.hotKeys && !services_.hotKeys->RegistersAnyTime()) {
    // On such a desktop the new key is tried first. An id of 0 means it cannot be bound now, so
    // the old key stays in force. Otherwise the trial binding is dropped at once and the path
    // below binds the key again.
    const int id = services_.hotKeys->Register(wanted.modifiers, wanted.key, [this] { cnglblkyhk1HotKeys0Execute(); });
    if (id == 0) {
      Status(StartKeyText(wanted) +
             " takes effect when Tessaview starts again: this desktop binds global keys once, as the program "
             "starts (or change the key in the desktop's own keyboard settings)");
      return;
    }
    services_.hotKeys->Unregister(id);
  }
  // The old key is released before the new one is bound. The new choice is recorded even if
  // binding fails below, so a later call with the same key does not try again.
  if (hotKey_ && services_.hotKeys) services_.hotKeys->Unregister(hotKey_);
  hotKey_ = 0;
  startKey_ = wanted;
  keyApplied_ = true;
  // Shift+Esc also stops and saves: the frame names it when there is no key.
  camera_->SetStopKeyText(wanted.on ? StartKeyLabel(wanted).toStdString() : "Shift+Esc");
  if (!wanted.on || !services_.hotKeys) return;
  hotKey_ = services_.hotKeys->Register(wanted.modifiers, wanted.key, [this] { cnglblkyhk1HotKeys0Execute(); });
  // An id of 0 is a refused binding; recording still starts and stops from the Start button.
  if (hotKey_ == 0)
    Status(StartKeyText(wanted) +
           " is held by another program: start and stop with the Start button, or choose "
           "another key in the General Settings");
}

void TForm1::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // shownOnce_ limits the dialog setup to the first show; later shows skip it.
  if (!shownOnce_) {
    shownOnce_ = true;
    IniOtherForms();
  }
}

// --- Recording controls ----------------------------------------------------

void TForm1::IdleLook() {
  // Idle look: Start in green, Pause disabled, the settings and Exit buttons enabled. The watch
  // stops because there is nothing to watch.
  recordingLook_ = false;
  watch_->stop();
  btn1->setText("Start");
  btn1->SetColors(kLime, kGreen, Qt::white);
  btn2->setEnabled(false);
  for (QWidget* w : {static_cast<QWidget*>(btn3), static_cast<QWidget*>(btn5), static_cast<QWidget*>(btn6),
                     static_cast<QWidget*>(btn7), static_cast<QWidget*>(btn8), static_cast<QWidget*>(btn9)})
    w->setEnabled(true);
  UpdateTray();
}

void TForm1::RecordingLook() {
  recordingLook_ = true;
  watch_->start();
  btn1->setText("Stop");
  btn1->SetColors(kRed, kMaroon, Qt::white);
  btn2->setEnabled(true);
  for (QWidget* w : {static_cast<QWidget*>(btn3), static_cast<QWidget*>(btn5), static_cast<QWidget*>(btn6),
                     static_cast<QWidget*>(btn7), static_cast<QWidget*>(btn8), static_cast<QWidget*>(btn9)})
    w->setEnabled(false);
  MakeTray();
  UpdateTray();
}

// Shown while PrepareStart runs. The button already reads Stop so the user can give up, but
// recordingLook_, the watch and the tray are left as they are.
void TForm1::PreparingLook() {
  btn1->setText("Stop");
  btn1->SetColors(kRed, kMaroon, Qt::white);
  btn2->setEnabled(false);
  for (QWidget* w : {static_cast<QWidget*>(btn3), static_cast<QWidget*>(btn5), static_cast<QWidget*>(btn6),
                     static_cast<QWidget*>(btn7), static_cast<QWidget*>(btn8), static_cast<QWidget*>(btn9)})
    w->setEnabled(false);
  Status(kPreparingText);
}

void TForm1::Status(const QString& text) {
  // Every new status clears the error flag. Handlers that must keep an error on screen check
  // errorShown_ before they call this.
  errorShown_ = false;
  FitText(cystsbr1, text);
}

// Start does one of three things: gives up a preparation, stops a running recording, or starts
// one. A start needs a file name and a chosen compressor; without a compressor the video settings
// open.
void TForm1::btn1Click() {
  if (preparing_) {
    GiveUpPreparing();
    Status(kGivenUpText);
    return;
  }
  if (camera_->IsRecording()) {
    camera_->StopRecording();
    IdleLook();
    return;
  }
  errorShown_ = false;  // the next action: the last error has been seen
  if (Form5->AutoSaveVideoFiles()) OutputFileName = Form5->Typed(NextName());
  // An empty name stops the start with no message.
  if (OutputFileName.empty()) return;
  if (Form3->CompressorIndex() < 0) {
    ShowMessage(kSelectCodecText);
    btn6Click();
    return;
  }
  // A name the user typed: an existing file is replaced only when they say so.
  const QFileInfo out(QString::fromStdString(OutputFileName));
  // Automatic names are never asked about: only a typed name that points at an existing file needs
  // a yes.
  if (!Form5->AutoSaveVideoFiles() && out.exists() && !out.isDir() &&
      !AskYesNo(out.fileName() + " already exists in " + out.absolutePath() + ".\nDo you want to replace it?"))
    return;
  // PrepareStart, when set, runs first and calls back. A start that is already waiting on
  // prepared_ skips it and starts at once.
  if (PrepareStart && !prepared_->isActive()) {
    preparing_ = true;
    // Each preparation gets a run number, and giving up raises it. A late callback from run 3
    // finds prepareRun_ at 4 and is ignored.
    const int run = ++prepareRun_;
    PreparingLook();
    std::weak_ptr<bool> alive = alive_;
    PrepareStart(*camera_, [this, alive, run](bool ok, const QString& why) {
      auto a = alive.lock();
      if (!a || !*a || !preparing_ || run != prepareRun_) return;
      preparing_ = false;
      if (!ok) {
        IdleLook();
        std::fprintf(stderr, "tessaview: %s\n", why.toLocal8Bit().constData());
        // A failed preparation is reported like an engine error, and also on stderr.
        scrncmr1Error(why.toStdString());
        return;
      }
      prepared_->start();
      // prepared_ starts before the recording, so its polling covers the whole recording that
      // follows.
      StartNow();
    });
    return;
  }
  StartNow();
}

void TForm1::StartNow() {
  // A start refused outright (the last recording is still being saved)
  // keeps the idle look; a start that waits for a pick shows the recording look.
  if (camera_->StartRecording(OutputFileName) || camera_->PendingStart())
    RecordingLook();
  else
    IdleLook();
}

void TForm1::GiveUpPreparing() {
  // Does nothing when no preparation runs. Otherwise the raised run number voids the pending
  // callback, and CancelPrepare, when set, stops the work.
  if (!preparing_) return;
  preparing_ = false;
  ++prepareRun_;
  if (CancelPrepare) CancelPrepare();
  IdleLook();
}

void TForm1::btn2Click() {
  // Toggles on the camera's own paused state, not on the button's caption.
  if (camera_->IsPaused()) {
    camera_->ResumeRecording();
    btn2->setText("Pause");
  } else {
    camera_->PauseRecording();
    btn2->setText("Resume");
  }
  UpdateTray();
}

// --- Tray icon -------------------------------------------------------------------

namespace {
// The program's picture with a red (recording) or amber (paused) light.
QIcon StateIcon(bool recording, bool paused) {
  // On the 64-pixel picture the light spans 34 to 62 on both axes, in the lower-right corner.
  QPixmap p = ProgramPicture(64);
  if (recording) {
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Qt::white, 3));
    g.setBrush(paused ? QColor(255, 170, 0) : QColor(230, 0, 0));
    g.drawEllipse(QRect(34, 34, 28, 28));
  }
  return QIcon(p);
}
}  // namespace

void TForm1::MakeTray() {
  // The menu is made even without a system tray, so UpdateTray can keep its actions current. The
  // icon itself is made once, and only where a tray exists.
  if (!trayMenu_) MakeTrayMenu();
  if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(this);
  tray_->setContextMenu(trayMenu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) {
      showNormal();
      raise();
      activateWindow();
    }
  });
}

void TForm1::MakeTrayMenu() {
  trayMenu_ = new QMenu(this);
  trayStop_ = trayMenu_->addAction("Stop", this, [this] {
    // Stop acts only while something runs, waits to start or is being prepared, so a late click
    // cannot start a recording through btn1Click.
    if (camera_->IsRecording() || camera_->PendingStart() || preparing_) btn1Click();
  });
  trayPause_ = trayMenu_->addAction("Pause", this, [this] {
    if (camera_->IsRecording()) btn2Click();
  });
  trayMenu_->addAction("Show", this, [this] {
    showNormal();
    raise();
    activateWindow();
  });
}

void TForm1::UpdateTray() {
  if (!trayMenu_) return;
  const bool paused = camera_->IsPaused();
  // The actions follow recordingLook_. The icon shows while recording or while the window is not
  // minimised, so an idle, minimised window has no tray icon.
  trayStop_->setEnabled(recordingLook_);
  trayPause_->setEnabled(recordingLook_);
  trayPause_->setText(paused ? "Resume" : "Pause");
  if (!tray_) return;
  tray_->setIcon(StateIcon(recordingLook_, paused));
  tray_->setToolTip(!recordingLook_ ? QString(kCaption)
                    : paused        ? QString("Tessaview: paused")
                                    : QString("Tessaview: recording ") + ProgressText());
  tray_->setVisible(recordingLook_ || !isMinimized());
}

QString TForm1::ProgressText() const {
  const engine::TElapsedParts t = camera_->ElapsedParts();
  // Hours are not padded; minutes and seconds are padded to two digits, so 1 h 2 min 5 s gives
  // 1:02:05.
  return QString("%1:%2:%3, %4 frames, %5 dropped")
      .arg(t.hours)
      .arg(t.minutes, 2, 10, QChar('0'))
      .arg(t.seconds, 2, 10, QChar('0'))
      .arg(camera_->CapturedFrames())
      .arg(camera_->DropedFrames());
}

void TForm1::btn4Click() { ShowModal(*AboutBox); }

void TForm1::cnglblkyhk1HotKeys0Execute() {
  // With restore-on-stop set, the key also brings the window forward before it starts or stops.
  if (Form6->RestoreOnStop()) {
    showNormal();
    raise();
    activateWindow();
  }
  btn1Click();
}

bool TForm1::FormCloseQuery() {
  // The wrap-up of a stopped recording (the final save) also keeps the
  // window: closing would cancel the file being written.
  if (camera_->IsRecording() || camera_->IsPaused() || camera_->RecordThreadRunning()) return false;
  GiveUpPreparing();
  if (hotKey_ && services_.hotKeys) services_.hotKeys->Unregister(hotKey_);
  hotKey_ = 0;
  keyApplied_ = false;
  return true;
}

void TForm1::closeEvent(QCloseEvent* e) {
  if (FormCloseQuery())
    e->accept();
  else
    e->ignore();
}

// --- Engine events (raised on the recording thread) -------------------------

void TForm1::Queue(std::function<void()> f) {
  // Engine callbacks run on the recording thread. f is posted to the UI thread and runs there only
  // if alive_ still exists and is still true.
  std::weak_ptr<bool> alive = alive_;
  services_.ui.Post([alive, f = std::move(f)] {
    auto a = alive.lock();
    if (a && *a) f();
  });
}

void TForm1::WireEvents() {
  camera_->SetOnStart([this](TScreenCamera&) { Queue([this] { scrncmr1Start(); }); });
  camera_->SetOnStop([this](TScreenCamera&) { Queue([this] { scrncmr1Stop(); }); });
  camera_->SetOnPause([this](TScreenCamera&) { Queue([this] { scrncmr1Pause(); }); });
  camera_->SetOnResume([this](TScreenCamera&) { Queue([this] { scrncmr1Resume(); }); });
  camera_->SetOnError(
      [this](TScreenCamera&, const std::string& text) { Queue([this, text] { scrncmr1Error(text); }); });
  // The saving event's bool is left untouched.
  camera_->SetOnSaving([this](TScreenCamera&, int32_t percent, const std::string& caption, bool&) {
    Queue([this, percent, caption] { scrncmr1Saving(percent, caption); });
  });
  camera_->SetOnUpdate([this](TScreenCamera&) { Queue([this] { scrncmr1Update(); }); });
}

QString TForm1::RecordingText() const {
  QString text = kRecordingText;
  // Until a key has been applied, startKey_ holds its default and the text keeps its built-in stop
  // hint. Afterwards the hint names the key's label, or Shift+Esc when the key is off.
  if (!(startKey_ == TStartKey{}))
    text.replace("[Alt+Bksp=Stop]", startKey_.on ? "[" + StartKeyLabel(startKey_) + "=Stop]" : "[Shift+Esc=Stop]");
  return text;
}

void TForm1::scrncmr1Start() {
  RecordingLook();
  btn2->setText("Pause");
  Status(RecordingText());
}

void TForm1::scrncmr1Pause() {
  btn2->setText("Resume");
  Status(kPausedText);
  UpdateTray();
}

void TForm1::scrncmr1Resume() {
  btn2->setText("Pause");
  Status(RecordingText());
  UpdateTray();
}

void TForm1::scrncmr1Update() {
  // No update while stopped, paused or showing an error, so an error stays on the status line.
  if (!camera_->IsRecording() || camera_->IsPaused() || errorShown_) return;
  // The first 14 characters of the recording text, "Recording..., ", are cut and the progress
  // takes their place; the rest, such as the stop key, is kept.
  Status("Recording... " + ProgressText() + "  " + RecordingText().mid(QString("Recording..., ").size()));
  UpdateTray();
}

void TForm1::scrncmr1Stop() {
  IdleLook();
  btn2->setText("Pause");
  if (!errorShown_) Status(kStoppedText);
  if (Form6->OpenFolderAfterRecording()) {
    // The folder is the one holding the output name in force, given with a trailing slash.
    QString folder = QFileInfo(QString::fromStdString(OutputFileName)).absolutePath() + "/";
    OpenFolder(folder.toStdString());
  }
}

void TForm1::scrncmr1Error(const std::string& ErrorMessage) {
  // Written with FitText rather than Status, so errorShown_ stays set and later updates leave the
  // error alone.
  FitText(cystsbr1, QString::fromStdString(ErrorMessage));
  errorShown_ = true;
  // An error must be seen: a minimised window comes back with it, whether
  // or not it comes back after a stop (some errors raise no stop).
  if (isMinimized()) {
    if (services_.application) {
      services_.application->Restore();
    } else {
      showNormal();
      raise();
      activateWindow();
    }
  }
  // A start that failed before its recording ran raises no stop: the watch
  // brings the idle look back once nothing runs.
  if (recordingLook_) watch_->start();
}

void TForm1::scrncmr1Saving(int Percent, const std::string& StatusCaption) {
  cysmplg1->SetPosition(Percent);
  // At 100 the gauge goes back to empty; it shows a fill only while saving runs.
  if (Percent == 100) cysmplg1->SetPosition(0);
  if (errorShown_) return;
  QString text = QString::fromStdString(StatusCaption);
  const QString file = QString::fromStdString(camera_->RecordFileName());
  // The file is named and announced only when saving reached 100 with success and a file name
  // exists.
  if (Percent == 100 && camera_->SaveSucceeded() && !file.isEmpty()) {
    text += " " + file;
    NotifySaved(file);
  }
  Status(text);
  cystsbr1->setToolTip(text);
}

// --- Settings dialogs --------------------------------------------------------

bool TForm1::RunDialog(TSettingsDialog& d) {
  errorShown_ = false;
  // On cancel the dialog goes back to its committed state. On accept its new state is committed
  // and the whole store is written, with every dialog's values, not only this one's.
  if (ShowModal(d) != QDialog::Accepted) {
    d.Revert();
    return false;
  }
  d.Commit();
  SaveSettings();
  return true;
}

void TForm1::btn5Click() {
  if (RunDialog(*Form2)) RegionMapping();
  // Focus moves on to the next settings button; the walk ends on Start.
  btn6->setFocus();
}

void TForm1::FillCodecList() {
  Form3->cbb3->clear();
  // Entries follow the camera's codec list one to one, so a list index is a compressor index; no
  // entry is selected after a refill.
  for (const std::string& name : camera_->VideoCodecsList()) Form3->cbb3->addItem(QString::fromStdString(name));
  Form3->cbb3->setCurrentIndex(-1);
  Form3->UpdateCompressorButtons();
}

void TForm1::FillAudioLists() {
  Form4->cbb1->clear();
  for (const std::string& text : camera_->AudioFormatsList()) Form4->cbb1->addItem(QString::fromStdString(text));
  Form4->cbb1->setCurrentIndex(camera_->AudioFormatsIndex());
  Form4->cbb2->clear();
  for (const std::string& name : camera_->AudioInputNames()) Form4->cbb2->addItem(QString::fromStdString(name));
  Form4->cbb2->setCurrentIndex(camera_->GetAudioInputIndex());
  ShowInputVolume(Form4->InputIndex());
}

void TForm1::ShowInputVolume(int input) {
  const engine::TGetAudioInfo& info = camera_->GetAudioInfo();
  // An input out of range, or one whose volume is negative, leaves the slider as it is.
  if (input < 0 || static_cast<size_t>(input) >= info.size() || info[input].AudioInputVolume < 0) return;
  Form4->trckbr1->setValue(info[input].AudioInputVolume);
}

void TForm1::btn6Click() {
  // The list is filled only when it is empty, so a selection made earlier stays.
  if (Form3->cbb3->count() == 0) FillCodecList();
  Form3->ShowCarried();
  Form3->UpdateCompressorButtons();
  if (RunDialog(*Form3)) VideoMapping();
  btn7->setFocus();
}

void TForm1::btn7Click() {
  FillAudioLists();
  // Cancel leaves the sound as it is in force.
  if (RunDialog(*Form4)) AudioMapping(true);
  btn8->setFocus();
}

void TForm1::btn8Click() {
  if (RunDialog(*Form5)) OutputMapping();
  btn9->setFocus();
}

void TForm1::btn9Click() {
  if (RunDialog(*Form6)) GeneralMapping();
  btn1->setFocus();
}

void TForm1::RegionMapping() {
  static constexpr engine::TScreenRegion kModes[] = {engine::FullScreen, engine::FixedMoving, engine::SelObject,
                                                     engine::FreeHand, engine::FixedStable};
  const int mode = Form2->RegionMode();
  // Dialog positions 0 to 4 map to kModes in order. Only the fixed modes, 1 and 4, take the
  // dialog's rectangle, and full screen sizes itself.
  if (mode < 0 || mode > 4) return;
  engine::TScreenArea& area = camera_->ScreenArea();
  if (mode == 0) {
    camera_->SetSizeFullScreen();
  } else if (mode == 1 || mode == 4) {
    area.SetScreenLeft(Form2->RegionLeft());
    area.SetScreenTop(Form2->RegionTop());
    area.SetScreenWidth(Form2->RegionWidth());
    area.SetScreenHeight(Form2->RegionHeight());
  }
  area.SetScreenRegion(kModes[mode]);
  // In full screen the frame and cross-line options are disabled.
  Form6->chk5->setEnabled(mode != 0);
  Form6->chk2->setEnabled(mode != 0);
}

void TForm1::VideoMapping() {
  static constexpr engine::TPixelFormat kColors[] = {engine::pf8bit, engine::pf16bit, engine::pf24bit, engine::pf32bit};
  camera_->SetVideoPriority(static_cast<platform::TThreadPriority>(Form3->PriorityIndex()));
  const int colour = Form3->ColourDepthIndex();
  if (colour >= 0 && colour < 4) camera_->SetColors(kColors[colour]);
  camera_->SetSelectedCompressor(Form3->CompressorIndex());
  // Position 0 gives a quality the camera refuses (the status line says
  // so): the quality in force stays.
  camera_->SetCompressionQuality(Form3->Quality() * 1000);
  camera_->SetKeyFramesEvery(Form3->KeyFramesEvery());
  // Sync uses the same pair as the defaults, 20 ms a frame and 50 frames a second, so recorded
  // time equals played time.
  if (Form3->SyncRecordTimeToPlayTime()) {
    camera_->SetRecord_MSPF(20);
    camera_->SetPlayBack_FPS(50);
  } else {
    camera_->SetRecord_MSPF(Form3->Record_MSPF());
    camera_->SetPlayBack_FPS(Form3->PlayBack_FPS());
  }
}

void TForm1::AudioMapping(bool ok) {
  // ok false turns sound off whatever the dialog says.
  const bool on = ok && Form4->AudioRecording();
  camera_->SetUseAudioRecord(on);
  if (!on) return;
  camera_->SetAudioFormatsIndex(Form4->FormatIndex());
  // The input and its volume reach the system's mixer only when changed
  // here: the selected input is the sound server's default source.
  const int input = Form4->InputIndex();
  const engine::TGetAudioInfo& info = camera_->GetAudioInfo();
  if (input < 0 || static_cast<size_t>(input) >= info.size()) return;
  const engine::AudioInfo chosen = info[input];
  // The input is switched only when it differs from the camera's current one, and the volume is
  // set only when the input is enabled and the value changed.
  if (input != camera_->GetAudioInputIndex()) camera_->SetAudioInput(chosen.AudioInputName);
  if (chosen.AudioInputEnabled && Form4->InputVolume() != chosen.AudioInputVolume)
    camera_->SetAudioInputVolume(chosen.AudioInputName, Form4->InputVolume());
}

void TForm1::OutputMapping() {
  static constexpr engine::TTypeRecord kMethods[] = {engine::NoCompress, engine::CompressOnFly,
                                                     engine::CompressAfterRecord};
  OutputFileName = Form5->OutputFile();
  const int method = Form5->RecordMethodIndex();
  // An index outside the three methods leaves the record type as it is.
  if (method >= 0 && method < 3) camera_->SetRecordType(kMethods[method]);
}

void TForm1::GeneralMapping() {
  camera_->SetRecordCursor(Form6->RecordCursor());
  camera_->SetDrawAreaCapture(Form6->DrawAreaCapture());
  camera_->SetLineRectClear(Form6->LineRectClear());
  camera_->SetMinimizeAppOnStart(Form6->MinimizeOnStart());
  camera_->SetRestoreAppOnStop(Form6->RestoreOnStop());
  // Before IniOtherForms the key is left alone; it is applied there once the forms are ready.
  if (formsReady_) ApplyStartKey();
}

}  // namespace tessaview::app
