// AuthRepository against the backend double over real HTTP, with the real session layer,
// ClientApi and caches, and the real Secret Service for the session and the saved accounts.
#include <gtest/gtest.h>

#include "auth/auth_repository.h"
#include "client_api_fixture.h"
#include "core/storage/secure_storage.h"

namespace corvane {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in `corvane` beside
// AuthResult and outside the unnamed namespace. A failed comparison then prints the result as JSON
// instead of raw bytes.
void PrintTo(const AuthResult& result, std::ostream* os) { *os << result.toJson().dump(); }

namespace test {
namespace {

using Json = nlohmann::ordered_json;

const QString kDevices = ApiEndpoints::clientDevices;
const QString kUnbindAtLogin = ApiEndpoints::authUnbindDeviceAtLogin;

// Drives AuthRepository through whole sign-ins and checks three sides of each: what the backend
// double received, what the session, caches and preferences hold afterwards, and how often the two
// injected callbacks ran. Tests use AccountsDouble when the backend has to remember accounts and
// bound devices, and script single replies on `backend_` when only one particular answer matters.
class AuthRepositoryTest : public ClientApiFixture {
 protected:
  // The order matters: `secure_` and `api_` are dereferenced to fill the repository's services, so
  // both have to exist before it is built.
  void SetUp() override {
    buildClientApi();
    accounts_ = std::make_unique<AccountsDouble>(*backend_);
    // As the root wires it: unbinding at sign-in sends this device's identifier.
    api_ = std::make_unique<ClientApi>(ClientApi::Services{*factory_, *runtime_, *cache_, *manager_,
                                                           clock_, calm_, notifiers_, &log_,
                                                           prefs_.get()});
    secure_ = std::make_unique<SecureStorage>(store_, prefs_->store());
    // The two callbacks only count their calls. That lets a test tell a sign-in that cleared the
    // runtime nodes or the auth gate from one that left them alone.
    repository_ = std::make_unique<AuthRepository>(
        AuthRepository::Services{*manager_, flags_, *secure_, *api_, *cache_, *prefs_},
        [this] { ++runtimeNodeClears_; }, [this] { ++authGateClears_; });
    // The expected identifier comes from the same preferences the repository was given, so tests
    // can compare it with the bodies and headers that were sent.
    deviceId_ = prefs_->getOrCreateDeviceId();
  }

  // Runs `task` and lets the cache refills it started finish.
  AuthResult settled(QCoro::Task<AuthResult>&& task) {
    const AuthResult result = wait(std::move(task));
    // The task can complete while cache refills are still running. Without this wait, request
    // counts and cache contents checked right after a sign-in would depend on timing.
    EXPECT_TRUE(spinUntil([&] { return repository_->refillsInFlight() == 0; }));
    return result;
  }
  AuthResult login(const QString& email, const QString& password = QStringLiteral("pw-1")) {
    return settled(repository_->login(email, password));
  }

  // Keeps the order the store returns, because the tests compare the order as well as the members.
  QStringList savedEmails() {
    QStringList emails;
    for (const SavedAccount& a : wait(secure_->getSavedAccounts())) emails << a.email;
    return emails;
  }

