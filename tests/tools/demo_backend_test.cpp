// The demo backend program end to end: started as it is run, spoken to over real HTTP by the
// client's own AuthApi, AuthManager and ClientApi, its nodes reached on loopback; and the
// client itself pointed at it with --bff.

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <set>

#include "auth/auth_storage.h"
#include "auth_fixture.h"
#include "core/api/client_api.h"
#include "core/services/refresh_notifiers.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "core/storage/client_cache_storage.h"
#include "core/time/system_clock.h"
#include "core/v2ray_url/v2ray_url.h"
#include "demo_backend_process.h"
#include "dev_support/core_node_server.h"
#include "task_wait.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// A request that gets no HTTP response leaves status at 0, because an absent status attribute
// converts to 0. Any comparison with a real status code then fails.
struct HttpAnswer {
  int status = 0;
  QByteArray body;
  // A body that parseBoundedJson rejects becomes a null Json. Calling value() on that throws,
  // which GoogleTest reports as a failed test, while operator[] on it quietly yields another null.
  Json json() const { return parseBoundedJson(body).value_or(Json()); }
};

// GoogleTest builds a new fixture for each TEST_F, so each test starts its own backend process and
// may change passwords, bind devices or stop the program as it likes.
class DemoBackendTest : public AuthFixture {
 protected:
  // The process has to be up before url() and password() are read. A failed ASSERT here also keeps
  // the test body from running, so login() and signIn() can dereference the password without
  // checking it.
  void SetUp() override {
    ASSERT_TRUE(backend_.start()) << backend_.log().toStdString();
    ASSERT_TRUE(backend_.password().has_value());
    useBackends({backend_.url()});
    cache_ = std::make_unique<ClientCacheStorage>(prefs_->store(), clock_);
    // The services are passed by dereferencing the fixture's pointers, so the cache must already
    // be built and the backends set when this line runs.
    client_ = std::make_unique<ClientApi>(ClientApi::Services{
        *factory_, *runtime_, *cache_, *manager_, clock_, calm_, notifiers_, &log_});
  }

  // The id fills both the first and the last field, so two calls with one id describe the same
  // machine and two ids describe two machines. Tests that count or unbind devices depend on this.
  static LoginDevicePayload device(const QString& id) {
    return {id, QStringLiteral("测试机 ") + id, QStringLiteral("windows"), id};
  }

  // Goes straight to api_ and past manager_, so a test gets the raw result, refusals included.
  // Without a second argument it sends the password from the backend's start, which stops working
  // once a test has changed it.
  AuthSessionResult login(const QString& deviceId, std::optional<QString> password = {}) {
    return wait(api_->login(backend_.email(), password.value_or(*backend_.password()),
                            device(deviceId)));
  }

  // Signs in through the session manager, as the client does.
  QString signIn(const QString& deviceId = QStringLiteral("device-a")) {
    // Here the session lands in manager_, which client_ was built on. Tests that make signed-in
    // client_ calls use this instead of login().
    const AuthSessionResult r = wait(
        manager_->login(backend_.email(), *backend_.password(), device(deviceId)));
    EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
    // After a failure the empty token makes request() leave out the Authorization header, so later
    // calls go out as signed-out ones.
    return r.success ? r.data->accessToken() : QString();
  }

  // A plain request to the backend (or a payment page), for what the client has no call for.
  HttpAnswer request(const QByteArray& method, const QString& pathOrUrl, const Json& body = {},
                     const QString& token = {}) {
    // A payment address comes from the backend as a whole URL and is used as it is. Everything
    // else is a path such as "/mailbox", appended to the backend's address.
    const QUrl url(pathOrUrl.startsWith(u"http") ? pathOrUrl : backend_.url() + pathOrUrl);
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!token.isEmpty()) req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // An omitted body, or {}, arrives as a null Json and sends nothing. Without this check dump()
    // would turn it into the four characters "null" and send those.
    const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    std::unique_ptr<QNetworkReply> reply(network_.sendCustomRequest(req, method, payload));
    // The reply only makes progress while the event loop runs, so the wait spins the loop. A
    // timeout records a failure but does not stop the test, which goes on with status 0.
    EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }, 15000));
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
  }

  // Returns the success events waiting for the token's account. A missing list counts as an empty
  // one, so callers can use size() and empty() on the result directly.
  Json pendingEvents(const QString& token) {
    const HttpAnswer events = request("GET", QStringLiteral("/api/client/events"), {}, token);
    EXPECT_EQ(events.status, 200);
    EXPECT_EQ(events.json().value("success", Json()), Json(true));
    return events.json()["data"].value("subscriptionSuccess", Json::array());
  }

  // Members are destroyed in reverse order, so client_ goes before the cache, notifiers and calm_
  // it was given, and the backend process goes last. Keep backend_ first and client_ last when
  // adding members.
  DemoBackendProcess backend_{env_.path("demo-state")};
  VpnSyncBurstCalm calm_{clock_};
  RefreshNotifiers notifiers_;
  std::unique_ptr<ClientCacheStorage> cache_;
  std::unique_ptr<ClientApi> client_;
};

