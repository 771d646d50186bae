/*
 * Plays the backend for tests: a loopback HTTP or HTTPS server that records each request and
 * answers it from a table of scripted routes. A request is recorded first, then matched to a
 * route, then answered at once, after a delay, or not at all. The events and accounts doubles
 * build on this by registering handlers that read and change their own state, so one request can
 * affect the answer to the next. Those handlers capture the double that made them, which must
 * therefore outlive the requests the server handles.
 */
#include "backend_double.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace corvane::test {

// Parsing runs with exceptions off: an empty or malformed body comes back as a null value, so
// handlers test is_object() instead of catching.
nlohmann::ordered_json RecordedRequest::json() const {
  auto parsed = nlohmann::ordered_json::parse(body.begin(), body.end(), nullptr, false);
  return parsed.is_discarded() ? nlohmann::ordered_json() : parsed;
}

ScriptedReply ScriptedReply::json(int status, const nlohmann::ordered_json& body) {
  ScriptedReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  r.body = QByteArray::fromStdString(body.dump());
  return r;
}

ScriptedReply ScriptedReply::text(int status, const QByteArray& body,
                                  const QByteArray& contentType) {
  ScriptedReply r;
  r.status = status;
  r.headers = {{"Content-Type", contentType}};
  r.body = body;
  return r;
}

ScriptedReply ScriptedReply::redirect(const QByteArray& location) {
  ScriptedReply r;
  r.status = 302;
  r.headers = {{"Location", location}};
  return r;
}

// The never flag makes handleRequest keep the socket and write nothing, so the client sees an open
// connection without an answer.
ScriptedReply ScriptedReply::silence() {
  ScriptedReply r;
  r.never = true;
  return r;
}

// Runs the openssl command once per process and hands out the same certificate afterwards. If a
// step throws, the static stays uninitialised and the next call tries again.
const TestCertificate& TestCertificate::selfSigned() {
  static const TestCertificate made = [] {
    // The directory and both PEM files are removed when the lambda ends, so their contents must be
    // in memory by then.
    QTemporaryDir dir;
    if (!dir.isValid()) throw std::runtime_error("no temporary directory for the certificate");
    const QString keyPath = dir.filePath("key.pem");
    const QString certPath = dir.filePath("cert.pem");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", keyPath, "-out", certPath, "-days", "2", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // waitForFinished also returns false when the program could not be started, so a missing
    // openssl ends here too.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
      throw std::runtime_error("openssl could not make a test certificate: " +
                               openssl.readAll().toStdString());
    }
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
      throw std::runtime_error("the test certificate was not written");
    }
    TestCertificate c;
    c.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    // QSsl::Ec has to agree with the "ec" key requested above; a mismatch gives a null key, which
    // the next check turns into an exception.
    c.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (c.certificate.isNull() || c.key.isNull()) {
      throw std::runtime_error("the test certificate could not be read");
    }
    // Hashes the DER bytes, not the PEM text, giving the usual certificate fingerprint as 64
    // lowercase hex digits without separators.
    c.sha256Hex = QString::fromLatin1(
        QCryptographicHash::hash(c.certificate.toDer(), QCryptographicHash::Sha256).toHex());
    return c;
  }();
  return made;
}

BackendDouble::BackendDouble(Clock* clock, QObject* parent)
    : QAbstractHttpServer(parent), clock_(clock) {
  fallback_ = ScriptedReply::json(404, {{"message", "no such route"}});
}

BackendDouble::~BackendDouble() = default;

bool BackendDouble::start() {
  // Port 0 asks the system for a free port, so servers in parallel tests do not collide. listen
  // returns the chosen port, or 0 on failure.
  port_ = listen(QHostAddress::LocalHost, 0);
  return port_ != 0;
}

bool BackendDouble::startTls(const TestCertificate& certificate) {
  tls_ = true;
  // The certificate has to be set before listen, which is what opens the port for TLS.
  sslSetup(certificate.certificate, certificate.key);
  port_ = listen(QHostAddress::LocalHost, 0);
  return port_ != 0;
}

// Useful only after start() or startTls() has succeeded, since the port is not known earlier.
QString BackendDouble::baseUrl() const {
  return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? "https" : "http").arg(port_);
}