  // Matches on the path alone, the query being a separate field, and keeps the recorded order, so
  // `back()` is the latest request to that path. The result is a copy and stays usable after
  // `clearRequests()`.
  std::vector<RecordedRequest> requestsTo(const QString& path) const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : backend_->requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // The backend's resources per bearer token: the account of panel user "A" has its own node
  // list and subscription; anybody else gets `otherStatus`.
  void serveResourcesOfA(int otherStatus) {
    const QByteArray bearerA = "Bearer " + AccountsDouble::accessTokenFor("A").toUtf8();
    // Builds one handler per resource. Everything is captured by value because the backend calls
    // the handlers long after this function has returned. The token is compared on each request,
    // so the same handlers serve A and refuse B without being installed again.
    const auto perUser = [bearerA, otherStatus](Json data) {
      return [bearerA, otherStatus, data](const RecordedRequest& r) {
        return r.header("Authorization") == bearerA
                   ? ScriptedReply::json(successEnvelope(data))
                   : ScriptedReply::json(otherStatus, Json::object());
      };
    };
    backend_->onRequest("GET", kMePath,
                        perUser({{"email", "a@example.com"}, {"hasActiveSubscription", true}}));
    backend_->onRequest("GET", kNodesPath,
                        perUser({{"items", {{{"id", "node-A"}, {"name", "香港 A"}}}}, {"total", 1}}));
    backend_->onRequest("GET", kSubscriptionPath,
                        perUser({{"links", {{{"nodeId", "node-A"}, {"name", "香港 A"},
                                             {"link", "trojan://secret-A@hk.example:443#A"}}}}}));
  }

  std::unique_ptr<AccountsDouble> accounts_;
  std::unique_ptr<SecureStorage> secure_;
  std::unique_ptr<AuthRepository> repository_;
  QString deviceId_;
  int runtimeNodeClears_ = 0;
  int authGateClears_ = 0;
};

TEST_F(AuthRepositoryTest, SignInRemembersTheAccountAndBindsTheDeviceOnlyWhenNotBoundYet) {
  accounts_->addAccount("a@example.com", "pw-1", "A");
  accounts_->addAccount("b@example.com", "pw-1", "B");
  // With binding at login off, the login answer does not bind the device, which forces the
  // separate report checked below.
  accounts_->setBindAtLogin(false);
  // Set beforehand so that the later check for `none` proves the sign-in cleared the block, rather
  // than that there never was one.
  flags_.markSoftBlocked(AuthSoftBlockReason::tokenInvalid, "test");

  EXPECT_EQ(login("a@example.com"), AuthResult::ok());
  // The login names this device; its answer did not bind it, so it is reported with the new
  // session's token.
  const Json sent = requestsTo(ApiEndpoints::authLogin).back().json();
  EXPECT_EQ(sent["deviceId"], deviceId_.toStdString());
  EXPECT_EQ(sent["deviceFingerprint"], deviceId_.toStdString());
  EXPECT_EQ(sent["deviceName"], AuthRepository::getDeviceName().toStdString());
  EXPECT_EQ(sent["deviceType"], "windows");
  ASSERT_EQ(requestsTo(kDevices).size(), 1u);
  const RecordedRequest report = requestsTo(kDevices).back();
  EXPECT_EQ(report.header("Authorization"), "Bearer access-A");
  EXPECT_EQ(report.header("X-Device-Fingerprint"), deviceId_.toUtf8());
  EXPECT_EQ(report.json(), Json({{"deviceId", deviceId_.toStdString()},
                                 {"deviceName", AuthRepository::getDeviceName().toStdString()},
                                 {"deviceType", "windows"},
                                 {"deviceFingerprint", deviceId_.toStdString()}}));
  EXPECT_EQ(accounts_->boundDevices("a@example.com"), QStringList{deviceId_});
  EXPECT_EQ(flags_.reason(), AuthSoftBlockReason::none);
  EXPECT_EQ(authGateClears_, 1);
  // Read from the store, not from the manager, to show that the session was persisted and not just
  // held in memory.
  const std::optional<AuthSession> stored = wait(storage_->read());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->user().panelUserId, "A");

  // Most recent first; signing in again moves the account to the front.
  EXPECT_EQ(login("b@example.com"), AuthResult::ok());
  EXPECT_EQ(savedEmails(), (QStringList{"b@example.com", "a@example.com"}));
  EXPECT_EQ(login("a@example.com"), AuthResult::ok());
  // Signing in as a, b, a gives two entries, not three: the repeated account moves to the front
  // and is not added a second time.
  EXPECT_EQ(savedEmails(), (QStringList{"a@example.com", "b@example.com"}));

