#pragma once
// Runs calls on the user-interface thread: the stand-in for a VCL-style
// Synchronize (blocking) and a queued call (non-blocking).
#include <functional>

namespace tessaview::platform {

class UiThread {
 public:
  virtual ~UiThread() = default;
  // Queues `call` to run on the UI thread in order with other queued calls;
  // returns at once.  Callable from any thread.
  virtual void Post(std::function<void()> call) = 0;
  // Runs `call` on the UI thread and waits until it has returned.  On the UI
  // thread itself the call runs at once.  Returns false (without running the
  // call) when the UI loop has ended and can no longer run anything.
  virtual bool Invoke(const std::function<void()>& call) = 0;
  virtual bool IsUiThread() const = 0;
};

}  // namespace tessaview::platform
