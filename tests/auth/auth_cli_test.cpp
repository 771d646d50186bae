// corvanectl's account commands as separate processes (a restart between each), sharing the
// client's stores: the private keyring of this test process and its private preference file.
// Ends with the check that no token or password lands anywhere but the keyring.
#include <QDirIterator>
#include <QProcess>

#include <gtest/gtest.h>

#include "auth/auth_services.h"
#include "auth_fixture.h"
#include "task_wait.h"

using namespace corvane;
using corvane::test::RecordedRequest;
using corvane::test::ScriptedReply;
using corvane::test::spinUntil;
using corvane::test::wait;
using Json = nlohmann::ordered_json;

namespace {

const QString kLogin = QStringLiteral("/api/client/auth/login");
const QString kRefresh = QStringLiteral("/api/client/auth/refresh");
const QString kLogout = QStringLiteral("/api/client/auth/logout");

// Distinctive secrets, so that any copy of them is found wherever it lands.
const QString kPassword = QStringLiteral("pw-LEAK-9f27c1");
const QString kNewPassword = QStringLiteral("pw-LEAK-new-5be0");
// Sign-in hands out this token and refresh hands out kRefreshed, so an Authorization header shows
// which of the two a process was using.
const QString kAccess = QStringLiteral("tok-LEAK-access-a41d");
const QString kRefreshed = QStringLiteral("tok-LEAK-access2-77e3");
const QString kRefreshToken = QStringLiteral("tok-LEAK-refresh-0c5b");

// Result of one corvanectl run, with both streams trimmed. The tests expect exit code 0 for
// success, 1 for a refusal, a failure or no session, 2 for bad usage and 3 for a reached device
// limit.
struct CtlRun {
  int code = -1;
  QString out;
  QString err;
};

// Uses real time and not clock_, because corvanectl is a separate process that cannot see this
// test's clock. A negative argument gives a time already past. The text has whole seconds and ends
// in Z.
QString isoIn(qint64 seconds) {
  return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + seconds, Qt::UTC)
      .toString(Qt::ISODate);
}

// Each ctl() call is a complete start and end of corvanectl, so whatever one command knows of an
// earlier one must have come through the keyring, the preference file or the backend double.
class AuthCliTest : public corvane::test::AuthFixture {
 protected:
  // Runs corvanectl with `input` on standard input while this process keeps serving the
  // backend doubles.
  CtlRun ctl(QStringList args, const QString& input = QString(),
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CORVANE_BIN_DIR "/corvanectl"), args);
    EXPECT_TRUE(process.waitForStarted(10000));
    process.write(input.toUtf8());
    // Closing the channel gives the child its end of input; a command that reads to the end would
    // otherwise keep waiting.
    process.closeWriteChannel();
    // A blocking waitForFinished() would stop this process from serving the very child it waits
    // for. The limit of 60 s turns a hang into a failed expectation.
    EXPECT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60000));
    CtlRun run{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
               QString::fromUtf8(process.readAllStandardError()).trimmed()};
    console_ += run.out + '\n' + run.err + '\n';
    return run;
  }
  // Puts --bff and its value before the command. Commands that need no backend, such as accounts,
  // go through ctl() directly.
  CtlRun ctlOn(const QString& base, QStringList args, const QString& input = QString()) {
    return ctl(QStringList{"--bff", base} + args, input);
  }

  // A full sign-in or refresh answer. The refresh token stays valid for 30 * 86400 = 2592000 s
  // whatever expiresAt says, so a test can expire the access token alone. The deviceId makes the
  // sign-in count as bound.
  static Json answer(const QString& access, const QString& expiresAt) {
    Json j{{"accessToken", access.toStdString()},
           {"refreshToken", kRefreshToken.toStdString()},
           {"expiresAt", expiresAt.toStdString()},
           {"refreshExpiresAt", isoIn(30 * 86400).toStdString()},
           {"user", {{"id", "u-7"}, {"email", "user@example.com"}, {"panelUserId", "p-7"}}},
           {"deviceId", "bound"}};
    return j;
  }

  // Both streams of every run in the test, gathered so that the secrets can be searched for at the
  // end.
  QString console_;
};

