// ClientApi against backend doubles over real HTTP, with the real session layer and the clock
// moved by hand.

#include <gtest/gtest.h>

#include "auth_fixture.h"
#include "core/api/client_api.h"
#include "core/api/http_error_message.h"
#include "core/api/json_read.h"
#include "core/services/refresh_notifiers.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "core/storage/client_cache_storage.h"
#include "task_wait.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kMe = QStringLiteral("/api/client/auth/me");
const QString kNodes = QStringLiteral("/api/client/nodes");

Json envelope(Json data) { return Json{{"success", true}, {"data", std::move(data)}}; }

Json meAnswer(const std::string& email) {
  return envelope({{"email", email}, {"hasActiveSubscription", true}, {"deviceLimit", 2}});
}

// `count` nodes named after `tag`, and the total the base claims.
Json nodesAnswer(const std::string& tag, int count, int total) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i) {
    items.push_back({{"id", tag + std::to_string(i)}, {"name", tag}, {"region", "JP"}});
  }
  return envelope({{"items", items}, {"total", total}});
}

class ClientApiTest : public AuthFixture {
 protected:
  // Signs in as `panelUserId` and builds ClientApi over `bases`.
  void build(const QStringList& bases, const QString& panelUserId = QStringLiteral("A")) {
    useBackends(bases);
    cache_ = std::make_unique<ClientCacheStorage>(prefs_->store(), clock_);
    api_ = std::make_unique<ClientApi>(ClientApi::Services{
        *factory_, *runtime_, *cache_, *manager_, clock_, calm_, notifiers_, &log_});
    signInAs(panelUserId);
  }

  void signInAs(const QString& panelUserId) {
    const QDateTime now = clock_.nowUtc();
    wait(manager_->persistSession(AuthSession(
        QStringLiteral("access-") + panelUserId, QStringLiteral("refresh-") + panelUserId,
        now.addSecs(86400), std::nullopt,
        AuthUser{QStringLiteral("id-") + panelUserId, panelUserId + QStringLiteral("@example.com"),
                 panelUserId},
        now)));
  }

  // The user name as the account read gives it, or the failure message.
  QString meText(bool verify = false) {
    const ApiResponse<UserMe> me = wait(api_->getMe(verify));
    return me.success ? me.data->email : QStringLiteral("fail: ") + me.message.value_or("");
  }

  static QString statusText(int status) {
    HttpFailure failure(HttpFailureKind::ErrorStatus, HttpRequest{}, HttpResponse{status, {}, {}});
    return parseHttpErrorMessage(&failure);
  }

  VpnSyncBurstCalm calm_{clock_};
  RefreshNotifiers notifiers_;
  std::unique_ptr<ClientCacheStorage> cache_;
  std::unique_ptr<ClientApi> api_;
};

TEST_F(ClientApiTest, FullNodeListNeverReadsNorWritesTheCaches) {
  BackendDouble& backend = server();
  backend.on("GET", kNodes, ScriptedReply::json(nodesAnswer("full", 3, 30)));
  build({backend.baseUrl()});
  cache_->setNodes(QStringLiteral("A"), Json{{"items", Json::array()}, {"total", 99}});

  for (int round = 0; round < 2; ++round) {
    const ApiResponse<NodeList> nodes = wait(api_->getNodes(200));
    ASSERT_TRUE(nodes.success);
    EXPECT_EQ(nodes.data->total, 30);
  }
  EXPECT_EQ(backend.requestCount(kNodes), 2);
  EXPECT_EQ(backend.requests().back().query.queryItemValue("pageSize"), "200");
  EXPECT_EQ(JsonRead::intValue(JsonRead::field(*cache_->getNodes().data, "total")), 99);
}