TEST_F(DemoBackendTest, SignedInAccountSeesNodesWhoseLinksReachRunningCores) {
  // The first sign-in uses login() because its result shows whether the device was bound. signIn()
  // below repeats it for the same device through manager_, so that client_ has a session to work
  // with.
  const AuthSessionResult first = login(QStringLiteral("device-a"));
  ASSERT_TRUE(first.success) << first.message.value_or("").toStdString();
  EXPECT_TRUE(first.deviceBoundWithLogin);
  EXPECT_EQ(first.data->user().email, backend_.email());
  signIn();

  const ApiResponse<UserMe> me = wait(client_->getMe(true));
  ASSERT_TRUE(me.success) << me.message.value_or("").toStdString();
  EXPECT_TRUE(me.data->hasActiveSubscription);
  EXPECT_EQ(me.data->deviceLimit, 2);

  const ApiResponse<NodeList> nodes = wait(client_->getNodes(200, true));
  ASSERT_TRUE(nodes.success) << nodes.message.value_or("").toStdString();
  ASSERT_EQ(nodes.data->nodes.size(), 4u);
  std::set<QString> regions;
  // The ASSERTs on the optional fields come before the port is dereferenced. Connecting to the
  // port shows that something is listening there, not just that the backend lists a node.
  for (const Node& node : nodes.data->nodes) {
    regions.insert(node.region);
    ASSERT_TRUE(node.shareLink.has_value()) << node.id.toStdString();
    ASSERT_TRUE(node.pingPort.has_value());
    EXPECT_TRUE(devtools::tcpConnects(QHostAddress::LocalHost, quint16(*node.pingPort)));
  }
  // The set drops repeats, so four nodes in at least three regions means that at most two of them
  // share one.
  EXPECT_GE(regions.size(), 3u);

  const ApiResponse<SubscriptionLinks> subscription = wait(client_->getSubscription(true));
  ASSERT_TRUE(subscription.success);
  ASSERT_EQ(subscription.data->links.size(), 4u);
  std::set<QString> schemes;
  // Each link goes through the client's own parser, and the address and port that come out are the
  // ones tested. A link that looks right but names a port where nothing listens fails here.
  for (const SubscriptionLink& link : subscription.data->links) {
    std::unique_ptr<V2RayURL> parsed = parseV2RayFromURL(link.link);
    ASSERT_TRUE(parsed) << link.nodeId.toStdString();
    EXPECT_EQ(parsed->address(), "127.0.0.1");
    EXPECT_EQ(parsed->remark(), link.name);
    EXPECT_TRUE(devtools::tcpConnects(QHostAddress::LocalHost, quint16(parsed->port())))
        << link.nodeId.toStdString();
    schemes.insert(link.link.section(u':', 0, 0));
  }
  EXPECT_EQ(schemes, (std::set<QString>{"vmess", "vless", "trojan"}));

  // The bootstrap answer carries links, nodes and membership together, so its figures must agree
  // with those of the separate calls above.
  const ApiResponse<ClientSessionBootstrap> bootstrap = wait(client_->getSessionBootstrap());
  ASSERT_TRUE(bootstrap.success);
  EXPECT_EQ(bootstrap.data->links.size(), 4);
  EXPECT_EQ(bootstrap.data->nodes.nodes.size(), 4u);
  EXPECT_TRUE(bootstrap.data->membership.hasActiveSubscription);

  const ApiResponse<PlanList> plans = wait(client_->getPlans(true));
  ASSERT_TRUE(plans.success);
  EXPECT_EQ(plans.data->items.size(), 3u);
  const ApiResponse<ClientDeviceList> devices = wait(client_->getMyDevices(true));
  ASSERT_TRUE(devices.success);
  EXPECT_EQ(devices.data->items.size(), 1u);  // the same machine signed in twice
  // Checked last, so that the log already covers both sign-ins made with this password.
  EXPECT_FALSE(backend_.log().contains(*backend_.password()));
}

