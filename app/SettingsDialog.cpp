#include "app/SettingsDialog.h"

namespace tessaview::app {

TSettingsDialog::TSettingsDialog(QWidget* parent, const QString& caption, int width, int height, bool resizable,
                                 bool minimizeBox)
    : QDialog(parent) {
  setWindowTitle(caption);
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint;
  if (minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  setWindowFlags(flags);
  if (resizable) {
    resize(width, height);
    setMinimumSize(width, height);
  } else {
    setFixedSize(width, height);
  }
  QFont small = font();
  small.setPixelSize(11);
  setFont(small);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(236, 240, 248));
  setPalette(pal);

  btn1 = new TGradientButton("OK", this);
  btn1->SetColors(QColor(0, 255, 0), QColor(0, 128, 0), Qt::white);
  btn1->setDefault(true);
  btn2 = new TGradientButton("Cancel", this);
  btn2->SetColors(QColor(192, 192, 192), QColor(0, 0, 0), Qt::white);
  connect(btn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(btn2, &QPushButton::clicked, this, [this] {
    CancelHandler();
    reject();
  });
}

void TSettingsDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  btn1->setGeometry(8, height() - 36, 80, 30);
  btn2->setGeometry(width() - 88, height() - 36, 80, 30);
}

}  // namespace tessaview::app
