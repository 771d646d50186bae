#include "core/time/clock.h"

#include <coroutine>

namespace corvane {
namespace {

// Resumes the sleeping coroutine straight from the timer's signal, so a manual clock's
// advance() runs the code after the sleep before it returns. The timer is released with
// deleteLater because it is still emitting when the coroutine goes on.
struct SleepAwaiter {
  ClockTimer* timer;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    QObject::connect(timer, &ClockTimer::timeout, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<> Clock::sleep(qint64 ms) {
  ClockTimer* timer = createTimer().release();
  timer->setSingleShot(true);
  timer->start(ms < 0 ? 0 : ms);
  // A named awaiter: GCC 12 mishandles braced awaiters written inside `co_await`.
  SleepAwaiter waiting{timer};
  co_await waiting;
  timer->deleteLater();
}

QPointer<ClockTimer> Clock::singleShot(qint64 ms, QObject* context, std::function<void()> fn) {
  ClockTimer* timer = createTimer(context).release();
  timer->setSingleShot(true);
  QObject::connect(timer, &ClockTimer::timeout, context, [timer, fn = std::move(fn)]() {
    timer->deleteLater();
    fn();
  });
  timer->start(ms < 0 ? 0 : ms);
  return timer;
}

QPointer<ClockTimer> Clock::periodic(qint64 ms, QObject* context, std::function<void()> fn) {
  ClockTimer* timer = createTimer(context).release();
  timer->setSingleShot(false);
  QObject::connect(timer, &ClockTimer::timeout, context, std::move(fn));
  timer->start(ms);
  return timer;
}

}  // namespace corvane
