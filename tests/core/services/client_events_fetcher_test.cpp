// ClientEventsFetcher against a backend double over real HTTP, with the real session layer and
// the polls moved by a manual clock.

#include <gtest/gtest.h>

#include "auth_fixture.h"
#include "core/services/client_events_fetcher.h"
#include "slow_server.h"
#include "task_wait.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kEvents = QStringLiteral("/api/client/events");
const QString kAck = QStringLiteral("/api/events/subscription-success-ack");

// Each test calls build() first, then drives the fetcher by hand through _doFetch() or by its
// polls, and reads the outcome from the backend's request counts and from published_. Polls move
// only when a test advances clock_, while the HTTP traffic is real, so each advance has to be
// followed by a wait for the event loop.
class ClientEventsFetcherTest : public AuthFixture {
 protected:
  // `ahead`: backend candidates tried before the double.
  void build(bool signedIn = true, const QStringList& ahead = {}) {
    // build() can run more than once in a test, so the old fetcher goes before the backend list is
    // replaced under it.
    fetcher_.reset();
    backend_ = &server();
    useBackends(ahead + QStringList{backend_->baseUrl()});
    fetcher_ = std::make_unique<ClientEventsFetcher>(ClientEventsFetcher::Services{
        *factory_, *runtime_, *manager_, *prefs_, flags_, clock_, [] { return true; }});
    QObject::connect(fetcher_.get(), &ClientEventsFetcher::events,
                     [this](const ClientSubscriptionSuccessEvent& e) { published_.push_back(e); });
    if (signedIn) wait(manager_->persistSession(session(QStringLiteral("access-1"), 86'400'000)));
    // Taken last, after the sign-in, so that timers already on the clock by then are not mistaken
    // by settle() for a request in flight.
    baselineTimers_ = clock_.activeTimerCount();
  }

  int eventsRequests() const { return backend_->requestCount(kEvents); }

  // Waits until `requests` events requests have arrived and every request in flight has its
  // answer (only the poll timers are left on the clock).
  void settle(int requests) {
    // An ASSERT in a helper returns from the helper alone; the test itself goes on after the
    // recorded failure.
    ASSERT_TRUE(spinUntil([&] { return eventsRequests() >= requests; })) << eventsRequests();
    ASSERT_TRUE(spinUntil([&] {
      // Re-read on each spin, because the answer being waited for may itself stop a poll and take
      // its timer off the clock.
      const int polls =
          (fetcher_->isFastPollRunning() ? 1 : 0) + (fetcher_->isLingerPollRunning() ? 1 : 0);
      return clock_.activeTimerCount() == baselineTimers_ + polls;
    }));
    // The wait above accepts more requests than asked for; this check turns a surplus one into a
    // failure.
    EXPECT_EQ(eventsRequests(), requests);
  }

  // Moves the clock one poll interval at a time, letting each tick's fetch finish.
  void pollFor(qint64 ms) {
    // A part interval counts as a whole one: with the 5 s interval, 10'000 makes two steps and
    // 7'000 would make two as well.
    for (qint64 t = 0; t < ms; t += ClientEventsFetcher::kPollIntervalMs) {
      const int before = eventsRequests();
      // Read before the clock moves, since the tick can end the poll. A running poll is expected
      // to send exactly one request per step, so this helper does not fit the tick that stops at
      // the deadline.
      const bool polling = fetcher_->isFastPollRunning() || fetcher_->isLingerPollRunning();
      clock_.advance(ClientEventsFetcher::kPollIntervalMs);
      settle(polling ? before + 1 : before);
    }
  }

  // `success` is Json and not bool so that a test can send the flag with a wrong type, such as the
  // text "true" or 1.
  static Json answer(const Json& successes, const Json& success = true) {
    return Json{{"success", success}, {"data", {{"subscriptionSuccess", successes}}}};
  }

  BackendDouble* backend_ = nullptr;
  std::unique_ptr<ClientEventsFetcher> fetcher_;
  std::vector<ClientSubscriptionSuccessEvent> published_;
  int baselineTimers_ = 0;
};