// Only the method is normalised: "get" and "/a" give "GET /a", while the path stays
// case-sensitive.
QString BackendDouble::routeKey(const QByteArray& method, const QString& path) {
  return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

// Replaces the route's earlier script or handler. A sequence of one is never used up, so this
// reply repeats for each request.
void BackendDouble::on(const QByteArray& method, const QString& path, const ScriptedReply& reply) {
  routes_[routeKey(method, path)] = Route{{reply}, nullptr};
}

// Replies go out in order and the last one repeats; an empty list leaves the route on the fallback
// reply.
void BackendDouble::onSequence(const QByteArray& method, const QString& path,
                               std::vector<ScriptedReply> replies) {
  Route route;
  route.sequence.assign(replies.begin(), replies.end());
  routes_[routeKey(method, path)] = std::move(route);
}

void BackendDouble::onRequest(const QByteArray& method, const QString& path, Handler handler) {
  routes_[routeKey(method, path)] = Route{{}, std::move(handler)};
}

int BackendDouble::requestCount(const QString& path) const {
  int n = 0;
  // Counts by path alone, so a GET and a POST to the same path add up.
  for (const RecordedRequest& r : requests_) n += r.path == path ? 1 : 0;
  return n;
}

int BackendDouble::heldCount() const {
  int n = 0;
  // The QPointer turns null once its socket is deleted, so clients that gave up drop out of the
  // count without held_ being pruned.
  for (const auto& s : held_) n += s && s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
  return n;
}

// A handler takes precedence over a sequence, and an unknown route gets the fallback.
ScriptedReply BackendDouble::replyFor(const RecordedRequest& request) {
  auto it = routes_.find(routeKey(request.method, request.path));
  if (it == routes_.end()) return fallback_;
  Route& route = it.value();
  if (route.handler) return route.handler(request);
  if (route.sequence.empty()) return fallback_;
  ScriptedReply reply = route.sequence.front();
  // The last reply is kept: with A and B scripted, three requests receive A, B and B.
  if (route.sequence.size() > 1) route.sequence.pop_front();
  return reply;
}

bool BackendDouble::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  RecordedRequest rec;
  // Fills only the base part of the record; the double's own fields follow.
  static_cast<devtools::HttpRequestData&>(rec) = devtools::HttpRequestData::from(request);
  rec.encodedPath = request.url().path(QUrl::FullyEncoded);
  // -1 marks a request recorded without a clock.
  rec.atMs = clock_ ? clock_->monotonicMs() : -1;
  // Recorded before the reply is chosen, so a handler that looks at the server's requests already
  // finds its own among them.
  requests_.push_back(rec);

  const ScriptedReply reply = replyFor(rec);
  // The client may disconnect during a delay and its socket be deleted; the QPointer then reads as
  // null instead of dangling.
  QPointer<QTcpSocket> target(socket);
  if (reply.never) {
    held_.push_back(target);
  } else if (reply.delayMs > 0) {
    held_.push_back(target);
    if (clock_) {
      // The delay runs on the injected clock, so a test that steps the clock decides when the
      // reply goes out.
      clock_->singleShot(reply.delayMs, this, [this, target, reply] { answer(target, reply); });
    } else {
      // With this as the context object, Qt drops the call if the server is destroyed first.
      QTimer::singleShot(reply.delayMs, this, [this, target, reply] { answer(target, reply); });
    }
  } else {
    answer(target, reply);
  }
  // True tells the server the request was taken, even when the reply comes later or never. That is
  // why missingHandler has nothing to do.
  return true;
}

void BackendDouble::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

void BackendDouble::answer(QPointer<QTcpSocket> socket, const ScriptedReply& reply) {
  devtools::writeHttpReply(socket, reply.status, reply.headers, reply.body, !reply.unannounced);
}

// --- Client events ------------------------------------------------------------------------

EventsQueueDouble::EventsQueueDouble(BackendDouble& server) {
  // A poll returns the whole queue and removes nothing, so a client that polls twice before
  // acknowledging gets the same event twice.
  server.onRequest("GET", QStringLiteral("/api/client/events"), [this](const RecordedRequest&) {
    nlohmann::ordered_json data{{"subscriptionSuccess", queued_}};
    if (deviceUnbound_) data["deviceUnbound"] = true;
    return ScriptedReply::json({{"success", true}, {"data", data}}).delayed(answerDelayMs_);
  });
  server.onRequest("POST", QStringLiteral("/api/events/subscription-success-ack"),
                   [this](const RecordedRequest& request) {
                     const nlohmann::ordered_json body = request.json();
                     // A body that is not an object is mapped to end(), so it shares the 400
                     // answer with a missing or non-string pushId.
                     const auto id = body.is_object() ? body.find("pushId") : body.end();
                     if (id == body.end() || !id->is_string()) {
                       return ScriptedReply::json(400, {{"message", "pushId required"}});
                     }
                     // Noted even when no queued event has this id, and again for each repeat.
                     acknowledged_ << QString::fromStdString(id->get<std::string>());
                     nlohmann::ordered_json kept = nlohmann::ordered_json::array();
                     for (const auto& event : queued_) {
                       // Drops each event with this id and keeps those without one: with ids 1, 2
                       // and none, acknowledging 1 leaves 2 and the one without.
                       if (!event.contains("id") || event["id"] != *id) kept.push_back(event);
                     }
                     queued_ = kept;
                     return ScriptedReply::json({{"success", true}});
                   });
}

