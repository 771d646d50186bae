// AuthApi against backend doubles over real HTTP.
#include <gtest/gtest.h>

#include <functional>

#include "auth_fixture.h"
#include "slow_server.h"
#include "task_wait.h"

using namespace corvane;
using corvane::test::ScriptedReply;
using corvane::test::SlowServer;
using corvane::test::startTask;
using corvane::test::wait;
using Json = nlohmann::ordered_json;

namespace {

// The same constants key both the scripted replies and the request counts, so a script and its
// count always refer to one route.
const QString kLogin = QStringLiteral("/api/client/auth/login");
const QString kRegister = QStringLiteral("/api/client/auth/register");
const QString kRefresh = QStringLiteral("/api/client/auth/refresh");
const QString kLogout = QStringLiteral("/api/client/auth/logout");

// The four values come back in the expected login body below as deviceId, deviceName, deviceType
// and deviceFingerprint, in this order.
const LoginDevicePayload kDevice{"dev-1", "desk", "windows", "fp-1"};

class AuthApiTest : public corvane::test::AuthFixture {
 protected:
  // The default address has a blank on each side on purpose: the body check expects it without
  // them, so a login through this helper also exercises the trimming.
  AuthSessionResult login(const QString& email = QStringLiteral(" user@example.com ")) {
    return wait(api_->login(email, QStringLiteral("pw"), kDevice));
  }
};

}  // namespace

TEST_F(AuthApiTest, LoginWithDeviceIdIsBoundAndSendsTheBody) {
  auto& s = server();
  useBackends({s.baseUrl()});
  Json answer = signInAnswer("acc-1", "2026-01-02T00:00:00Z");
  // This expiry carries a .000 fraction while the access expiry above has none; both forms have to
  // parse to exact UTC instants.
  answer["refreshExpiresAt"] = "2026-02-01T00:00:00.000Z";
  answer["deviceId"] = "dev-1";
  s.on("POST", kLogin, ScriptedReply::json(answer));

  const AuthSessionResult r = login();
  ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
  EXPECT_TRUE(r.deviceBoundWithLogin);
  EXPECT_EQ(r.data->accessToken(), "acc-1");
  EXPECT_EQ(r.data->refreshToken(), "refresh-2");
  EXPECT_EQ(r.data->accessTokenExpiresAt(), QDateTime(QDate(2026, 1, 2), QTime(0, 0), Qt::UTC));
  EXPECT_EQ(r.data->refreshTokenExpiresAt(), QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC));
  // Exact equality holds only if AuthApi takes the time from the injected clock_ and not from the
  // system.
  EXPECT_EQ(r.data->lastRefreshAt(), clock_.nowUtc());
  EXPECT_EQ(r.data->user(), (AuthUser{"u1", "user@example.com", "p1"}));
  // ordered_json keeps the keys in the order they were sent, so comparing the dumped text pins the
  // key order as well as the values.
  EXPECT_EQ(s.requests().at(0).json().dump(),
            R"({"email":"user@example.com","password":"pw","deviceId":"dev-1",)"
            R"("deviceName":"desk","deviceType":"windows","deviceFingerprint":"fp-1"})");

  // Without a deviceId (or with an empty one) the device is not bound yet; no expiry: one day.
  answer.erase("deviceId");
  answer.erase("expiresAt");
  // Scripting the same method and path again replaces the earlier reply; the tests rely on this to
  // change the backend's answer midway.
  s.on("POST", kLogin, ScriptedReply::json(answer));
  const AuthSessionResult unbound = login();
  EXPECT_FALSE(unbound.deviceBoundWithLogin);
  EXPECT_EQ(unbound.data->accessTokenExpiresAt(), clock_.nowUtc().addSecs(86400));
}