TEST_F(DemoBackendTest, NewAccountHasNoLinksAndResetsItsPasswordByMailboxCode) {
  const QString email = QStringLiteral("new.user@corvane.test");
  const AuthSessionResult registered = wait(api_->registerAccount(email, QStringLiteral("first-pass")));
  ASSERT_TRUE(registered.success) << registered.message.value_or("").toStdString();
  const AuthSessionResult again = wait(api_->registerAccount(email, QStringLiteral("first-pass")));
  EXPECT_FALSE(again.success);
  EXPECT_EQ(again.message, QStringLiteral("该邮箱已注册"));

  const QString token = registered.data->accessToken();
  // Sent with the new account's own token, since manager_ holds no session for it. The account is
  // told that four nodes exist but gets no links to them.
  const Json subscription = request("GET", QStringLiteral("/api/client/subscription"), {}, token).json();
  EXPECT_EQ(subscription["data"]["links"], Json::array());
  EXPECT_EQ(subscription["data"]["availableNodeCount"], 4);

  // The code goes to the demo mailbox page, not to the log.
  ASSERT_TRUE(wait(api_->forgotPasswordSendCode(email)).success);
  const QString mailbox = QString::fromUtf8(request("GET", QStringLiteral("/mailbox")).body);
  // Takes the six digits shown in bold on the page. The capture is also what the log is searched
  // for, so the match is asserted first.
  const QRegularExpressionMatch code = QRegularExpression(QStringLiteral("<b>(\\d{6})</b>")).match(mailbox);
  ASSERT_TRUE(code.hasMatch()) << mailbox.toStdString();
  EXPECT_FALSE(backend_.log().contains(code.captured(1)));
  // The wrong code is tried before the right one, which shows that one failed attempt does not use
  // up the code that was sent.
  EXPECT_FALSE(wait(api_->forgotPasswordVerifyAndReset(email, QStringLiteral("000000"),
                                                       QStringLiteral("second-pass")))
                   .success);
  EXPECT_TRUE(wait(api_->forgotPasswordVerifyAndReset(email, code.captured(1),
                                                      QStringLiteral("second-pass")))
                  .success);
  // Both passwords are tried after the reset: the new one has to work and the old one has to stop
  // working.
  EXPECT_TRUE(wait(api_->login(email, QStringLiteral("second-pass"), device(QStringLiteral("d")))).success);
  EXPECT_FALSE(wait(api_->login(email, QStringLiteral("first-pass"), device(QStringLiteral("d")))).success);
}

// The requests are written by hand on a raw socket because the Host header is what is being
// tested. The connection goes to loopback in each case, and only the name in the header decides
// between 200 and 403.
TEST_F(DemoBackendTest, AnswersOnlyRequestsAddressedToThisMachine) {
  const QUrl base(backend_.url());
  for (const auto& [host, status] : {std::pair<QByteArray, int>{"127.0.0.1", 200},
                                     {"localhost", 200},
                                     {"rebound.example", 403},
                                     {"127.0.0.1.rebound.example", 403}}) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(base.port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("GET /api/brand HTTP/1.1\r\nHost: " + host + ':' +
                 QByteArray::number(base.port()) + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // "Connection: close" makes the backend end the connection after its answer, so the disconnect
    // marks the answer as complete.
    spinUntil([&] {
      answer += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState;
    });
    answer += socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray::number(status))) << host.constData();
  }
}

