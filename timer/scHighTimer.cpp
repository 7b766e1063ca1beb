#include "timer/scHighTimer.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace tessaview::timer {

namespace {

void ReportTickFailure(const char* what) { std::fprintf(stderr, "tessaview: timer tick failed: %s\n", what); }

// Runs the tick and reports an exception instead of letting it cross into
// the UI loop or end the worker silently.  False when the tick threw.
template <class F>
bool RunGuarded(F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    ReportTickFailure(e.what());
  } catch (...) {
    ReportTickFailure("unknown exception");
  }
  return false;
}

}  // namespace

THighTimer::THighTimer(platform::UiThread& ui, uint32_t interval)
    : ui_(ui), core_(std::make_shared<Core>()), FInterval(interval) {
  core_->owner = this;
}

THighTimer::~THighTimer() {
  FOnTimer = nullptr;
  {
    std::lock_guard<std::mutex> l(core_->eventLock);
    core_->event = nullptr;
  }
  UpdateTimer();
  core_->enabled.store(false);
  core_->owner = nullptr;
  for (auto& w : FRetired) {
    if (w->thread.joinable() && w->thread.get_id() != std::this_thread::get_id())
      w->thread.join();
    else if (w->thread.joinable())
      w->thread.detach();
  }
}

void THighTimer::SetEnabled(bool value) {
  if (core_->enabled.load() == value) return;
  core_->enabled.store(value);
  UpdateTimer();
}

void THighTimer::SetInterval(uint32_t value) {
  if (value == FInterval) return;
  if (value < kPeriodMin) value = kPeriodMin;
  if (value > kPeriodMax) value = kPeriodMax;
  FInterval = value;
  UpdateTimer();
}

void THighTimer::SetOnTimer(TNotifyEvent handler) {
  FOnTimer = std::move(handler);
  {
    std::lock_guard<std::mutex> l(core_->eventLock);
    core_->event = FOnTimer;
  }
  UpdateTimer();
}

void THighTimer::SetUseThread(bool value) {
  if (value == FUseThread) return;
  FUseThread = value;
  UpdateTimer();
}

void THighTimer::SetThreadPriority(TThreadPriority value) {
  if (value == FThreadPriority) return;
  FThreadPriority = value;
  if (FUseThread) UpdateTimer();
}

void THighTimer::DoTimer() {
  if (FOnTimer) FOnTimer(*this);
}

void THighTimer::StopWorker() {
  if (!FThread) return;
  std::shared_ptr<Worker> w = std::move(FThread);
  {
    std::lock_guard<std::mutex> l(w->lock);
    w->stop = true;
  }
  w->wake.notify_all();
  if (w->thread.get_id() == std::this_thread::get_id()) {
    // A handler running on this worker changed the timer: the worker ends
    // when the handler returns; join it later.
    FRetired.push_back(std::move(w));
  } else if (w->thread.joinable()) {
    w->thread.join();
  }
  // Join workers retired earlier, now that we may be on another thread.
  for (auto it = FRetired.begin(); it != FRetired.end();) {
    if ((*it)->thread.get_id() != std::this_thread::get_id()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = FRetired.erase(it);
    } else {
      ++it;
    }
  }
}

void THighTimer::UpdateTimer() {
  StopWorker();
  FTimerID = 0;
  if (!core_->enabled.load() || !FOnTimer) return;
  if (FUseThread) {
    StartThreadWorker();
  } else if (FInterval != 0) {
    StartPeriodicWorker();
  }
}

void THighTimer::StartThreadWorker() {
  auto w = std::make_shared<Worker>();
  w->thread = std::thread(ThreadWorkerBody, core_, w, &ui_, FInterval, FThreadPriority);
  FThread = std::move(w);
}

void THighTimer::StartPeriodicWorker() {
  FTimerID = ++FLastTimerID;
  FInternalFlag = false;
  auto w = std::make_shared<Worker>();
  w->thread = std::thread(PeriodicWorkerBody, core_, w, &ui_, FInterval, FTimerID, FThreadPriority);
  FThread = std::move(w);
}

void THighTimer::ThreadWorkerBody(std::shared_ptr<Core> core, std::shared_ptr<Worker> w, platform::UiThread* ui,
                                  uint32_t interval, TThreadPriority priority) {
  platform::SetThreadPriority(platform::CurrentThreadId(), priority);
  RunGuarded([&] {
    std::unique_lock<std::mutex> l(w->lock);
    while (!w->stop) {
      if (w->wake.wait_for(l, std::chrono::milliseconds(interval), [&] { return w->stop; })) break;
      if (!core->enabled.load()) continue;
      if (core->synchronize.load()) {
        w->tickDone = false;
        ui->Post([core, w] {
          RunGuarded([&] {
            if (core->owner) core->owner->DoTimer();
          });
          {
            std::lock_guard<std::mutex> g(w->lock);
            w->tickDone = true;
          }
          w->wake.notify_all();
        });
        w->wake.wait(l, [&] { return w->stop || w->tickDone; });
      } else {
        TNotifyEvent event;
        {
          std::lock_guard<std::mutex> g(core->eventLock);
          event = core->event;
        }
        l.unlock();
        // On the worker: the sender is only valid while the owner lives,
        // which the owner guarantees by joining this worker before it goes.
        if (event && core->owner) event(*core->owner);
        l.lock();
      }
    }
  });
}

void THighTimer::PeriodicWorkerBody(std::shared_ptr<Core> core, std::shared_ptr<Worker> w, platform::UiThread* ui,
                                    uint32_t interval, uint32_t timerId, TThreadPriority priority) {
  platform::SetThreadPriority(platform::CurrentThreadId(), priority);
  RunGuarded([&] {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(interval);
    auto next = clock::now() + period;
    std::unique_lock<std::mutex> l(w->lock);
    while (!w->wake.wait_until(l, next, [&] { return w->stop; })) {
      ui->Post([core, timerId] {
        if (core->owner) core->owner->PeriodicTick(timerId);
      });
      next += period;
      // Fallen far behind (a stalled machine): keep the period, not a burst.
      auto now = clock::now();
      if (now > next + period) next = now + period;
    }
  });
}

void THighTimer::PeriodicTick(uint32_t timerId) {
  if (timerId != FTimerID || FTimerID == 0) return;
  if (FInternalFlag) return;
  FInternalFlag = true;
  // A tick that throws leaves the guard set: later ticks of this arming are
  // ignored until the timer is armed anew.
  if (RunGuarded([&] { DoTimer(); })) FInternalFlag = false;
}

}  // namespace tessaview::timer