TEST_F(AuthApiTest, SingleTokenFormAndUnusableAnswers) {
  auto& s = server();
  useBackends({s.baseUrl()});
  // A lone token serves as both access and refresh token. Its default lifetime is seven days,
  // against the one day of the two-token form without an expiry.
  s.on("POST", kLogin,
       ScriptedReply::json(Json{{"token", "only"}, {"user", {{"id", "u9"}, {"email", "e"}}}}));
  const AuthSessionResult r = login();
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data->accessToken(), "only");
  EXPECT_EQ(r.data->refreshToken(), "only");
  EXPECT_EQ(r.data->accessTokenExpiresAt(), clock_.nowUtc().addDays(7));
  EXPECT_EQ(r.data->refreshTokenExpiresAt(), std::nullopt);
  EXPECT_FALSE(r.deviceBoundWithLogin);

  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  // These answers fail on their content, not on a refusal by the backend. The first is the
  // accepted single-token answer minus its user, so a user is mandatory; the third has a user
  // whose id is a number instead of a string. In each case the whole answer is refused and no
  // partial session is returned.
  const Case cases[] = {
      {"no user", ScriptedReply::json(Json{{"token", "only"}})},
      {"empty refresh token",
       ScriptedReply::json(
           Json{{"accessToken", "a"}, {"refreshToken", ""}, {"user", Json::object()}})},
      {"numeric user field",
       ScriptedReply::json(
           Json{{"accessToken", "a"}, {"refreshToken", "r"}, {"user", {{"id", 1}}}})},
      {"a list", ScriptedReply::json(Json::array({1}))},
      {"plain text", ScriptedReply::text(200, "ok")},
  };
  for (const Case& c : cases) {
    s.on("POST", kLogin, c.reply);
    const AuthSessionResult failed = login();
    EXPECT_FALSE(failed.success) << c.name;
    EXPECT_EQ(failed.message, QStringLiteral("登录失败")) << c.name;
    EXPECT_EQ(failed.failureKind, AuthApiFailureKind::unknown) << c.name;
  }
  // Registration refuses an unusable answer in the same way but with its own text, so the fallback
  // message depends on the call made.
  s.on("POST", kRegister, ScriptedReply::json(Json{{"accessToken", ""}}));
  EXPECT_EQ(wait(api_->registerAccount("a@b", "pw")).message, QStringLiteral("注册失败"));
}

TEST_F(AuthApiTest, DeviceLimitWithAndWithoutDetails) {
  auto& s = server();
  useBackends({s.baseUrl()});
  s.on("POST", kLogin,
       ScriptedReply::json(
           403, Json{{"code", "DEVICE_LIMIT_EXCEEDED"},
                     {"message", "设备数量已满"},
                     {"details",
                      {{"deviceLimit", 2},
                       {"deviceCount", 2},
                       {"devices", Json::array({Json{{"id", "d1"}}, 5, Json{{"id", "d2"}}})}}}}));
  const AuthSessionResult full = login();
  EXPECT_FALSE(full.success);
  EXPECT_TRUE(full.deviceLimitExceeded);
  EXPECT_EQ(full.message, QStringLiteral("设备数量已满"));
  EXPECT_EQ(full.deviceLimit, 2);
  EXPECT_EQ(full.deviceCount, 2);
  // devices is optional, so the test has to stop here before the next line dereferences it.
  ASSERT_TRUE(full.devices);
  // The scripted array has three entries; the bare 5 is not an object and is dropped, which leaves
  // two.
  EXPECT_EQ(Json(*full.devices).dump(), R"([{"id":"d1"},{"id":"d2"}])");

  // The code alone marks the limit as exceeded. Without details the result falls back to a limit
  // of 1, a count of 0 and a list that is present but empty.
  s.on("POST", kLogin, ScriptedReply::json(403, Json{{"code", "DEVICE_LIMIT_EXCEEDED"}}));
  const AuthSessionResult bare = login();
  EXPECT_TRUE(bare.deviceLimitExceeded);
  EXPECT_EQ(bare.message, QStringLiteral("设备已达上限"));
  EXPECT_EQ(bare.deviceLimit, 1);
  EXPECT_EQ(bare.deviceCount, 0);
  EXPECT_EQ(bare.devices->size(), 0u);

  // Another 4xx with a message is that message; no other candidate is asked.
  s.on("POST", kLogin, ScriptedReply::json(401, Json{{"message", " 密码错误 "}}));
  const AuthSessionResult wrong = login();
  EXPECT_FALSE(wrong.deviceLimitExceeded);
  // The scripted message has a blank on each side and arrives trimmed.
  EXPECT_EQ(wrong.message, QStringLiteral("密码错误"));
}