TEST_F(DemoBackendTest, OrderPaidOnThePaymentPageQueuesOneSuccessEventUntilAcknowledged) {
  const QString token = signIn();
  // Taken before the order is placed, as the starting point for the expiry comparison after
  // payment.
  const QString before = *wait(client_->getMe(true)).data->subscriptionExpiresAt;

  struct BadOrder {
    Json body;
    const char* message;
  };
  // Each body has one refused field, so the message shows which check turned it down: the plan in
  // the first, the payment method in the second.
  for (const BadOrder& bad : {BadOrder{{{"planId", "nope"}, {"paymentMethod", "alipay"}}, "套餐不存在"},
                              BadOrder{{{"planId", "yearly"}, {"paymentMethod", "paypal"}},
                                       "不支持的支付方式"}}) {
    const HttpAnswer refused = request("POST", QStringLiteral("/api/client/orders"), bad.body, token);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json().value("message", std::string()), bad.message);
  }

  const HttpAnswer order = request(
      "POST", QStringLiteral("/api/client/orders"),
      {{"planId", "quarterly"}, {"paymentMethod", "alipay"}, {"scene", "renew"}}, token);
  ASSERT_EQ(order.status, 200) << order.body.toStdString();
  const Json session = order.json()["data"];
  const QString orderId = QString::fromStdString(session.value("id", std::string()));
  const QString payUrl = QString::fromStdString(session.value("payUrl", std::string()));
  EXPECT_EQ(session.value("displayName", std::string()), "支付宝");
  ASSERT_TRUE(payUrl.startsWith(backend_.url() + "/pay/"));
  // Placing the order must not count as paying it, so no event may be waiting yet.
  EXPECT_TRUE(pendingEvents(token).empty());

  const HttpAnswer pageBefore = request("GET", payUrl);
  EXPECT_EQ(pageBefore.status, 200);
  EXPECT_TRUE(QString::fromUtf8(pageBefore.body).contains("确认支付"));
  EXPECT_TRUE(pendingEvents(token).empty());  // looking at the page pays nothing

  // The payment is posted twice, as a double click or a reloaded page would do. Both answers
  // report success, but the single event asserted below shows that the order was counted once.
  for (int press = 0; press < 2; ++press) {
    const HttpAnswer paid = request("POST", payUrl);
    EXPECT_EQ(paid.status, 200);
    EXPECT_TRUE(QString::fromUtf8(paid.body).contains("支付成功"));
  }

  const Json events = pendingEvents(token);
  ASSERT_EQ(events.size(), 1u) << events.dump();
  // The event names the order by the id its creation returned, which ties it to this payment.
  EXPECT_EQ(events[0].value("sessionId", std::string()), orderId.toStdString());
  EXPECT_EQ(events[0].value("planName", std::string()), "季度会员");

  const ApiResponse<UserMe> after = wait(client_->getMe(true));
  // The account starts with a limit of 2, so 3 shows that the plan bought has taken effect.
  EXPECT_EQ(after.data->deviceLimit, 3);
  // The new end is measured from the old end, not from today, so remaining time has to be kept.
  // With an old end of 1 January 2030, the new one must lie after 31 March 2030.
  EXPECT_GT(QDateTime::fromString(*after.data->subscriptionExpiresAt, Qt::ISODateWithMs),
            QDateTime::fromString(before, Qt::ISODateWithMs).addDays(89));

  // The acknowledgement uses the event's own id, not the order id matched above.
  const HttpAnswer ack = request("POST", QStringLiteral("/api/events/subscription-success-ack"),
                                 {{"pushId", events[0]["id"]}}, token);
  EXPECT_EQ(ack.status, 200);
  EXPECT_TRUE(pendingEvents(token).empty());
}

