// The session model, its storage form, and AuthStorage against the real encrypted store.
#include <gtest/gtest.h>

#include "auth_fixture.h"
#include "task_wait.h"

using namespace corvane;
using corvane::test::startTask;
using corvane::test::wait;
using Json = nlohmann::ordered_json;

namespace {

// Every expiry, refresh mark and "now" argument in the session model tests is counted from this
// fixed UTC instant, so expected texts such as 2026-01-01T01:00:00.000Z do not depend on when or
// where the tests run.
const QDateTime kNow(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);

// Fills every optional field, with offsets that make each date distinct: +3600 s gives 01:00:00,
// +30 days gives January 31, and -10 s and -5 s fall at 23:59:50 and 23:59:55 on the day before.
// Swapped dates would therefore show up in the storage text.
AuthSession fullSession() {
  return AuthSession("acc", "ref", kNow.addSecs(3600), kNow.addDays(30),
                     AuthUser{"u1", "a@example.com", "p1"}, kNow.addSecs(-10), kNow.addSecs(-5),
                     QStringLiteral("网络连接失败，请检查网络或稍后重试"));
}

std::optional<AuthSession> fromText(const std::string& text) {
  return AuthSession::fromStorageString(QString::fromStdString(text), kNow);
}

}  // namespace

// Compares whole strings, not parsed maps, so a changed key order, a lost millisecond part or a
// missing Z fails here.
TEST(AuthSessionTest, StorageFormHasItsKeyOrderAndUtcTexts) {
  EXPECT_EQ(fullSession().toStorageString().toStdString(),
            R"({"accessToken":"acc","refreshToken":"ref",)"
            R"("accessTokenExpiresAt":"2026-01-01T01:00:00.000Z",)"
            R"("refreshTokenExpiresAt":"2026-01-31T00:00:00.000Z",)"
            R"("lastRefreshAt":"2025-12-31T23:59:50.000Z",)"
            R"("lastRefreshFailureAt":"2025-12-31T23:59:55.000Z",)"
            R"("lastRefreshFailureMessage":"网络连接失败，请检查网络或稍后重试",)"
            R"("user":{"id":"u1","email":"a@example.com","panelUserId":"p1"}})");
  // None values and an empty failure message are left out.
  const AuthSession bare("a", "r", kNow, std::nullopt, AuthUser{}, std::nullopt, std::nullopt,
                         QString());
  // The user map is written even when all its fields are empty; only the optional values and the
  // empty message disappear.
  EXPECT_EQ(
      bare.toJson().dump(),
      R"({"accessToken":"a","refreshToken":"r","accessTokenExpiresAt":"2026-01-01T00:00:00.000Z",)"
      R"("user":{"id":"","email":"","panelUserId":""}})");
  // An empty message given to the constructor comes back as no message, because its key was never
  // written.
  EXPECT_EQ(
      AuthSession::fromStorageString(bare.toStorageString(), kNow)->lastRefreshFailureMessage(),
      std::nullopt);
}

TEST(AuthSessionTest, RoundTripKeepsEveryFieldAndUtcStaysUtc) {
  const AuthSession s = fullSession();
  const std::optional<AuthSession> back = AuthSession::fromStorageString(s.toStorageString(), kNow);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  // QDateTime equality compares instants and ignores the time spec, so the UTC spec needs its own
  // checks.
  EXPECT_EQ(back->accessTokenExpiresAt().timeSpec(), Qt::UTC);
  EXPECT_EQ(back->refreshTokenExpiresAt()->timeSpec(), Qt::UTC);
  EXPECT_EQ(back->lastRefreshFailureMessage(), s.lastRefreshFailureMessage());

  // A local time is written without a zone and read back as the same instant.
  const QDateTime local = kNow.addSecs(7200).toLocalTime();
  // toLocalTime sets the local time spec even on a machine whose zone is UTC, so the missing Z
  // below depends on the spec and not on the machine's offset.
  const AuthSession l("a", "r", local, std::nullopt, AuthUser{});
  const QString text = l.toStorageString();
  EXPECT_FALSE(text.contains(QStringLiteral(".000Z"))) << text.toStdString();
  EXPECT_EQ(AuthSession::fromStorageString(text, kNow)->accessTokenExpiresAt(), local);
}