// Every file under `root` (but the keyring's own) that holds one of `needles`.
QStringList leaks(const QString& root, const QStringList& needles) {
  QStringList hits;
  // Hidden is needed because names that start with a dot, common for configuration and data
  // directories, would otherwise be left out of the search.
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains(QLatin1String("/keyrings/"))) continue;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    // The search works on raw bytes, so a secret is also found inside a binary file.
    const QByteArray bytes = f.readAll();
    for (const QString& needle : needles) {
      if (bytes.contains(needle.toUtf8())) hits << path + " (" + needle + ")";
    }
  }
  return hits;
}

// The leak checks all go through this list, so a new secret constant is covered only once it is
// added here.
QStringList secrets() {
  return {kPassword, kNewPassword, kAccess, kRefreshed, kRefreshToken};
}

}  // namespace

TEST_F(AuthCliTest, LoginSessionRefreshAndLogoutAcrossProcesses) {
  auto& s = server();
  s.on("POST", kLogin, ScriptedReply::json(answer(kAccess, isoIn(86400))));
  // The password goes in on standard input and not as an argument, since arguments are visible in
  // the system's process list.
  CtlRun login = ctlOn(s.baseUrl(), {"login", " user@example.com "}, kPassword + "\n");
  ASSERT_EQ(login.code, 0) << login.err.toStdString();
  Json printed = Json::parse(login.out.toStdString());
  EXPECT_EQ(printed["email"], "user@example.com");
  EXPECT_EQ(printed["userId"], "u-7");
  EXPECT_EQ(printed["deviceBound"], true);
  // The backend sent whole seconds; the client prints the same instant with milliseconds.
  EXPECT_TRUE(QString::fromStdString(printed["accessTokenExpiresAt"].get<std::string>())
                  .endsWith(QLatin1String(".000Z")));
  // The caches are refilled after the sign-in; the login request is the first.
  const RecordedRequest& sent = s.requests().front();
  EXPECT_EQ(sent.path, kLogin);
  EXPECT_EQ(sent.json()["email"], "user@example.com");
  EXPECT_EQ(sent.json()["password"], kPassword.toStdString());
  EXPECT_EQ(sent.json()["deviceType"], "windows");

  // A new process restores it from the encrypted store, without a refresh.
  CtlRun session = ctlOn(s.baseUrl(), {"session"});
  ASSERT_EQ(session.code, 0) << session.err.toStdString();
  EXPECT_EQ(Json::parse(session.out.toStdString())["accessTokenExpiresAt"],
            printed["accessTokenExpiresAt"]);
  EXPECT_EQ(s.requestCount(kRefresh), 0);
  // The account is remembered without the blanks it was typed with, and listing it takes no --bff.
  EXPECT_EQ(ctl({"accounts"}).out, QStringLiteral(R"(["user@example.com"])"));

  // An expired access token is refreshed by the next start. (The sign-in's own cache refills
  // already asked for a refresh, which the backend refused.)
  s.on("POST", kLogin, ScriptedReply::json(answer(kAccess, isoIn(-3600))));
  ASSERT_EQ(ctlOn(s.baseUrl(), {"login", "user@example.com"}, kPassword + "\n").code, 0);
  // The sign-in has already added refresh requests of its own, so only the difference from here on
  // says what the next start did.
  const int refreshesBefore = s.requestCount(kRefresh);
  // Scripted only after the sign-in: with this reply in place earlier, the cache refills would
  // already have fetched the new token and the next start would find nothing expired.
  s.on("POST", kRefresh, ScriptedReply::json(answer(kRefreshed, isoIn(7200))));
  session = ctlOn(s.baseUrl(), {"session"});
  ASSERT_EQ(session.code, 0) << session.err.toStdString();
  EXPECT_EQ(s.requestCount(kRefresh), refreshesBefore + 1);
  EXPECT_EQ(s.requests().back().json()["refreshToken"], kRefreshToken.toStdString());
  // The first expiry was 86400 s ahead and the refreshed one is 7200 s ahead, so the two printed
  // times lie about 22 hours apart.
  EXPECT_NE(Json::parse(session.out.toStdString())["accessTokenExpiresAt"],
            printed["accessTokenExpiresAt"]);

  // Logout tells the backend with the refreshed token and ends the session for good.
  s.on("POST", kLogout, ScriptedReply::json(Json::object()));
  EXPECT_EQ(ctlOn(s.baseUrl(), {"logout"}).code, 0);
  EXPECT_EQ(s.requests().back().path, kLogout);
  EXPECT_EQ(s.requests().back().header("Authorization"), "Bearer " + kRefreshed.toUtf8());
  session = ctlOn(s.baseUrl(), {"session"});
  // Being signed out is reported as JSON on standard output together with exit code 1, so a caller
  // can go by either.
  EXPECT_EQ(session.code, 1);
  EXPECT_EQ(session.out, QStringLiteral(R"({"signedIn":false})"));

  // A session the backend rejects ends cleanly. (The sign-in's cache refills try a refresh of
  // the expired token first; that one is refused for a stated reason, which keeps the session.)
  s.on("POST", kLogin, ScriptedReply::json(answer(kAccess, isoIn(-3600))));
  s.on("POST", kRefresh, ScriptedReply::json(400, Json{{"message", "busy"}}));
  ASSERT_EQ(ctlOn(s.baseUrl(), {"login", "user@example.com"}, kPassword + "\n").code, 0);
  // The 401 has to wait until the sign-in is over; set earlier, it would meet the refresh made by
  // the cache refills and end the session before the session command runs.
  s.on("POST", kRefresh, ScriptedReply::json(401, Json{{"message", "expired"}}));
  EXPECT_EQ(ctlOn(s.baseUrl(), {"session"}).code, 1);
  // corvanectl keeps the client's entries: the default service name.
  EXPECT_EQ(wait(KeychainSecureStore().read("auth_session")), std::nullopt);
}

