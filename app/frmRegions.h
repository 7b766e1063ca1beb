#pragma once
// Region Settings (TForm2): the region mode and the four numbers.
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

#include "app/SettingsDialog.h"

namespace tessaview::app {

class TForm2 final : public TSettingsDialog {
 public:
  explicit TForm2(QWidget* parent = nullptr);

  // rg1: "Full Screen", "Follow The Cursor", "Selected Windows",
  // "Free Hand Selected", "Fixed User values".
  QGroupBox* rg1;
  QButtonGroup* rg1Buttons;
  QSpinBox *edt1, *edt2, *edt3, *edt4;  // Left, Top, Width, Height

  // What the dialog says, by name (rg1's position 0 ... 4, the four numbers).
  int RegionMode() const { return ItemIndex(); }
  int RegionLeft() const { return edt1->value(); }
  int RegionTop() const { return edt2->value(); }
  int RegionWidth() const { return edt3->value(); }
  int RegionHeight() const { return edt4->value(); }

  // A note under the choices (what this desktop cannot do), the dialog
  // grown to hold it; empty: none.
  void SetNote(const QString& text);
  QLabel* Note() const { return note_; }

  // The desktop's size bounds the four numbers (0 or less: unknown, the
  // primary screen's size when the dialog shows).
  void SetDesktopSize(int width, int height);

  int ItemIndex() const { return rg1Buttons->checkedId(); }
  void SetItemIndex(int i);  // runs rg1Click
  void rg1Click();

 protected:
  void showEvent(QShowEvent* e) override;  // FormShow
  void Refresh() override { rg1Click(); }

 private:
  QLabel* note_ = nullptr;
  int desktopWidth_ = 0, desktopHeight_ = 0;
};

}  // namespace tessaview::app
