#pragma once

#include <vector>

#include "core/time/clock.h"

namespace corvane::test {

class ManualTimer;

// A clock that only moves when the test says so. advance() fires every timer that falls due,
// in due order (ties in start order), with now() set to each timer's due time while it fires;
// coroutines sleeping on this clock resume inside advance().
class ManualClock final : public Clock {
 public:
  explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
  ~ManualClock() override;

  QDateTime nowUtc() const override;
  qint64 monotonicMs() const override { return monotonic_; }
  std::unique_ptr<ClockTimer> createTimer(QObject* parent = nullptr) override;

  void advance(qint64 ms);
  // Moves wall time only (a user changing the system clock); timers are not affected.
  void setWallTime(const QDateTime& utc);
  // Number of timers currently running.
  int activeTimerCount() const;
  // Time until the next timer falls due, or -1 when none runs.
  qint64 msUntilNextTimer() const;
  // Every timer made by this clock that still exists, running or not (their parents tell what
  // work is still under way).
  std::vector<const ClockTimer*> timers() const;

 private:
  friend class ManualTimer;
  void registerTimer(ManualTimer* t);
  void unregisterTimer(ManualTimer* t);
  ManualTimer* nextDue(qint64 limit) const;

  QDateTime wallStart_;
  qint64 wallOffset_ = 0;
  qint64 monotonic_ = 0;
  quint64 sequence_ = 0;
  std::vector<ManualTimer*> timers_;
};

}  // namespace corvane::test