TEST_F(AuthCliTest, RefusalsDeviceLimitAndBadInput) {
  auto& s = server();
  s.on("POST", kLogin, ScriptedReply::json(401, Json{{"message", "密码错误"}}));
  CtlRun wrong = ctlOn(s.baseUrl(), {"login", "user@example.com"}, kPassword + "\n");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_EQ(wrong.err, QStringLiteral("密码错误"));
  // A refusal goes to standard error only, so a caller that parses standard output never meets an
  // error text there.
  EXPECT_TRUE(wrong.out.isEmpty());

  // This reply has no message, so the fixed limit text is expected on standard error, while the
  // limit and the device list go to standard output as JSON.
  s.on("POST", kLogin,
       ScriptedReply::json(403, Json{{"code", "DEVICE_LIMIT_EXCEEDED"},
                                     {"details",
                                      {{"deviceLimit", 2},
                                       {"deviceCount", 2},
                                       {"devices", Json::array({Json{{"id", "d1"}}})}}}}));
  CtlRun limit = ctlOn(s.baseUrl(), {"login", "user@example.com"}, kPassword + "\n");
  EXPECT_EQ(limit.code, 3);
  // The scripted device has only an id; its other fields are printed as empty strings and not left
  // out.
  EXPECT_EQ(limit.out, QStringLiteral(R"({"deviceLimit":2,"deviceCount":2,"devices":)"
                                      R"([{"id":"d1","deviceName":"","deviceType":"","lastActiveAt":""}]})"));
  EXPECT_EQ(limit.err, QStringLiteral("设备已达上限"));

  // Unreachable backend: refused with the network text.
  CtlRun down = ctlOn(QStringLiteral("http://127.0.0.1:1"), {"login", "a@b"}, kPassword + "\n");
  EXPECT_EQ(down.code, 1);
  EXPECT_EQ(down.err, QStringLiteral("网络连接失败，请检查网络或稍后重试"));

  s.on("POST", "/api/client/auth/forgot-password/send-code", ScriptedReply::json(Json::object()));
  CtlRun sent = ctlOn(s.baseUrl(), {"reset-password", "user@example.com", "--send-code"});
  EXPECT_EQ(sent.code, 0);
  EXPECT_EQ(sent.out, QStringLiteral(R"({"message":"验证码已发送"})"));
  s.on("POST", "/api/client/auth/forgot-password/verify-and-reset",
       ScriptedReply::json(Json::object()));
  // The code is an ordinary argument, but the new password is read from standard input like the
  // sign-in password.
  CtlRun reset = ctlOn(s.baseUrl(), {"reset-password", "user@example.com", "--code", "123456"},
                       kNewPassword + "\n");
  EXPECT_EQ(reset.code, 0) << reset.err.toStdString();
  EXPECT_EQ(s.requests().back().json()["newPassword"], kNewPassword.toStdString());

  // Without a reachable encrypted store nothing is sent and nothing is kept.
  QProcessEnvironment noBus = QProcessEnvironment::systemEnvironment();
  // Points the session bus at a socket path that this test does not create, which puts the keyring
  // out of reach for the child alone.
  noBus.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env_.path("no-bus"));
  // D-Bus can use an X display to find or launch a session bus, so that road is closed as well.
  noBus.remove("DISPLAY");
  const int sentBefore = s.requestCount();
  // login shows that the store is checked before the password is sent; accounts shows that even a
  // command without backend traffic needs the store.
  for (const QStringList& args :
       {QStringList{"login", "a@b"}, QStringList{"session"}, QStringList{"accounts"}}) {
    CtlRun run = ctl(QStringList{"--bff", s.baseUrl()} + args, kPassword + "\n", noBus);
    EXPECT_EQ(run.code, 1) << args.join(' ').toStdString();
    EXPECT_TRUE(run.err.contains("the encrypted store is not available")) << run.err.toStdString();
  }
  EXPECT_EQ(s.requestCount(), sentBefore);

  struct Case {
    QStringList args;
    QString input;
  };
  // Each row is bad usage that has to be caught before any request. Plain http is accepted for the
  // loopback address, as the double's own base shows, but not for example.com. The base " , " is a
  // list with nothing in it, and --send-code excludes --code.
  const Case usage[] = {
      {{"--bff", s.baseUrl(), "login"}, kPassword},
      {{"--bff", s.baseUrl(), "login", "a@b", "extra"}, kPassword},
      {{"--bff", s.baseUrl(), "login", "a@b"}, ""},
      {{"--bff", "ftp://127.0.0.1/", "login", "a@b"}, kPassword},
      {{"--bff", "http://example.com", "session"}, ""},
      {{"--bff", " , ", "session"}, ""},
      {{"--bff"}, ""},
      {{"--bff", s.baseUrl(), "reset-password", "a@b"}, ""},
      {{"--bff", s.baseUrl(), "reset-password", "a@b", "--send-code", "--code", "1"}, ""},
      {{"accounts", "x"}, ""},
  };
  const int before = s.requestCount();
  for (const Case& c : usage) {
    // Uses ctl() and not ctlOn() because the rows carry their own --bff, some of them deliberately
    // broken.
    EXPECT_EQ(ctl(c.args, c.input).code, 2) << c.args.join(' ').toStdString();
  }
  EXPECT_EQ(s.requestCount(), before);
}

