#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace corvane {

// A timer driven by a Clock. Emits timeout() once (single shot) or every interval.
class ClockTimer : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~ClockTimer() override = default;

  virtual void start(qint64 intervalMs) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  virtual qint64 intervalMs() const = 0;
  virtual void setSingleShot(bool singleShot) = 0;
  virtual bool isSingleShot() const = 0;

 Q_SIGNALS:
  void timeout();
};

// The one source of "now" and of every wait in the client. Production code gets the system
// clock from the composition root; tests hand in a ManualClock and move time by hand.
class Clock {
 public:
  virtual ~Clock() = default;

  // Wall time, always in UTC.
  virtual QDateTime nowUtc() const = 0;
  // Milliseconds since an arbitrary fixed point; never goes backwards.
  virtual qint64 monotonicMs() const = 0;
  // A new, stopped timer owned by `parent` (or by the caller when parent is null).
  virtual std::unique_ptr<ClockTimer> createTimer(QObject* parent = nullptr) = 0;

  qint64 nowMsSinceEpoch() const { return nowUtc().toMSecsSinceEpoch(); }
  // Wall time in microseconds since the Unix epoch (millisecond clocks pad with zeros).
  virtual qint64 nowUsSinceEpoch() const { return nowMsSinceEpoch() * 1000; }

  // Suspends the calling coroutine for `ms` milliseconds of this clock's time.
  QCoro::Task<> sleep(qint64 ms);

  // Runs `fn` once after `ms`, unless `context` is destroyed first. The returned timer may be
  // kept to cancel the call; dropping it does not cancel (the timer then lives on `context`).
  QPointer<ClockTimer> singleShot(qint64 ms, QObject* context, std::function<void()> fn);

  // Runs `fn` every `ms` until the returned timer is stopped or `context` is destroyed.
  QPointer<ClockTimer> periodic(qint64 ms, QObject* context, std::function<void()> fn);
};

// Measures elapsed monotonic time on a Clock.
class Stopwatch {
 public:
  explicit Stopwatch(const Clock& clock) : clock_(&clock), start_(clock.monotonicMs()) {}
  qint64 elapsedMs() const { return clock_->monotonicMs() - start_; }
  void restart() { start_ = clock_->monotonicMs(); }

 private:
  const Clock* clock_;
  qint64 start_;
};

}  // namespace corvane