void EventsQueueDouble::queueSuccess(const QString& pushId, const QString& sessionId,
                                     const QString& planName) {
  nlohmann::ordered_json event = nlohmann::ordered_json::object();
  // An event without an id matches no acknowledgement and so stays in the queue.
  if (!pushId.isEmpty()) event["id"] = pushId.toStdString();
  event["sessionId"] = sessionId.toStdString();
  event["planName"] = planName.toStdString();
  queued_.push_back(event);
}

// --- Accounts and devices -------------------------------------------------------------------

namespace {

// Missing, non-string and non-object input all give an empty string, so the handlers need no
// checks of their own.
QString textField(const nlohmann::ordered_json& body, const char* key) {
  const auto it = body.is_object() ? body.find(key) : body.end();
  return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                             : QString();
}

// Shared by an unknown email and a wrong password, so the client cannot tell the two apart.
ScriptedReply wrongPassword() {
  return ScriptedReply::json(401, {{"message", "邮箱或密码错误"}});
}

}  // namespace

// The handlers look the account up afresh on each request, by email or by token, and keep no
// pointer to it, since addAccount can grow the list in between.
AccountsDouble::AccountsDouble(BackendDouble& server) {
  server.onRequest("POST", QStringLiteral("/api/client/auth/login"),
                   [this](const RecordedRequest& request) {
                     const nlohmann::ordered_json body = request.json();
                     Account* account = find(textField(body, "email"));
                     if (!account || account->password != textField(body, "password")) {
                       return wrongPassword();
                     }
                     // With binding at login off, the session answer names no device and the
                     // client has to bind through the devices route.
                     if (!bindAtLogin_) return sessionAnswer(*account, QString());
                     const QString deviceId = textField(body, "deviceId");
                     // A value here is the ready refusal; nullopt means the device is bound and
                     // the sign-in goes on.
                     if (auto refused = bind(*account, deviceId, textField(body, "deviceName"))) {
                       return *refused;
                     }
                     return sessionAnswer(*account, deviceId);
                   });
  server.onRequest("POST", QStringLiteral("/api/client/auth/register"),
                   [this](const RecordedRequest& request) {
                     const nlohmann::ordered_json body = request.json();
                     const QString email = textField(body, "email");
                     if (email.isEmpty() || find(email)) {
                       return ScriptedReply::json(400, {{"message", "该邮箱已注册"}});
                     }
                     // The panel id comes from the size before the insertion: with two accounts
                     // present the new one becomes "panel-3". The new account is then the last in
                     // the list, which the answer relies on.
                     addAccount(email, textField(body, "password"),
                                QStringLiteral("panel-%1").arg(accounts_.size() + 1));
                     return sessionAnswer(accounts_.back(), QString());
                   });
  server.onRequest("POST", QStringLiteral("/api/client/devices"),
                   [this](const RecordedRequest& request) {
                     // The bearer token alone identifies the account here; the body describes just
                     // the device.
                     Account* account = findByToken(request.header("Authorization"));
                     if (!account) return ScriptedReply::json(401, {{"code", "TOKEN_INVALID"}});
                     const nlohmann::ordered_json body = request.json();
                     const QString deviceId = textField(body, "deviceId");
                     if (auto refused = bind(*account, deviceId, textField(body, "deviceName"))) {
                       return *refused;
                     }
                     return ScriptedReply::json(
                         {{"success", true}, {"data", {{"id", deviceId.toStdString()}}}});
                   });
  // Checks email and password instead of a token, because a client refused at login for too many
  // devices has no session yet. It can free a slot here and then sign in again.
  server.onRequest("POST", QStringLiteral("/api/client/auth/unbind-device-at-login"),
                   [this](const RecordedRequest& request) {
                     const nlohmann::ordered_json body = request.json();
                     Account* account = find(textField(body, "email"));
                     if (!account || account->password != textField(body, "password")) {
                       return wrongPassword();
                     }
                     // This route calls the field deviceFingerprint, but it is compared with the
                     // same ids that the other routes receive as deviceId.
                     const QString deviceId = textField(body, "deviceFingerprint");
                     auto& devices = account->devices;
                     const auto it = std::find_if(devices.begin(), devices.end(),
                                                  [&](const Device& d) { return d.id == deviceId; });
                     if (it == devices.end()) {
                       return ScriptedReply::json(404, {{"message", "设备不存在"}});
                     }
                     devices.erase(it);
                     return ScriptedReply::json({{"success", true}});
                   });
}