TEST_F(AuthApiTest, A503ThenSuccessOnTheSecondCandidatePersistsIt) {
  auto& first = server();
  auto& second = server();
  useBackends({first.baseUrl(), second.baseUrl()});
  first.on("POST", kLogin, ScriptedReply::json(503, Json{{"code", 503}}));
  second.on("POST", kLogin, ScriptedReply::json(signInAnswer("acc-2")));

  const AuthSessionResult r = login();
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data->accessToken(), "acc-2");
  // Exactly one request: a 503 moves on to the next candidate without a second try on the same
  // one.
  EXPECT_EQ(first.requestCount(kLogin), 1);
  // The candidate that answered has to become the base in two places, the running runtime and the
  // stored preference.
  EXPECT_EQ(runtime_->currentBaseUrl(), second.baseUrl());
  EXPECT_EQ(prefs_->getRuntimeBffPrimary(), second.baseUrl());

  // Every candidate failing: the last failure's text.
  first.on("POST", kLogin, ScriptedReply::json(503, Json::object()));
  second.on("POST", kLogin, ScriptedReply::json(502, Json::object()));
  EXPECT_EQ(login().message, QStringLiteral("服务端暂时不可用，请稍后重试"));
}

// A backend that answers 200 and then one byte a second must not hold sign-in or refresh: each
// attempt ends at its per-attempt time-out (4 s for the first candidate, 8 s after) and the next
// candidate is tried; with no candidate left, the time-out text.
TEST_F(AuthApiTest, ATricklingCandidateRunsOutOfTimeAndTheNextAnswers) {
  struct Case {
    const char* name;
    QString path;
    // Kept as a function, not a started task, because the call may be made only after useBackends
    // has set the candidates of its case. The lambdas capture by reference, so api_ is read at
    // that moment.
    std::function<QCoro::Task<AuthSessionResult>()> call;
  };
  const std::vector<Case> cases = {
      {"login", kLogin, [&] { return api_->login("user@example.com", "pw", kDevice); }},
      {"register", kRegister, [&] { return api_->registerAccount("user@example.com", "pw"); }},
      {"refresh", kRefresh, [&] { return api_->refresh("refresh-1"); }},
  };
  // The slow server shares clock_ with the client, so its trickle and the client's time-outs run
  // on the same virtual time.
  SlowServer slow(SlowServer::Mode::trickle, &clock_);
  ASSERT_TRUE(slow.start());
  auto& second = server();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    second.on("POST", c.path, ScriptedReply::json(signInAnswer("acc-2")));
    prefs_->store().clear();  // no base remembered from the case before: the trickler is first
    useBackends({slow.baseUrl(), second.baseUrl()});
    // One slow server lives through all the cases and its count keeps growing, so each case
    // compares against the count it started from.
    const int slowBefore = slow.requestCount();
    // The task has to run while the test itself moves the clock; wait() would leave no room for
    // that.
    auto running = startTask(c.call());
    // Stops as soon as the task is done and returns the virtual milliseconds spent. The limit of
    // 60000 turns a hang into a failed assertion below.
    const qint64 moved = corvane::test::advanceUntil(
        clock_, [&] { return running->done; }, 60000);
    ASSERT_TRUE(running->done) << "still waiting after " << moved << " virtual ms";
    // The order of these assertions matters: value is looked at only once done holds, and data
    // only once success does.
    ASSERT_TRUE(running->value);
    ASSERT_TRUE(running->value->success) << running->value->message.value_or("").toStdString();
    EXPECT_EQ(running->value->data->accessToken(), "acc-2");
    EXPECT_LE(moved, 4000 + 2000);  // some steps of slack for the second candidate's answer
    EXPECT_EQ(slow.requestCount(), slowBefore + 1);
  }

  // Both candidates trickle: 4 s and 8 s, then the network text.
  SlowServer slower(SlowServer::Mode::trickle, &clock_);
  ASSERT_TRUE(slower.start());
  // The last case succeeded on the fast backend, which left that base remembered; it has to go
  // before the two slow candidates are set.
  prefs_->store().clear();
  useBackends({slow.baseUrl(), slower.baseUrl()});
  auto running = startTask(api_->login("user@example.com", "pw", kDevice));
  const qint64 moved = corvane::test::advanceUntil(
      clock_, [&] { return running->done; }, 60000);
  ASSERT_TRUE(running->done) << "still waiting after " << moved << " virtual ms";
  EXPECT_FALSE(running->value->success);
  EXPECT_EQ(running->value->message, QStringLiteral("网络连接失败，请检查网络或稍后重试"));
  // Two attempts take 4000 + 8000 = 12000 ms, and 2000 ms of slack puts the bound at 14000.
  EXPECT_LE(moved, 4000 + 8000 + 2000);
  EXPECT_EQ(slower.requestCount(), 1);
}