// Two outcomes are kept apart: a value of the wrong JSON type makes the whole read fail, while a
// null, a missing key or an unparsable refresh expiry still gives a session with that value
// defaulted.
TEST(AuthSessionTest, ReadsFailOnWrongTypesAndDegradeOnMissingValues) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"empty text", "", false},
      {"not JSON", "{accessToken", false},
      {"a list", "[1]", false},
      {"numeric user id", R"({"accessToken":"a","user":{"id":7}})", false},
      {"numeric token", R"({"accessToken":5})", false},
      {"user not a map", R"({"accessToken":"a","user":"x"})", false},
      {"numeric expiry", R"({"accessTokenExpiresAt":1700000000})", false},
      {"numeric failure message", R"({"lastRefreshFailureMessage":3})", false},
      {"nulls read as missing", R"({"accessToken":null,"user":null,"refreshTokenExpiresAt":null})",
       true},
      {"unparsable refresh expiry", R"({"refreshTokenExpiresAt":"soon"})", true},
      {"empty object", "{}", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fromText(c.text).has_value(), c.readable) << c.name;
  }
  EXPECT_EQ(AuthSession::fromStorageString(std::nullopt, kNow), std::nullopt);

  const AuthSession noExpiry = *fromText(R"({"accessToken":"a","refreshTokenExpiresAt":"soon"})");
  EXPECT_EQ(noExpiry.accessTokenExpiresAt(), kNow);
  EXPECT_TRUE(noExpiry.isAccessTokenExpired(kNow));
  EXPECT_EQ(noExpiry.refreshTokenExpiresAt(), std::nullopt);
  EXPECT_EQ(noExpiry.refreshToken(), QString());
  EXPECT_EQ(noExpiry.user(), AuthUser{});

  // An offset is read as the instant it names.
  EXPECT_EQ(
      fromText(R"({"accessTokenExpiresAt":"2026-01-01T08:00:00+08:00"})")->accessTokenExpiresAt(),
      kNow);
}

// The access token counts as expired early: 30 s left is too little, 90 s is enough. The refresh
// token has no margin, being valid at its expiry and expired one second later, and without an
// expiry it does not run out even ten years on.
TEST(AuthSessionTest, ExpiryMarginsAndCopies) {
  const auto expiringIn = [](qint64 s) {
    return AuthSession("a", "r", kNow.addSecs(s), std::nullopt, AuthUser{});
  };
  EXPECT_TRUE(expiringIn(30).isAccessTokenExpired(kNow));
  EXPECT_FALSE(expiringIn(90).isAccessTokenExpired(kNow));
  EXPECT_FALSE(expiringIn(-100).isRefreshTokenExpired(kNow.addYears(10)));
  const AuthSession withRefresh("a", "r", kNow, kNow.addSecs(10), AuthUser{});
  EXPECT_FALSE(withRefresh.isRefreshTokenExpired(kNow.addSecs(10)));
  EXPECT_TRUE(withRefresh.isRefreshTokenExpired(kNow.addSecs(11)));

  const AuthSession s = fullSession();
  // A successful refresh sets its own time and clears both failure fields; the failure recorded
  // next must keep that time. Neither copy may touch the tokens, expiries or user.
  const AuthSession refreshed = s.copyWith(AuthSession::Refreshed{kNow});
  EXPECT_EQ(refreshed.lastRefreshAt(), kNow);
  EXPECT_EQ(refreshed.lastRefreshFailureAt(), std::nullopt);
  EXPECT_EQ(refreshed.lastRefreshFailureMessage(), std::nullopt);
  const AuthSession failed = refreshed.copyWith(AuthSession::RefreshFailed{kNow.addSecs(5), "x"});
  EXPECT_EQ(failed.lastRefreshAt(), kNow);
  EXPECT_EQ(failed.lastRefreshFailureAt(), kNow.addSecs(5));
  EXPECT_EQ(failed.lastRefreshFailureMessage(), QStringLiteral("x"));
  for (const AuthSession* copy : {&refreshed, &failed}) {
    EXPECT_EQ(copy->accessToken(), s.accessToken());
    EXPECT_EQ(copy->refreshToken(), s.refreshToken());
    EXPECT_EQ(copy->accessTokenExpiresAt(), s.accessTokenExpiresAt());
    EXPECT_EQ(copy->refreshTokenExpiresAt(), s.refreshTokenExpiresAt());
    EXPECT_EQ(copy->user(), s.user());
  }
}