// No token or password reaches the preference file, the diagnostic log, the console or any
// file under the private home but the keyring's own, whatever the sign-in road.
TEST_F(AuthCliTest, SecretsReachOnlyTheKeyring) {
  QString messages;
  // qInstallMessageHandler takes a plain function pointer, so the lambda cannot capture anything;
  // this static pointer is its way to the local messages string.
  static QString* sink = nullptr;
  sink = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { *sink += text + '\n'; });

  auto& s = server();
  useBackends({s.baseUrl()});
  // Turns the log file on so that there is one to search; its existence is asserted before the
  // search.
  log_.setFileLogEnabled(true);
  s.on("POST", kLogin, ScriptedReply::json(answer(kAccess, isoIn(86400))));
  s.on("POST", kRefresh, ScriptedReply::json(answer(kRefreshed, "2026-01-02T00:00:00Z")));
  s.on("POST", kLogout, ScriptedReply::json(Json::object()));
  // The answer depends on the token: only kRefreshed gets a 200. The successful get below
  // therefore proves that the 401 led to a refresh and that the request was repeated with the new
  // token.
  s.onRequest("GET", "/api/client/auth/me", [](const RecordedRequest& r) {
    return r.header("Authorization") == "Bearer " + kRefreshed.toUtf8()
               ? ScriptedReply::json(Json{{"id", "u-7"}})
               : ScriptedReply::json(401, Json{{"code", "TOKEN_EXPIRED"}});
  });

  // In process: sign in, remember the account, refresh through the interceptor after a 401,
  // a rejected refresh with its soft-block line, errors logged, sign out.
  ASSERT_TRUE(wait(manager_->login("user@example.com", kPassword, {})).success);
  AuthServices services(store_, *prefs_, *runtime_, http(), clock_, &log_);
  // Puts the password itself into the encrypted store, which is what the last expectation looks
  // for in the keyring.
  wait(services.secureStorage().addOrUpdateSavedAccount("user@example.com", kPassword));
  auto client = factory_->create(HttpClientKind::Authorised);
  EXPECT_EQ(wait(client->get("/api/client/auth/me")).status, 200);
  // With both routes answering 401 the refresh is rejected too, so the get ends in an HttpFailure
  // and not in a repeated request.
  s.on("POST", kRefresh, ScriptedReply::json(401, Json::object()));
  s.on("GET", "/api/client/auth/me", ScriptedReply::json(401, Json::object()));
  EXPECT_THROW(wait(client->get("/api/client/auth/me")), HttpFailure);
  // Hands the log a token on purpose: the checks of the ring and of the log file pass only if it
  // is masked on the way in.
  log_.record("request failed", "test", QStringLiteral("Authorization: Bearer ") + kAccess);
  // Lets one write of the store fail, so the save below takes its error path and whatever that
  // logs is searched as well.
  store_.failWrites = 1;
  wait(storage_->save(session(kAccess, 1000)));
  wait(manager_->logout());

  // Out of process: corvanectl with the password on standard input.
  s.on("POST", kLogin, ScriptedReply::json(answer(kAccess, isoIn(-60))));
  s.on("POST", kRefresh, ScriptedReply::json(answer(kRefreshed, isoIn(3600))));
  EXPECT_EQ(ctlOn(s.baseUrl(), {"login", "user@example.com"}, kPassword + "\n").code, 0);
  EXPECT_EQ(ctlOn(s.baseUrl(), {"session"}).code, 0);
  EXPECT_EQ(ctl({"accounts"}).code, 0);
  EXPECT_EQ(ctlOn(s.baseUrl(), {"logout"}).code, 0);
  s.on("POST", kLogin, ScriptedReply::json(500, Json{{"error", "boom"}}));
  EXPECT_EQ(ctlOn(s.baseUrl(), {"login", "user@example.com"}, kPassword + "\n").code, 1);

  // The handler writes through sink into messages, a local string, so the old handler goes back in
  // before that string ends.
  qInstallMessageHandler(previous);
  // Settings may still be held in memory; sync() writes them out so that the file search sees
  // them.
  prefs_->store().sync();
  ASSERT_TRUE(log_.logFilePath().has_value());
  // Without a log file the search would have nothing to find there and would pass without proving
  // anything.
  ASSERT_TRUE(QFile::exists(*log_.logFilePath()));
  const QString ring = log_.exportRingCopy().join('\n');
  for (const QString& secret : secrets()) {
    EXPECT_FALSE(ring.contains(secret)) << secret.toStdString();
    EXPECT_FALSE(console_.contains(secret)) << secret.toStdString();
    EXPECT_FALSE(messages.contains(secret)) << secret.toStdString();
  }
  const QString privateRoot = qEnvironmentVariable("CORVANE_TEST_PRIVATE_ROOT");
  ASSERT_FALSE(privateRoot.isEmpty()) << "run through keyring_session.sh";
  // The fixture's own files have to lie inside the searched root, or the search would miss them.
  EXPECT_TRUE(env_.root().startsWith(privateRoot)) << "TMPDIR is inside the private root";
  // Comparing with an empty list, and not just testing for emptiness, makes a failure print each
  // path together with the secret found in it.
  EXPECT_EQ(leaks(privateRoot, secrets()), QStringList());
  // The keyring holds them (the saved account's password at least), encrypted.
  EXPECT_TRUE(wait(keychain_.read("saved_accounts")).value_or(QString()).contains(kPassword));
}