// The first result, a, is kept to the end because its refresh token is needed once its device has
// been unbound.
TEST_F(DemoBackendTest, DeviceLimitRefusesAThirdDeviceUntilOneIsUnbound) {
  const AuthSessionResult a = login(QStringLiteral("device-a"));
  ASSERT_TRUE(a.success);
  ASSERT_TRUE(login(QStringLiteral("device-b")).success);
  ASSERT_TRUE(login(QStringLiteral("device-b")).success);  // a bound device signs in again

  const AuthSessionResult refused = login(QStringLiteral("device-c"));
  ASSERT_FALSE(refused.success);
  ASSERT_TRUE(refused.deviceLimitExceeded);
  EXPECT_EQ(refused.deviceLimit, 2);
  EXPECT_EQ(refused.deviceCount, 2);
  ASSERT_TRUE(refused.devices.has_value());
  ASSERT_EQ(refused.devices->size(), 2u);
  // The refusal lists the bound devices, which is what lets a user pick one to unbind. The one
  // bound first comes first.
  EXPECT_EQ(refused.devices->at(0).value("id", std::string()), "device-a");

  // Authorised by email and password instead of a token, since a device that was refused has no
  // session yet.
  const HttpAnswer unbound = request("POST", QStringLiteral("/api/client/auth/unbind-device-at-login"),
                                     {{"email", backend_.email().toStdString()},
                                      {"password", backend_.password()->toStdString()},
                                      {"deviceFingerprint", "device-a"}});
  EXPECT_EQ(unbound.status, 200);
  EXPECT_TRUE(login(QStringLiteral("device-c")).success);

  // The unbound device's session ends at its next refresh.
  const AuthSessionResult refreshed = wait(api_->refresh(a.data->refreshToken()));
  EXPECT_FALSE(refreshed.success);
  // The failure kind matters as well as the failure: unauthorized sets an ended session apart
  // from, say, a backend that could not be reached.
  EXPECT_EQ(refreshed.failureKind, AuthApiFailureKind::unauthorized);
}

TEST_F(DemoBackendTest, PasswordChangeAndTheStateOutliveARestart) {
  const AuthSessionResult wrong = login(QStringLiteral("device-a"), QStringLiteral("not-it"));
  EXPECT_FALSE(wrong.success);
  EXPECT_EQ(wrong.message, QStringLiteral("邮箱或密码错误"));

  const QString token = signIn();
  const HttpAnswer refused = request("POST", QStringLiteral("/api/client/change-password"),
                                     {{"currentPassword", "not-it"}, {"newPassword", "new-pass-1"}},
                                     token);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json().value("message", std::string()), "当前密码不正确");
  const HttpAnswer changed =
      request("POST", QStringLiteral("/api/client/change-password"),
              {{"currentPassword", backend_.password()->toStdString()}, {"newPassword", "new-pass-1"}},
              token);
  EXPECT_EQ(changed.status, 200);
  // login() without a password still sends the one from the backend's start, which has just been
  // replaced, so it must fail.
  EXPECT_FALSE(login(QStringLiteral("device-a")).success);
  EXPECT_TRUE(login(QStringLiteral("device-a"), QStringLiteral("new-pass-1")).success);

  // The port has to be read while the backend still answers. After the stop it shows that the
  // nodes went down along with the program.
  const int port = *wait(client_->getNodes(200, true)).data->nodes.front().pingPort;
  EXPECT_EQ(backend_.stop(), 0);
  EXPECT_FALSE(devtools::tcpConnects(QHostAddress::LocalHost, quint16(port), 500));

  // Again on the same address, which the client has stored as its active backend.
  DemoBackendProcess again(backend_.stateDir());
  ASSERT_TRUE(again.start({"--listen", QUrl(backend_.url()).authority()}))
      << again.log().toStdString();
  EXPECT_EQ(again.url(), backend_.url());
  EXPECT_FALSE(again.password().has_value());  // the changed password is kept, not replaced
  const AuthSessionResult afterRestart =
      wait(api_->login(again.email(), QStringLiteral("new-pass-1"), device(QStringLiteral("device-a"))));
  EXPECT_TRUE(afterRestart.success) << afterRestart.message.value_or("").toStdString();
  EXPECT_EQ(again.stop(), 0);
}

