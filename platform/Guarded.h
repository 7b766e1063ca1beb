#pragma once
// Data and the mutex that guards it, in one object.
//
//   Guarded<State> state;
//   state.Lock()->count += 1;                       // one locked access
//   auto s = state.Lock(); cv.wait(s.Lock(), ...);  // hold it, wait on it
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tessaview::platform {

template <class T>
class Guarded {
 public:
  class Access {
   public:
    Access(std::mutex& m, T& value) : lock_(m), value_(&value) {}
    T* operator->() { return value_; }
    T& operator*() { return *value_; }
    // The held lock, for condition variables.
    std::unique_lock<std::mutex>& Lock() { return lock_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Access Lock() { return Access(mutex_, value_); }
  // Runs `f(value)` under the lock and returns its result.
  template <class F>
  auto With(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace tessaview::platform
