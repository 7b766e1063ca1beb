/*
 * Post queues a call on the guarded queue and wakes the loop. Invoke does the same from other
 * threads but blocks on a promise, and runs the call directly when already on the UI thread. Run
 * takes one call at a time and runs it outside the lock, so a call may post more. Quit sets a flag
 * that Run and later Invoke calls check. ProcessPending and ProcessFor drain the queue by hand
 * instead.
 */
#include "platform/EventLoop.h"

#include <future>

namespace tessaview::platform {

EventLoop::EventLoop() : owner_(std::this_thread::get_id()) {}

EventLoop::~EventLoop() { Quit(); }

void EventLoop::Post(std::function<void()> call) {
  queue_.Lock()->calls.push_back(std::move(call));
  wake_.notify_all();
}

bool EventLoop::Invoke(const std::function<void()>& call) {
  if (IsUiThread()) {
    call();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  {
    auto q = queue_.Lock();
    if (q->quit) return false;
    // `call` is captured by reference; that holds because this thread stays in future.get() until
    // the wrapper has run or been dropped.
    q->calls.push_back([&call, done] {
      call();
      done->set_value();
    });
  }
  wake_.notify_all();
  // The loop may end without running the call: then the promise is dropped
  // with the queue and the wait ends with broken_promise.
  try {
    future.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

void EventLoop::Run() {
  for (;;) {
    std::function<void()> call;
    {
      auto q = queue_.Lock();
      // quit is tested before the queue, so calls still queued at Quit are discarded rather than
      // run.
      wake_.wait(q.Lock(), [&] { return q->quit || !q->calls.empty(); });
      if (q->quit) break;
      call = std::move(q->calls.front());
      q->calls.pop_front();
    }
    call();
  }
  // Calls that can no longer run release their waiters.
  std::deque<std::function<void()>> dropped;
  // The calls are swapped out under the lock and destroyed after it is released. That destroys
  // each Invoke wrapper's promise, so its waiter gets broken_promise.
  std::swap(dropped, queue_.Lock()->calls);
}

void EventLoop::Quit() {
  queue_.Lock()->quit = true;
  wake_.notify_all();
}

int EventLoop::ProcessPending() {
  std::deque<std::function<void()>> now;
  // Only calls queued before the swap run here; calls they post wait for the next drain.
  std::swap(now, queue_.Lock()->calls);
  int n = 0;
  for (auto& call : now) {
    call();
    ++n;
  }
  return n;
}

int EventLoop::ProcessFor(std::chrono::milliseconds timeout) {
  {
    auto q = queue_.Lock();
    // Returns as soon as a call arrives; quit is not checked. A timeout on an empty queue runs
    // nothing, and the result is 0.
    wake_.wait_for(q.Lock(), timeout, [&] { return !q->calls.empty(); });
  }
  return ProcessPending();
}

}  // namespace tessaview::platform
