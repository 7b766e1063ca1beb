#pragma once
// One connection to the PulseAudio server on its own threaded main loop.
// Connecting and every round trip are bounded by a time-out, so a missing,
// stopped or refusing server is a failure and never a hang.
#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <string>

namespace tessaview::platform::pulse {

class PulseConnection {
 public:
  // How long a connect or a single request may take.
  static constexpr int kTimeoutMs = 3000;

  // Returns null and sets `error` when no server answers in time.
  static std::unique_ptr<PulseConnection> Connect(const std::string& clientName, std::string& error);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_context* Context() { return context_; }
  // The context is still connected (call under the loop lock).
  bool Alive();
  // Wakes every waiter; for callbacks on the loop thread.
  void Signal() { pa_threaded_mainloop_signal(loop_, 0); }
  // Waits under the loop lock until `done()` holds, the context fails or
  // `timeoutMs` passes; true when `done()` held.
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kTimeoutMs);
  // Waits for an operation (taking it over); false on time-out or failure.
  bool WaitFor(pa_operation* op, int timeoutMs = kTimeoutMs);
  // The server's text for the context's last error.
  std::string LastError();

  // Holds the loop lock for a scope.  Not on the loop thread itself.
  class Lock {
   public:
    explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  PulseConnection() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace tessaview::platform::pulse
