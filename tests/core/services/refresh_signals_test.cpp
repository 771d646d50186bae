#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/services/refresh_notifiers.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "manual_clock.h"

namespace corvane {
namespace {

using test::ManualClock;

TEST(VpnSyncBurstCalm, QuietForNinetySecondsAndALaterBeginExtends) {
  ManualClock clock;
  VpnSyncBurstCalm calm(clock);
  EXPECT_FALSE(calm.isActive()) << "no window before the first begin";

  // Each step: advance by `advanceMs`, optionally begin, then expect `active`.
  struct Step {
    qint64 advanceMs;
    bool begin;
    bool active;
  };
  const Step steps[] = {
      {0, true, true},        // t=0: window until 90 s
      {89'999, false, true},  // t=89.999 s
      {1, false, false},      // t=90 s: the end itself is outside
      {10'000, true, true},   // t=100 s: until 190 s
      {30'000, true, true},   // t=130 s: extended until 220 s
      {60'000, false, true},  // t=190 s: the first end has no say any more
      {29'999, false, true},  // t=219.999 s
      {1, false, false},      // t=220 s
  };
  for (const Step& s : steps) {
    clock.advance(s.advanceMs);
    if (s.begin) calm.begin();
    EXPECT_EQ(calm.isActive(), s.active) << "at " << clock.monotonicMs() << " ms";
  }
}

TEST(VpnSyncBurstCalm, AnEarlierEndNeverShortensTheWindow) {
  ManualClock clock;
  VpnSyncBurstCalm calm(clock);
  calm.begin();
  clock.advance(60'000);
  calm.begin();  // until 150 s
  // A wall-clock jump backwards changes nothing: the window runs on monotonic time.
  clock.setWallTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
  clock.advance(89'000);
  EXPECT_TRUE(calm.isActive());
  clock.advance(1'000);
  EXPECT_FALSE(calm.isActive());
}

void drainPostedEvents() {
  QCoreApplication::sendPostedEvents();
}

TEST(RefreshNotifiers, RaiseIncrementsByOneAndNotifiesOnce) {
  RefreshNotifiers n;
  QSignalSpy home(&n.homeTabRefreshNotifier(), &RefreshNotifier::changed);
  QSignalSpy sub(&n.subscriptionStatusRefreshNotifier(), &RefreshNotifier::changed);
  EXPECT_EQ(n.homeTabRefreshNotifier().value(), 0);
  n.homeTabRefreshNotifier().raise();
  n.homeTabRefreshNotifier().raise();
  EXPECT_EQ(n.homeTabRefreshNotifier().value(), 2);
  EXPECT_EQ(home.count(), 2);
  EXPECT_EQ(sub.count(), 0) << "the two signals are independent";
  EXPECT_EQ(n.subscriptionStatusRefreshNotifier().value(), 0);
}

TEST(RefreshNotifiers, SecondRaiseRunsOnTheNextEventLoopTurnByDefault) {
  RefreshNotifiers n;
  n.raiseNowAndAfterNextFrame(n.subscriptionStatusRefreshNotifier());
  n.raiseNowAndAfterNextFrame(n.homeTabRefreshNotifier());
  EXPECT_EQ(n.subscriptionStatusRefreshNotifier().value(), 1) << "raised at once";
  EXPECT_EQ(n.homeTabRefreshNotifier().value(), 1);
  drainPostedEvents();
  EXPECT_EQ(n.subscriptionStatusRefreshNotifier().value(), 2);
  EXPECT_EQ(n.homeTabRefreshNotifier().value(), 2);
  drainPostedEvents();
  EXPECT_EQ(n.homeTabRefreshNotifier().value(), 2) << "only once more";
}

TEST(RefreshNotifiers, AppSchedulerDecidesWhenTheSecondRaiseRuns) {
  RefreshNotifiers n;
  std::vector<std::function<void()>> frameQueue;
  n.setAfterNextFrameScheduler(
      [&](QObject*, std::function<void()> fn) { frameQueue.push_back(std::move(fn)); });
  n.raiseNowAndAfterNextFrame(n.homeTabRefreshNotifier());
  drainPostedEvents();
  EXPECT_EQ(n.homeTabRefreshNotifier().value(), 1) << "waits for the frame, not the loop";
  ASSERT_EQ(frameQueue.size(), 1u);
  frameQueue.front()();
  EXPECT_EQ(n.homeTabRefreshNotifier().value(), 2);

  n.setAfterNextFrameScheduler(nullptr);  // back to the next loop turn
  n.raiseNowAndAfterNextFrame(n.homeTabRefreshNotifier());
  drainPostedEvents();
  EXPECT_EQ(n.homeTabRefreshNotifier().value(), 4);
  EXPECT_EQ(frameQueue.size(), 1u);
}

TEST(RefreshNotifiers, PendingSecondRaiseIsDroppedWithTheNotifiers) {
  std::vector<std::function<void()>> frameQueue;
  {
    RefreshNotifiers n;
    n.setAfterNextFrameScheduler(
        [&](QObject*, std::function<void()> fn) { frameQueue.push_back(std::move(fn)); });
    n.raiseNowAndAfterNextFrame(n.homeTabRefreshNotifier());
    auto* queued = new RefreshNotifiers;  // default scheduler, destroyed before the loop turns
    queued->raiseNowAndAfterNextFrame(queued->homeTabRefreshNotifier());
    delete queued;
  }
  drainPostedEvents();
  ASSERT_EQ(frameQueue.size(), 1u);
  frameQueue.front()();  // the notifier is gone: nothing happens
}

}  // namespace
}  // namespace corvane