TEST_F(ClientEventsFetcherTest, EventsArePublishedAndAcknowledgedOncePerAnswer) {
  build();
  EventsQueueDouble queue(*backend_);
  // The blanks around the name are there to be trimmed: the published event is expected to carry
  // the bare name.
  queue.queueSuccess("p1", "s1", " 年度会员 ");
  queue.queueSuccess("p1", "s1-again", "年度会员");  // the same push id twice in one answer
  // A name of blanks only is expected to come out as no name at all, and without a push id there
  // is nothing to acknowledge.
  queue.queueSuccess("", "s2", "  ");                // no push id

  EXPECT_TRUE(wait(fetcher_->_doFetch()));
  // The acknowledgement is a request of its own, and the end of the fetch does not imply that it
  // has reached the backend, hence the separate wait.
  ASSERT_TRUE(spinUntil([&] { return backend_->requestCount(kAck) == 1; }));
  settle(1);
  const std::vector<ClientSubscriptionSuccessEvent> expected = {{"s1", QStringLiteral("年度会员")},
                                                                {"s2", std::nullopt}};
  EXPECT_EQ(published_, expected);
  EXPECT_EQ(queue.acknowledged(), QStringList{"p1"});
  // back() is the acknowledgement only because nothing else is sent after it; settle(1) has
  // confirmed that no second events request followed.
  const RecordedRequest& ack = backend_->requests().back();
  EXPECT_EQ(ack.json(), Json({{"pushId", "p1"}}));
  EXPECT_EQ(ack.header("X-Device-Fingerprint"), prefs_->getOrCreateDeviceId().toUtf8());
  EXPECT_EQ(ack.header("Authorization"), "Bearer access-1");

  // The acknowledged event is gone; the one without a push id comes again.
  published_.clear();
  // The fetch still reports true, because s2 is published a second time; the acknowledgement count
  // stays at 1.
  EXPECT_TRUE(wait(fetcher_->_doFetch()));
  const std::vector<ClientSubscriptionSuccessEvent> again = {{"s2", std::nullopt}};
  EXPECT_EQ(published_, again);
  EXPECT_EQ(backend_->requestCount(kAck), 1);
}

TEST_F(ClientEventsFetcherTest, AnswersThatDoNotCountPublishNothing) {
  const Json event = Json::array({{{"id", "p1"}, {"sessionId", "s1"}}});
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  // The first two carry a well-formed event, so the type of `success` alone has to hold it back.
  // The others break the answer further in, or at the HTTP level.
  const std::vector<Case> cases = {
      {"success as the text true", ScriptedReply::json(answer(event, "true"))},
      {"success as 1", ScriptedReply::json(answer(event, 1))},
      {"data a list", ScriptedReply::json(Json{{"success", true}, {"data", event}})},
      {"subscriptionSuccess a text", ScriptedReply::json(answer("p1"))},
      {"elements that are no objects",
       ScriptedReply::json(answer(Json::array({"p1", 1, nullptr})))},
      {"HTML", ScriptedReply::text(200, "<html><body>502</body></html>", "text/html")},
      {"truncated JSON",
       ScriptedReply::text(200, R"({"success":true,"data":{"subscr)", "application/json")},
      {"a 50 MB body",
       ScriptedReply::text(200, QByteArray(50 * 1024 * 1024, ' '), "application/json")},
      {"a 500", ScriptedReply::json(500, Json::object())},
  };
  build();
  // One fetcher goes through all the cases, with the reply replaced each time, so a bad answer
  // must not leave anything behind that shows up in the totals checked after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->on("GET", kEvents, c.reply);
    EXPECT_FALSE(wait(fetcher_->_doFetch()));
  }
  EXPECT_TRUE(published_.empty());
  EXPECT_EQ(backend_->requestCount(kAck), 0);
  EXPECT_EQ(flags_.reason(), AuthSoftBlockReason::none);
}

TEST_F(ClientEventsFetcherTest, AnUnboundDeviceMarksTheSoftBlock) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    AuthSoftBlockReason expected;
  };
  const std::vector<Case> cases = {
      {"deviceUnbound true",
       ScriptedReply::json(Json{{"success", true}, {"data", {{"deviceUnbound", true}}}}),
       AuthSoftBlockReason::deviceUnbound},
      {"deviceUnbound as the text true",
       ScriptedReply::json(Json{{"success", true}, {"data", {{"deviceUnbound", "true"}}}}),
       AuthSoftBlockReason::none},
      {"a 401 DEVICE_UNBOUND", ScriptedReply::json(401, Json{{"code", "DEVICE_UNBOUND"}}),
       AuthSoftBlockReason::deviceUnbound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    servers_.clear();
    // build() does not reset flags_. Without this, the mark from the first case would still be set
    // in the second, which expects none.
    flags_.clearSoftBlocked("test");
    build();
    backend_->on("GET", kEvents, c.reply);
    EXPECT_FALSE(wait(fetcher_->_doFetch()));
    EXPECT_EQ(flags_.reason(), c.expected);
  }
}

