#pragma once
// The frame shared by the settings dialogs: OK at the bottom left, Cancel at
// the bottom right.  OK accepts; Cancel runs CancelHandler() and rejects; the
// title-bar close box rejects without it.  GUI thread.
#include <QDialog>
#include <QPushButton>

#include "app/Widgets.h"

namespace tessaview::app {

class TSettingsDialog : public QDialog {
 public:
  // A dialog of the given client size; `resizable` keeps a resizable frame.
  TSettingsDialog(QWidget* parent, const QString& caption, int width, int height, bool resizable,
                  bool minimizeBox);

  TGradientButton* btn1;  // OK
  TGradientButton* btn2;  // Cancel

  // btn2Click: what Cancel does before the dialog closes.
  virtual void CancelHandler() {}

 protected:
  void resizeEvent(QResizeEvent* e) override;
  // Where the controls go: the client area above the button bar.
  int ButtonBarTop() const { return height() - 40; }
};

}  // namespace tessaview::app