TEST_F(AuthCliTest, ResourceCommandsPrintTheRecordAsTheClientReadsIt) {
  auto& s = server();
  s.on("POST", kLogin, ScriptedReply::json(answer(kAccess, isoIn(86400))));
  // This answer is wrapped in success and data, while the nodes answer below has items and total
  // at the top level; both shapes have to be read.
  s.on("GET", "/api/client/auth/me",
       ScriptedReply::json({{"success", true},
                            {"data", {{"email", "user@example.com"}, {"deviceLimit", "3"}}}}));
  s.on("GET", "/api/client/nodes",
       ScriptedReply::json({{"items", {{{"id", "n1"}, {"name", "Tokyo"}, {"tags", {" fast ", 1}}}}},
                            {"total", 1}}));
  ASSERT_EQ(ctlOn(s.baseUrl(), {"login", "user@example.com"}, kPassword + "\n").code, 0);

  CtlRun me = ctlOn(s.baseUrl(), {"me", "--verify"});
  ASSERT_EQ(me.code, 0) << me.err.toStdString();
  // deviceLimit was sent as the text "3" and comes out as a number. The two subscription fields
  // were not sent at all and are printed as false and null.
  EXPECT_EQ(me.out, R"({"email":"user@example.com","hasActiveSubscription":false,)"
                    R"("subscriptionExpiresAt":null,"deviceLimit":3})");
  EXPECT_EQ(s.requests().back().header("Authorization"), "Bearer " + kAccess.toUtf8());

  CtlRun nodes = ctlOn(s.baseUrl(), {"nodes", "--limit", "10"});
  ASSERT_EQ(nodes.code, 0) << nodes.err.toStdString();
  const Json printed = Json::parse(nodes.out.toStdString());
  EXPECT_EQ(printed["total"], 1);
  // Of the two scripted tags, " fast " is trimmed and the number 1 is dropped. The records came in
  // under items and are printed under nodes.
  EXPECT_EQ(printed["nodes"][0]["tags"], Json::array({"fast"}));
  // The --limit option travels to the backend as the query item pageSize.
  EXPECT_EQ(s.requests().back().query.queryItemValue("pageSize"), "10");

  // No route for plans: the backend's 404 is a failure with its message, exit 1.
  CtlRun plans = ctlOn(s.baseUrl(), {"plans"});
  EXPECT_EQ(plans.code, 1);
  EXPECT_FALSE(plans.err.isEmpty());
  EXPECT_EQ(ctlOn(s.baseUrl(), {"nodes", "--limit", "x"}).code, 2);
}

