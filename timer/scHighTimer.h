#pragma once
// THighTimer: a periodic timer with millisecond resolution whose OnTimer
// event runs on the user-interface thread (or, in thread mode without
// Synchronize, on its worker).
//
// Thread mode (UseThread, the default): a worker sleeps for the interval and
// then hands the tick over; with Synchronize it queues DoTimer to the UI
// thread and waits until it has run (or until the worker is told to stop),
// so the period is the interval plus the tick.  Periodic mode (UseThread
// false): a worker keeps a fixed period (no drift) and only queues tick
// messages to the UI thread; a tick message of an older arming is ignored,
// and a tick that pumps the UI queue itself is not re-entered.
//
// The owner uses the timer from the UI thread only.  Every change of
// Enabled, Interval, OnTimer, UseThread (and ThreadPriority in thread mode)
// tears the running mechanism down (joining its worker) and builds the
// wanted one; a new worker sleeps a full interval before its first tick.  A
// tick already queued to the UI thread when the timer is disabled still runs
// once; after destruction queued ticks do nothing.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "platform/UiThread.h"

namespace tessaview::timer {

using platform::TThreadPriority;

class THighTimer;
using TNotifyEvent = std::function<void(THighTimer& Sender)>;

class THighTimer {
 public:
  // Shortest and longest period this timer offers, in milliseconds.
  static constexpr uint32_t kPeriodMin = 1;
  static constexpr uint32_t kPeriodMax = 1000000;

  explicit THighTimer(platform::UiThread& ui) : THighTimer(ui, 1000) {}
  // `interval` is stored as given (not clamped).
  THighTimer(platform::UiThread& ui, uint32_t interval);
  // Stops the timer and joins its worker.  UI thread.
  virtual ~THighTimer();
  THighTimer(const THighTimer&) = delete;
  THighTimer& operator=(const THighTimer&) = delete;

  bool Enabled() const { return core_->enabled.load(); }
  void SetEnabled(bool value);
  uint32_t Interval() const { return FInterval; }
  // Clamped into [MinInterval, MaxInterval].
  void SetInterval(uint32_t value);
  // Restarts the timer even when the same event is assigned again.
  void SetOnTimer(TNotifyEvent handler);
  bool Synchronize() const { return core_->synchronize.load(); }
  // Read by the worker before every tick; does not restart the timer.
  void SetSynchronize(bool value) { core_->synchronize.store(value); }
  bool UseThread() const { return FUseThread; }
  void SetUseThread(bool value);
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  // Restarts the timer only in thread mode; otherwise the next worker gets it.
  void SetThreadPriority(TThreadPriority value);
  int32_t MaxInterval() const { return static_cast<int32_t>(kPeriodMax); }
  int32_t MinInterval() const { return static_cast<int32_t>(kPeriodMin); }

  // Raises OnTimer with this timer as sender when one is assigned.
  virtual void DoTimer();

 private:
  // What a worker and queued ticks share with the timer; outlives it.
  struct Core {
    std::atomic<bool> enabled{false};
    std::atomic<bool> synchronize{true};
    // The timer while it lives; touched on the UI thread only (queued ticks
    // run there, the destructor clears it there).
    THighTimer* owner = nullptr;
    // The handler for ticks run on the worker itself.
    std::mutex eventLock;
    TNotifyEvent event;
  };
  struct Worker {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool tickDone = false;
    std::thread thread;
  };

  void UpdateTimer();
  void StopWorker();
  void StartThreadWorker();
  void StartPeriodicWorker();
  static void ThreadWorkerBody(std::shared_ptr<Core> core, std::shared_ptr<Worker> w, platform::UiThread* ui,
                               uint32_t interval, TThreadPriority priority);
  static void PeriodicWorkerBody(std::shared_ptr<Core> core, std::shared_ptr<Worker> w, platform::UiThread* ui,
                                 uint32_t interval, uint32_t timerId, TThreadPriority priority);
  void PeriodicTick(uint32_t timerId);

  platform::UiThread& ui_;
  std::shared_ptr<Core> core_;
  uint32_t FInterval;
  TNotifyEvent FOnTimer;
  bool FUseThread = true;
  TThreadPriority FThreadPriority = TThreadPriority::tpNormal;
  bool FInternalFlag = false;
  uint32_t FTimerID = 0;      // the arming whose tick messages count; 0 when none
  uint32_t FLastTimerID = 0;  // ids are never reused within one timer
  std::shared_ptr<Worker> FThread;
  // Workers stopped from their own thread (a handler run on the worker that
  // restarted the timer); joined later from another thread.
  std::vector<std::shared_ptr<Worker>> FRetired;
};

}  // namespace tessaview::timer
