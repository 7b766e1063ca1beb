#pragma once
// Audio Settings (TForm4): sound on or off, format, input and its volume.
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>

#include "app/SettingsDialog.h"

namespace tessaview::app {

class TForm4 final : public TSettingsDialog {
 public:
  explicit TForm4(QWidget* parent = nullptr);

  QCheckBox* chk1;   // "Enable Audio Recording"
  QComboBox* cbb1;   // formats
  QComboBox* cbb2;   // inputs
  QSlider* trckbr1;  // input volume 0 ... 100
  TLed* jvld1;

  // What the dialog says, by name.
  bool AudioRecording() const { return chk1->isChecked(); }
  int FormatIndex() const { return cbb1->currentIndex(); }
  int InputIndex() const { return cbb2->currentIndex(); }
  int InputVolume() const { return trckbr1->value(); }

  void chk1Click();

 protected:
  void Refresh() override { chk1Click(); }
  void resizeEvent(QResizeEvent* e) override;

 private:
  QWidget* group_;
};

}  // namespace tessaview::app
