#pragma once
// The about box.
#include <QDialog>

namespace tessaview::app {

class TAboutBox final : public QDialog {
 public:
  explicit TAboutBox(QWidget* parent = nullptr);
};

// The program's picture (also the window icon), drawn at `size` pixels.
QPixmap ProgramPicture(int size);

}  // namespace tessaview::app