TEST_F(AuthApiTest, RefreshOutcomesAndTheirKinds) {
  auto& first = server();
  auto& second = server();
  useBackends({first.baseUrl(), second.baseUrl()});
  prefs_->getOrCreateDeviceId();
  // The call above has already created the id, so this one has to return the stored value; it is
  // compared further down with what refresh sent.
  const QString deviceId = prefs_->getOrCreateDeviceId();

  struct Case {
    const char* name;
    ScriptedReply reply;
    std::optional<QString> message;
    AuthApiFailureKind kind;
    // Requests expected at the second candidate. With 0 the first answer is final, and message and
    // kind are checked; with 1 the refresh succeeds there and those two fields are not looked at.
    int secondCalls;
  };
  // A 401 hides the backend's message behind the fixed expiry text, and a 400 counts as
  // unauthorized through its code alone. DEVICE_UNBOUND is unauthorized too but keeps its own
  // message, while a 429 with a message is a business failure.
  const Case cases[] = {
      {"401", ScriptedReply::json(401, Json{{"message", "x"}}), "登录已过期",
       AuthApiFailureKind::unauthorized, 0},
      {"invalid session code", ScriptedReply::json(400, Json{{"code", "REFRESH_TOKEN_INVALID"}}),
       "登录已过期", AuthApiFailureKind::unauthorized, 0},
      {"unbound with message",
       ScriptedReply::json(403, Json{{"code", "DEVICE_UNBOUND"}, {"message", "设备已解绑"}}),
       "设备已解绑", AuthApiFailureKind::unauthorized, 0},
      {"4xx message", ScriptedReply::json(429, Json{{"message", "太频繁"}}), "太频繁",
       AuthApiFailureKind::business, 0},
      {"server error", ScriptedReply::json(500, Json::object()), std::nullopt,
       AuthApiFailureKind::unknown, 1},
  };
  second.on("POST", kRefresh, ScriptedReply::json(signInAnswer("fresh")));
  for (const Case& c : cases) {
    first.on("POST", kRefresh, c.reply);
    // Clearing makes the expected 0 or 1 a count for this row alone.
    second.clearRequests();
    // A row that succeeds on the second candidate makes it the active base, so the first is put
    // back for each row, whatever their order.
    runtime_->setActiveBaseUrl(first.baseUrl());
    const AuthSessionResult r = wait(api_->refresh("rt"));
    EXPECT_EQ(second.requestCount(kRefresh), c.secondCalls) << c.name;
    if (c.secondCalls == 0) {
      EXPECT_FALSE(r.success) << c.name;
      EXPECT_EQ(r.message, c.message) << c.name;
      EXPECT_EQ(r.failureKind, c.kind) << c.name;
      // The helper has to agree with the kind in both directions: true for the unauthorized rows
      // and false for the 429.
      EXPECT_TRUE(AuthApi::isRefreshUnauthorizedFailure(r) ==
                  (c.kind == AuthApiFailureKind::unauthorized))
          << c.name;
    } else {
      EXPECT_TRUE(r.success) << c.name;
      EXPECT_EQ(runtime_->currentBaseUrl(), second.baseUrl());
    }
  }
  const auto& sent = first.requests().back();
  // Refresh sends the stored device id as the fingerprint twice, once in this header and once in
  // the body.
  EXPECT_EQ(sent.header("X-Device-Fingerprint"), deviceId.toUtf8());
  EXPECT_EQ(sent.json().dump(),
            R"({"refreshToken":"rt","deviceFingerprint":")" + deviceId.toStdString() + R"("})");

  // A 2xx answer without a session moves on; no usable answer anywhere is transient.
  runtime_->setActiveBaseUrl(first.baseUrl());
  // An access token without a refresh token or user is no session. The success on the next line
  // comes from the second candidate, which still answers with the "fresh" session.
  first.on("POST", kRefresh, ScriptedReply::json(Json{{"accessToken", "only-access"}}));
  EXPECT_TRUE(wait(api_->refresh("rt")).success);
  first.on("POST", kRefresh, ScriptedReply::json(503, Json::object()));
  second.on("POST", kRefresh, ScriptedReply::json(502, Json::object()));
  const AuthSessionResult none = wait(api_->refresh("rt"));
  // A 503 and a 502 say nothing about the refresh token itself, so the failure is transient and
  // not unauthorized.
  EXPECT_EQ(none.failureKind, AuthApiFailureKind::transient);
  EXPECT_EQ(none.message, QStringLiteral("服务端暂时不可用，请稍后重试"));
}

