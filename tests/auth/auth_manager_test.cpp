// AuthManager and AuthInterceptor: sessions in the real encrypted store, the backend double over
// real HTTP, every timer and wait in virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "auth_fixture.h"
#include "task_wait.h"

using namespace corvane;
using corvane::test::RecordedRequest;
using corvane::test::ScriptedReply;
using corvane::test::spinUntil;
using corvane::test::startTask;
using corvane::test::wait;
using Json = nlohmann::ordered_json;

namespace {

const QString kRefresh = QStringLiteral("/api/client/auth/refresh");
const QString kMe = QStringLiteral("/api/client/auth/me");
const QString kUnreachable = QStringLiteral("http://127.0.0.1:1");
constexpr qint64 kMinute = 60000;

class AuthManagerTest : public corvane::test::AuthFixture {
 protected:
  std::optional<AuthSession> stored() { return wait(storage_->read()); }

  // Stores `s` as a previous run of the client left it.
  void storeSession(const AuthSession& s) { wait(storage_->save(s)); }

  // Ways a session ends while work for it waits, run to their end: a sign-out, and another
  // account's sign-in (answered by `s`). `accessAfter` is the access token left afterwards.
  struct SessionEnd {
    const char* name;
    std::function<void()> end;
    std::optional<QString> accessAfter;
  };
  std::vector<SessionEnd> sessionEnds(corvane::test::BackendDouble& s) {
    Json other = signInAnswer("acc-other");
    other["user"] = {{"id", "u2"}, {"email", "other@example.com"}, {"panelUserId", "p2"}};
    s.on("POST", "/api/client/auth/logout", ScriptedReply::json(Json::object()));
    s.on("POST", "/api/client/auth/login", ScriptedReply::json(other));
    return {
        {"sign-out", [this] { wait(manager_->logout()); }, std::nullopt},
        {"another account's sign-in",
         [this] { ASSERT_TRUE(wait(manager_->login("other@example.com", "pw", {})).success); },
         QStringLiteral("acc-other")},
    };
  }

  static std::optional<QString> accessOf(const std::optional<AuthSession>& session) {
    return session ? std::optional(session->accessToken()) : std::nullopt;
  }

  template <typename T>
  T finish(const std::shared_ptr<corvane::test::RunningTask<T>>& task) {
    EXPECT_TRUE(spinUntil([&] { return task->done; }));
    if (task->error) std::rethrow_exception(task->error);
    return *task->value;
  }
};

}  // namespace

