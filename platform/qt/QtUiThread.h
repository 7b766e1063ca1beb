#pragma once
// The Qt GUI thread as the UI thread: Post queues a call into the Qt event
// loop, Invoke waits for it.  Construct on the GUI thread once the
// QApplication exists; destroy it there before the QApplication.  When the
// application's event loop has ended (QCoreApplication::exec returned),
// Invoke from other threads returns false, and callers already waiting are
// released with false.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Guarded.h"
#include "platform/UiThread.h"

class QObject;

namespace tessaview::platform::qt {

class QtUiThread final : public UiThread {
 public:
  QtUiThread();
  ~QtUiThread() override;
  QtUiThread(const QtUiThread&) = delete;
  QtUiThread& operator=(const QtUiThread&) = delete;

  void Post(std::function<void()> call) override;
  bool Invoke(const std::function<void()>& call) override;
  bool IsUiThread() const override;

 private:
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool cancelled = false;
    std::exception_ptr error;
  };
  struct State {
    bool ended = false;
    std::vector<std::shared_ptr<Waiter>> waiting;
  };
  // GUI thread: no more calls will run; releases every waiter.
  static void End(Guarded<State>& state);

  std::unique_ptr<QObject> receiver_;
  std::shared_ptr<Guarded<State>> state_;
};

}  // namespace tessaview::platform::qt
