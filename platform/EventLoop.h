#pragma once
// A small UI-thread event loop for programs and tests without Qt: the thread
// that constructs it is the UI thread; Run() carries out posted calls until
// Quit().  Tests may instead drain the queue by hand with ProcessPending().
#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "platform/Guarded.h"
#include "platform/UiThread.h"

namespace tessaview::platform {

class EventLoop final : public UiThread {
 public:
  EventLoop();
  ~EventLoop() override;

  void Post(std::function<void()> call) override;
  bool Invoke(const std::function<void()>& call) override;
  bool IsUiThread() const override { return std::this_thread::get_id() == owner_; }

  // Runs queued calls until Quit(); UI thread only.
  void Run();
  // Ends Run() after the call now running; callable from any thread.  Later
  // Invoke() calls from other threads return false.
  void Quit();
  // Runs the calls queued now; returns how many ran.  UI thread only.
  int ProcessPending();
  // Waits up to `timeout` for at least one call and runs what is queued.
  int ProcessFor(std::chrono::milliseconds timeout);

 private:
  struct Queue {
    std::deque<std::function<void()>> calls;
    bool quit = false;
  };
  std::thread::id owner_;
  Guarded<Queue> queue_;
  std::condition_variable wake_;
};

}  // namespace tessaview::platform
