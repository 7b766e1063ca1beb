#pragma once
// The main window (TForm1): owns the camera and the five settings dialogs,
// starts, stops, pauses and resumes recordings, and shows the engine's
// progress and status.  GUI thread; the engine's events, raised on the
// recording thread, are carried out here in order through queued calls.
#include <QDialog>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/AboutBox.h"
#include "app/Widgets.h"
#include "app/frmGenerals.h"
#include "app/frmOutPuts.h"
#include "app/frmRegions.h"
#include "app/frmVideos.h"
#include "app/frmVoices.h"
#include "engine/ScrCam.h"

namespace tessaview::app {

class TForm1 final : public QWidget {
 public:
  static constexpr const char* kCaption = "Tessaview 1.0";
  static constexpr const char* kRecordingText = "Recording..., [Esc=Cancle], [Alt+Bksp=Stop], [Pause Key=Pause]";
  static constexpr const char* kPausedText = "Paused...[Pause Key=Resume]";
  static constexpr const char* kStoppedText = "Stoped...";
  static constexpr const char* kSelectCodecText = "You must select a video codec from the Video Settings";

  // `services` must outlive the window; its hot keys (if any) also carry
  // Alt+Backspace, held from creation until the window closes.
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

 private:
  void WireEvents();
  // Runs `f` on the UI thread after the calls queued before it, while this
  // window exists.
  void Queue(std::function<void()> f);

  engine::TCameraServices services_;
  std::unique_ptr<engine::TScreenCamera> camera_;
  std::shared_ptr<bool> alive_;
  int hotKey_ = 0;
  bool shownOnce_ = false;
};

}  // namespace tessaview::app