TEST_F(AuthManagerTest, LoginStoresTheSessionThatSurvivesANewManager) {
  auto& s = server();
  useBackends({s.baseUrl()});
  s.on("POST", "/api/client/auth/login", ScriptedReply::json(signInAnswer("acc-login")));
  const AuthSessionResult r = wait(manager_->login("user@example.com", "pw", {}));
  ASSERT_TRUE(r.success);
  EXPECT_TRUE(manager_->isProactiveTimerActive());
  EXPECT_FALSE(manager_->isRetryTimerActive());
  EXPECT_EQ(manager_->currentSession()->accessToken(), "acc-login");

  // As after a restart: a new manager restores the stored session.
  useBackends({s.baseUrl()});
  EXPECT_EQ(wait(manager_->bootstrapAuth()), AuthBootstrapResult::restored);
  EXPECT_EQ(manager_->currentSession()->accessToken(), "acc-login");
  EXPECT_EQ(s.requestCount(kRefresh), 0);

  s.on("POST", "/api/client/auth/logout", ScriptedReply::json(Json::object()));
  wait(manager_->logout());
  EXPECT_EQ(s.requests().back().header("Authorization"), "Bearer acc-login");
  EXPECT_EQ(manager_->currentSession(), std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(manager_->isProactiveTimerActive());
  EXPECT_EQ(wait(manager_->bootstrapAuth()), AuthBootstrapResult::needLogin);
}

TEST_F(AuthManagerTest, ARefreshAnswered401EndsTheSessionAtOnce) {
  auto& first = server();
  auto& second = server();
  useBackends({first.baseUrl(), second.baseUrl()});
  first.on("POST", kRefresh, ScriptedReply::json(401, Json::object()));
  wait(manager_->persistSession(session("old", 2 * kMinute, 30 * 24 * 60 * kMinute)));

  const AuthSessionResult r = wait(manager_->ensureFreshSession());
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, QStringLiteral("登录已过期"));
  EXPECT_EQ(r.failureKind, AuthApiFailureKind::unauthorized);
  EXPECT_EQ(first.requestCount(kRefresh), 1);
  EXPECT_EQ(second.requestCount(), 0);
  EXPECT_EQ(manager_->currentSession(), std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(manager_->isProactiveTimerActive());
  EXPECT_FALSE(manager_->isRetryTimerActive());
  EXPECT_EQ(wait(manager_->ensureFreshSession()).message, QStringLiteral("未登录"));
}

TEST_F(AuthManagerTest, BootstrapWithoutNetworkStaysSignedInAndKeepsRetrying) {
  auto& s = server();
  useBackends({s.baseUrl(), kUnreachable});
  s.on("POST", kRefresh, ScriptedReply::json(503, Json::object()));
  storeSession(session("expired", -kMinute, 30 * 24 * 60 * kMinute));

  auto task = startTask(manager_->bootstrapAuth());
  advanceWhenDue(200);
  advanceWhenDue(500);
  advanceWhenDue(1000);
  EXPECT_EQ(finish(task), AuthBootstrapResult::restored);
  EXPECT_EQ(s.requestCount(kRefresh), 4);
  EXPECT_EQ(clock_.monotonicMs(), 1700);
  EXPECT_TRUE(manager_->isRetryTimerActive());
  EXPECT_TRUE(manager_->isProactiveTimerActive());
  const std::optional<AuthSession> marked = stored();
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->lastRefreshFailureAt(), clock_.nowUtc());
  // The last candidate's failure: nobody listens there.
  EXPECT_EQ(marked->lastRefreshFailureMessage(),
            QStringLiteral("网络连接失败，请检查网络或稍后重试"));
  EXPECT_TRUE(manager_->isRefreshInGraceWindow());

  // The retry tick tries again; once the backend is back the session is fresh and it stops.
  clock_.advance(30000);
  EXPECT_TRUE(spinUntil(
      [&] { return manager_->currentSession()->lastRefreshFailureAt() == clock_.nowUtc(); }));
  EXPECT_EQ(s.requestCount(kRefresh), 5);
  EXPECT_TRUE(manager_->isRetryTimerActive());
  s.on("POST", kRefresh, ScriptedReply::json(signInAnswer("fresh", "2026-01-02T00:00:00Z")));
  clock_.advance(30000);
  EXPECT_TRUE(spinUntil([&] { return manager_->currentSession()->accessToken() == "fresh"; }));
  EXPECT_TRUE(spinUntil([&] { return !manager_->isRetryTimerActive(); }));
  EXPECT_EQ(stored()->accessToken(), "fresh");
  EXPECT_FALSE(manager_->isRefreshInGraceWindow());
}

TEST_F(AuthManagerTest, BootstrapWithARejectedRefreshNeedsLogin) {
  auto& s = server();
  useBackends({s.baseUrl()});
  s.on("POST", kRefresh, ScriptedReply::json(400, Json{{"code", "REFRESH_SESSION_INVALID"}}));
  storeSession(session("expired", -kMinute));
  EXPECT_EQ(wait(manager_->bootstrapAuth()), AuthBootstrapResult::needLogin);
  EXPECT_EQ(s.requestCount(kRefresh), 1);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(manager_->isRetryTimerActive());
}

TEST_F(AuthManagerTest, ProactiveTickRefreshesWithin180sOfExpiryOnly) {
  auto& s = server();
  useBackends({s.baseUrl()});
  s.on("POST", kRefresh, ScriptedReply::json(signInAnswer("fresh")));
  wait(manager_->persistSession(session("a", 20 * kMinute)));
  ASSERT_TRUE(manager_->isProactiveTimerActive());

  clock_.advance(10 * kMinute);  // first tick: ten minutes left
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(s.requestCount(kRefresh), 0);

  wait(manager_->persistSession(session("b", 10 * kMinute + 170000)));
  clock_.advance(10 * kMinute);  // second tick: 170 s left
  EXPECT_TRUE(spinUntil([&] { return manager_->currentSession()->accessToken() == "fresh"; }));
  EXPECT_EQ(s.requestCount(kRefresh), 1);
  EXPECT_EQ(stored()->accessToken(), "fresh");
}

