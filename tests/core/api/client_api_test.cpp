// ClientApi against backend doubles over real HTTP, with the real session layer and the clock
// moved by hand.

#include <gtest/gtest.h>

#include <functional>

#include "auth_fixture.h"
#include "core/api/api_endpoints.h"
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

// Scripts and request counts must use the same path text, so both read it from these constants.
const QString kMe = QStringLiteral("/api/client/auth/me");
const QString kNodes = QStringLiteral("/api/client/nodes");

// Builds the success-plus-data shape that JsonRead::unwrapPayload opens. Cases that need a body
// without it, or with a broken one, write their reply by hand.
Json envelope(Json data) { return Json{{"success", true}, {"data", std::move(data)}}; }

// The email is the one part that varies, so a test can tell from the email which scripted answer
// reached the caller.
Json meAnswer(const std::string& email) {
  return envelope({{"email", email}, {"hasActiveSubscription", true}, {"deviceLimit", 2}});
}

// `count` nodes named after `tag`, and the total the base claims.
Json nodesAnswer(const std::string& tag, int count, int total) {
  // `count` and `total` are independent: nodesAnswer("b", 10, 40) lists b0 to b9 but claims 40.
  // The walk over the bases compares totals, and the id prefix shows whose list came back.
  Json items = Json::array();
  for (int i = 0; i < count; ++i) {
    items.push_back({{"id", tag + std::to_string(i)}, {"name", tag}, {"region", "JP"}});
  }
  return envelope({{"items", items}, {"total", total}});
}

// Joins the session layer of AuthFixture to a ClientApi with its own disk cache. A test scripts
// its backends, calls build, then drives api_ and inspects cache_, the request counts or the
// notifiers. The members are destroyed in reverse order, so api_ goes before the cache, the calm
// and the notifiers it was built with.
class ClientApiTest : public AuthFixture {
 protected:
  // Signs in as `panelUserId` and builds ClientApi over `bases`.
  void build(const QStringList& bases, const QString& panelUserId = QStringLiteral("A")) {
    useBackends(bases);
    // The entries live in the store of prefs_, not in this object. A test that calls build once
    // per case therefore also calls clearAll, or an entry from the case before could answer.
    cache_ = std::make_unique<ClientCacheStorage>(prefs_->store(), clock_);
    // calm_ and notifiers_ come from the fixture, so a test can look at them after a call, as the
    // payment test does.
    api_ = std::make_unique<ClientApi>(ClientApi::Services{
        *factory_, *runtime_, *cache_, *manager_, clock_, calm_, notifiers_, &log_, prefs_.get()});
    signInAs(panelUserId);
  }

  // Stores a session directly, without a login request. The strings derive from the id: "A" gives
  // the token "access-A", which tests look for in the Authorization header. Calling it again on a
  // built fixture switches the account while api_ and cache_ stay, which is how the tests for two
  // accounts work.
  void signInAs(const QString& panelUserId) {
    // The times come from the hand-moved clock, so the session's day of 86400 s is measured on the
    // same clock the tests advance. The longest advance here, 331 s in the home node test, stays
    // far inside it.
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
    // Folds both outcomes into one text so that a single comparison checks success and content.
    // With verify false a cached account may answer; with true the caches are passed over.
    const ApiResponse<UserMe> me = wait(api_->getMe(verify));
    return me.success ? me.data->email : QStringLiteral("fail: ") + me.message.value_or("");
  }

  // Gives the text the parser produces for a bare status with no body. Tests compare against this
  // instead of copying the wording, which HttpErrorMessageTest pins down.
  static QString statusText(int status) {
    HttpFailure failure(HttpFailureKind::ErrorStatus, HttpRequest{}, HttpResponse{status, {}, {}});
    return parseHttpErrorMessage(&failure);
  }

  // clock_ is inherited, so it already exists when this initializer runs.
  VpnSyncBurstCalm calm_{clock_};
  RefreshNotifiers notifiers_;
  std::unique_ptr<ClientCacheStorage> cache_;
  std::unique_ptr<ClientApi> api_;
};

