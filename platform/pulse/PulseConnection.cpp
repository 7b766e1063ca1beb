/*
 * Connects to the PulseAudio server and waits on its threaded main loop with a time-out. Connect
 * builds the loop and context, starts the loop thread and then, under the loop lock, waits until
 * the context is ready or has failed. The state and operation callbacks only signal, so WaitUntil
 * rechecks its condition on each wake-up. WaitFor rests on WaitUntil for one operation, and the
 * destructor tears the context down under the lock before stopping and freeing the loop.
 */
#include "platform/pulse/PulseConnection.h"

namespace tessaview::platform::pulse {
namespace {

// Shared between WaitUntil's stack frame and the loop's timer callback; both touch expired only
// while the loop lock is held.
struct TimeoutState {
  pa_threaded_mainloop* loop;
  bool expired = false;
};

// Runs on the loop thread when the deadline passes; the signal wakes WaitUntil, which would
// otherwise sleep until some other event.
void OnTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* state = static_cast<TimeoutState*>(userdata);
  state->expired = true;
  pa_threaded_mainloop_signal(state->loop, 0);
}

// Every context state change wakes the waiters; they decide for themselves whether the new state
// matters.
void OnContextState(pa_context*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

std::unique_ptr<PulseConnection> PulseConnection::Connect(const std::string& clientName, std::string& error) {
  // Returning null on any failure lets the destructor free what was made so far, since it checks
  // loop_ and context_ one by one.
  std::unique_ptr<PulseConnection> c(new PulseConnection());
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) {
    error = "cannot create the sound server main loop";
    return nullptr;
  }
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), clientName.c_str());
  if (!c->context_) {
    error = "cannot create a sound server context";
    return nullptr;
  }
  pa_context_set_state_callback(c->context_, OnContextState, c->loop_);
  if (pa_threaded_mainloop_start(c->loop_) < 0) {
    error = "cannot start the sound server main loop";
    return nullptr;
  }
  // Held through connect and the wait, so the state callback cannot signal before WaitUntil waits;
  // declared after c, it is released before c is destroyed on a failed return, so the destructor
  // can take it again.
  Lock lock(*c);
  // NOAUTOSPAWN: a missing server is reported as a failure rather than started.
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = "no sound server: " + c->LastError();
    return nullptr;
  }
  bool ready = c->WaitUntil([&] {
    auto s = pa_context_get_state(c->context_);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  });
  if (!ready || pa_context_get_state(c->context_) != PA_CONTEXT_READY) {
    // Ready but not READY means the context failed, so the server's error text is used; not ready
    // means the time-out passed.
    error = ready ? "no sound server: " + c->LastError() : "no sound server: it did not answer in time";
    return nullptr;
  }
  return c;
}

// The state callback is cleared first so no signal comes during teardown, and the lock is dropped
// before stopping, since stopping waits for the loop thread.
PulseConnection::~PulseConnection() {
  if (loop_) {
    pa_threaded_mainloop_lock(loop_);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

bool PulseConnection::Alive() { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

// The caller must hold the loop lock; pa_threaded_mainloop_wait drops it while asleep. Each wake
// checks done, then the time-out, then the context state, so a condition met at the last moment
// still wins over expiry.
bool PulseConnection::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  // A condition that already holds returns before any timer is made.
  if (done()) return true;
  TimeoutState timeout{loop_};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  struct timeval when;
  pa_gettimeofday(&when);
  // Example: 3000 ms become 3,000,000 microseconds after now.
  pa_timeval_add(&when, static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC);
  pa_time_event* event = api->time_new(api, &when, OnTimeout, &timeout);
  bool result = false;
  for (;;) {
    if (done()) {
      result = true;
      break;
    }
    if (timeout.expired) break;
    auto s = pa_context_get_state(context_);
    if (!PA_CONTEXT_IS_GOOD(s)) break;
    pa_threaded_mainloop_wait(loop_);
  }
  // The timer is freed on every way out, since its userdata points into this stack frame.
  api->time_free(event);
  return result;
}

bool PulseConnection::WaitFor(pa_operation* op, int timeoutMs) {
  if (!op) return false;
  pa_operation_set_state_callback(
      op, [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      loop_);
  bool done = WaitUntil([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeoutMs);
  bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
  // A timed-out operation is cancelled so its callbacks do not run after the caller has moved on.
  if (!done) pa_operation_cancel(op);
  // The callback is cleared before the reference is dropped; the caller must not use op
  // afterwards.
  pa_operation_set_state_callback(op, nullptr, nullptr);
  pa_operation_unref(op);
  return ok;
}

// Without a context there is no server error to read.
std::string PulseConnection::LastError() { return context_ ? pa_strerror(pa_context_errno(context_)) : "no context"; }

}  // namespace tessaview::platform::pulse