  // A login answer that bound the device (it names `deviceId`) sends no report.
  accounts_->setBindAtLogin(true);
  // Compared with a count taken just before, since the earlier sign-ins in this test have already
  // sent reports.
  const std::size_t reports = requestsTo(kDevices).size();
  EXPECT_EQ(login("b@example.com"), AuthResult::ok());
  EXPECT_EQ(requestsTo(kDevices).size(), reports);
}

TEST_F(AuthRepositoryTest, ARefusedDeviceReportKeepsTheUserSignedIn) {
  backend_->on("POST", ApiEndpoints::authLogin, ScriptedReply::json(signInAnswer("access-1")));
  // The second device has only an id. The expected item for it is `{"d2", "", "", ""}`, so absent
  // fields become empty strings and the entry is not dropped.
  const Json listed = Json::array({Json{{"id", "d1"}, {"deviceName", "Office"},
                                        {"deviceType", "windows"}, {"lastActiveAt", "2026-03-07T09:05:00Z"}},
                                   Json{{"id", "d2"}}});
  struct Case {
    const char* what;
    ScriptedReply reply;
    AuthResult expected;
  };
  // Each row is the backend's answer to the device report, paired with what the login then
  // returns. Presence of `details` decides the kind of result: an empty object still gives a
  // device-limit result, with 0, 1 and no devices, while no `details` at all gives a plain failure
  // carrying the backend's message.
  const Case cases[] = {
      {"bound", ScriptedReply::json({{"success", true}, {"data", {{"id", "x"}}}}), AuthResult::ok()},
      {"device limit",
       ScriptedReply::json(403, {{"code", "DEVICE_LIMIT_EXCEEDED"},
                                 {"details", {{"deviceLimit", 2}, {"deviceCount", 2}, {"devices", listed}}}}),
       AuthResult::deviceLimitExceededResult(
           2, 2, {DeviceLimitItem{"d1", "Office", "windows", "2026-03-07T09:05:00Z"},
                  DeviceLimitItem{"d2", "", "", ""}})},
      {"device limit without counts",
       ScriptedReply::json(403, {{"code", "DEVICE_LIMIT_EXCEEDED"}, {"details", Json::object()}}),
       AuthResult::deviceLimitExceededResult(0, 1, {})},
      {"device limit without details: a plain refusal",
       ScriptedReply::json(403, {{"code", "DEVICE_LIMIT_EXCEEDED"}, {"message", "设备已满"}}),
       AuthResult::failure("设备已满")},
      {"token refused", ScriptedReply::json(401, Json::object()), AuthResult::failure("请先登录")},
      {"server error", ScriptedReply::json(500, Json::object()),
       AuthResult::failure("服务端暂时不可用，请稍后重试")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts signed out. Otherwise the session left by the case before would satisfy the
    // checks below even if this login had stored nothing.
    wait(manager_->logout());
    backend_->on("POST", kDevices, c.reply);
    EXPECT_EQ(login("user@example.com"), c.expected);
    // The session was saved before the report and stays; so does the account.
    ASSERT_TRUE(manager_->currentSession().has_value());
    const std::optional<AuthSession> stored = wait(storage_->read());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->accessToken(), "access-1");
    // The saved accounts outlive the sign-out at the top of the loop, so from the second case on
    // this also shows that the same address is not listed twice.
    EXPECT_EQ(savedEmails(), QStringList{"user@example.com"});
  }
}

TEST_F(AuthRepositoryTest, SignInRefusalsAndTheirTexts) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    AuthResult expected;
  };
  // Here the answers are to the login itself. A device limit without `details` is still a
  // device-limit result, unlike the same answer to the device report, which becomes a plain
  // failure.
  const Case cases[] = {
      {"backend message", ScriptedReply::json(401, {{"message", "密码错误"}}),
       AuthResult::failure("密码错误")},
      {"answer without tokens", ScriptedReply::json(Json::object()), AuthResult::failure("登录失败")},
      {"device limit without details: an empty list",
       ScriptedReply::json(403, {{"code", "DEVICE_LIMIT_EXCEEDED"}}),
       AuthResult::deviceLimitExceededResult(0, 1, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backend_->on("POST", ApiEndpoints::authLogin, c.reply);
    EXPECT_EQ(login("user@example.com"), c.expected);
  }
  // Nothing of a refused sign-in is kept or cleared, and nothing else is sent.
  EXPECT_FALSE(manager_->currentSession().has_value());
  EXPECT_EQ(savedEmails(), QStringList());
  EXPECT_EQ(runtimeNodeClears_, 0);
  EXPECT_EQ(authGateClears_, 0);
  // The total equals the count for the login path alone, so no device report, refill or other
  // request went out in any of the cases.
  EXPECT_EQ(backend_->requestCount(), backend_->requestCount(ApiEndpoints::authLogin));
}

TEST_F(AuthRepositoryTest, DeviceLimitListThenUnbindingOneSignsIn) {
  accounts_->addAccount("a@example.com", "pw-1", "A", 2);
  // The limit is 2 and both places are taken by other devices, so this device's login is refused
  // before a session exists.
  accounts_->bindDevice("a@example.com", {"d1", "Office PC", "2026-03-07T09:05:00Z"});
  accounts_->bindDevice("a@example.com", {"d2", "Laptop", ""});

  const AuthResult limit = login("a@example.com");
  EXPECT_EQ(limit, AuthResult::deviceLimitExceededResult(
                       2, 2, {DeviceLimitItem{"d1", "Office PC", "windows", "2026-03-07T09:05:00Z"},
                              DeviceLimitItem{"d2", "Laptop", "windows", ""}}));
  EXPECT_FALSE(manager_->currentSession().has_value());
  EXPECT_EQ(savedEmails(), QStringList());

  // A refused unbind signs nobody in.
  EXPECT_EQ(settled(repository_->unbindDeviceAndLogin("d2", "a@example.com", "wrong")),
            AuthResult::failure("邮箱或密码错误"));
  EXPECT_EQ(settled(repository_->unbindDeviceAndLogin("d9", "a@example.com", "pw-1")),
            AuthResult::failure("设备不存在"));
  EXPECT_FALSE(manager_->currentSession().has_value());

  EXPECT_EQ(settled(repository_->unbindDeviceAndLogin("d2", "a@example.com", "pw-1")),
            AuthResult::ok());
  // Two identifiers travel in one request: the body's `deviceFingerprint` names the device to
  // remove, d2, while the header names the device that is asking. There is no session yet, so no
  // bearer token is sent.
  const RecordedRequest unbind = requestsTo(kUnbindAtLogin).back();
  EXPECT_EQ(unbind.json(), Json({{"email", "a@example.com"},
                                 {"password", "pw-1"},
                                 {"deviceFingerprint", "d2"}}));
  EXPECT_EQ(unbind.header("X-Device-Fingerprint"), deviceId_.toUtf8());
  EXPECT_EQ(unbind.header("Authorization"), "");
  // d2 has gone and this device has taken its place, so the account is again at its limit of 2.
  EXPECT_EQ(accounts_->boundDevices("a@example.com"), (QStringList{"d1", deviceId_}));
  ASSERT_TRUE(manager_->currentSession().has_value());
  EXPECT_EQ(manager_->currentSession()->user().panelUserId, "A");
  EXPECT_EQ(savedEmails(), QStringList{"a@example.com"});
}

// The limit is met one step later than in the previous test: the login succeeds, and only the
// device report is refused. The caller therefore gets the device list together with a live session
// and a saved account.
TEST_F(AuthRepositoryTest, ADeviceLimitAtTheReportOffersTheListWhileSignedIn) {
  accounts_->addAccount("a@example.com", "pw-1", "A", 1);
  accounts_->bindDevice("a@example.com", {"d1", "Office PC", ""});
  accounts_->setBindAtLogin(false);

  EXPECT_EQ(login("a@example.com"),
            AuthResult::deviceLimitExceededResult(1, 1, {DeviceLimitItem{"d1", "Office PC", "windows", ""}}));
  EXPECT_TRUE(manager_->currentSession().has_value());
  EXPECT_EQ(savedEmails(), QStringList{"a@example.com"});

  // The same road as at sign-in frees a place for this device.
  EXPECT_EQ(settled(repository_->unbindDeviceAndLogin("d1", "a@example.com", "pw-1")),
            AuthResult::ok());
  EXPECT_EQ(accounts_->boundDevices("a@example.com"), QStringList{deviceId_});
}

TEST_F(AuthRepositoryTest, SwitchingAccountsLeavesNothingOfThePreviousAccountsNodes) {
  accounts_->addAccount("a@example.com", "pw-1", "A");
  accounts_->addAccount("b@example.com", "pw-1", "B");
  // Anyone but A gets 503, so B's refills cannot overwrite A's cached data and hide a missing
  // clear.
  serveResourcesOfA(503);

  ASSERT_EQ(login("a@example.com"), AuthResult::ok());
  // The sign-in asked for the account, the full node list and the subscription.
  ASSERT_EQ(requestsTo(kMePath).size(), 1u);
  ASSERT_EQ(requestsTo(kNodesPath).size(), 1u);
  ASSERT_EQ(requestsTo(kSubscriptionPath).size(), 1u);
  EXPECT_EQ(requestsTo(kNodesPath).back().query.queryItemValue("pageSize"), "200");
  EXPECT_EQ(requestsTo(kSubscriptionPath).back().header("Authorization"), "Bearer access-A");
  EXPECT_EQ(cache_->getSubscription().panelUserId, "A");
  EXPECT_EQ(cache_->getUserMe().panelUserId, "A");
  // A's node list as the home screen keeps it, and a chosen node.
  ASSERT_TRUE(wait(api_->getNodes(10)).success);
  EXPECT_EQ(cache_->getNodes().panelUserId, "A");
  prefs_->setSelectedNodeId(QStringLiteral("node-A"));
  // The first sign-in clears the runtime nodes too, even with no earlier account, so the switch to
  // B is expected to bring the count to 2.
  EXPECT_EQ(runtimeNodeClears_, 1);

  // B's reads fail, so whatever is kept now could only be left over from A.
  backend_->clearRequests();
  ASSERT_EQ(login("b@example.com"), AuthResult::ok());
  EXPECT_EQ(runtimeNodeClears_, 2);
  EXPECT_EQ(cache_->getNodes().data, std::nullopt);
  EXPECT_EQ(cache_->getSubscription().data, std::nullopt);
  EXPECT_EQ(prefs_->getSelectedNodeId(), std::nullopt);
  // These reads accept stale data, which makes them the likeliest to return A's nodes or links.
  // They must still come back empty for B.
  EXPECT_EQ(wait(api_->getLocalNodesForCurrentUserAllowStale()), std::nullopt);
  EXPECT_EQ(wait(api_->getLocalSubscriptionForCurrentUserAllowStale()), std::nullopt);
  for (const QString& path : {kMePath, kNodesPath, kSubscriptionPath}) {
    ASSERT_EQ(requestsTo(path).size(), 1u) << path.toStdString();
    EXPECT_EQ(requestsTo(path).back().header("Authorization"), "Bearer access-B");
  }
  // A's subscription asked for by B's session is B's failure, not A's links.
  EXPECT_FALSE(wait(api_->getSubscription()).success);
}

TEST_F(AuthRepositoryTest, SignOutEmptiesSessionAndCachesButKeepsTheAccounts) {
  accounts_->addAccount("a@example.com", "pw-1", "A");
  serveResourcesOfA(503);
  backend_->on("POST", ApiEndpoints::authLogout, ScriptedReply::json(Json::object()));
  ASSERT_EQ(login("a@example.com"), AuthResult::ok());
  ASSERT_TRUE(wait(api_->getNodes(10)).success);
  flags_.markSoftBlocked(AuthSoftBlockReason::syncFailed, "test");

  wait(repository_->logout());
  // The logout request still carries A's token, so it has to be sent before the session is
  // dropped.
  EXPECT_EQ(requestsTo(ApiEndpoints::authLogout).back().header("Authorization"), "Bearer access-A");
  EXPECT_FALSE(manager_->currentSession().has_value());
  EXPECT_EQ(wait(storage_->read()), std::nullopt);
  // Takes the keys from the storage class itself, so a key added to that list later is checked
  // here without changing the test.
  for (const QString& key : ClientCacheStorage::keysInClearOrder()) {
    EXPECT_FALSE(prefs_->store().contains(key)) << key.toStdString();
  }
  EXPECT_EQ(flags_.reason(), AuthSoftBlockReason::none);
  EXPECT_EQ(savedEmails(), QStringList{"a@example.com"});
}

TEST_F(AuthRepositoryTest, RegistrationSignsInAndAlwaysBindsTheDevice) {
  accounts_->addAccount("taken@example.com", "pw-1", "T");
  EXPECT_EQ(settled(repository_->registerAccount("new@example.com", "pw-new-1")), AuthResult::ok());
  // The whole body is compared: registration sends the address and password and names no device.
  // Binding therefore depends on the report that follows.
  EXPECT_EQ(requestsTo(ApiEndpoints::authRegister).back().json(),
            Json({{"email", "new@example.com"}, {"password", "pw-new-1"}}));
  EXPECT_EQ(requestsTo(kDevices).size(), 1u);
  EXPECT_EQ(accounts_->boundDevices("new@example.com"), QStringList{deviceId_});
  EXPECT_EQ(savedEmails(), QStringList{"new@example.com"});
  EXPECT_EQ(runtimeNodeClears_, 1);
  EXPECT_EQ(authGateClears_, 1);

  EXPECT_EQ(settled(repository_->registerAccount("taken@example.com", "pw-1")),
            AuthResult::failure("该邮箱已注册"));
  // An answer without tokens counts as a failed registration even though its status is a success.
  backend_->on("POST", ApiEndpoints::authRegister, ScriptedReply::json(Json::object()));
  EXPECT_EQ(settled(repository_->registerAccount("x@example.com", "pw-1")),
            AuthResult::failure("注册失败"));
  // Still 1 from the first registration: neither the address already taken nor the answer without
  // tokens cleared anything.
  EXPECT_EQ(runtimeNodeClears_, 1);

  // Registered, but the device report hits a limit: the list, and the session is kept.
  backend_->on("POST", ApiEndpoints::authRegister, ScriptedReply::json(signInAnswer("access-r")));
  // `details` has the counts but no `devices`, which gives an empty list and not a plain failure.
  backend_->on("POST", kDevices,
               ScriptedReply::json(403, {{"code", "DEVICE_LIMIT_EXCEEDED"},
                                         {"details", {{"deviceLimit", 1}, {"deviceCount", 1}}}}));
  EXPECT_EQ(settled(repository_->registerAccount("user@example.com", "pw-1")),
            AuthResult::deviceLimitExceededResult(1, 1, {}));
  EXPECT_EQ(wait(storage_->read()).value().accessToken(), "access-r");
}

TEST(AuthRepositoryDeviceName, HostNameOrWindowsDesktop) {
  // The host name is trimmed before it is judged: two spaces become empty and fall back to the
  // default, as `localhost` does, while " desk-7 " keeps its name without the spaces.
  const std::pair<QString, QString> cases[] = {
      {"", "Windows Desktop"},
      {"  ", "Windows Desktop"},
      {"localhost", "Windows Desktop"},
      {"desk-7", "desk-7"},
      {" desk-7 ", "desk-7"},
  };
  for (const auto& [host, name] : cases) {
    EXPECT_EQ(AuthRepository::deviceNameForHost(host), name) << host.toStdString();
  }
}

}  // namespace
}  // namespace test
}  // namespace corvane
