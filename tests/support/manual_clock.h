#pragma once

#include <QtGlobal>

#include <algorithm>
#include <functional>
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

// Moves `clock` to each next timer (100 ms at most per step, 10 ms when none is due) until
// `done` holds or `limitMs` of virtual time have gone; `letRun` lets the event loop work before
// each step (replies over loopback take real time). Small steps: a request that is merely slow
// in real time must not see its time-out.
inline bool driveClock(ManualClock& clock, const std::function<bool()>& done, qint64 limitMs,
                       const std::function<void()>& letRun) {
  const qint64 end = clock.monotonicMs() + limitMs;
  while (!done()) {
    letRun();
    if (done()) return true;
    const qint64 due = clock.msUntilNextTimer();
    if (clock.monotonicMs() >= end) return false;
    clock.advance(std::min<qint64>({due < 0 ? 10 : due, 100, end - clock.monotonicMs()}));
  }
  return true;
}

// Moves `clock` by exactly `ms`, timer by timer, with `letRun` before each step and at the end.
inline void advanceClock(ManualClock& clock, qint64 ms, const std::function<void()>& letRun) {
  const qint64 end = clock.monotonicMs() + ms;
  while (clock.monotonicMs() < end) {
    letRun();
    const qint64 due = clock.msUntilNextTimer();
    clock.advance(due < 0 ? end - clock.monotonicMs()
                          : std::clamp<qint64>(due, 1, end - clock.monotonicMs()));
  }
  letRun();
}

}  // namespace corvane::test