// A plain TEST without the fixture, since each case expects the program to exit and no running
// backend is needed. Exit code 1 goes with an unusable state, 2 with an unusable argument.
TEST(DemoBackendProgram, RefusesUnusableStateAndListenAddresses) {
  TempEnv env;
  struct Case {
    const char* name;
    QByteArray state;  // written as state.json when not null
    QStringList args;
    int exitCode;
    const char* says;
  };
  const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
  const Case cases[] = {
      {"not json", "{", {}, 1, "not a JSON object"},
      {"too deep", deep, {}, 1, "not a JSON object"},
      {"nodes not a list", R"({"nodes": 3})", {}, 1, "\"nodes\" is not a list"},
      {"outside listen", QByteArray(), {"--listen", "0.0.0.0:0"}, 2, "loopback"},
      {"port out of range", QByteArray(), {"--listen", "127.0.0.1:70000"}, 2, "loopback"},
  };
  for (const Case& c : cases) {
    // Each case gets a directory of its own, named after it, so "not json" uses "not-json" and no
    // state file carries over to the next case.
    const QString dir = env.path(QString::fromLatin1(c.name).replace(' ', '-'));
    QDir().mkpath(dir);
    // A null QByteArray, as the two listen cases have, means that no file is written. The block
    // also closes the file, so its content is on disk before the program starts.
    if (!c.state.isNull()) {
      QFile file(dir + "/state.json");
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.state);
    }
    QProcess program;
    program.start(DemoBackendProcess::programPath(), QStringList{"--state-dir", dir} + c.args);
    ASSERT_TRUE(program.waitForFinished(20000)) << c.name;
    EXPECT_EQ(program.exitCode(), c.exitCode) << c.name;
    // The reason for refusing belongs on standard error, and standard output must stay empty.
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty()) << c.name;
    EXPECT_TRUE(QString::fromUtf8(program.readAllStandardError()).contains(c.says)) << c.name;
    if (!c.state.isNull()) {
      QFile file(dir + "/state.json");
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), c.state) << c.name << ": a refused state is left as it was";
    }
  }
}

// Two instances on one state directory would lose each other's writes: the second refuses.
TEST_F(DemoBackendTest, ASecondInstanceOnTheSameStateRefuses) {
  // Started by hand on the directory that the fixture's backend has in use, without a listen
  // address, so the state directory is the only thing the two are made to share.
  QProcess second;
  second.start(DemoBackendProcess::programPath(), QStringList{"--state-dir", backend_.stateDir()});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 1);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
  EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains("another demo backend"));
  EXPECT_EQ(request("GET", QStringLiteral("/")).status, 200) << "the first one still serves";
}