TEST_F(AuthCliTest, EventsOrdersDevicesAndAccountChanges) {
  auto& s = server();
  s.on("POST", kLogin, ScriptedReply::json(answer(kAccess, isoIn(86400))));
  ASSERT_EQ(ctlOn(s.baseUrl(), {"login", "user@example.com"}, kPassword + "\n").code, 0);

  // Events: printed, acknowledged once, and gone the next time.
  corvane::test::EventsQueueDouble queue(s);
  queue.queueSuccess("push-1", "sess-1", " 年度会员 ");
  CtlRun events = ctlOn(s.baseUrl(), {"events"});
  ASSERT_EQ(events.code, 0) << events.err.toStdString();
  EXPECT_EQ(events.out, R"({"sessionId":"sess-1","planName":"年度会员"})");
  // The acknowledgement is what takes the event out of the queue; the next run therefore prints
  // nothing at all, not an empty JSON value.
  EXPECT_EQ(queue.acknowledged(), QStringList{"push-1"});
  EXPECT_EQ(ctlOn(s.baseUrl(), {"events"}).out, "");
  // Watching ends at the first event.
  queue.queueSuccess("push-2", "sess-2", "");
  // 60 s is also the longest ctl() waits, so a watch that ignored the event and ran on would show
  // up as a failure.
  CtlRun watched = ctlOn(s.baseUrl(), {"events", "--watch", "60"});
  EXPECT_EQ(watched.code, 0);
  // An empty plan name is printed as null, whereas the blanks around the first event's name were
  // simply trimmed.
  EXPECT_EQ(watched.out, R"({"sessionId":"sess-2","planName":null})");
  EXPECT_EQ(queue.acknowledged(), (QStringList{"push-1", "push-2"}));

  s.on("POST", "/api/client/orders",
       ScriptedReply::json({{"success", true}, {"data", {{"id", "o-1"}, {"pay_url", "https://pay/o-1"}}}}));
  CtlRun order = ctlOn(s.baseUrl(), {"order", "plan-1", "--method", "alipay"});
  ASSERT_EQ(order.code, 0) << order.err.toStdString();
  // The backend's pay_url is printed as payUrl.
  EXPECT_EQ(Json::parse(order.out.toStdString())["payUrl"], "https://pay/o-1");
  // No scene was given on the command line, so "purchase" is the default the command sends.
  EXPECT_EQ(s.requests().back().json(),
            Json({{"planId", "plan-1"}, {"paymentMethod", "alipay"}, {"scene", "purchase"}}));

  // The three commands below share this line: an empty object from the backend is already success,
  // with data true and no message.
  const QString done = R"({"success":true,"data":true,"message":null})";
  s.on("POST", "/api/client/devices/d-2/unbind", ScriptedReply::json(Json::object()));
  EXPECT_EQ(ctlOn(s.baseUrl(), {"unbind-device", "d-2"}).out, done);

  s.on("POST", "/api/client/feedback", ScriptedReply::json(Json::object()));
  // Feedback is read to the end of input, so the inner line break is kept and only the final one
  // is dropped.
  EXPECT_EQ(ctlOn(s.baseUrl(), {"feedback", "--email", "me@x"}, "连不上\n第二行\n").out, done);
  EXPECT_EQ(s.requests().back().json(),
            Json({{"content", "连不上\n第二行"}, {"contactEmail", "me@x"}}));

  s.on("POST", "/api/client/change-password", ScriptedReply::json(Json::object()));
  // Two lines are read, first the current password and then the new one; the body check below
  // would catch a swap.
  EXPECT_EQ(ctlOn(s.baseUrl(), {"change-password"}, kPassword + "\n" + kNewPassword + "\n").out,
            done);
  EXPECT_EQ(s.requests().back().json(), Json({{"currentPassword", kPassword.toStdString()},
                                              {"newPassword", kNewPassword.toStdString()}}));
  s.on("POST", "/api/client/change-password", ScriptedReply::json(400, {{"message", " 原密码错误 "}}));
  CtlRun refused = ctlOn(s.baseUrl(), {"change-password"}, "a\nb\n");
  EXPECT_EQ(refused.code, 1);
  // Only the end is compared, so other text may come before the backend's message, which arrives
  // trimmed.
  EXPECT_TRUE(refused.err.endsWith("原密码错误")) << refused.err.toStdString();

  // Bad input never reaches the backend.
  const int sent = s.requestCount();
  EXPECT_EQ(ctlOn(s.baseUrl(), {"order", "plan-1"}).code, 2);
  EXPECT_EQ(ctlOn(s.baseUrl(), {"change-password", "x"}).code, 2);
  // A single line leaves the new password missing, and feedback made only of blanks counts as
  // empty; both are bad usage with exit 2.
  EXPECT_EQ(ctlOn(s.baseUrl(), {"change-password"}, "only-one\n").code, 2);
  EXPECT_EQ(ctlOn(s.baseUrl(), {"feedback"}, "  \n").code, 2);
  EXPECT_EQ(ctlOn(s.baseUrl(), {"events", "--watch", "x"}).code, 2);
  EXPECT_EQ(s.requestCount(), sent);
  EXPECT_FALSE(console_.contains(kNewPassword));
}