// A page size of 200 asks for the full list, which goes past both caches, while the home list of
// 10 uses them.
TEST_F(ClientApiTest, FullNodeListNeverReadsNorWritesTheCaches) {
  BackendDouble& backend = server();
  backend.on("GET", kNodes, ScriptedReply::json(nodesAnswer("full", 3, 30)));
  build({backend.baseUrl()});
  // A planted entry with total 99, which the backend never claims. Serving it would show 99
  // instead of 30, and overwriting it would leave 30 in the cache, so the one value exposes both a
  // read and a write.
  cache_->setNodes(QStringLiteral("A"), Json{{"items", Json::array()}, {"total", 99}});

  for (int round = 0; round < 2; ++round) {
    const ApiResponse<NodeList> nodes = wait(api_->getNodes(200));
    ASSERT_TRUE(nodes.success);
    EXPECT_EQ(nodes.data->total, 30);
  }
  // Two rounds without moving the clock give two requests, so the first answer was not kept in
  // memory either.
  EXPECT_EQ(backend.requestCount(kNodes), 2);
  EXPECT_EQ(backend.requests().back().query.queryItemValue("pageSize"), "200");
  EXPECT_EQ(JsonRead::intValue(JsonRead::field(*cache_->getNodes().data, "total")), 99);
}