class AuthStorageTest : public corvane::test::AuthFixture {
 protected:
  AuthStorageTest() { useBackends({QStringLiteral("http://127.0.0.1:1")}); }
};

TEST_F(AuthStorageTest, SavesReadsAndClearsInTheEncryptedStore) {
  const AuthSession s = session("access-x", 3600000, 86400000);
  wait(storage_->save(s));
  EXPECT_EQ(wait(storage_->read()), s);
  // What the store holds is the storage text.
  EXPECT_EQ(wait(keychain_.read(QStringLiteral("auth_session"))), s.toStorageString());
  wait(storage_->clear());
  EXPECT_EQ(wait(storage_->read()), std::nullopt);
  EXPECT_EQ(wait(keychain_.read(QStringLiteral("auth_session"))), std::nullopt);
}

// The third read succeeds after pauses of 80 and 200 ms, which add up to the 280 ms on the clock.
// The counter is reset after the save so that only this read's attempts count.
TEST_F(AuthStorageTest, ReadRetriesStoreErrorsAfter80And200Ms) {
  const AuthSession s = session("access-y", 3600000);
  wait(storage_->save(s));
  store_.failReads = 2;
  store_.reads = 0;
  // The task is started without waiting for it, because its pauses end only when the test moves
  // the manual clock.
  auto task = startTask(storage_->read());
  advanceWhenDue(80);
  advanceWhenDue(200);
  ASSERT_TRUE(corvane::test::spinUntil([&] { return task->done; }));
  EXPECT_EQ(store_.reads, 3);
  EXPECT_EQ(task->value->value(), s);
  EXPECT_EQ(clock_.monotonicMs(), 280);
}

TEST_F(AuthStorageTest, FourStoreErrorsReadAsNoSessionAndMalformedTextIsNotRetried) {
  wait(storage_->save(session("access-z", 3600000)));
  store_.failReads = 4;
  auto task = startTask(storage_->read());
  advanceWhenDue(80);
  advanceWhenDue(200);
  advanceWhenDue(400);
  ASSERT_TRUE(corvane::test::spinUntil([&] { return task->done; }));
  // The outer value is the finished task's result and the inner one the session, so this checks
  // that the read completed and answered "none".
  EXPECT_EQ(*task->value, std::nullopt);

  // The store delivers this text without error, but its numeric id makes it unreadable. Retries
  // are for store errors, so one read must be enough.
  wait(keychain_.write(QStringLiteral("auth_session"), QStringLiteral(R"({"user":{"id":1}})")));
  store_.reads = 0;
  EXPECT_EQ(wait(storage_->read()), std::nullopt);
  EXPECT_EQ(store_.reads, 1);
  // The unreadable text is left where it is.
  EXPECT_TRUE(wait(keychain_.read(QStringLiteral("auth_session"))).has_value());
}

// Save and clear must both finish normally while writes fail, and the read afterwards finds no
// session.
TEST_F(AuthStorageTest, WriteErrorsAreSwallowed) {
  store_.failWrites = 2;
  wait(storage_->save(session("a", 1000)));
  wait(storage_->clear());
  EXPECT_EQ(wait(storage_->read()), std::nullopt);
}
