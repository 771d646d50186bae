#include "core/time/clock.h"

#include <qcoro/qcorosignal.h>

namespace corvane {

QCoro::Task<> Clock::sleep(qint64 ms) {
  std::unique_ptr<ClockTimer> timer = createTimer();
  timer->setSingleShot(true);
  timer->start(ms < 0 ? 0 : ms);
  co_await qCoro(timer.get(), &ClockTimer::timeout);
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
