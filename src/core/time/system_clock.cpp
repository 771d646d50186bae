/*
 * Supplies real time to the code that waits or measures through a Clock. Its timers wrap a QTimer
 * and pass the timeout on as their own signal, so callers depend only on the ClockTimer interface.
 */
#include "core/time/system_clock.h"

#include <QTimer>

#include <chrono>

namespace corvane {
namespace {

class QtClockTimer final : public ClockTimer {
 public:
  explicit QtClockTimer(QObject* parent) : ClockTimer(parent) {
    // Qt's default coarse timers may be off by about 5% of the interval.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ClockTimer::timeout);
  }
  void start(qint64 intervalMs) override {
    interval_ = intervalMs;
    timer_.start(std::chrono::milliseconds(intervalMs));
  }
  void stop() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }
  qint64 intervalMs() const override { return interval_; }
  void setSingleShot(bool singleShot) override { timer_.setSingleShot(singleShot); }
  bool isSingleShot() const override { return timer_.isSingleShot(); }

 private:
  QTimer timer_;
  qint64 interval_ = 0;
};

}  // namespace

// Monotonic readings count from this construction, so values from two instances can't be compared.
SystemClock::SystemClock() { elapsed_.start(); }

QDateTime SystemClock::nowUtc() const { return QDateTime::currentDateTimeUtc(); }

qint64 SystemClock::nowUsSinceEpoch() const {
  using namespace std::chrono;
  // Reads the system clock directly, because the base version multiplies milliseconds by 1000 and
  // loses the finer digits.
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 SystemClock::monotonicMs() const { return elapsed_.elapsed(); }

std::unique_ptr<ClockTimer> SystemClock::createTimer(QObject* parent) {
  return std::make_unique<QtClockTimer>(parent);
}

}  // namespace corvane
