/*
 * Checks the hand-driven clock that other tests rely on, and briefly the real one. On the manual
 * clock nothing fires by itself: timers, periodic ticks and sleeping coroutines run inside
 * advance(), each seeing the time at which it was due. Monotonic time starts at 0 and is kept
 * apart from wall time, which a test may set freely.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "core/time/system_clock.h"
#include "manual_clock.h"
#include "temp_env.h"

using corvane::ClockTimer;
using corvane::Stopwatch;
using corvane::test::ManualClock;

TEST(ManualClockTest, FiresDueTimersInDueOrderWithNowAtTheirDueTime) {
  ManualClock clock;
  QObject ctx;
  std::vector<std::pair<std::string, qint64>> fired;
  const QDateTime start = clock.nowUtc();
  // Started as c, a, b but fired as a, b, c: the due time decides first, then the order of
  // starting. A timer due exactly at the end of the advance, 300, still fires, while the one at
  // 301 waits for the next step.
  clock.singleShot(300, &ctx, [&] { fired.emplace_back("c", clock.monotonicMs()); });
  clock.singleShot(100, &ctx, [&] { fired.emplace_back("a", clock.monotonicMs()); });
  clock.singleShot(100, &ctx, [&] { fired.emplace_back("b", clock.monotonicMs()); });
  clock.singleShot(301, &ctx, [&] { fired.emplace_back("late", clock.monotonicMs()); });

  clock.advance(300);

  const std::vector<std::pair<std::string, qint64>> expected{{"a", 100}, {"b", 100}, {"c", 300}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.nowUtc(), start.addMSecs(300));
  clock.advance(1);
  EXPECT_EQ(fired.back(), (std::pair<std::string, qint64>{"late", 301}));
}

TEST(ManualClockTest, TimersStartedWhileFiringFireInTheSameAdvanceWhenDue) {
  ManualClock clock;
  QObject ctx;
  std::vector<qint64> at;
  clock.singleShot(50, &ctx, [&] {
    at.push_back(clock.monotonicMs());
    // Started at 50 and due at 100, so advance(100) has to look for due timers again after each
    // call it makes.
    clock.singleShot(50, &ctx, [&] { at.push_back(clock.monotonicMs()); });
  });
  clock.advance(100);
  EXPECT_EQ(at, (std::vector<qint64>{50, 100}));
}

TEST(ManualClockTest, PeriodicTimerFiresEveryIntervalUntilStopped) {
  ManualClock clock;
  QObject ctx;
  int ticks = 0;
  // Ticks fall at 12000, 24000, 36000, 48000 and 60000, the last one exactly on the end of the
  // advance.
  auto timer = clock.periodic(12000, &ctx, [&] { ++ticks; });
  clock.advance(60000);
  EXPECT_EQ(ticks, 5);
  timer->stop();
  clock.advance(60000);
  EXPECT_EQ(ticks, 5);
}

TEST(ManualClockTest, ContextDestroyedCancelsPendingCall) {
  ManualClock clock;
  bool called = false;
  {
    // Leaves scope before its timer is due; the clock must then forget the timer, not just skip
    // the call, as the count of 0 shows.
    QObject ctx;
    clock.singleShot(10, &ctx, [&] { called = true; });
  }
  clock.advance(100);
  EXPECT_FALSE(called);
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(ManualClockTest, SleepingCoroutineResumesInsideAdvance) {
  ManualClock clock;
  std::vector<qint64> steps;
  // The clock and the list are passed as parameters because the lambda object is gone after this
  // statement, while the coroutine lives on; captures would dangle after the first sleep.
  auto task = [](ManualClock& c, std::vector<qint64>& out) -> QCoro::Task<> {
    out.push_back(c.monotonicMs());
    co_await c.sleep(500);
    out.push_back(c.monotonicMs());
    co_await c.sleep(1000);
    out.push_back(c.monotonicMs());
  }(clock, steps);

  // The coroutine has already run up to its first sleep without any advance.
  EXPECT_EQ(steps, (std::vector<qint64>{0}));
  clock.advance(499);
  EXPECT_EQ(steps.size(), 1u);
  clock.advance(1);
  EXPECT_EQ(steps, (std::vector<qint64>{0, 500}));
  // The second sleep counts from the resume at 500, so it ends at 1500 although the advance runs
  // on to 5999 minus the 499 and 1 already spent, plus those again: only the due time is recorded.
  clock.advance(5000);
  EXPECT_EQ(steps, (std::vector<qint64>{0, 500, 1500}));
  EXPECT_TRUE(task.isReady());
}

TEST(ManualClockTest, StopwatchAndWallTimeMoveIndependently) {
  ManualClock clock;
  Stopwatch sw(clock);
  clock.advance(250);
  // Jumps the wall time only: the stopwatch still counts 250 + 50 = 300 ms, and the wall time
  // gains just the 50 ms that follow.
  clock.setWallTime(QDateTime(QDate(2030, 5, 1), QTime(12, 0), Qt::UTC));
  clock.advance(50);
  EXPECT_EQ(sw.elapsedMs(), 300);
  EXPECT_EQ(clock.nowUtc(), QDateTime(QDate(2030, 5, 1), QTime(12, 0, 0, 50), Qt::UTC));
}

TEST(SystemClockTest, SleepWaitsOnTheRealEventLoop) {
  corvane::SystemClock clock;
  Stopwatch sw(clock);
  corvane::test::waitFor(clock.sleep(20));
  // One millisecond below the requested 20, to allow for rounding in the timer or the measurement.
  EXPECT_GE(sw.elapsedMs(), 19);
  EXPECT_EQ(clock.nowUtc().timeSpec(), Qt::UTC);
  // The two values are separate readings of a running clock, so they are compared with 5 ms of
  // slack rather than for equality.
  EXPECT_GE(clock.nowUsSinceEpoch() / 1000, clock.nowMsSinceEpoch() - 5);
}