void AccountsDouble::addAccount(const QString& email, const QString& password,
                                const QString& panelUserId, int deviceLimit) {
  accounts_.push_back(Account{email, password, panelUserId, deviceLimit, {}});
}

void AccountsDouble::bindDevice(const QString& email, const Device& device) {
  // Skips the limit check, so a test can fill an account to its limit or beyond; an unknown email
  // is ignored.
  if (Account* account = find(email)) account->devices.push_back(device);
}

QStringList AccountsDouble::boundDevices(const QString& email) const {
  QStringList ids;
  for (const Account& account : accounts_) {
    if (account.email != email) continue;
    for (const Device& d : account.devices) ids << d.id;
  }
  return ids;
}

// Exact, case-sensitive match; null when there is no such account.
AccountsDouble::Account* AccountsDouble::find(const QString& email) {
  for (Account& account : accounts_) {
    if (account.email == email) return &account;
  }
  return nullptr;
}

AccountsDouble::Account* AccountsDouble::findByToken(const QByteArray& authorization) {
  for (Account& account : accounts_) {
    // Tokens are not stored but derived again from the panel id and compared with the whole
    // header, so a token works as long as its account exists.
    if (authorization == "Bearer " + accessTokenFor(account.panelUserId).toUtf8()) return &account;
  }
  return nullptr;
}

std::optional<ScriptedReply> AccountsDouble::bind(Account& account, const QString& deviceId,
                                                  const QString& deviceName) {
  // Looking for the device before checking the limit lets a known device back in on a full
  // account. With a limit of 2 and devices a and b, a is accepted, while c meets 2 >= 2 and is
  // refused.
  for (const Device& d : account.devices) {
    if (d.id == deviceId) return std::nullopt;
  }
  if (static_cast<int>(account.devices.size()) >= account.deviceLimit) {
    return deviceLimitAnswer(account);
  }
  account.devices.push_back(Device{deviceId, deviceName, QString()});
  return std::nullopt;
}

ScriptedReply AccountsDouble::sessionAnswer(const Account& account, const QString& boundDeviceId) {
  // Both tokens and the user id follow from the panel id, so tests can predict them: "panel-1"
  // gives "refresh-panel-1" and "id-panel-1", the same at each sign-in.
  nlohmann::ordered_json j{{"accessToken", accessTokenFor(account.panelUserId).toStdString()},
                           {"refreshToken", ("refresh-" + account.panelUserId).toStdString()}};
  j["user"] = {{"id", ("id-" + account.panelUserId).toStdString()},
               {"email", account.email.toStdString()},
               {"panelUserId", account.panelUserId.toStdString()}};
  if (!boundDeviceId.isEmpty()) j["deviceId"] = boundDeviceId.toStdString();
  return ScriptedReply::json(j);
}

// Lists the bound devices so that the client can pick one to unbind. The count is taken from that
// same list, and the device type is fixed.
ScriptedReply AccountsDouble::deviceLimitAnswer(const Account& account) {
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const Device& d : account.devices) {
    nlohmann::ordered_json item{{"id", d.id.toStdString()},
                                {"deviceName", d.deviceName.toStdString()},
                                {"deviceType", "windows"}};
    // Left out when empty, as it is for devices bound through the routes above.
    if (!d.lastActiveAt.isEmpty()) item["lastActiveAt"] = d.lastActiveAt.toStdString();
    devices.push_back(item);
  }
  nlohmann::ordered_json details{{"deviceLimit", account.deviceLimit},
                                 {"deviceCount", static_cast<int>(account.devices.size())},
                                 {"devices", devices}};
  return ScriptedReply::json(
      403, {{"code", "DEVICE_LIMIT_EXCEEDED"}, {"message", "设备数量已达上限"}, {"details", details}});
}

}  // namespace corvane::test