TEST_F(AuthApiTest, PasswordResetTextsAndLogout) {
  auto& s = server();
  useBackends({s.baseUrl()});
  s.on("POST", "/api/client/auth/forgot-password/send-code", ScriptedReply::json(Json::object()));
  s.on("POST", "/api/client/auth/forgot-password/verify-and-reset",
       ScriptedReply::json(Json{{"message", "已重置"}}));
  // The empty object has no message, so the fixed text is returned; the reset below has one and
  // returns that instead.
  EXPECT_EQ(wait(api_->forgotPasswordSendCode(" a@b ")).data, QStringLiteral("验证码已发送"));
  EXPECT_EQ(s.requests().back().json().dump(), R"({"email":"a@b"})");
  EXPECT_EQ(wait(api_->forgotPasswordVerifyAndReset("a@b", "123456", "new")).data,
            QStringLiteral("已重置"));
  EXPECT_EQ(s.requests().back().json().dump(),
            R"({"email":"a@b","code":"123456","newPassword":"new"})");
  s.on("POST", "/api/client/auth/forgot-password/send-code",
       ScriptedReply::json(400, Json{{"message", "验证码错误"}}));
  const AuthTextResult refused = wait(api_->forgotPasswordSendCode("a@b"));
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.message, QStringLiteral("验证码错误"));

  s.on("POST", kLogout, ScriptedReply::json(500, Json::object()));
  // The scripted 500 does not surface to the caller: logout only notifies the backend and reports
  // no result.
  wait(api_->logout(QStringLiteral("acc"), QStringLiteral("ref")));
  EXPECT_EQ(s.requests().back().header("Authorization"), "Bearer acc");
  EXPECT_EQ(s.requests().back().json().dump(), R"({"refreshToken":"ref"})");
  // Without a refresh token the request is still sent, with an empty object as its body.
  wait(api_->logout(QStringLiteral("acc"), std::nullopt));
  EXPECT_EQ(s.requests().back().json().dump(), "{}");
  const int before = s.requestCount(kLogout);
  // An empty access token leaves nothing to authorise with, so no request goes out even though a
  // refresh token is given.
  wait(api_->logout(QString(), QStringLiteral("ref")));
  EXPECT_EQ(s.requestCount(kLogout), before);
}