TEST_F(ClientApiTest, HomeNodeListIsServedFromMemoryThenDiskUntilTheirWindowsEnd) {
  BackendDouble& backend = server();
  backend.on("GET", kNodes, ScriptedReply::json(nodesAnswer("n", 2, 2)));
  build({backend.baseUrl()});

  EXPECT_TRUE(wait(api_->getNodes(10)).success);
  clock_.advance(29'000);
  EXPECT_EQ(wait(api_->getNodes(10)).data->nodes.size(), 2u);
  EXPECT_EQ(backend.requestCount(kNodes), 1);
  clock_.advance(2'000);  // memory stale, the disk entry (300 s) still fresh
  EXPECT_TRUE(wait(api_->getNodes(10)).success);
  EXPECT_EQ(backend.requestCount(kNodes), 1);
  clock_.advance(300'000);
  EXPECT_TRUE(wait(api_->getNodes(10)).success);
  EXPECT_EQ(backend.requestCount(kNodes), 2);
  // verify always asks.
  EXPECT_TRUE(wait(api_->getNodes(10, true)).success);
  EXPECT_EQ(backend.requestCount(kNodes), 3);
}

struct BaseWalkCase {
  const char* name;
  ScriptedReply first;
  ScriptedReply second;
  // The node-id prefix of the list returned (and cached), or empty for a failure.
  std::string winner;
  int firstStatusOnFailure;  // the status whose message a failure must carry
  int secondBaseRequests;
};

TEST_F(ClientApiTest, NodeBasesWalk) {
  const std::vector<BaseWalkCase> cases = {
      {"larger total on the second base wins", ScriptedReply::json(nodesAnswer("a", 3, 3)),
       ScriptedReply::json(nodesAnswer("b", 10, 40)), "b", 0, 1},
      {"a tie keeps the first base", ScriptedReply::json(nodesAnswer("a", 3, 3)),
       ScriptedReply::json(nodesAnswer("b", 3, 3)), "a", 0, 1},
      {"more than ten on the first base asks no other",
       ScriptedReply::json(nodesAnswer("a", 10, 11)),
       ScriptedReply::json(nodesAnswer("b", 10, 40)), "a", 0, 0},
      {"a failing second base is ignored", ScriptedReply::json(nodesAnswer("a", 3, 3)),
       ScriptedReply::json(500, Json::object()), "a", 0, 1},
      {"first base 503, second answers", ScriptedReply::json(503, Json::object()),
       ScriptedReply::json(nodesAnswer("b", 5, 5)), "b", 0, 1},
      {"all fail: the first base's message", ScriptedReply::json(503, Json::object()),
       ScriptedReply::json(500, Json::object()), "", 503, 1},
      {"a body without payload fails that base", ScriptedReply::text(200, "<html>oops</html>"),
       ScriptedReply::json(nodesAnswer("b", 5, 5)), "b", 0, 1},
  };
  for (const BaseWalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    servers_.clear();
    BackendDouble& first = server();
    BackendDouble& second = server();
    first.on("GET", kNodes, c.first);
    second.on("GET", kNodes, c.second);
    build({first.baseUrl(), second.baseUrl()});
    cache_->clearAll();

    const ApiResponse<NodeList> nodes = wait(api_->getNodes(10));
    EXPECT_EQ(second.requestCount(kNodes), c.secondBaseRequests);
    if (c.winner.empty()) {
      EXPECT_FALSE(nodes.success);
      EXPECT_EQ(nodes.message, statusText(c.firstStatusOnFailure));
      EXPECT_FALSE(cache_->getNodes().data);
      continue;
    }
    ASSERT_TRUE(nodes.success) << nodes.message.value_or("").toStdString();
    EXPECT_TRUE(nodes.data->nodes.front().id.startsWith(QString::fromStdString(c.winner)));
    const ClientCacheEntry stored = cache_->getNodes();
    ASSERT_TRUE(stored.data);
    EXPECT_EQ(stored.panelUserId, "A");
    EXPECT_EQ(JsonRead::intValue(JsonRead::field(*stored.data, "total")), nodes.data->total);
    EXPECT_EQ(JsonRead::stringValue(JsonRead::field((*stored.data)["items"][0], "id")),
              nodes.data->nodes.front().id);
  }
}

TEST_F(ClientApiTest, OneUsersCachesAreNeverShownToAnother) {
  BackendDouble& backend = server();
  backend.onSequence("GET", kMe,
                     {ScriptedReply::json(meAnswer("a@x")), ScriptedReply::json(500, Json::object())});
  backend.on("GET", kNodes, ScriptedReply::json(nodesAnswer("a", 2, 2)));
  build({backend.baseUrl()}, QStringLiteral("A"));
  EXPECT_EQ(meText(), "a@x");
  EXPECT_TRUE(wait(api_->getNodes(10)).success);

  signInAs(QStringLiteral("B"));  // within A's 30 s
  EXPECT_EQ(meText(), "fail: " + statusText(500));
  EXPECT_EQ(backend.requestCount(kMe), 2);
  EXPECT_FALSE(wait(api_->getLocalMeForCurrentUser()));
  EXPECT_FALSE(wait(api_->getLocalNodesForCurrentUserAllowStale()));
  EXPECT_TRUE(wait(api_->getNodes(10)).success);
  EXPECT_EQ(backend.requestCount(kNodes), 2);

  // A's entries come back for A.
  signInAs(QStringLiteral("A"));
  EXPECT_EQ(wait(api_->getLocalMeForCurrentUser())->data->email, "a@x");
}

TEST_F(ClientApiTest, AVerifyingCallJoinsTheRunningAccountRead) {
  BackendDouble& backend = server();
  backend.on("GET", kMe, ScriptedReply::json(meAnswer("first@x")).delayed(1'000));
  build({backend.baseUrl()});

  auto plain = startTask(api_->getMe());
  ASSERT_TRUE(spinUntil([&] { return backend.heldCount() == 1; }));
  auto verifying = startTask(api_->getMe(true));
  backend.on("GET", kMe, ScriptedReply::json(meAnswer("second@x")));
  clock_.advance(1'000);
  ASSERT_TRUE(spinUntil([&] { return plain->done && verifying->done; }));
  EXPECT_EQ(backend.requestCount(kMe), 1);
  EXPECT_EQ(plain->value->data->email, "first@x");
  EXPECT_EQ(verifying->value, plain->value);
}

TEST_F(ClientApiTest, FailuresLeaveTheCachesAsTheyWere) {
  BackendDouble& backend = server();
  backend.onSequence("GET", kMe,
                     {ScriptedReply::json(meAnswer("kept@x")), ScriptedReply::json(502, Json::object())});
  backend.onSequence("GET", kNodes, {ScriptedReply::json(nodesAnswer("k", 2, 2)),
                                     ScriptedReply::json(503, Json::object())});
  build({backend.baseUrl()});
  EXPECT_EQ(meText(), "kept@x");
  EXPECT_TRUE(wait(api_->getNodes(10)).success);
  const ClientCacheEntry meBefore = cache_->getUserMe();
  const ClientCacheEntry nodesBefore = cache_->getNodes();

  EXPECT_FALSE(wait(api_->getMe(true)).success);
  EXPECT_FALSE(wait(api_->getNodes(10, true)).success);
  EXPECT_EQ(cache_->getUserMe().data, meBefore.data);
  EXPECT_EQ(cache_->getNodes().data, nodesBefore.data);
  EXPECT_EQ(cache_->getNodes().fetchedAtMs, nodesBefore.fetchedAtMs);
  EXPECT_EQ(meText(), "kept@x");  // the memory slot still answers
  EXPECT_EQ(wait(api_->getNodes(10)).data->nodes.size(), 2u);
}

TEST_F(ClientApiTest, GarbageBodiesGiveAFormatErrorAndKeepNothing) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    QString expected;  // the email, or "fail: " and the message
  };
  const std::vector<Case> cases = {
      {"HTML", ScriptedReply::text(200, "<html><body>502</body></html>", "text/html"),
       "fail: 数据格式错误"},
      {"truncated JSON", ScriptedReply::text(200, R"({"success":true,"data":{"em)", "application/json"),
       "fail: 数据格式错误"},
      {"a list", ScriptedReply::json(Json::array({1, 2})), "fail: 数据格式错误"},
      {"wrong field types read as their defaults",
       ScriptedReply::json(envelope({{"email", 42}, {"deviceLimit", "many"}})), "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    servers_.clear();
    BackendDouble& backend = server();
    backend.on("GET", kMe, c.reply);
    build({backend.baseUrl()});
    cache_->clearAll();
    EXPECT_EQ(meText(true), c.expected);
    EXPECT_EQ(cache_->getUserMe().data.has_value(), !c.expected.startsWith("fail"));
  }
}

TEST_F(ClientApiTest, AnOversizedBodyFailsWithoutGrowingWithoutBound) {
  BackendDouble& backend = server();
  backend.on("GET", kMe, ScriptedReply::text(200, QByteArray(6 * 1024 * 1024, 'x'), "application/json"));
  build({backend.baseUrl()});
  auto me = startTask(api_->getMe(true));
  advanceWhenDue(500);   // the transport retry
  advanceWhenDue(1000);
  ASSERT_TRUE(spinUntil([&] { return me->done; }));
  ASSERT_TRUE(me->value);
  EXPECT_FALSE(me->value->success);
  EXPECT_EQ(me->value->message, "网络连接失败，请检查网络或稍后重试");
  EXPECT_FALSE(cache_->getUserMe().data);
}

TEST_F(ClientApiTest, AfterPaymentEverythingIsReadAgainAndTheScreensAreToldTwice) {
  BackendDouble& backend = server();
  backend.on("GET", kMe, ScriptedReply::json(meAnswer("paid@x")));
  backend.on("GET", kNodes, ScriptedReply::json(nodesAnswer("n", 2, 2)));
  backend.on("GET", "/api/client/subscription", ScriptedReply::json(envelope({{"links", Json::array()}})));
  backend.on("GET", "/api/client/plans", ScriptedReply::json(envelope({{"items", Json::array()}})));
  backend.on("GET", "/api/client/devices", ScriptedReply::json(envelope({{"items", Json::array()}})));
  backend.on("GET", "/api/brand", ScriptedReply::json(envelope({{"contactTg", "@x"}})));
  build({backend.baseUrl()});
  EXPECT_EQ(meText(), "paid@x");

  wait(api_->syncAllFromBffAfterPay());
  EXPECT_TRUE(calm_.isActive());
  EXPECT_EQ(backend.requestCount(kMe), 2);  // the cached account was dropped and read again
  for (const char* path : {"/api/client/subscription", "/api/client/plans", "/api/client/devices",
                           "/api/brand"}) {
    EXPECT_EQ(backend.requestCount(QString::fromLatin1(path)), 1) << path;
  }
  // Raised once at the end and once more on the next turn of the event loop (no UI here).
  EXPECT_TRUE(spinUntil([&] {
    return notifiers_.homeTabRefreshNotifier().value() == 2 &&
           notifiers_.subscriptionStatusRefreshNotifier().value() == 2;
  }));
}

}  // namespace
}  // namespace corvane::test