TEST_F(AuthManagerTest, NonForcedRefreshAttemptsAre45sApart) {
  auto& s = server();
  useBackends({s.baseUrl()});
  s.on("POST", kRefresh, ScriptedReply::json(500, Json::object()));
  // Due for a refresh (within 180 s) but not expired during the whole test.
  wait(manager_->persistSession(session("soon", 170000)));

  const AuthSessionResult first = wait(manager_->ensureFreshSession());
  EXPECT_EQ(first.failureKind, AuthApiFailureKind::transient);
  const AuthSessionResult second = wait(manager_->ensureFreshSession());
  EXPECT_TRUE(second.success);
  EXPECT_EQ(second.data->accessToken(), "soon");
  EXPECT_EQ(s.requestCount(kRefresh), 1);

  clock_.advance(44000);
  wait(manager_->ensureFreshSession());
  EXPECT_EQ(s.requestCount(kRefresh), 1);
  wait(manager_->ensureFreshSession(/*force=*/true));
  EXPECT_EQ(s.requestCount(kRefresh), 2);
  clock_.advance(45000);
  wait(manager_->ensureFreshSession());
  EXPECT_EQ(s.requestCount(kRefresh), 3);
  // The access token is not expired yet: no retry timer.
  EXPECT_FALSE(manager_->isRetryTimerActive());
}

TEST_F(AuthManagerTest, TwoSimultaneous401sShareOneRefreshAndBothRepeat) {
  auto& s = server();
  useBackends({s.baseUrl()});
  s.onRequest("GET", kMe, [](const RecordedRequest& r) {
    if (r.header("Authorization") == "Bearer fresh") {
      return ScriptedReply::json(Json{{"id", "u1"}});
    }
    return ScriptedReply::json(401, Json{{"code", "TOKEN_EXPIRED"}});
  });
  s.on("POST", kRefresh, ScriptedReply::json(signInAnswer("fresh")).delayed(100));
  wait(manager_->persistSession(session("stale", 60 * kMinute)));

  auto one = factory_->create(HttpClientKind::Authorised);
  auto two = factory_->create(HttpClientKind::Authorised);
  // The first 401 starts the refresh, which the double holds back; the second 401 arrives
  // while it is in flight.
  auto a = startTask(one->get(kMe));
  ASSERT_TRUE(spinUntil([&] { return s.requestCount(kRefresh) == 1 && s.heldCount() == 1; }));
  auto b = startTask(two->get(kMe));
  ASSERT_TRUE(spinUntil([&] { return s.requestCount(kMe) == 2; }));
  spinUntil([] { return false; }, 100);  // the second 401 is read and joins the refresh
  clock_.advance(100);
  EXPECT_EQ(finish(a).status, 200);
  EXPECT_EQ(finish(b).status, 200);
  EXPECT_EQ(s.requestCount(kRefresh), 1);
  ASSERT_EQ(s.requestCount(kMe), 4);
  QList<QByteArray> bearers;
  for (const RecordedRequest& r : s.requests()) {
    if (r.path == kMe) bearers << r.header("Authorization");
  }
  EXPECT_EQ(bearers,
            (QList<QByteArray>{"Bearer stale", "Bearer stale", "Bearer fresh", "Bearer fresh"}));
  EXPECT_EQ(s.requests().front().header("X-Device-Fingerprint"),
            prefs_->getOrCreateDeviceId().toUtf8());
  EXPECT_EQ(stored()->accessToken(), "fresh");
}

TEST_F(AuthManagerTest, DeviceUnboundSendsNoRefreshAndIsLogged) {
  auto& s = server();
  useBackends({s.baseUrl()});
  s.on("GET", kMe, ScriptedReply::json(401, Json{{"code", "DEVICE_UNBOUND"}}));
  wait(manager_->persistSession(session("acc", 60 * kMinute)));

  auto client = factory_->create(HttpClientKind::Authorised);
  try {
    wait(client->get(kMe));
    ADD_FAILURE() << "the 401 was not passed on";
  } catch (const HttpFailure& failure) {
    EXPECT_EQ(failure.status(), 401);
  }
  EXPECT_EQ(s.requestCount(kRefresh), 0);
  EXPECT_EQ(s.requestCount(kMe), 1);
  EXPECT_EQ(flags_.reason(), AuthSoftBlockReason::deviceUnbound);
  EXPECT_TRUE(log_.exportRingCopy().join('\n').contains(
      "[AuthRuntimeFlags] auth_soft_block_marked reason=deviceUnbound "
      "source=AuthInterceptor:/api/client/auth/me vpnConnected=false"))
      << log_.exportRingCopy().join('\n').toStdString();

  // Another code refreshes; a rejected refresh marks the token invalid and passes the 401 on.
  s.on("GET", kMe, ScriptedReply::json(401, Json::object()));
  s.on("POST", kRefresh, ScriptedReply::json(401, Json::object()));
  EXPECT_THROW(wait(client->get(kMe)), HttpFailure);
  EXPECT_EQ(s.requestCount(kRefresh), 1);
  EXPECT_EQ(flags_.reason(), AuthSoftBlockReason::tokenInvalid);
  flags_.clearSoftBlocked("test");
  EXPECT_TRUE(log_.exportRingCopy().join('\n').contains(
      "auth_soft_block_cleared previous=tokenInvalid source=test"));
}

