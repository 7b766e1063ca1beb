/*
 * Draws the program's picture with QPainter on a 128-unit grid and builds a fixed-size about
 * dialog around it: the picture at 96 pixels, the name with TV_VERSION, a short description and an
 * OK button that accepts.
 */
#include "app/AboutBox.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "tv/Version.h"

namespace tessaview::app {

// The same drawing as the installed icon (app/tessaview.svg), on a 128 grid.
QPixmap ProgramPicture(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Scaling by size / 128 lets every coordinate below stay on the 128 grid; at size 96 each unit
  // is 0.75 pixels.
  p.scale(size / 128.0, size / 128.0);
  QLinearGradient body(0, 14, 0, 94);
  body.setColorAt(0, QColor(0, 255, 255));
  body.setColorAt(1, QColor(0, 0, 255));
  p.setPen(QPen(QColor(0, 0, 128), 4));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(6, 14, 116, 80), 10, 10);
  QLinearGradient screen(0, 24, 0, 84);
  screen.setColorAt(0, QColor(0x1b, 0x2a, 0x4a));
  screen.setColorAt(1, QColor(0x0a, 0x10, 0x20));
  p.setPen(Qt::NoPen);
  p.setBrush(screen);
  p.drawRoundedRect(QRectF(16, 24, 96, 60), 4, 4);
  QPen dash(QColor(255, 48, 48), 3);
  // Qt reads dash patterns in pen widths, so with a width of 3 this gives dashes of 7 units and
  // gaps of 4.
  dash.setDashPattern({7.0 / 3, 4.0 / 3});
  p.setPen(dash);
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(30, 34, 52, 38));
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(QColor(255, 32, 32));
  p.drawEllipse(QPointF(96, 40), 9, 9);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 128));
  p.drawRect(QRectF(56, 94, 16, 14));
  p.drawRoundedRect(QRectF(34, 106, 60, 8), 3, 3);
  return pm;
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About");
  // Only the title and the close box are shown, with no minimise or maximise button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* v = new QVBoxLayout(this);
  auto* pic = new QLabel(this);
  pic->setPixmap(ProgramPicture(96));
  pic->setAlignment(Qt::AlignCenter);
  v->addWidget(pic);
  // TV_VERSION is joined to the neighbouring literals at compile time, so it must expand to a
  // string literal.
  auto* name = new QLabel("<b style='font-size:16pt'>Tessaview " TV_VERSION "</b>", this);
  name->setAlignment(Qt::AlignCenter);
  v->addWidget(name);
  auto* text = new QLabel(
      "A screen recorder for the X11 desktop.\n"
      "Records the screen, a window or a region into AVI files,\nwith sound from any input.",
      this);
  text->setAlignment(Qt::AlignCenter);
  v->addWidget(text);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  v->addWidget(ok, 0, Qt::AlignCenter);
  // The dialog is fixed at the layout's natural size, widened to at least 320 pixels; the height
  // comes from the contents.
  setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

}  // namespace tessaview::app
