#include "platform/qt/QtUiThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <algorithm>

namespace tessaview::platform::qt {

QtUiThread::QtUiThread() : receiver_(std::make_unique<QObject>()), state_(std::make_shared<Guarded<State>>()) {
  if (auto* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, receiver_.get(), [state = state_] { End(*state); });
}

QtUiThread::~QtUiThread() {
  End(*state_);
  // Deleting the receiver drops the calls still queued for it.
  receiver_.reset();
}

void QtUiThread::End(Guarded<State>& state) {
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    auto s = state.Lock();
    s->ended = true;
    waiting.swap(s->waiting);
  }
  for (auto& w : waiting) {
    std::lock_guard<std::mutex> lock(w->m);
    if (!w->done) w->cancelled = true;
    w->cv.notify_all();
  }
}

void QtUiThread::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(receiver_.get(), std::move(call), Qt::QueuedConnection);
}

bool QtUiThread::IsUiThread() const { return QThread::currentThread() == receiver_->thread(); }

bool QtUiThread::Invoke(const std::function<void()>& call) {
  if (IsUiThread()) {
    call();
    return true;
  }
  // The object may be destroyed while this caller waits (that releases it):
  // after the wait only this copy of the shared state is touched.
  const std::shared_ptr<Guarded<State>> state = state_;
  auto waiter = std::make_shared<Waiter>();
  {
    auto s = state->Lock();
    if (s->ended) return false;
    s->waiting.push_back(waiter);
  }
  // `call` belongs to this frame: the queued lambda touches it only while the
  // waiter has not been released, and releasing happens on the GUI thread too.
  QMetaObject::invokeMethod(
      receiver_.get(),
      [waiter, &call] {
        {
          std::lock_guard<std::mutex> lock(waiter->m);
          if (waiter->cancelled) return;
        }
        std::exception_ptr error;
        try {
          call();
        } catch (...) {
          error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(waiter->m);
        waiter->done = true;
        waiter->error = error;
        waiter->cv.notify_all();
      },
      Qt::QueuedConnection);

  std::unique_lock<std::mutex> lock(waiter->m);
  waiter->cv.wait(lock, [&] { return waiter->done || waiter->cancelled; });
  const bool ran = waiter->done;
  std::exception_ptr error = waiter->error;
  lock.unlock();
  {
    auto s = state->Lock();
    s->waiting.erase(std::remove(s->waiting.begin(), s->waiting.end(), waiter), s->waiting.end());
  }
  if (error) std::rethrow_exception(error);
  return ran;
}

}  // namespace tessaview::platform::qt
