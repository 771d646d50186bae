/*
 * Keeps virtual time for tests and fires timers in a repeatable order. A timer enters the clock's
 * list when built and leaves it when destroyed; the list holds plain pointers and owns nothing.
 * start() turns an interval into a due time on monotonic_ and draws a number from the shared
 * sequence_ to settle ties, and advance() keeps asking nextDue() for the earliest timer and fires
 * it.
 */
#include "manual_clock.h"

#include <QCoreApplication>

#include <algorithm>

namespace corvane::test {

class ManualTimer final : public ClockTimer {
 public:
  ManualTimer(ManualClock* clock, QObject* parent) : ClockTimer(parent), clock_(clock) {
    clock_->registerTimer(this);
  }
  ~ManualTimer() override {
    if (clock_) clock_->unregisterTimer(this);
  }
  void start(qint64 intervalMs) override {
    interval_ = std::max<qint64>(0, intervalMs);
    due_ = clock_->monotonic_ + interval_;
    order_ = ++clock_->sequence_;
    active_ = true;
  }
  void stop() override { active_ = false; }
  bool isActive() const override { return active_; }
  qint64 intervalMs() const override { return interval_; }
  void setSingleShot(bool s) override { singleShot_ = s; }
  bool isSingleShot() const override { return singleShot_; }

  void fire() {
    if (singleShot_) {
      // Cleared before timeout() goes out, so a handler that calls start() again leaves the timer
      // running.
      active_ = false;
    } else {
      // A zero period would spin forever inside advance(); treat it as 1 ms.
      due_ += std::max<qint64>(1, interval_);
      order_ = ++clock_->sequence_;
    }
    Q_EMIT timeout();
  }

  ManualClock* clock_;
  qint64 interval_ = 0;
  qint64 due_ = 0;
  quint64 order_ = 0;
  bool active_ = false;
  bool singleShot_ = false;
};

ManualClock::ManualClock(QDateTime start) : wallStart_(std::move(start)) {}

ManualClock::~ManualClock() {
  // Timers may outlive the clock; with a null clock_ their destructors skip unregisterTimer().
  for (ManualTimer* t : timers_) t->clock_ = nullptr;
}

QDateTime ManualClock::nowUtc() const {
  return wallStart_.addMSecs(wallOffset_ + monotonic_);
}

std::unique_ptr<ClockTimer> ManualClock::createTimer(QObject* parent) {
  return std::make_unique<ManualTimer>(this, parent);
}

std::vector<const ClockTimer*> ManualClock::timers() const {
  return {timers_.begin(), timers_.end()};
}

void ManualClock::registerTimer(ManualTimer* t) {
  timers_.push_back(t);
}

void ManualClock::unregisterTimer(ManualTimer* t) {
  timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

ManualTimer* ManualClock::nextDue(qint64 limit) const {
  ManualTimer* best = nullptr;
  for (ManualTimer* t : timers_) {
    if (!t->active_ || t->due_ > limit) continue;
    if (!best || t->due_ < best->due_ || (t->due_ == best->due_ && t->order_ < best->order_)) {
      best = t;
    }
  }
  return best;
}

// nextDue() is asked afresh after each firing, so timers started by a handler count too. A
// periodic 100 ms timer started at 0 fires at 100 and 200 during advance(250) and is then due at
// 300.
void ManualClock::advance(qint64 ms) {
  const qint64 target = monotonic_ + std::max<qint64>(0, ms);
  while (ManualTimer* t = nextDue(target)) {
    monotonic_ = std::max(monotonic_, t->due_);
    t->fire();
    // Queued continuations (coroutines awaiting signals) run before the next timer is due.
    QCoreApplication::sendPostedEvents();
  }
  monotonic_ = target;
}

void ManualClock::setWallTime(const QDateTime& utc) {
  // Subtracts the virtual time already gone, because nowUtc() adds it back: at monotonic_ 5000, a
  // wall time 60000 ms after wallStart_ gives an offset of 55000.
  wallOffset_ = wallStart_.msecsTo(utc) - monotonic_;
}

int ManualClock::activeTimerCount() const {
  return static_cast<int>(
      std::count_if(timers_.begin(), timers_.end(), [](ManualTimer* t) { return t->active_; }));
}

qint64 ManualClock::msUntilNextTimer() const {
  qint64 best = -1;
  for (ManualTimer* t : timers_) {
    if (t->active_ && (best < 0 || t->due_ - monotonic_ < best)) best = t->due_ - monotonic_;
  }
  return best;
}

}  // namespace corvane::test
