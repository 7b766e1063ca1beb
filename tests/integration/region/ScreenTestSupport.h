#pragma once
// Helpers for the window tests under Xvfb: screenshots taken by ImageMagick's
// `import`, input sent by xdotool, a plain coloured window that records the
// clicks it gets, and event-driven waits.
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Desktop.h"
#include "region/scFlashGeometry.h"
#include "tests/helpers/ScreenShot.h"

namespace tessaview::testing {

// Runs xdotool with fixed arguments of the test.
inline bool XDo(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

// Processes GUI events until `done` holds or `timeoutMs` passes.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Takes screenshots (processing events in between) until `check` accepts one.
inline bool WaitForShot(const std::function<bool(const Shot&)>& check, Shot& shot, int timeoutMs = 10000) {
  return WaitFor([&] { return TakeShot(shot) && check(shot); }, timeoutMs);
}

// A plain window in one colour that remembers where it was clicked (root
// coordinates).  Frameless and unmanaged, so it sits exactly where put.
class ColourWindow final : public QWidget {
 public:
  ColourWindow(QRect where, Rgb colour)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint), colour_(colour) {
    setGeometry(where);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  std::vector<QPoint> clicks;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(colour_.r, colour_.g, colour_.b)); }
  void mousePressEvent(QMouseEvent* e) override { clicks.push_back(e->globalPosition().toPoint()); }

 private:
  Rgb colour_;
};

}  // namespace tessaview::testing

namespace tessaview::testing {

// Drives a modal run step by step from inside its event loop: each step sends
// input with xdotool once `ready` holds, then waits for `done`.  Call Start()
// before entering the modal run; Failed() tells whether a wait timed out
// (then `onTimeout` ran to end the run).
class ModalDriver {
 public:
  struct Step {
    std::function<bool()> ready;  // may be empty
    std::string xdo;              // may be empty
    std::function<bool()> done;   // may be empty
  };
  ModalDriver(std::vector<Step> steps, std::function<void()> onTimeout, int timeoutMs = 10000)
      : steps_(std::move(steps)), onTimeout_(std::move(onTimeout)), timeoutMs_(timeoutMs) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  }
  void Start() {
    clock_.start();
    timer_.start(10);
  }
  bool Failed() const { return failed_; }
  size_t StepsDone() const { return next_; }

 private:
  void Tick() {
    if (next_ >= steps_.size()) {
      timer_.stop();
      return;
    }
    Step& s = steps_[next_];
    if (!sent_) {
      if (s.ready && !s.ready()) return CheckTime();
      if (!s.xdo.empty()) XDo(s.xdo);
      sent_ = true;
      clock_.restart();
    }
    if (s.done && !s.done()) return CheckTime();
    ++next_;
    sent_ = false;
    clock_.restart();
  }
  void CheckTime() {
    if (clock_.elapsed() < timeoutMs_) return;
    failed_ = true;
    timer_.stop();
    onTimeout_();
  }
  std::vector<Step> steps_;
  std::function<void()> onTimeout_;
  int timeoutMs_;
  QTimer timer_;
  QElapsedTimer clock_;
  size_t next_ = 0;
  bool sent_ = false, failed_ = false;
};

}  // namespace tessaview::testing

namespace tessaview::testing {

// Every pixel in and around a frame window is what the geometry says: the
// frame colour in the bars, the label's two colours in the label, and the
// untouched background everywhere else (the captured rectangle included).
// Empty when it all fits, else what did not.
inline std::string FrameMismatch(const Shot& shot, const region::TFrameGeometry& g, Rgb background,
                                 const region::TFrameStyle& style, Rgb frame) {
  int labelBack = 0, labelText = 0;
  const Rgb back = FromColorRef(style.labelColor), text = FromColorRef(style.textColor);
  auto at = [](int x, int y) { return " at " + std::to_string(x) + "," + std::to_string(y); };
  for (int y = g.top - 3; y < g.top + g.height + 3; ++y)
    for (int x = g.left - 3; x < g.left + g.width + 3; ++x) {
      const Rgb got = shot.At(x, y);
      const int wx = x - g.left, wy = y - g.top;
      if (!g.Visible(wx, wy)) {
        if (!(got == background)) return "not background" + at(x, y);
      } else if (g.cRect.Contains(wx, wy)) {
        if (!(got == frame)) return "not the frame colour" + at(x, y);
      } else if (g.label.Contains(wx, wy)) {
        labelBack += got == back;
        labelText += std::abs(got.r - text.r) < 100 && std::abs(got.g - text.g) < 100 && std::abs(got.b - text.b) < 100;
      } else {
        return "shown outside the label and the frame" + at(x, y);
      }
    }
  if (labelBack == 0 || labelText == 0) return "label colours missing";
  return {};
}

}  // namespace tessaview::testing

namespace tessaview::testing {

// The desktop as the test's own windows make it: the topmost of them under
// the pointer is the window there; the ids asked to be skipped are kept.
class TestWindowsDesktop final : public tessaview::platform::Desktop {
 public:
  std::vector<QWidget*> windows;  // topmost first
  std::vector<uint64_t> lastIgnore;

  std::vector<tessaview::platform::Rect> Monitors() override { return {{0, 0, 1920, 1080}}; }
  tessaview::platform::Rect VirtualDesktop() override { return {0, 0, 1920, 1080}; }
  bool CursorPos(int32_t& x, int32_t& y) override {
    x = QCursor::pos().x();
    y = QCursor::pos().y();
    return true;
  }
  bool WindowAt(int32_t x, int32_t y, const std::vector<uint64_t>& ignore, tessaview::platform::Rect& outer) override {
    lastIgnore = ignore;
    for (QWidget* w : windows)
      if (w->isVisible() && w->geometry().contains(x, y)) {
        outer = {w->x(), w->y(), w->width(), w->height()};
        return true;
      }
    return false;
  }
};

}  // namespace tessaview::testing