TEST_F(ClientEventsFetcherTest, FetchOnDemandAtMostOnceAMinuteAndNothingWhileSignedOut) {
  build(/*signedIn=*/false);
  backend_->on("GET", kEvents, ScriptedReply::json(answer(Json::array())));
  wait(fetcher_->fetchIfNeeded());
  wait(fetcher_->pollEventsOnUserNavigation());
  fetcher_->startAggressivePollForSubscriptionSuccess();
  // The poll is started even when signed out and has to end by itself, without a request.
  ASSERT_TRUE(spinUntil([&] { return !fetcher_->isFastPollRunning(); }));
  EXPECT_EQ(eventsRequests(), 0);
  // The hold outlasts the poll that ended itself, so it is released here; the linger poll this may
  // start has to end in the same way.
  fetcher_->stopAggressivePollForSubscriptionSuccess();
  ASSERT_TRUE(spinUntil([&] { return !fetcher_->isLingerPollRunning(); }));

  wait(manager_->persistSession(session(QStringLiteral("access-1"), 86'400'000)));
  // This goes out at once although the clock has not moved since the signed-out calls, so those
  // did not start the minute.
  wait(fetcher_->fetchIfNeeded());
  clock_.advance(59'000);
  wait(fetcher_->fetchIfNeeded());
  EXPECT_EQ(eventsRequests(), 1);
  // 59 s plus 1 s is exactly a minute, and the limit already lets that through.
  clock_.advance(1'000);
  wait(fetcher_->fetchIfNeeded());
  EXPECT_EQ(eventsRequests(), 2);
  // Navigation always asks, and moves the mark.
  wait(fetcher_->pollEventsOnUserNavigation());
  EXPECT_EQ(eventsRequests(), 3);
  clock_.advance(30'000);
  wait(fetcher_->fetchIfNeeded());
  EXPECT_EQ(eventsRequests(), 3);
}

TEST_F(ClientEventsFetcherTest, HoldsKeepTheFastPollAndTheLastReleaseLingers) {
  build();
  backend_->on("GET", kEvents, ScriptedReply::json(answer(Json::array())));
  fetcher_->startAggressivePollForSubscriptionSuccess();
  settle(1);  // one tick at once
  // Two holds and one release leave one holder, so the fast poll goes on.
  fetcher_->startAggressivePollForSubscriptionSuccess();
  fetcher_->stopAggressivePollForSubscriptionSuccess();
  EXPECT_EQ(fetcher_->holderCount(), 1);
  EXPECT_TRUE(fetcher_->isFastPollRunning());
  EXPECT_FALSE(fetcher_->isLingerPollRunning());
  pollFor(10'000);
  // One request at the start and one each at 5 s and 10 s; the second hold added none of its own.
  EXPECT_EQ(eventsRequests(), 3);

  fetcher_->stopAggressivePollForSubscriptionSuccess();
  EXPECT_FALSE(fetcher_->isFastPollRunning());
  EXPECT_TRUE(fetcher_->isLingerPollRunning());
  settle(4);                                             // the linger poll's tick at once
  fetcher_->stopAggressivePollForSubscriptionSuccess();  // no holder: nothing changes
  // A release too many must not take the count below zero, or the next hold would not bring it to
  // one.
  EXPECT_EQ(fetcher_->holderCount(), 0);
  pollFor(5'000);
  EXPECT_EQ(eventsRequests(), 5);

  // A new hold cancels the linger poll.
  fetcher_->startAggressivePollForSubscriptionSuccess();
  EXPECT_FALSE(fetcher_->isLingerPollRunning());
  // The sixth request is the immediate tick of the restarted fast poll.
  settle(6);
  EXPECT_TRUE(fetcher_->isFastPollRunning());
}

TEST_F(ClientEventsFetcherTest, AnEventOnTheFirstTickStopsPolling) {
  build();
  EventsQueueDouble queue(*backend_);
  queue.queueSuccess("p1", "s1", "月度会员");
  fetcher_->startAggressivePollForSubscriptionSuccess();
  ASSERT_TRUE(spinUntil([&] { return !fetcher_->isFastPollRunning(); }));
  settle(1);
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_.front().sessionId, "s1");
  // Twelve poll intervals pass, so a poll timer left behind would have come due.
  clock_.advance(60'000);
  QCoreApplication::processEvents();
  EXPECT_EQ(eventsRequests(), 1);
  EXPECT_EQ(fetcher_->holderCount(), 1);  // the hold stays until the pay screen lets go
}

// Through failover a fetch can outlast the 5 s poll: here the first candidate never answers (its
// 4 s) and the second holds its answer back for 6.5 s more, so the answer comes 10.5 s after the
// fetch began. The ticks that fall due meanwhile start no fetch of their own (one would reach the
// second candidate at 9 s and find the event still queued): it is published and acknowledged
// once.
TEST_F(ClientEventsFetcherTest, AFetchThatOutlastsThePollIsTheOnlyOne) {
  // Created before build() makes the answering double, and passed as `ahead` so that the fetcher
  // tries it first.
  BackendDouble& silent = server();
  silent.setFallback(ScriptedReply::silence());
  build(true, {silent.baseUrl()});
  EventsQueueDouble queue(*backend_);
  queue.queueSuccess("p1", "s1", "月度会员");
  queue.setAnswerDelay(6'500);

  fetcher_->startAggressivePollForSubscriptionSuccess();
  // The condition is never true, so the clock runs on for the whole 40 s and a late second fetch
  // would have time to show.
  advanceUntil(
      clock_, [] { return false; }, 40'000);
  ASSERT_TRUE(spinUntil([&] { return fetcher_->acknowledgementsInFlight() == 0; }));

  EXPECT_EQ(published_.size(), 1u);
  EXPECT_EQ(queue.acknowledged(), QStringList{"p1"});
  EXPECT_EQ(eventsRequests(), 1);
  // A second fetch would begin with the first candidate again, so its count exposes one even if it
  // never got as far as the second.
  EXPECT_EQ(silent.requestCount(kEvents), 1);
  EXPECT_FALSE(fetcher_->isFastPollRunning());
}

TEST_F(ClientEventsFetcherTest, ThePollsEndAtTheirDeadline) {
  build();
  backend_->on("GET", kEvents, ScriptedReply::json(answer(Json::array())));
  fetcher_->startAggressivePollForSubscriptionSuccess();
  settle(1);
  pollFor(ClientEventsFetcher::kPollDeadlineMs);
  // One at once and one every 5 s up to the deadline itself; the next tick stops.
  EXPECT_EQ(eventsRequests(), 1 + ClientEventsFetcher::kPollDeadlineMs / 5'000);
  // Done by hand and not with pollFor(), which would wait for one more request while the poll
  // still runs; this tick only stops it.
  clock_.advance(ClientEventsFetcher::kPollIntervalMs);
  EXPECT_TRUE(spinUntil([&] { return !fetcher_->isFastPollRunning(); }));
  EXPECT_EQ(eventsRequests(), 1 + ClientEventsFetcher::kPollDeadlineMs / 5'000);
}

TEST_F(ClientEventsFetcherTest, SyntheticSuccessIsPublishedUntilTheStreamCloses) {
  build();
  fetcher_->emitSyntheticSuccess({"s9", QStringLiteral("季度会员")});
  fetcher_->closeEvents();
  // Emitted after the close, so it must be dropped. The events arrive during the call itself,
  // which is why nothing is waited for.
  fetcher_->emitSyntheticSuccess({"s10", std::nullopt});
  const std::vector<ClientSubscriptionSuccessEvent> expected = {{"s9", QStringLiteral("季度会员")}};
  EXPECT_EQ(published_, expected);
}

TEST(MembershipFulfillment, Cases) {
  struct Case {
    const char* name;
    bool prePayHadActive;
    std::optional<UserMe> me;
    std::optional<QString> before;
    bool expected;
  };
  auto user = [](bool active, std::optional<QString> expires) {
    UserMe u;
    u.hasActiveSubscription = active;
    u.subscriptionExpiresAt = std::move(expires);
    return u;
  };
  // An inactive account never counts, and one that has just become active counts even without an
  // expiry. If it was active before, the expiry must have moved later, or be there where none was
  // known. Expiries compare as instants: 08:00 at +08:00 is 00:00 UTC, so nothing moved. Where one
  // cannot be parsed, a differing text is enough.
  const std::vector<Case> cases = {
      {"no account", true, std::nullopt, "2025-01-01", false},
      {"not active", false, user(false, "2026-01-01"), std::nullopt, false},
      {"became active", false, user(true, std::nullopt), std::nullopt, true},
      {"active, no expiry now", true, user(true, std::nullopt), "2025-01-01", false},
      {"active, no expiry before", true, user(true, "2026-01-01"), std::nullopt, true},
      {"expiry moved later", true, user(true, "2026-01-01"), "2025-01-01", true},
      {"same expiry", true, user(true, "2026-01-01T00:00:00Z"), "2026-01-01T00:00:00Z", false},
      {"expiry moved earlier", true, user(true, "2025-01-01T00:00:00Z"), "2026-01-01T00:00:00Z",
       false},
      {"same instant, other zone", true, user(true, "2026-01-01T08:00:00+08:00"),
       "2026-01-01T00:00:00Z", false},
      {"unparsable but different", true, user(true, "next year"), "2025-01-01", true},
      {"unparsable and the same", true, user(true, "soon"), "soon", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClientEventsFetcher::detectMembershipFulfillment(c.prePayHadActive, c.me, c.before),
              c.expected);
  }
}

}  // namespace
}  // namespace corvane::test