// A refresh already on its way when the session ends (a sign-out, or a sign-in to another
// account) must not bring the old session back, neither in memory nor in the store.
TEST_F(AuthManagerTest, ARefreshThatOutlivesItsSessionIsDropped) {
  auto& s = server();
  s.on("POST", kRefresh, ScriptedReply::json(signInAnswer("refreshed-old")).delayed(100));
  for (const SessionEnd& c : sessionEnds(s)) {
    SCOPED_TRACE(c.name);
    useBackends({s.baseUrl()});
    s.clearRequests();
    wait(manager_->persistSession(session("old", 2 * kMinute)));

    auto refresh = startTask(manager_->ensureFreshSession());
    ASSERT_TRUE(spinUntil([&] { return s.heldCount() == 1; }));
    c.end();
    clock_.advance(100);
    finish(refresh);
    EXPECT_EQ(s.requestCount(kRefresh), 1);
    EXPECT_EQ(accessOf(manager_->currentSession()), c.accessAfter);
    EXPECT_EQ(accessOf(stored()), c.accessAfter);
  }
}

// A request's 401 starts a refresh; the session ends while the backend holds that refresh back.
// When it is released, its tokens must not come back: not in memory, not in the store, no
// proactive timer, and the request is not repeated with them.
TEST_F(AuthManagerTest, ARefreshAfterA401ThatOutlivesItsSessionIsDropped) {
  auto& s = server();
  s.onRequest("GET", kMe, [](const RecordedRequest& r) {
    if (r.header("Authorization") == "Bearer refreshed-old")
      return ScriptedReply::json(Json{{"id", "u1"}});
    return ScriptedReply::json(401, Json{{"code", "TOKEN_EXPIRED"}});
  });
  s.on("POST", kRefresh, ScriptedReply::json(signInAnswer("refreshed-old")).delayed(100));
  for (const SessionEnd& c : sessionEnds(s)) {
    SCOPED_TRACE(c.name);
    useBackends({s.baseUrl()});
    s.clearRequests();
    wait(manager_->persistSession(session("old", 60 * kMinute)));

    auto client = factory_->create(HttpClientKind::Authorised);
    auto request = startTask(client->get(kMe));
    ASSERT_TRUE(spinUntil([&] { return s.requestCount(kRefresh) == 1 && s.heldCount() == 1; }));
    c.end();
    clock_.advance(100);
    ASSERT_TRUE(spinUntil([&] { return request->done; }));
    try {
      if (request->error) std::rethrow_exception(request->error);
      ADD_FAILURE() << "the request was repeated with the ended session's tokens";
    } catch (const HttpFailure& failure) {
      EXPECT_EQ(failure.status(), 401);
    }
    EXPECT_EQ(s.requestCount(kMe), 1);
    EXPECT_EQ(accessOf(manager_->currentSession()), c.accessAfter);
    EXPECT_EQ(accessOf(stored()), c.accessAfter);
    EXPECT_EQ(manager_->isProactiveTimerActive(), c.accessAfter.has_value());
  }
}

// A sign-out asked for while a sign-in's session is still being saved (a slow keyring: the save
// is held, the sign-out's removal would not be) stands: the sign-in is not adopted, and the store
// ends empty.
TEST_F(AuthManagerTest, ASignInWhoseSaveIsOvertakenByASignOutIsDropped) {
  auto& s = server();
  useBackends({s.baseUrl()});
  s.on("POST", "/api/client/auth/login", ScriptedReply::json(signInAnswer("acc-login")));
  s.on("POST", "/api/client/auth/logout", ScriptedReply::json(Json::object()));

  store_.holdWrites = 1;
  auto signIn = startTask(manager_->login("user@example.com", "pw", {}));
  ASSERT_TRUE(spinUntil([&] { return store_.heldWrites == 1; }));
  auto signOut = startTask([](AuthManager* m) -> QCoro::Task<bool> {
    co_await m->logout();
    co_return true;
  }(manager_.get()));
  // The sign-out gets as far as it can: to its end when its removal may overtake the save.
  spinUntil([&] { return signOut->done; }, 200);
  store_.releaseWrites();
  EXPECT_FALSE(finish(signIn).success);
  finish(signOut);

  EXPECT_EQ(manager_->currentSession(), std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(manager_->isProactiveTimerActive());
  EXPECT_FALSE(manager_->isRetryTimerActive());
  // As after a restart: nothing comes back.
  useBackends({s.baseUrl()});
  EXPECT_EQ(wait(manager_->bootstrapAuth()), AuthBootstrapResult::needLogin);
}