// A device limit at sign-in, then `login --unbind` frees a place and signs in; a limit met when
// the device is bound after the sign-in keeps the session; registration binds the device.
TEST_F(AuthCliTest, DeviceLimitListThenLoginWithUnbind) {
  auto& s = server();
  corvane::test::AccountsDouble accounts(s);
  accounts.addAccount("user@example.com", kPassword, "p-7", 1);
  // The account allows one device and this binding uses up that place, so the next sign-in from
  // any other device meets the limit.
  accounts.bindDevice("user@example.com", {"old-pc", "Old PC", ""});

  CtlRun limit = ctlOn(s.baseUrl(), {"login", "user@example.com"}, kPassword + "\n");
  EXPECT_EQ(limit.code, 3) << limit.err.toStdString();
  EXPECT_EQ(limit.out, QStringLiteral(R"({"deviceLimit":1,"deviceCount":1,"devices":)"
                                      R"([{"id":"old-pc","deviceName":"Old PC","deviceType":"windows","lastActiveAt":""}]})"));
  // A sign-in refused for the limit leaves no session behind, unlike the later case where the
  // limit is met after the sign-in.
  EXPECT_EQ(ctlOn(s.baseUrl(), {"session"}).code, 1);

  struct Case {
    QStringList args;
    int code;
  };
  // The first three rows are bad usage: --unbind without a value, with an option where the value
  // belongs, and without an address. The last is well formed but names a device the account does
  // not have, so it fails with exit 1.
  const Case refused[] = {
      {{"login", "user@example.com", "--unbind"}, 2},
      {{"login", "user@example.com", "--unbind", "--x"}, 2},
      {{"login", "--unbind", "old-pc"}, 2},
      {{"login", "user@example.com", "--unbind", "no-such"}, 1},
  };
  for (const Case& c : refused) {
    CtlRun run = ctlOn(s.baseUrl(), c.args, kPassword + "\n");
    EXPECT_EQ(run.code, c.code) << c.args.join(' ').toStdString() << ": " << run.err.toStdString();
  }
  // None of the refused runs may have freed the place.
  EXPECT_EQ(accounts.boundDevices("user@example.com"), QStringList{"old-pc"});

  CtlRun unbound =
      ctlOn(s.baseUrl(), {"login", "user@example.com", "--unbind", "old-pc"}, kPassword + "\n");
  ASSERT_EQ(unbound.code, 0) << unbound.err.toStdString();
  EXPECT_EQ(Json::parse(unbound.out.toStdString())["deviceBound"], true);
  const QStringList bound = accounts.boundDevices("user@example.com");
  // One binding again: old-pc is gone and the new entry is the id of this client, used below to
  // recognise it.
  ASSERT_EQ(bound.size(), 1);
  EXPECT_NE(bound.first(), "old-pc");
  RecordedRequest unbind;
  // Searched by path because the sign-in sends more requests after the unbind, so it is not the
  // last one in the list.
  for (const RecordedRequest& r : s.requests()) {
    if (r.path == "/api/client/auth/unbind-device-at-login") unbind = r;
  }
  EXPECT_EQ(unbind.json()["deviceFingerprint"], "old-pc");
  // The two fingerprints name different devices: the body says which one to remove, the header
  // says which one is asking.
  EXPECT_EQ(unbind.header("X-Device-Fingerprint"), bound.first().toUtf8());
  EXPECT_EQ(ctlOn(s.baseUrl(), {"session"}).code, 0);
  EXPECT_EQ(ctl({"accounts"}).out, QStringLiteral(R"(["user@example.com"])"));

  // Full again, and this login's answer binds nothing: the report meets the limit, the list is
  // printed and the session stays.
  accounts.setBindAtLogin(false);
  s.on("POST", kLogout, ScriptedReply::json(Json::object()));
  EXPECT_EQ(ctlOn(s.baseUrl(), {"logout"}).code, 0);
  // A second account with one place, taken by the phone, so the limit is met again without
  // touching the first account's binding.
  accounts.addAccount("second@example.com", kPassword, "p-8", 1);
  accounts.bindDevice("second@example.com", {"phone", "Phone", "2026-03-07T09:05:00Z"});
  limit = ctlOn(s.baseUrl(), {"login", "second@example.com"}, kPassword + "\n");
  EXPECT_EQ(limit.code, 3) << limit.err.toStdString();
  EXPECT_EQ(Json::parse(limit.out.toStdString())["devices"][0]["lastActiveAt"],
            "2026-03-07T09:05:00Z");
  // Exit code 3 alone does not say whether a session exists: after the first refused sign-in there
  // was none, here there is one.
  CtlRun kept = ctlOn(s.baseUrl(), {"session"});
  ASSERT_EQ(kept.code, 0) << kept.err.toStdString();
  EXPECT_EQ(Json::parse(kept.out.toStdString())["email"], "second@example.com");

  // Registration always binds this device afterwards.
  CtlRun registered = ctlOn(s.baseUrl(), {"register", "new@example.com"}, kPassword + "\n");
  ASSERT_EQ(registered.code, 0) << registered.err.toStdString();
  // Binding at login is still switched off, so this entry comes from a separate step after
  // registration. It is the same id the first account got, so the device id outlives logout and a
  // change of account.
  EXPECT_EQ(accounts.boundDevices("new@example.com"), QStringList{bound.first()});
  // Signing out ended the first account's session but did not remove it from the remembered
  // accounts.
  EXPECT_EQ(ctl({"accounts"}).out,
            QStringLiteral(R"(["new@example.com","second@example.com","user@example.com"])"));
}
