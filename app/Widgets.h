#pragma once
// The painted controls of the main window and the dialogs.  GUI thread.
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace tessaview::app {

// Shows `text` whole in `label`: on one line in the label's parent's font
// when it fits, else wrapped, in a smaller font down to 8 pixels as needed
// (past that the rest is cut).  The tooltip is the whole text.
void FitText(QLabel* label, const QString& text);

// A push button filled with a vertical gradient between two colours.
class TGradientButton : public QPushButton {
 public:
  TGradientButton(const QString& caption, QWidget* parent = nullptr);
  void SetColors(QColor top, QColor bottom, QColor text);
  QColor TopColor() const { return top_; }
  QColor BottomColor() const { return bottom_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor top_{Qt::lightGray}, bottom_{Qt::black}, text_{Qt::white};
};

// A settings button: a large digit above a small picture.
class TSettingsButton : public TGradientButton {
 public:
  enum Picture { Region, Video, Audio, Output, General };
  TSettingsButton(const QString& digit, Picture picture, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Picture picture_;
};

// A row of segments over 0 ... 100: the first Position()*Segments/100 are lit.
class TSegmentedGauge : public QWidget {
 public:
  static constexpr int kSegments = 41;
  explicit TSegmentedGauge(QWidget* parent = nullptr);
  int Position() const { return position_; }
  void SetPosition(int percent);  // clamped to 0 ... 100
  int LitSegments() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int position_ = 0;
};

// A round indicator light.
class TLed : public QWidget {
 public:
  explicit TLed(QWidget* parent = nullptr);
  bool Status() const { return on_; }
  void SetStatus(bool on);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool on_ = false;
};

}  // namespace tessaview::app