TEST_F(ClientApiTest, HomeNodeListIsServedFromMemoryThenDiskUntilTheirWindowsEnd) {
  BackendDouble& backend = server();
  backend.on("GET", kNodes, ScriptedReply::json(nodesAnswer("n", 2, 2)));
  build({backend.baseUrl()});

  EXPECT_TRUE(wait(api_->getNodes(10)).success);
  // 29 s is still inside the 30 s memory window, so the count stays at one.
  clock_.advance(29'000);
  EXPECT_EQ(wait(api_->getNodes(10)).data->nodes.size(), 2u);
  EXPECT_EQ(backend.requestCount(kNodes), 1);
  clock_.advance(2'000);  // memory stale, the disk entry (300 s) still fresh
  EXPECT_TRUE(wait(api_->getNodes(10)).success);
  EXPECT_EQ(backend.requestCount(kNodes), 1);
  // Now 331 s have passed since the fetch, which is beyond the 30 s and the 300 s window, so the
  // backend is asked a second time.
  clock_.advance(300'000);
  EXPECT_TRUE(wait(api_->getNodes(10)).success);
  EXPECT_EQ(backend.requestCount(kNodes), 2);
  // verify always asks.
  EXPECT_TRUE(wait(api_->getNodes(10, true)).success);
  // The second answer was stored a moment ago and is fresh in both places, so the third request
  // can come from nothing but the verify flag.
  EXPECT_EQ(backend.requestCount(kNodes), 3);
}

// One row scripts both bases and states which list must win and how far the walk may go.
struct BaseWalkCase {
  const char* name;
  ScriptedReply first;
  ScriptedReply second;
  // The node-id prefix of the list returned (and cached), or empty for a failure.
  std::string winner;
  // Read when `winner` is empty; rows with a winner put 0 here.
  int firstStatusOnFailure;  // the status whose message a failure must carry
  // 0 means the walk must stop at the first base, 1 that it must go on to the second.
  int secondBaseRequests;
};

// The home list asks the bases in order. A first total above ten ends the walk; otherwise the
// second base is asked and wins with a strictly larger total. So 3 against 40 takes b, 3 against 3
// keeps a, and 11 asks nobody else. It is the claimed total that counts: that last row lists ten
// nodes but claims 11.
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
    // Every case works with backends of its own, so the request counts below belong to this case
    // alone.
    servers_.clear();
    BackendDouble& first = server();
    BackendDouble& second = server();
    first.on("GET", kNodes, c.first);
    second.on("GET", kNodes, c.second);
    build({first.baseUrl(), second.baseUrl()});
    // Without this, the list stored for account A by the case before could still be within its 300
    // s and answer in place of the bases.
    cache_->clearAll();

    const ApiResponse<NodeList> nodes = wait(api_->getNodes(10));
    EXPECT_EQ(second.requestCount(kNodes), c.secondBaseRequests);
    // With 503 from the first base and 500 from the second, the 503 text is expected although the
    // 500 came last. Nothing may be stored either, or later calls would be served a failure.
    if (c.winner.empty()) {
      EXPECT_FALSE(nodes.success);
      EXPECT_EQ(nodes.message, statusText(c.firstStatusOnFailure));
      EXPECT_FALSE(cache_->getNodes().data);
      continue;
    }
    // A fatal check, because the lines below dereference the data and take its first node.
    ASSERT_TRUE(nodes.success) << nodes.message.value_or("").toStdString();
    EXPECT_TRUE(nodes.data->nodes.front().id.startsWith(QString::fromStdString(c.winner)));
    // The stored entry has to be the winner's, not just the last answer received. Total and first
    // id are compared with the returned list, and the entry must carry the account it was read
    // for.
    const ClientCacheEntry stored = cache_->getNodes();
    ASSERT_TRUE(stored.data);
    EXPECT_EQ(stored.panelUserId, "A");
    EXPECT_EQ(JsonRead::intValue(JsonRead::field(*stored.data, "total")), nodes.data->total);
    EXPECT_EQ(JsonRead::stringValue(JsonRead::field((*stored.data)["items"][0], "id")),
              nodes.data->nodes.front().id);
  }
}

// Runs two accounts through one ClientApi and one cache, so the account check is the one thing
// that separates them.
TEST_F(ClientApiTest, OneUsersCachesAreNeverShownToAnother) {
  BackendDouble& backend = server();
  // The second answer is a failure on purpose: B's read can end in the 500 text just when it
  // really reaches the backend. Were A's copy served, meText would return "a@x".
  backend.onSequence("GET", kMe,
                     {ScriptedReply::json(meAnswer("a@x")), ScriptedReply::json(500, Json::object())});
  backend.on("GET", kNodes, ScriptedReply::json(nodesAnswer("a", 2, 2)));
  build({backend.baseUrl()}, QStringLiteral("A"));
  EXPECT_EQ(meText(), "a@x");
  EXPECT_TRUE(wait(api_->getNodes(10)).success);

  // The clock is not moved, so A's entries are fresh in memory and on disk. Age cannot be what
  // keeps them from B.
  signInAs(QStringLiteral("B"));  // within A's 30 s
  EXPECT_EQ(meText(), "fail: " + statusText(500));
  EXPECT_EQ(backend.requestCount(kMe), 2);
  // The local readers must come back empty too, even the one that accepts entries of any age.
  EXPECT_FALSE(wait(api_->getLocalMeForCurrentUser()));
  EXPECT_FALSE(wait(api_->getLocalNodesForCurrentUserAllowStale()));
  EXPECT_TRUE(wait(api_->getNodes(10)).success);
  // One request for A and one for B: the list is the same, but it was not passed on between them.
  EXPECT_EQ(backend.requestCount(kNodes), 2);

  // A's entries come back for A.
  signInAs(QStringLiteral("A"));
  // B's account read failed and stored nothing, so A's entry is still there to be found.
  EXPECT_EQ(wait(api_->getLocalMeForCurrentUser())->data->email, "a@x");
}

// Disk entries within their window are served only when they are really recent and really
// the current account's: one stamped ahead of now (the system clock was set back) would
// otherwise count as fresh for as long as the clock is behind, and one of the previous
// account would show its nodes, subscription, plans or devices to the next.
TEST_F(ClientApiTest, DiskEntriesFromTheFutureOrAnotherAccountAreReadAgain) {
  using Read = std::function<QCoro::Task<bool>(ClientApi&)>;
  // One row describes one cached read. All rows go through the same steps, so a new cached
  // endpoint can be covered by adding a row.
  struct Case {
    const char* name;
    QString path;
    Json answer;
    // The lambdas below are coroutines and capture nothing, since captures live in the lambda
    // object and not in the coroutine frame. The api comes in as a reference and outlives the call
    // because wait finishes it first.
    Read read;  // true on success
    // False for the brand, which is the same for all accounts; its row ends before the change of
    // account.
    bool userTied;
    Read kept;  // whether an entry of any age is kept for the account; empty: no such reader
  };
  // Serves the nodes, plans and devices rows alike: what matters is whether a request was made,
  // not what the list holds.
  const Json list = envelope({{"items", Json::array({{{"id", "x"}}})}, {"total", 1}});
  const std::vector<Case> cases = {
      {"home nodes", kNodes, list,
       [](ClientApi& a) -> QCoro::Task<bool> { co_return (co_await a.getNodes(10)).success; }, true,
       [](ClientApi& a) -> QCoro::Task<bool> {
         co_return (co_await a.getLocalNodesForCurrentUserAllowStale()).has_value();
       }},
      {"subscription", ApiEndpoints::clientSubscription,
       envelope({{"links", Json::array()}, {"expectedMin", 1}}),
       [](ClientApi& a) -> QCoro::Task<bool> { co_return (co_await a.getSubscription()).success; },
       true,
       [](ClientApi& a) -> QCoro::Task<bool> {
         co_return (co_await a.getLocalSubscriptionForCurrentUserAllowStale()).has_value();
       }},
      {"plans", ApiEndpoints::clientPlans, list,
       [](ClientApi& a) -> QCoro::Task<bool> { co_return (co_await a.getPlans(false)).success; },
       true},
      {"devices", ApiEndpoints::clientDevices, list,
       [](ClientApi& a) -> QCoro::Task<bool> { co_return (co_await a.getMyDevices()).success; },
       true},
      {"brand", ApiEndpoints::brand, envelope({{"name", "Corvane"}}),
       [](ClientApi& a) -> QCoro::Task<bool> { co_return (co_await a.getBrand()).success; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    servers_.clear();
    BackendDouble& backend = server();
    backend.on("GET", c.path, ScriptedReply::json(c.answer));
    build({backend.baseUrl()});
    cache_->clearAll();

    ASSERT_TRUE(wait(c.read(*api_)));
    clock_.advance(31'000);  // past the memory window: the disk entry answers
    ASSERT_TRUE(wait(c.read(*api_)));
    // Two reads and one request: this proves a disk entry exists and is served while it is fresh.
    // The later counts would mean little without it.
    ASSERT_EQ(backend.requestCount(c.path), 1);

    // The system clock goes back ten minutes: the entry now lies in the future.
    clock_.setWallTime(clock_.nowUtc().addSecs(-600));
    // The entry was stamped 31 s before the clock was set back 600 s, so it lay 569 s ahead of the
    // new time. This step lets the memory slot lapse again, leaving the disk entry to be judged.
    clock_.advance(31'000);
    ASSERT_TRUE(wait(c.read(*api_)));
    EXPECT_EQ(backend.requestCount(c.path), 2) << "an entry from the future was served";
    // The steps below expect a read to be tied to its account, which does not hold for the brand.
    if (!c.userTied) continue;

    // Another account, well within the window of the entry just stored.
    signInAs(QStringLiteral("B"));
    // An empty std::function converts to false, so the rows without such a reader skip this check.
    if (c.kept) {
      EXPECT_FALSE(wait(c.kept(*api_))) << "the previous account's entry is offered";
    }
    ASSERT_TRUE(wait(c.read(*api_)));
    // The entry was stored just before the change of account, so its age is fine and the third
    // request must come from the account check.
    EXPECT_EQ(backend.requestCount(c.path), 3) << "the previous account's entry was served";
    // After B's own read the reader has to find something. This shows that the empty result above
    // was due to the account and not to a reader that finds nothing at all.
    if (c.kept) {
      EXPECT_TRUE(wait(c.kept(*api_)));
    }
  }
}

// An account read already on its way is shared even by a call that asks to verify, since its
// answer is not a cached one.
TEST_F(ClientApiTest, AVerifyingCallJoinsTheRunningAccountRead) {
  BackendDouble& backend = server();
  // The reply is held back until the clock has moved 1000 ms, which keeps the first read open
  // while the second call starts.
  backend.on("GET", kMe, ScriptedReply::json(meAnswer("first@x")).delayed(1'000));
  build({backend.baseUrl()});

  auto plain = startTask(api_->getMe());
  // Wait until the backend holds the request. Started earlier, the verifying call might not find a
  // read to join.
  ASSERT_TRUE(spinUntil([&] { return backend.heldCount() == 1; }));
  auto verifying = startTask(api_->getMe(true));
  // From here a new request would be answered with second@x, so a verifying call that did not join
  // would show it.
  backend.on("GET", kMe, ScriptedReply::json(meAnswer("second@x")));
  clock_.advance(1'000);
  // Both tasks must be done before their values are read below.
  ASSERT_TRUE(spinUntil([&] { return plain->done && verifying->done; }));
  EXPECT_EQ(backend.requestCount(kMe), 1);
  EXPECT_EQ(plain->value->data->email, "first@x");
  // The joined call receives the same result as the one that started the read.
  EXPECT_EQ(verifying->value, plain->value);
}

TEST_F(ClientApiTest, FailuresLeaveTheCachesAsTheyWere) {
  BackendDouble& backend = server();
  // The first answer fills the caches and the second fails. The same pattern is used for the
  // nodes.
  backend.onSequence("GET", kMe,
                     {ScriptedReply::json(meAnswer("kept@x")), ScriptedReply::json(502, Json::object())});
  backend.onSequence("GET", kNodes, {ScriptedReply::json(nodesAnswer("k", 2, 2)),
                                     ScriptedReply::json(503, Json::object())});
  build({backend.baseUrl()});
  EXPECT_EQ(meText(), "kept@x");
  EXPECT_TRUE(wait(api_->getNodes(10)).success);
  // Copies taken before the failures, to compare with what is stored afterwards.
  const ClientCacheEntry meBefore = cache_->getUserMe();
  const ClientCacheEntry nodesBefore = cache_->getNodes();

  // verify is needed here: without it the fresh caches would answer and the scripted failures
  // would not be reached.
  EXPECT_FALSE(wait(api_->getMe(true)).success);
  EXPECT_FALSE(wait(api_->getNodes(10, true)).success);
  EXPECT_EQ(cache_->getUserMe().data, meBefore.data);
  EXPECT_EQ(cache_->getNodes().data, nodesBefore.data);
  // The time stamp must stay as well. If a failure renewed it, old data would count as fresh for
  // another full window.
  EXPECT_EQ(cache_->getNodes().fetchedAtMs, nodesBefore.fetchedAtMs);
  EXPECT_EQ(meText(), "kept@x");  // the memory slot still answers
  EXPECT_EQ(wait(api_->getNodes(10)).data->nodes.size(), 2u);
}

// Bodies that are no JSON object fail with one fixed message, while an object with odd field types
// is accepted and read leniently: the number 42 becomes the email text "42".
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
    // verify makes sure the scripted body is what gets read.
    EXPECT_EQ(meText(true), c.expected);
    // Success and storing go together: an entry exists for the accepted body and for none of the
    // failing ones.
    EXPECT_EQ(cache_->getUserMe().data.has_value(), !c.expected.startsWith("fail"));
  }
}

TEST_F(ClientApiTest, AnOversizedBodyFailsWithoutGrowingWithoutBound) {
  BackendDouble& backend = server();
  // 6 MiB of the letter x is also no JSON, so the expected message matters: it has to be the
  // network text, not the format error of the test above. That shows the transfer was given up
  // before the body was parsed.
  backend.on("GET", kMe, ScriptedReply::text(200, QByteArray(6 * 1024 * 1024, 'x'), "application/json"));
  build({backend.baseUrl()});
  // Started without waiting, because the retry pauses run on the hand-moved clock and this thread
  // has to advance it.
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
  // Fills the account cache first, so that the second account request counted below proves the
  // cached copy was not used.
  EXPECT_EQ(meText(), "paid@x");

  wait(api_->syncAllFromBffAfterPay());
  EXPECT_TRUE(calm_.isActive());
  EXPECT_EQ(backend.requestCount(kMe), 2);  // the cached account was dropped and read again
  // These four were not read before the payment, so one request apiece comes from the sync itself.
  for (const char* path : {"/api/client/subscription", "/api/client/plans", "/api/client/devices",
                           "/api/brand"}) {
    EXPECT_EQ(backend.requestCount(QString::fromLatin1(path)), 1) << path;
  }
  // Raised once at the end and once more on the next turn of the event loop (no UI here).
  EXPECT_TRUE(spinUntil([&] {
    // Two raises are expected on both notifiers. The second comes on a later turn of the event
    // loop, so the values are polled and not read straight after the call.
    return notifiers_.homeTabRefreshNotifier().value() == 2 &&
           notifiers_.subscriptionStatusRefreshNotifier().value() == 2;
  }));
}

// --- Orders, devices and account operations ---------------------------------------------------

const QString kOrders = QStringLiteral("/api/client/orders");
const QString kDevices = QStringLiteral("/api/client/devices");

// An order is read from the root, from data or from data within data, and pay_url counts like
// payUrl. Unlike the account read, success is not looked at: a body saying false still yields its
// payUrl. A body that is no object is a format error.
TEST_F(ClientApiTest, OrdersReadThePaymentSessionEnvelopedOrNot) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    QString expected;  // the payUrl, or "fail: " and the message
  };
  const std::vector<Case> cases = {
      {"data with pay_url", ScriptedReply::json({{"success", true}, {"data", {{"id", "o1"}, {"pay_url", "https://pay/1"}}}}),
       "https://pay/1"},
      {"data nested twice", ScriptedReply::json({{"data", {{"data", {{"payUrl", "https://pay/2"}}}}}}),
       "https://pay/2"},
      {"success false is not checked", ScriptedReply::json({{"success", false}, {"payUrl", "https://pay/3"}}),
       "https://pay/3"},
      {"HTML", ScriptedReply::text(200, "<html>busy</html>", "text/html"), "fail: 数据格式错误"},
      {"truncated JSON", ScriptedReply::text(200, R"({"data":{"pay)", "application/json"),
       "fail: 数据格式错误"},
      {"a list", ScriptedReply::json(Json::array({"o1"})), "fail: 数据格式错误"},
      {"a refusal with its message", ScriptedReply::json(400, {{"message", " 套餐已下架 "}}),
       "fail: 套餐已下架"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    servers_.clear();
    BackendDouble& backend = server();
    backend.on("POST", kOrders, c.reply);
    build({backend.baseUrl()});
    const ApiResponse<PaymentSession> order =
        wait(api_->createOrder("plan-1", "alipay", "renew"));
    // Folds both outcomes into one text, like meText, so one comparison covers the success and the
    // failure rows.
    EXPECT_EQ(order.success ? order.data->payUrl.value_or("") : "fail: " + order.message.value_or(""),
              c.expected);
    if (order.success) {
      // "alipay" was sent and no reply names a method, so these are the values the session takes
      // when the backend leaves them out; they do not echo the request.
      EXPECT_EQ(order.data->paymentMethod, "usdt_trc20");
      EXPECT_EQ(order.data->displayName, "USDT (TRC20)");
    }
    const RecordedRequest& sent = backend.requests().back();
    // Json is ordered here and its objects compare in key order, so the body must carry these keys
    // in this order.
    EXPECT_EQ(sent.json(), Json({{"planId", "plan-1"}, {"paymentMethod", "alipay"}, {"scene", "renew"}}));
    EXPECT_EQ(sent.header("Authorization"), "Bearer access-A");
  }
  // Account A was signed in and some of the orders succeeded, yet no account entry may exist.
  EXPECT_FALSE(cache_->getUserMe().data);  // writes never touch the caches
}

TEST_F(ClientApiTest, AFiftyMegabyteOrderAnswerFailsWithoutGrowingWithoutBound) {
  BackendDouble& backend = server();
  backend.on("POST", kOrders,
             ScriptedReply::text(200, QByteArray(50 * 1024 * 1024, ' '), "application/json"));
  build({backend.baseUrl()});
  // Started without waiting for the same reason as the oversized account read: the pauses between
  // attempts end when the clock is moved below.
  auto order = startTask(api_->createOrder("p", "usdt_trc20", "purchase"));
  advanceWhenDue(500);  // the transport retry
  advanceWhenDue(1000);
  ASSERT_TRUE(spinUntil([&] { return order->done; }));
  ASSERT_TRUE(order->value);
  EXPECT_EQ(*order->value, ApiResponse<PaymentSession>::fail("网络连接失败，请检查网络或稍后重试"));
}

// The empty 503 holds no message from the backend itself, so the POST is sent again to the second
// base. With a refusal text of its own the first answer would be final.
TEST_F(ClientApiTest, AnOrderMovesToTheNextBaseOnA5xx) {
  BackendDouble& first = server();
  BackendDouble& second = server();
  first.on("POST", kOrders, ScriptedReply::json(503, Json::object()));
  // This reply has no data wrapper, so id and address are read from the root.
  second.on("POST", kOrders, ScriptedReply::json({{"id", "o2"}, {"address", "T-addr"}}));
  build({first.baseUrl(), second.baseUrl()});
  const ApiResponse<PaymentSession> order = wait(api_->createOrder("p", "usdt_trc20", "purchase"));
  ASSERT_TRUE(order.success);
  EXPECT_EQ(order.data->id, "o2");
  EXPECT_EQ(order.data->address, "T-addr");
}

// Runs the possible answers to a device report, which returns a ReportDeviceResult and so can
// carry the details of a reached limit.
TEST_F(ClientApiTest, DeviceReports) {
  // Read once and sent as both id and fingerprint. The rows without an id in the reply expect
  // exactly this value back.
  const QString deviceId = prefs_->getOrCreateDeviceId();
  // Deliberately uneven data: deviceCount is the text "2" and must read as 2, and "junk" is no map
  // and must be dropped from the device list, leaving d1.
  const Json limitDetails{{"code", "DEVICE_LIMIT_EXCEEDED"},
                          {"details",
                           {{"deviceLimit", 2},
                            {"deviceCount", "2"},
                            {"devices", {{{"id", "d1"}, {"deviceName", "PC"}, {"deviceType", "windows"}},
                                         "junk"}}}}};
  ReportDeviceResult limit;
  limit.deviceLimitExceeded = true;
  limit.deviceLimit = 2;
  limit.deviceCount = 2;
  // The last field is empty because the reply has no value for it.
  limit.devices = std::vector<DeviceLimitItem>{{"d1", "PC", "windows", ""}};
  struct Case {
    const char* name;
    ScriptedReply reply;
    ReportDeviceResult expected;
  };
  const std::vector<Case> cases = {
      {"the backend's id", ScriptedReply::json({{"success", true}, {"data", {{"id", "srv-9"}}}}),
       ReportDeviceResult::succeeded("srv-9")},
      {"no id keeps the sent one", ScriptedReply::json({{"success", true}}),
       ReportDeviceResult::succeeded(deviceId)},
      {"an empty body keeps the sent one", ScriptedReply::text(200, ""),
       ReportDeviceResult::succeeded(deviceId)},
      {"device limit", ScriptedReply::json(403, limitDetails), limit},
      {"device limit without details is a plain refusal",
       ScriptedReply::json(403, {{"code", "DEVICE_LIMIT_EXCEEDED"}}),
       ReportDeviceResult::failed(statusText(403))},
      {"401", ScriptedReply::json(401, {{"message", "expired"}}), ReportDeviceResult::failed("请先登录")},
      {"a refusal with its message", ScriptedReply::json(409, {{"msg", "设备已存在"}}),
       ReportDeviceResult::failed("设备已存在")},
  };
  // The replies are played with account A signed in, although the call brings its own token.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    servers_.clear();
    BackendDouble& backend = server();
    backend.on("POST", kDevices, c.reply);
    build({backend.baseUrl()});
    EXPECT_EQ(wait(api_->reportDeviceWithToken(deviceId, deviceId, "my-pc",
                                               QString(ClientApi::kDeviceType), "tok-1")),
              c.expected);
    const RecordedRequest& sent = backend.requests().back();
    // The token handed in is used, not "access-A" of the stored session.
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(sent.header("X-Device-Fingerprint"), deviceId.toUtf8());
    EXPECT_EQ(sent.json(), Json({{"deviceId", deviceId.toStdString()},
                                 {"deviceName", "my-pc"},
                                 {"deviceType", "windows"},
                                 {"deviceFingerprint", deviceId.toStdString()}}));
  }
}

// This variant takes the token from the session and returns a plain ApiResponse, which has no room
// for the limit's details. The limit thus arrives as a general failure text.
TEST_F(ClientApiTest, ReportDeviceUsesTheSessionAndFoldsTheDeviceLimitIntoAFailure) {
  BackendDouble& backend = server();
  backend.onSequence("POST", kDevices,
                     {ScriptedReply::json({{"id", "srv-1"}}),
                      ScriptedReply::json(403, {{"code", "DEVICE_LIMIT_EXCEEDED"}, {"details", Json::object()}})});
  build({backend.baseUrl()});
  EXPECT_EQ(wait(api_->reportDevice("fp", "fp", "pc", "windows")), ApiResponse<QString>::ok("srv-1"));
  EXPECT_EQ(backend.requests().back().header("Authorization"), "Bearer access-A");
  EXPECT_EQ(wait(api_->reportDevice("fp", "fp", "pc", "windows")),
            ApiResponse<QString>::fail("设备绑定失败"));
}

TEST_F(ClientApiTest, AccountWritesSendTheirBodiesAndShowTheRefusalText) {
  BackendDouble& backend = server();
  build({backend.baseUrl()});
  // The fallback answers paths that have no script, so the many endpoints below need no entries of
  // their own.
  backend.setFallback(ScriptedReply::json(Json{{"success", true}}));

  // Unbinding: the id is one path segment whatever it holds.
  EXPECT_EQ(wait(api_->unbindDevice("d/1?x")), ApiResponse<bool>::ok(true));
  // The slash becomes %2F and the question mark %3F. Left as they are, they would split the path
  // or start a query.
  EXPECT_EQ(backend.requests().back().encodedPath, "/api/client/devices/d%2F1%3Fx/unbind");
  EXPECT_TRUE(backend.requests().back().body.isEmpty());
  // Remembered to show that the next call sends nothing at all.
  const int sent = backend.requestCount();
  // Percent-encoding does not change dots, so an id of ".." cannot be made harmless that way and
  // is refused before a request is made.
  EXPECT_EQ(wait(api_->unbindDevice("..")), ApiResponse<bool>::fail("操作失败，请重试"));
  EXPECT_EQ(backend.requestCount(), sent);  // never "/api/client/unbind"

  // At the device limit, signed out: no token, this machine's fingerprint, the other device's id.
  EXPECT_TRUE(wait(api_->unbindDeviceAtLoginLimit("d2", "a@x", "pw")).success);
  const RecordedRequest atLogin = backend.requests().back();
  EXPECT_EQ(atLogin.path, "/api/client/auth/unbind-device-at-login");
  // Account A is signed in here, and still no token may go out.
  EXPECT_EQ(atLogin.header("Authorization"), "");
  EXPECT_EQ(atLogin.header("X-Device-Fingerprint"), prefs_->getOrCreateDeviceId().toUtf8());
  EXPECT_EQ(atLogin.json(), Json({{"email", "a@x"}, {"password", "pw"}, {"deviceFingerprint", "d2"}}));

  // Feedback: blank optional keys are not sent.
  EXPECT_TRUE(wait(api_->submitFeedback("慢", QString(), std::nullopt)).success);
  EXPECT_EQ(backend.requests().back().json(), Json({{"content", "慢"}}));
  // The call passes the contact before the type, while the body lists type first; the comparison
  // below depends on that key order.
  EXPECT_TRUE(wait(api_->submitFeedback("慢", "a@x", "bug")).success);
  EXPECT_EQ(backend.requests().back().json(),
            Json({{"content", "慢"}, {"type", "bug"}, {"contactEmail", "a@x"}}));

  EXPECT_TRUE(wait(api_->changePassword("old", "new")).success);
  EXPECT_EQ(backend.requests().back().json(), Json({{"currentPassword", "old"}, {"newPassword", "new"}}));

  // Refusals share one rule for their text, and changePassword is used to check it.
  struct Refusal {
    const char* name;
    ScriptedReply reply;
    QString expected;
  };
  const std::vector<Refusal> refusals = {
      {"own message, trimmed", ScriptedReply::json(400, {{"message", "  原密码错误 "}}), "原密码错误"},
      {"a blank message", ScriptedReply::json(400, {{"message", " "}, {"error", "bad"}}), "bad"},
      {"no message", ScriptedReply::json(400, Json::object()), statusText(400)},
      {"HTML", ScriptedReply::text(502, "<html>bad gateway</html>", "text/html"), statusText(502)},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // Replaces the success fallback, so the same call now meets the refusal of this row.
    backend.setFallback(r.reply);
    EXPECT_EQ(wait(api_->changePassword("old", "new")), ApiResponse<bool>::fail(r.expected));
  }
}

}  // namespace
}  // namespace corvane::test
