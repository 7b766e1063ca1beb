#pragma once
// Video Settings (TForm3): priority, colour depth, quality, compressor, key
// frames and the frame timing.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <functional>
#include <string>

#include "app/SettingsDialog.h"

namespace tessaview::app {

class TForm3 final : public TSettingsDialog {
 public:
  explicit TForm3(QWidget* parent = nullptr);

  QComboBox* cbb1;   // priority, "Idle" ... "Time Critical"
  QComboBox* cbb2;   // colour depth, "8 bit" ... "32 bit"
  QSlider* trckbr3;  // quality 0 ... 10
  QComboBox* cbb3;   // compressors
  QCheckBox* chk1;   // "Synchronize Record Time = Play Time"
  QSlider* trckbr1;  // delay on every frame, 1 ... 1000 ms
  QSpinBox* edt1;    // key frame every 10 ... 1000 frames
  QSlider* trckbr2;  // playback frame rate, 1 ... 1000 fps
  // Each slider's value, beside it (unnamed: not a setting).
  QLabel *trckbr3Value, *trckbr1Value, *trckbr2Value;
  QPushButton* btnAbout;      // the selected compressor's about box
  QPushButton* btnConfigure;  // the selected compressor's configuration

  // What the dialog says, by name.
  int PriorityIndex() const { return cbb1->currentIndex(); }     // a TThreadPriority
  int ColourDepthIndex() const { return cbb2->currentIndex(); }  // 0 ... 3: 8, 16, 24, 32 bits
  int CompressorIndex() const { return cbb3->currentIndex(); }   // -1: none chosen
  int Quality() const { return trckbr3->value(); }               // 0 ... 10; CompressionQuality / 1000
  bool SyncRecordTimeToPlayTime() const { return chk1->isChecked(); }
  int Record_MSPF() const { return trckbr1->value(); }
  int KeyFramesEvery() const { return edt1->value(); }
  int PlayBack_FPS() const { return trckbr2->value(); }

  // The compressor services behind the two buttons (index into cbb3).
  std::function<void(int, bool&, bool&)> CompressorHasFeatures;
  std::function<void(int)> CompressorAbout;
  std::function<void(int)> CompressorConfigure;
  // Why the output type in force cannot carry compressor `i` (a sentence for
  // the user), empty when it carries it.  Unset: every compressor is offered.
  std::function<std::string(int)> Refusal;

  void chk1Click();
  // Enables the two compressor buttons for the selected compressor.
  void UpdateCompressorButtons();
  // Offers only the compressors the output type carries (the others are
  // hidden and cannot be chosen; indexes stay the catalogue's).  A chosen
  // one it cannot carry is unchosen, and the codec box says why instead of
  // another compressor being recorded with.
  void ShowCarried();
  bool Offered(int i) const;

 protected:
  void Refresh() override;
};

}  // namespace tessaview::app
