#pragma once
// The main window (TForm1): owns the camera and the five settings dialogs,
// starts, stops, pauses and resumes recordings, and shows the engine's
// progress and status.  GUI thread; the engine's events, raised on the
// recording thread, are carried out here in order through queued calls.
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/AboutBox.h"
#include "app/SaveNotice.h"
#include "app/StartKey.h"
#include "app/Widgets.h"
#include "app/frmGenerals.h"
#include "app/frmOutPuts.h"
#include "app/frmRegions.h"
#include "app/frmVideos.h"
#include "app/frmVoices.h"
#include "engine/ScrCam.h"
#include "tv/Version.h"

namespace tessaview::app {

class TForm1 final : public QWidget {
 public:
  static constexpr const char* kCaption = "Tessaview " TV_VERSION;
  static constexpr const char* kRecordingText = "Recording..., [Esc=Cancle], [Alt+Bksp=Stop], [Pause Key=Pause]";
  static constexpr const char* kPausedText = "Paused...[Pause Key=Resume]";
  static constexpr const char* kStoppedText = "Stoped...";
  static constexpr const char* kSelectCodecText = "You must select a video codec from the Video Settings";

  // `services` must outlive the window; its hot keys (if any) also carry
  // the start/stop key (Alt+Backspace unless the General settings say
  // otherwise), held from IniOtherForms until the window closes.
  explicit TForm1(engine::TCameraServices services);
  ~TForm1() override;

  engine::TScreenCamera& scrncmr1() { return *camera_; }

  TSettingsButton *btn5, *btn6, *btn7, *btn8, *btn9;
  TSegmentedGauge* cysmplg1;
  TGradientButton *btn1, *btn2, *btn4, *btn3;  // Start, Pause, About, Exit
  QLabel* cystsbr1;

  TForm2* Form2;
  TForm3* Form3;
  TForm4* Form4;
  TForm5* Form5;
  TForm6* Form6;
  TAboutBox* AboutBox;

  std::string OutputFileName;

  // How a modal dialog is shown and how a message is given; tests replace them.
  std::function<int(QDialog&)> ShowModal = [](QDialog& d) { return d.exec(); };
  std::function<void(const QString&)> ShowMessage;
  // The next automatic output name.
  std::function<std::string()> NextName;
  // Opens a folder in the desktop's file browser.
  std::function<void(const std::string&)> OpenFolder;
  // A Yes/No question (Yes: true).
  std::function<bool(const QString&)> AskYesNo;
  // Tells the desktop that a file was saved (a notification offering to
  // open its folder where a notification service runs, else the tray's
  // message where there is a tray).
  std::function<void(const QString& file)> NotifySaved;
  // The configuration file; empty: the user's (~/.config/tessaview/tessaview.conf).
  QString SettingsFile;
  // Readies the desktop for a start, with the camera's settings in force
  // (on Wayland: asks the compositor for its screen cast, whose dialog may
  // take minutes), then calls `ready` on the UI thread: true goes ahead,
  // false with the reason refuses the start.  The window keeps answering
  // meanwhile; Stop, the start key or closing the window gives the start up
  // through CancelPrepare (a `ready` that still comes is then ignored).
  // Empty: every start goes ahead.
  std::function<void(engine::TScreenCamera&, std::function<void(bool ok, const QString& why)> ready)> PrepareStart;
  std::function<void()> CancelPrepare;
  // While PrepareStart's answer is awaited.
  bool Preparing() const { return preparing_; }
  static constexpr const char* kPreparingText =
      "Waiting for the desktop to let the screen be recorded... [Stop=Give up]";
  static constexpr const char* kGivenUpText = "The start was given up: nothing was recorded.";
  // Once a start that PrepareStart readied has wholly ended (its file saved
  // or dropped, its thread gone, or the start refused by the camera).
  std::function<void()> StartEnded;

  // The settings of the five dialogs kept in the configuration; Load also
  // puts them in force (validated: a compressor that is gone is reported).
  void SaveSettings();
  void LoadSettings();
  // Holds the start/stop key the General settings name (reported when
  // another program holds it).
  void ApplyStartKey();
  // The tray icon's menu (made with the first recording look, whether or not
  // the desktop has a tray).
  QMenu* TrayMenu() const { return trayMenu_; }

  void InitAllSettingsForStart();
  void IniOtherForms();
  // The Video Settings codec list from the camera's catalogue, nothing selected.
  void FillCodecList();
  // The Audio Settings format and input lists from the camera, with the
  // camera's choices selected and the selected input's volume shown.
  void FillAudioLists();
  void ShowInputVolume(int input);
  void btn1Click();
  void btn2Click();
  void btn3Click() { close(); }
  void btn4Click();
  void btn5Click();
  void btn6Click();
  void btn7Click();
  void btn8Click();
  void btn9Click();
  void cnglblkyhk1HotKeys0Execute();
  bool FormCloseQuery();

  // The mappings from a dialog into the engine (OK of each dialog).
  void RegionMapping();
  void VideoMapping();
  void AudioMapping(bool ok);
  void OutputMapping();
  void GeneralMapping();

  // The three looks.
  void IdleLook();
  void RecordingLook();
  // While PrepareStart's answer is awaited: Stop gives the start up.
  void PreparingLook();
  bool InRecordingLook() const { return recordingLook_; }
  // The status line's text while recording: the elapsed time, frames written
  // and dropped.
  QString ProgressText() const;
  // kRecordingText naming the start/stop key in force.
  QString RecordingText() const;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 public:
  // The engine's event handlers, as carried out on the UI thread.
  void scrncmr1Start();
  void scrncmr1Stop();
  void scrncmr1Pause();
  void scrncmr1Resume();
  void scrncmr1Error(const std::string& ErrorMessage);
  void scrncmr1Saving(int Percent, const std::string& StatusCaption);
  void scrncmr1Update();

 private:
  void WireEvents();
  // Runs `f` on the UI thread after the calls queued before it, while this
  // window exists.
  void Queue(std::function<void()> f);
  // Shows a settings dialog; OK puts it in force and keeps it, anything else
  // brings back what is in force.  True on OK.
  bool RunDialog(TSettingsDialog& d);
  // The camera's start, once the desktop is ready for it.
  void StartNow();
  // Gives up the start PrepareStart is readying.
  void GiveUpPreparing();
  // A status text that an error does not replace (errors stay until the
  // next action).
  void Status(const QString& text);
  void MakeTray();
  void MakeTrayMenu();
  void UpdateTray();
  std::unique_ptr<class QSettings> OpenSettings() const;

  engine::TCameraServices services_;
  std::unique_ptr<engine::TScreenCamera> camera_;
  std::shared_ptr<bool> alive_;
  int hotKey_ = 0;
  TStartKey startKey_;       // the one in force
  bool keyApplied_ = false;  // startKey_ is held (when on and had)
  bool shownOnce_ = false;
  bool formsReady_ = false;  // IniOtherForms has run
  bool recordingLook_ = false;
  bool errorShown_ = false;
  bool preparing_ = false;
  int prepareRun_ = 0;  // which PrepareStart a `ready` answers
  // While the recording look is up: back to idle once nothing runs any more
  // (a start that failed before recording raises no stop).
  QTimer* watch_;
  // While PrepareStart's readying is held: StartEnded once nothing runs.
  QTimer* prepared_;
  QSystemTrayIcon* tray_ = nullptr;
  std::unique_ptr<TSaveNotice> notice_;  // NotifySaved's
  class QMenu* trayMenu_ = nullptr;
  class QAction *trayStop_ = nullptr, *trayPause_ = nullptr;
};

}  // namespace tessaview::app
