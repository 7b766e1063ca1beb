#pragma once
// A modal run of a window: its own event loop, ended by a result.  GUI
// thread only.
#include <QEventLoop>

namespace tessaview::region {

class TModalLoop {
 public:
  // Runs until End (or the application quits: then the result is cancel).
  bool Run() {
    if (!ended_) loop_.exec();
    running_ = false;
    return ok_;
  }
  void Start() {
    ended_ = false;
    ok_ = false;
    running_ = true;
  }
  // Sets the result; the first one counts.
  void End(bool ok) {
    if (ended_) return;
    ended_ = true;
    ok_ = ok;
    loop_.exit();
  }
  bool Running() const { return running_ && !ended_; }

 private:
  QEventLoop loop_;
  bool running_ = false, ended_ = false, ok_ = false;
};

}  // namespace tessaview::region