// A body larger than the backend takes is refused by its announced length, before it is read,
// and a connection that sends more than that without announcing it is cut.
TEST_F(DemoBackendTest, OversizedBodiesAreRefusedWithoutBeingRead) {
  const QUrl url(backend_.url());
  struct Case {
    const char* name;
    // 419430400 bytes is 400 MiB. Only the headers are sent in this case, so an answer shows that
    // the announced length alone was enough.
    QByteArray head;
    bool answered413;  // else: cut
  };
  const Case cases[] = {
      {"announced length", "Content-Length: 419430400\r\n", true},
      {"chunked", "Transfer-Encoding: chunked\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("POST /api/client/feedback HTTP/1.1\r\nHost: " + url.authority().toUtf8() +
                 "\r\nContent-Type: application/json\r\n" + c.head + "\r\n");
    // Each piece is 65536 bytes, framed with its size in hexadecimal as "10000". 64 of them make 4
    // MiB, and the closing zero-length chunk is never sent, so the request never completes.
    const QByteArray chunk(64 * 1024, 'x');
    QByteArray answer;
    // Keeps sending, as a large upload does, until the backend answers or cuts.
    for (int i = 0; i < 64 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
      if (!c.answered413)
        socket.write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
      // write() only queues the data. The short wait runs the event loop so that it goes out, and
      // so that an answer or a disconnect is noticed before the next piece.
      spinUntil(
          [&] {
            return socket.bytesAvailable() > 0 || socket.state() != QAbstractSocket::ConnectedState;
          },
          200);
      answer += socket.readAll();
      if (!answer.isEmpty()) break;
    }
    // Both cases must end in a closed connection, the answered one too. Bytes are still collected
    // while waiting, so a late answer to the chunked case would be seen.
    ASSERT_TRUE(spinUntil(
        [&] {
          answer += socket.readAll();
          return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000))
        << "the connection is closed";
    if (c.answered413) {
      EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.left(200).toStdString();
    } else {
      EXPECT_TRUE(answer.isEmpty()) << answer.left(200).toStdString();
    }
  }
  EXPECT_EQ(request("GET", QStringLiteral("/")).status, 200) << "and it goes on serving";
}

// What runs out is dropped, feedback and orders are kept to the newest, and a change that
// would make the state larger than a start reads is refused (507) and undone, so the state
// always loads again.
TEST_F(DemoBackendTest, TheStateIsPrunedAndNeverWrittenPastWhatLoads) {
  // The program is stopped before its file is edited, so it cannot write its own copy of the state
  // over the seeded one.
  ASSERT_EQ(backend_.stop(), 0);
  const QString path = backend_.stateDir() + "/state.json";
  Json state;
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    state = parseBoundedJson(file.readAll(), JsonLimits{32, 8 * 1024 * 1024}).value_or(Json());
  }
  ASSERT_TRUE(state.is_object());
  // Dates this far on either side of today keep the outcome independent of when the test runs.
  const std::string past = "2020-01-01T00:00:00.000Z", future = "2999-01-01T00:00:00.000Z";
  auto session = [](const std::string& id, const std::string& end) {
    return Json{{"accountId", "u-demo"},
                {"access", id},
                {"refresh", id},
                {"accessExpiresAt", end},
                {"refreshExpiresAt", end}};
  };
  state["sessions"] = Json::array({session("gone", past), session("live", future)});
  state["resetCodes"] = Json::array({{{"email", "a@b.c"}, {"code", "1"}, {"expiresAt", past}}});
  state["feedback"] = Json::array();
  // Entries are appended in order, so the last ones are the newest. Of 300 each, the newest 100
  // feedback entries (200 to 299) and 200 orders (100 to 299) should remain.
  for (int i = 0; i < 300; ++i)
    state["feedback"].push_back({{"content", "old " + std::to_string(i)}});
  state["orders"] = Json::array();
  for (int i = 0; i < 300; ++i) state["orders"].push_back({{"id", "ord-" + std::to_string(i)}});
  // Padding, so that what is kept after pruning lies a few kilobytes below the limit.
  Json kept = state;
  // Repeats on a copy what pruning should do. The padding key goes in empty, so that its name and
  // quotes are counted before its length is worked out.
  kept["sessions"].erase(kept["sessions"].begin());
  kept["resetCodes"] = Json::array();
  kept["feedback"].erase(kept["feedback"].begin(), kept["feedback"].begin() + 200);
  kept["orders"].erase(kept["orders"].begin(), kept["orders"].begin() + 100);
  kept["padding"] = "";
  // The size only means something if the text has the form the backend writes: two spaces of
  // indentation and characters outside ASCII left unescaped.
  const qint64 keptSize = qint64(kept.dump(2, ' ', false).size());
  constexpr qint64 kLimit = 4 * 1024 * 1024;
  // 4194304 - 20000 leaves a pruned state of 4174304 bytes. The letter p needs no escaping, so
  // each one adds exactly one byte.
  state["padding"] = std::string(std::size_t(kLimit - 20'000 - keptSize), 'p');
  {
    const QByteArray text = QByteArray::fromStdString(state.dump(2, ' ', false));
    ASSERT_LE(text.size(), kLimit) << "the seeded state must still load";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }

  // The parser is allowed 8 MiB, twice the state limit, so a file that has grown too large shows
  // up in the size check and not as a parse failure.
  auto load = [&] {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_LE(file.size(), kLimit);
    return parseBoundedJson(file.readAll(), JsonLimits{32, 8 * 1024 * 1024}).value_or(Json());
  };
  DemoBackendProcess again(backend_.stateDir());
  // The old address is taken over because manager_ and request() still use the one from the first
  // start.
  ASSERT_TRUE(again.start({"--listen", QUrl(backend_.url()).authority()}))
      << again.log().toStdString();
  // Read straight after the start, before any request, so the pruning must already be in the file
  // and not wait for the next change.
  Json saved = load();
  ASSERT_EQ(saved["sessions"].size(), 1u);
  EXPECT_EQ(saved["sessions"][0]["access"], "live");
  EXPECT_TRUE(saved["resetCodes"].empty());
  ASSERT_EQ(saved["feedback"].size(), 100u);
  EXPECT_EQ(saved["feedback"][99]["content"], "old 299");
  EXPECT_EQ(saved["orders"].size(), 200u);
  EXPECT_EQ(saved["orders"][0]["id"], "ord-100");

  // Long feedback, each one taking the place of a short old one, until the state is full. (A
  // start gives the demo account a new password.)
  ASSERT_TRUE(again.password());
  const AuthSessionResult in =
      wait(manager_->login(again.email(), *again.password(), device(QStringLiteral("device-a"))));
  ASSERT_TRUE(in.success) << in.message.value_or("").toStdString();
  const QString token = in.data->accessToken();
  // This character takes three bytes in UTF-8, so one entry's text is 5700 bytes. With about 20000
  // bytes free, around three fit before one is refused, well within the ten tries.
  const std::string content = QString(1900, QChar(0x53CD)).toStdString();
  std::vector<int> statuses;
  for (int i = 0; i < 10 && (statuses.empty() || statuses.back() == 200); ++i) {
    statuses.push_back(request("POST", QStringLiteral("/api/client/feedback"),
                               {{"content", content}, {"type", "bug"}}, token)
                           .status);
  }
  ASSERT_EQ(statuses.back(), 507) << statuses.size();
  // At least one entry must have been accepted before the refusal, or the 507 would say nothing
  // about the state filling up.
  EXPECT_GE(statuses.size(), 2u);
  saved = load();
  EXPECT_EQ(saved["feedback"].back()["content"], content) << "the accepted ones were kept";
  ASSERT_EQ(again.stop(), 0);
  // The nearly full file has to load once more. The address does not matter here, so none is
  // given.
  DemoBackendProcess third(backend_.stateDir());
  EXPECT_TRUE(third.start()) << third.log().toStdString();
}

// The client started with --bff talks to that backend: its stored session (access token run
// out) is refreshed there at start-up, and its own stored backend configuration stays untouched.
TEST_F(DemoBackendTest, ClientWithBffRefreshesItsSessionThereAndStoresNoBackend) {
  const AuthSessionResult signedIn = login(QStringLiteral("device-a"));
  ASSERT_TRUE(signedIn.success);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The tokens are the real ones from the sign-in. Only the times stored beside them say that the
  // access token ran out an hour ago while the refresh token has seven days left, which makes the
  // client refresh first.
  const AuthSession expired(signedIn.data->accessToken(), signedIn.data->refreshToken(),
                            now.addSecs(-3600), now.addDays(7), signedIn.data->user(), now);
  KeychainSecureStore clientStore;  // the client's own keychain entry, in this test's keyring
  // The client is a separate process that goes by real time, so the session is saved against the
  // system clock and not the fixture's clock_.
  SystemClock realClock;
  wait(AuthStorage(clientStore, realClock).save(expired));

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedChannels);
  client.start(QStringLiteral(CORVANE_BIN_DIR "/corvane"), {"--bff", backend_.url()});
  ASSERT_TRUE(client.waitForStarted(10000));
  // The backend's log is the evidence here: the line shows both that the client called this
  // backend and that the refresh succeeded.
  EXPECT_TRUE(backend_.waitForLog("POST /api/client/auth/refresh 200", 60000))
      << backend_.log().toStdString();
  // The refresh stored the device identifier in the preferences, but no backend addresses.
  const QString preferences = env_.path("config/Corvane/Corvane.conf");
  EXPECT_TRUE(spinUntil([&] { return QFile::exists(preferences); }, 10000));
  // The client would go on running, so it is killed. Waiting for its end means that the file is no
  // longer being written when it is read.
  client.kill();
  client.waitForFinished(10000);
  QFile settings(preferences);
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  const QByteArray stored = settings.readAll();
  // The cached brand configuration may name the backend's own pages; what must not be there is
  // a stored backend configuration.
  EXPECT_FALSE(stored.contains("runtime_bff")) << stored.toStdString();
}

// No backend runs here, since each command line has to be settled before the client would connect
// to one.
TEST(ClientCommandLine, BffNeedsUsableUrlsAndHelpNamesIt) {
  struct Case {
    QStringList args;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {{"--help"}, 0, "--bff URLS"},
      {{"--bff"}, 2, "--bff needs"},
      {{"--bff", "http://example.com"}, 2, "only allowed for local backends"},
      {{"--bff=ftp://127.0.0.1"}, 2, "not an https://"},
  };
  for (const Case& c : cases) {
    QProcess client;
    client.start(QStringLiteral(CORVANE_BIN_DIR "/corvane"), c.args);
    ASSERT_TRUE(client.waitForFinished(20000));
    EXPECT_EQ(client.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
    // Both streams are joined, so the cases need not say whether a text is help output or an
    // error.
    const QString out = QString::fromUtf8(client.readAllStandardOutput() +
                                          client.readAllStandardError());
    EXPECT_TRUE(out.contains(c.says)) << c.args.join(' ').toStdString() << ": " << out.toStdString();
  }
}

}  // namespace
}  // namespace corvane::test
