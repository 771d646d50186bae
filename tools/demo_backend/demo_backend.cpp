/*
 * Serves a small subscription service over HTTP on this machine: sign-in, devices, orders with a
 * payment page, events, and the proxy nodes it starts. A connection passes BodyCapServer, then
 * handleRequest checks host and body size and calls route, which picks a public handler or first
 * resolves the bearer token to a Caller. Handlers edit one shared JSON document through state_ and
 * call persist to keep a change; handleRequest puts the old document back when the save is refused
 * as too large. DemoNodes must be started before links and ports show up in answers, and start
 * sets the base URL that pages and payment links use.
 */
#include "demo_backend.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

#include "core/api/api_endpoints.h"
#include "core/api/bounded_json.h"

namespace corvane::demo {
namespace {

using devtools::HttpRequestData;

// Seconds, so 7200: the access token dies after two hours, while the refresh token of the same
// session can renew it for 30 days.
constexpr qint64 kAccessLifetimeSecs = 2 * 3600;
constexpr qint64 kRefreshLifetimeDays = 30;
constexpr qint64 kResetCodeLifetimeSecs = 600;
// Compared with QString::size(), which counts UTF-16 units, so a character outside the basic plane
// counts as two. The error texts of registerAccount, verifyAndReset and changePassword spell out 6
// and 128 and have to change along with these limits.
constexpr int kMinPasswordLength = 6;
constexpr int kMaxPasswordLength = 128;
constexpr int kMaxFeedbackLength = 2000;

// UTC throughout, so stored expiry times do not shift with the machine's time zone.
QDateTime now() {
  return QDateTime::currentDateTimeUtc();
}

QString normalizedEmail(const Json& body) {
  return text(body, "email").trimmed().toLower();
}

QString htmlEscaped(const QString& s) {
  return s.toHtmlEscaped();
}

// Escapes the title but inserts the content as it is, because the content carries markup; callers
// must escape the values they put into it. Both values go through one arg call, so a "%2" inside
// the title is not taken for a placeholder.
QString page(const QString& title, const QString& content) {
  return QStringLiteral(
             "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width\"><title>%1</title>"
             "<style>body{font-family:sans-serif;background:#040508;color:#e8f7ff;"
             "max-width:32em;margin:3em auto;padding:0 1em}button{background:#00E0FF;"
             "border:0;border-radius:6px;padding:.8em 2em;font-size:1.1em}"
             "td{padding:.2em 1em .2em 0}</style></head><body><h1>%1</h1>%2</body></html>")
      .arg(htmlEscaped(title), content);
}

// Only names that mean this machine: a web page that re-points its own host name at 127.0.0.1
// must not read the demo account's pages.
bool loopbackHost(const QByteArray& hostHeader) {
  QString host = QString::fromLatin1(hostHeader).trimmed();
  if (host.startsWith(u'[')) {
    host = host.mid(1, host.indexOf(u']') - 1);
  } else if (host.count(u':') == 1) {
    // Exactly one colon means host and port. An unbracketed IPv6 address such as ::1 has more and
    // is kept whole.
    host = host.left(host.indexOf(u':'));
  }
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

// Any other method gets the USDT label, so a new payment method needs its own branch here.
// createOrder has already checked the method against the plan when it calls this.
QString displayName(const QString& method) {
  if (method == u"alipay") return QStringLiteral("支付宝");
  if (method == u"wechat") return QStringLiteral("微信支付");
  return QStringLiteral("USDT (TRC20)");
}

}  // namespace

// --- replies ---------------------------------------------------------------------------------

Reply Reply::json(int status, const Json& body) {
  // Stored text can hold invalid UTF-8, for example after a cut; the replace handler substitutes
  // it where a strict dump would throw and cost the client its answer.
  Reply r;
  r.status = status;
  r.body = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
  return r;
}

// The envelope for the resource answers. Some sign-in handlers use json directly instead and put
// their fields at the top level.
Reply Reply::ok(const Json& data) {
  return json(200, {{"success", true}, {"data", data}});
}

Reply Reply::error(int status, const char* code, const QString& message) {
  return json(status, {{"success", false}, {"code", code}, {"message", message.toStdString()}});
}

Reply Reply::html(int status, const QString& content) {
  Reply r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = content.toUtf8();
  return r;
}

// --- nodes -----------------------------------------------------------------------------------

bool DemoNodes::start(const Json& nodes, const QString& certDir, QString* problem) {
  // One certificate is made up front and shared by all nodes, so a failure here ends the start
  // before any core runs.
  const std::optional<devtools::PemFiles> pem = devtools::makeCertificate(certDir);
  if (!pem) {
    *problem = QStringLiteral("openssl could not make the nodes' certificate");
    return false;
  }
  for (const Json& node : nodes) {
    const QString protocolName = text(node, "protocol");
    devtools::NodeProtocol protocol;
    if (protocolName == u"vmess") {
      protocol = devtools::NodeProtocol::VmessWs;
    } else if (protocolName == u"vless") {
      protocol = devtools::NodeProtocol::VlessTcpTls;
    } else if (protocolName == u"trojan") {
      protocol = devtools::NodeProtocol::TrojanTls;
    } else {
      // An unknown protocol is not fatal: the node stays in the state without a server, so
      // nodeJson later reports it as offline with port 0.
      std::fprintf(stderr, "demo-backend: node %s: unknown protocol, left out\n",
                   qPrintable(text(node, "id")));
      continue;
    }
    auto server = std::make_unique<devtools::CoreNodeServer>(
        corePath_, protocol, QHostAddress(QHostAddress::LocalHost), *pem, text(node, "userId"),
        text(node, "password"));
    // A core that does not start does fail the whole start. Nodes started earlier in the loop
    // remain in servers_, where stop can reach them.
    if (!server->start()) {
      *problem = QStringLiteral("the core for node %1 did not start: %2")
                     .arg(text(node, "id"), server->output().trimmed());
      return false;
    }
    std::fprintf(stderr, "demo-backend: node %s (%s) on 127.0.0.1:%u\n",
                 qPrintable(text(node, "id")), qPrintable(protocolName), server->port());
    // Keyed by node id, the key shareLink and port look up. A repeated id replaces the server
    // stored before.
    servers_[text(node, "id")] = std::move(server);
  }
  return true;
}

void DemoNodes::stop() {
  for (auto& [id, server] : servers_) server->stop();
  servers_.clear();
}

// An empty link is the sign for "not usable right now": the node has no server, or its core has
// stopped running. nodeJson turns it into the offline status and subscriptionJson skips the node.
QString DemoNodes::shareLink(const Json& node) const {
  const auto it = servers_.find(text(node, "id"));
  if (it == servers_.end() || !it->second->running()) return {};
  return it->second->shareLink(text(node, "name"));
}

// Gives 0 for a node without a server.
quint16 DemoNodes::port(const QString& nodeId) const {
  const auto it = servers_.find(nodeId);
  return it == servers_.end() ? 0 : it->second->port();
}

// --- server ----------------------------------------------------------------------------------

struct DemoBackend::Caller {
  // Both pointers lead into the state document and hold only while the lists they point into are
  // not restructured. They must not be kept beyond the request.
  Json* account = nullptr;
  // Stays null when unbindAtLogin builds the caller, since no token is involved there. Handlers
  // reached through route can rely on it being set.
  Json* session = nullptr;
};

// Watches what arrives on each connection before the HTTP server reads it (its slots come
// after ours), because the server collects a whole body before it hands the request over: a
// body announced above the limit is refused at once, and a connection that sends more than a
// head and the largest body is cut. Every answer closes its connection, so a connection
// carries one request.
class BodyCapServer : public QTcpServer {
 public:
  // Allowance for the request line and headers, counted apart from the body limit.
  static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

  BodyCapServer(qsizetype maxBody, QObject* parent) : QTcpServer(parent), maxBody_(maxBody) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    // Created as a child of the server, so a connection still open at shutdown is deleted with it.
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    // One per connection, held by the lambda below through the shared pointer, so it is freed when
    // the socket's connection to that lambda goes away.
    struct Seen {
      QByteArray head;  // until it is complete
      // Set once the announced length has passed; from then on bytes are only counted against the
      // total.
      bool judged = false;
      qint64 total = 0;
    };
    auto seen = std::make_shared<Seen>();
    connect(socket, &QIODevice::readyRead, socket, [this, socket, seen] {
      // Only what arrived since the last call: the server reads (and takes) after us.
      const QByteArray fresh = socket->peek(socket->bytesAvailable());
      seen->total += fresh.size();
      // The backstop for bodies that announce no length or send more than they announced. It runs
      // before the judged check, so it covers the whole life of the connection, and it cuts
      // without an answer.
      if (seen->total > kMaxHeadBytes + maxBody_) return refuse(socket, 0);
      if (seen->judged) return;
      seen->head.append(fresh);
      // The blank line ending the head may be split between two reads, so the search runs over the
      // collected head and not over the fresh bytes.
      const qsizetype end = seen->head.indexOf("\r\n\r\n");
      if (end < 0) {
        // Stops a client that never finishes its head from growing the buffer without end.
        if (seen->head.size() > kMaxHeadBytes) refuse(socket, 0);
        return;
      }
      // Splitting at the line feed leaves a carriage return on the line, which trimmed removes.
      // The request line may contain a colon too, but the name comparison passes it over.
      for (const QByteArray& line : seen->head.left(end).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "content-length") continue;
        bool ok = false;
        const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&ok);
        // A length equal to the limit is still allowed. One that is not a number is refused as
        // well, because nothing could then be said about the size in advance.
        if (!ok || length > maxBody_) return refuse(socket, 413);
      }
      seen->judged = true;
      seen->head.clear();
    });
    // Handed over only after our slot is connected: Qt calls slots in the order of connection, and
    // the HTTP server connects its own once it takes the pending socket. Moving this up would let
    // it read the bytes before they are counted.
    addPendingConnection(socket);
  }

 private:
  // Takes the connection from the server; answers `status` (0: none) and closes it.
  void refuse(QTcpSocket* socket, int status) {
    // Cuts off the HTTP server's reader as well as our own, so the refused request never reaches
    // handleRequest and cannot be answered twice.
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    // Throws away what the client still sends, so the socket's buffer does not fill up while the
    // refusal is on its way out.
    connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
    if (status == 0) {
      socket->abort();
      return;
    }
    std::fprintf(stderr, "demo-backend: a request body above the limit refused\n");
    const Reply reply = Reply::error(status, "BODY_TOO_LARGE", QStringLiteral("请求内容过大"));
    devtools::writeHttpReply(socket, reply.status, {{"Content-Type", reply.contentType}},
                             reply.body);
  }

  qsizetype maxBody_;
};

DemoBackend::DemoBackend(DemoState& state, DemoNodes& nodes, QObject* parent)
    : QAbstractHttpServer(parent), state_(state), nodes_(nodes) {}

bool DemoBackend::start(const QHostAddress& address, quint16 port) {
  // Parented at once, which is why a failed listen deletes it by hand: otherwise it would stay
  // around as an idle child of the backend.
  auto* server = new BodyCapServer(kMaxBodyBytes, this);
  if (!server->listen(address, port)) {
    delete server;
    return false;
  }
  bind(server);
  // Read back from the server and not taken from the argument, since port 0 asks the system to
  // choose one.
  const quint16 bound = server->serverPort();
  const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QStringLiteral("[%1]").arg(address.toString())
                           : address.toString();
  baseUrl_ = QStringLiteral("http://%1:%2").arg(host).arg(bound);
  return true;
}

// Gives the demo account a fresh random password and returns it in plain text for the caller to
// show. The result is empty when the account is missing or its user has already set a password,
// which is then left alone.
QString DemoBackend::preparePassword() {
  Json* account = state_.find("accounts", "email", DemoState::demoEmail());
  if (!account) return {};
  if (flag(*account, "passwordChanged") && (*account)["password"].is_object()) return {};
  const QString password = QStringLiteral("demo-") + randomText(10);
  (*account)["password"] = DemoState::passwordRecord(password);
  persist();
  return password;
}

// Prunes before saving, so outdated records neither reach the file nor count toward its size.
// Failures other than "too large" are only logged: the change stays in memory and the request
// still succeeds.
void DemoBackend::persist() {
  state_.prune(now());
  QString problem;
  const DemoState::SaveOutcome outcome = state_.save(&problem);
  if (outcome == DemoState::SaveOutcome::saved) return;
  // Too large: the request that made it so is refused and undone (handleRequest).
  if (outcome == DemoState::SaveOutcome::tooLarge) saveRefused_ = true;
  std::fprintf(stderr, "demo-backend: the state was not saved: %s\n", qPrintable(problem));
}

bool DemoBackend::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  const HttpRequestData data = HttpRequestData::from(request);
  Reply reply;
  // What the state was, should the request's change be refused.
  Json before = state_.doc();
  // Cleared for each request, because persist can also run outside one, as in preparePassword, and
  // a refusal from there must not undo this request.
  saveRefused_ = false;
  try {
    // The host is checked before anything else is looked at. The body size is checked again here
    // because a body sent without an announced length can pass BodyCapServer while staying under
    // head plus body together.
    reply = !loopbackHost(data.header("Host"))
                ? Reply::error(403, "HOST_REFUSED", QStringLiteral("只接受本机地址"))
            : data.body.size() > kMaxBodyBytes
                ? Reply::error(413, "BODY_TOO_LARGE", QStringLiteral("请求内容过大"))
                : route(data);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo-backend: %s %s failed: %s\n", data.method.constData(),
                 qPrintable(data.path), e.what());
    reply = Reply::error(500, "INTERNAL", QStringLiteral("服务端暂时不可用，请稍后重试"));
  }
  if (saveRefused_) {
    // Restores the whole document, which covers handlers that touched several lists, such as a
    // payment changing account, order and events. Pointers the handler got from the state are dead
    // after this; the reply it built is replaced below.
    state_.doc() = std::move(before);
    saveRefused_ = false;
    reply = Reply::error(507, "STORAGE_FULL", QStringLiteral("演示后端的存储已满，请稍后重试"));
  }
  // Only the method, path and status: bodies and headers carry passwords and tokens.
  std::fprintf(stderr, "demo-backend: %s %s %d\n", data.method.constData(),
               qPrintable(data.path), reply.status);
  devtools::writeHttpReply(socket, reply.status, {{"Content-Type", reply.contentType}},
                           reply.body);
  // True tells Qt the request has been taken care of, so missingHandler is not called for it.
  return true;
}

// Has nothing to do, because handleRequest also answers unknown paths and returns true.
void DemoBackend::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

// The order of the blocks is the access rule: pages and configuration first, then sign-in calls,
// then the token checks, and behind them whatever needs an account. A handler placed above the
// token checks is public.
Reply DemoBackend::route(const HttpRequestData& request) {
  const QString& path = request.path;
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";

  if (get && path == u"/") {
    return Reply::html(200, page(QStringLiteral("Corvane 演示后端"),
                                 QStringLiteral("<p>本机演示用的后端。账号、节点与订单都保存在本地状态文件中。</p>"
                                                "<p><a href=\"/mailbox\">演示邮箱（找回密码的验证码）</a></p>")));
  }
  if (get && path == u"/mailbox") return mailbox();
  // "/pay/" has five characters, so mid(5) leaves the order id. GET shows the page and POST from
  // its button pays.
  if (path.startsWith(u"/pay/") && (get || post)) return paymentPage(path.mid(5), post);
  if (get && path == ApiEndpoints::runtimeConfig) return runtimeConfig();
  if (get && path == ApiEndpoints::brand) return brand();

  // Everything else speaks JSON.
  Json body = Json::object();
  // An empty body is accepted as an empty object, so handlers find missing fields instead of a
  // parse error. Anything that parses to something other than an object is refused, since handlers
  // look fields up by name.
  if (post && !request.body.trimmed().isEmpty()) {
    std::optional<Json> parsed = parseBoundedJson(request.body, JsonLimits{16, kMaxBodyBytes});
    if (!parsed || !parsed->is_object()) {
      return Reply::error(400, "BAD_REQUEST", QStringLiteral("请求格式错误"));
    }
    body = std::move(*parsed);
  }
  if (post) {
    if (path == ApiEndpoints::authLogin) return login(body);
    if (path == ApiEndpoints::authRegister) return registerAccount(body);
    if (path == ApiEndpoints::authRefresh) return refresh(body);
    // Sits with the public calls on purpose of its checks: logout reads the tokens itself, so a
    // session whose access token has expired can still be ended.
    if (path == ApiEndpoints::authLogout) return logout(body, request);
    if (path == ApiEndpoints::authForgotPasswordSendCode) return sendResetCode(body);
    if (path == ApiEndpoints::authForgotPasswordVerifyAndReset) return verifyAndReset(body);
    if (path == ApiEndpoints::authUnbindDeviceAtLogin) return unbindAtLogin(body);
  }

  // The signed-in resources.
  const QByteArray authorization = request.header("Authorization");
  // Tested before the token, so a wrong address outside /api/ gives 404 to everyone. An unknown
  // path under /api/ gives 401 without a valid session and 404 with one.
  if (!path.startsWith(u"/api/")) {
    return Reply::error(404, "NOT_FOUND", QStringLiteral("接口不存在"));
  }
  Caller caller;
  if (authorization.startsWith("Bearer ")) {
    // "Bearer " is seven characters. Sessions hold only digests of their tokens, so the received
    // token is digested before the lookup.
    const QString token = QString::fromLatin1(authorization.mid(7).trimmed());
    caller.session = state_.find("sessions", "access", tokenDigest(token));
  }
  if (!caller.session) {
    return Reply::error(401, "TOKEN_INVALID", QStringLiteral("登录已失效，请重新登录"));
  }
  // Comes before the expiry check, so a client whose device was unbound learns that reason even
  // when its token has run out as well.
  if (flag(*caller.session, "unbound")) {
    return Reply::error(401, "DEVICE_UNBOUND", QStringLiteral("此设备已被解绑，请重新登录"));
  }
  // A session with a missing or unreadable expiry counts as expired. The code differs from
  // TOKEN_INVALID because an expired access token can still be renewed through refresh.
  const std::optional<QDateTime> expires = time(*caller.session, "accessExpiresAt");
  if (!expires || *expires <= now()) {
    return Reply::error(401, "TOKEN_EXPIRED", QStringLiteral("登录已过期"));
  }
  // The session can outlast its account, so the account is looked up again on each request.
  caller.account = state_.find("accounts", "id", text(*caller.session, "accountId"));
  if (!caller.account) {
    return Reply::error(401, "TOKEN_INVALID", QStringLiteral("登录已失效，请重新登录"));
  }
  if (post) {
    Json& b = body;
    if (path == ApiEndpoints::clientDevices) {
      // The header fills in only when the body names no fingerprint. reportDevice then falls back
      // to deviceId if both are empty.
      if (text(b, "deviceFingerprint").isEmpty()) {
        b["deviceFingerprint"] = toJson(QString::fromUtf8(request.header("X-Device-Fingerprint")));
      }
      return reportDevice(caller, b);
    }
    if (path.startsWith(u"/api/client/devices/") && path.endsWith(u"/unbind")) {
      // The prefix has 20 characters and "/unbind" has 7. For /api/client/devices/abc/unbind, 30
      // characters long, this takes 30 - 20 - 7 = 3 from position 20, which is "abc".
      const QString id = path.mid(20, path.size() - 20 - 7);
      return unbindDevice(caller, id);
    }
    if (path == ApiEndpoints::clientChangePassword) return changePassword(caller, b);
    if (path == ApiEndpoints::clientFeedback) return feedback(caller, b);
    if (path == ApiEndpoints::clientOrders) return createOrder(caller, b);
    if (path == ApiEndpoints::subscriptionSuccessAck) return ackEvent(caller, b);
  }
  if (get) {
    if (path == ApiEndpoints::authMe) return me(caller);
    if (path == ApiEndpoints::clientNodes) return nodes(caller, request);
    if (path == ApiEndpoints::clientSubscription) return subscription(caller);
    if (path == ApiEndpoints::clientSessionBootstrap) return bootstrap(caller);
    if (path == ApiEndpoints::clientPlans) return plans();
    if (path == ApiEndpoints::clientDevices) return devices(caller);
    if (path == ApiEndpoints::clientEvents) return events(caller);
  }
  return Reply::error(404, "NOT_FOUND", QStringLiteral("接口不存在"));
}

// --- public resources ------------------------------------------------------------------------

Reply DemoBackend::runtimeConfig() const {
  // Names this backend itself as the primary address, so start must have set baseUrl_ before.
  return Reply::ok({{"version", "demo-1"},
                    {"primaryUrl", toJson(baseUrl_)},
                    {"fallbackUrls", Json::array()},
                    {"updatedAt", "2026-01-01T00:00:00.000Z"}});
}

Reply DemoBackend::brand() const {
  // The home address is the index page that route serves for "/".
  const Json home = toJson(baseUrl_ + QLatin1Char('/'));
  return Reply::ok({{"contactTg", "@corvane_demo"},
                    {"contactSupportUrl", home},
                    {"officialWebsiteUrl", home},
                    {"memberBannerText", "演示后端：在付款页点一下按钮即完成支付"},
                    {"memberBannerButtonLabel", "开通会员"},
                    {"memberBannerLinkUrl", home}});
}

Reply DemoBackend::mailbox() {
  const QDateTime at = now();
  // An entry without a readable expiry is dropped too, since an empty optional compares less than
  // any time. The removal is not saved here; it reaches the file with the next persist.
  state_.removeIf("resetCodes", [&](const Json& c) { return time(c, "expiresAt") <= at; });
  QString rows;
  for (const Json& c : state_.list("resetCodes")) {
    // Both values come from the state and are escaped here, because page inserts its content
    // unchanged.
    rows += QStringLiteral("<tr><td>%1</td><td><b>%2</b></td></tr>")
                .arg(htmlEscaped(text(c, "email")), htmlEscaped(text(c, "code")));
  }
  return Reply::html(200, page(QStringLiteral("演示邮箱"),
                               rows.isEmpty() ? QStringLiteral("<p>没有待用的验证码。</p>")
                                              : QStringLiteral("<table>%1</table>").arg(rows)));
}

// --- sign-in ---------------------------------------------------------------------------------

Json DemoBackend::userJson(const Json& account) const {
  return {{"id", toJson(text(account, "id"))},
          {"email", toJson(text(account, "email"))},
          {"panelUserId", toJson(text(account, "panelUserId"))}};
}

// Adds a session and returns the sign-in answer. The plain tokens exist only in that answer, while
// the state keeps their digests, so they cannot be handed out a second time. Saving is left to the
// caller, which usually has further changes to save with it.
Json DemoBackend::newSession(const Json& account, const QString& fingerprint) {
  const QString access = newToken();
  const QString refreshToken = newToken();
  const QDateTime accessExpires = now().addSecs(kAccessLifetimeSecs);
  const QDateTime refreshExpires = now().addDays(kRefreshLifetimeDays);
  // registerAccount passes an empty fingerprint, which leaves the session tied to no device until
  // reportDevice fills it in.
  state_.list("sessions").push_back({{"accountId", toJson(text(account, "id"))},
                                     {"fingerprint", toJson(fingerprint)},
                                     {"access", toJson(tokenDigest(access))},
                                     {"refresh", toJson(tokenDigest(refreshToken))},
                                     {"accessExpiresAt", toJson(accessExpires)},
                                     {"refreshExpiresAt", toJson(refreshExpires)},
                                     {"unbound", false}});
  return {{"accessToken", toJson(access)},
          {"refreshToken", toJson(refreshToken)},
          {"expiresAt", toJson(accessExpires)},
          {"refreshExpiresAt", toJson(refreshExpires)},
          {"user", userJson(account)}};
}

// Returns nothing when the device may be used and the finished refusal when it may not, so callers
// pass a refusal straight on. It changes the state without saving.
std::optional<Reply> DemoBackend::bindDevice(Json& account, const QString& fingerprint,
                                             const QString& name, const QString& type) {
  const QString accountId = text(account, "id");
  Json mine = Json::array();
  for (Json& device : state_.list("devices")) {
    if (text(device, "accountId") != accountId) continue;
    // A known device is let in before the limit is looked at, so it keeps working even if the
    // account is already at its limit. An empty name leaves the stored one in place.
    if (text(device, "id") == fingerprint) {
      device["lastActiveAt"] = toJson(now());
      if (!name.isEmpty()) device["deviceName"] = toJson(name);
      return std::nullopt;
    }
    // Collects the account's other devices for the refusal below, without the internal accountId.
    mine.push_back({{"id", device["id"]},
                    {"deviceName", device["deviceName"]},
                    {"deviceType", device["deviceType"]},
                    {"lastActiveAt", device["lastActiveAt"]}});
  }
  const qint64 limit = integer(account, "deviceLimit", 1);
  // The new device is not in the count yet, hence >=. With a limit of 1 and one other device, 1 >=
  // 1 refuses; with none, 0 >= 1 is false and the device is added.
  if (qint64(mine.size()) >= limit) {
    // The device list goes along in the refusal because the client has no token at this point and
    // could not ask for it; it needs the ids to call unbindAtLogin.
    Json body = {{"success", false},
                 {"code", "DEVICE_LIMIT_EXCEEDED"},
                 {"message", "设备数量已达上限，请先解绑一台设备"},
                 {"details",
                  {{"devices", mine}, {"deviceLimit", limit}, {"deviceCount", mine.size()}}}};
    return Reply::json(403, body);
  }
  state_.list("devices").push_back(
      {{"accountId", toJson(accountId)},
       {"id", toJson(fingerprint)},
       {"deviceName", toJson(name.isEmpty() ? QStringLiteral("未命名设备") : name)},
       {"deviceType", toJson(type.isEmpty() ? QStringLiteral("windows") : type)},
       {"lastActiveAt", toJson(now())}});
  return std::nullopt;
}

Reply DemoBackend::login(const Json& body) {
  Json* account = state_.find("accounts", "email", normalizedEmail(body));
  // An unknown address and a wrong password give the same answer, so the reply does not show which
  // accounts exist.
  if (!account || !DemoState::passwordMatches(*account, text(body, "password"))) {
    return Reply::error(401, "INVALID_CREDENTIALS", QStringLiteral("邮箱或密码错误"));
  }
  QString fingerprint = text(body, "deviceFingerprint").trimmed();
  // The fingerprint takes precedence and deviceId is the fallback. Whichever is used becomes the
  // device's id in the state.
  if (fingerprint.isEmpty()) fingerprint = text(body, "deviceId").trimmed();
  if (fingerprint.isEmpty() || fingerprint.size() > 200) {
    return Reply::error(400, "DEVICE_REQUIRED", QStringLiteral("缺少设备标识"));
  }
  // Runs before newSession, so a refused device leaves no session behind.
  if (std::optional<Reply> refused = bindDevice(*account, fingerprint, text(body, "deviceName"),
                                                text(body, "deviceType"))) {
    return *refused;
  }
  Json answer = newSession(*account, fingerprint);
  // The answer carries its fields at the top level, without the data envelope that Reply::ok adds.
  answer["deviceId"] = toJson(fingerprint);
  persist();
  return Reply::json(200, answer);
}

Reply DemoBackend::registerAccount(const Json& body) {
  const QString email = normalizedEmail(body);
  const QString password = text(body, "password");
  const qsizetype at = email.indexOf(u'@');
  if (email.size() > 254 || at < 1 || at != email.lastIndexOf(u'@') ||
      !email.mid(at + 1).contains(u'.') || email.contains(u' ')) {
    return Reply::error(400, "INVALID_EMAIL", QStringLiteral("邮箱格式不正确"));
  }
  if (password.size() < kMinPasswordLength || password.size() > kMaxPasswordLength) {
    return Reply::error(400, "WEAK_PASSWORD", QStringLiteral("密码需为 6 到 128 位"));
  }
  // Accounts are found by address, so a second one under the same address could never be reached.
  if (state_.find("accounts", "email", email)) {
    return Reply::error(409, "EMAIL_TAKEN", QStringLiteral("该邮箱已注册"));
  }
  const QString id = QStringLiteral("u-") + randomText(12);
  // The account starts without a subscription expiry, which active reads as no subscription until
  // an order is paid.
  state_.list("accounts").push_back({{"id", toJson(id)},
                                     {"email", toJson(email)},
                                     {"panelUserId", toJson(QStringLiteral("panel-") + id)},
                                     {"password", DemoState::passwordRecord(password)},
                                     {"passwordChanged", true},
                                     {"deviceLimit", 1}});
  // The account is read back from the list after the insertion, as only the stored entry is the
  // lasting one. No device is bound at registration.
  const Json answer = newSession(state_.list("accounts").back(), QString());
  persist();
  return Reply::json(200, answer);
}

// Trades a refresh token for a new pair. The new session keeps the device fingerprint, so a later
// unbind of that device still finds it.
Reply DemoBackend::refresh(const Json& body) {
  Json* session = state_.find("sessions", "refresh", tokenDigest(text(body, "refreshToken")));
  if (!session || text(body, "refreshToken").isEmpty()) {
    return Reply::error(401, "REFRESH_TOKEN_INVALID", QStringLiteral("登录已过期"));
  }
  if (flag(*session, "unbound")) {
    return Reply::error(401, "DEVICE_UNBOUND", QStringLiteral("此设备已被解绑，请重新登录"));
  }
  const std::optional<QDateTime> expires = time(*session, "refreshExpiresAt");
  Json* account = state_.find("accounts", "id", text(*session, "accountId"));
  // A session whose account is gone gives the same answer as an expired one: signing in again is
  // the only way on in either case.
  if (!expires || *expires <= now() || !account) {
    return Reply::error(401, "REFRESH_TOKEN_INVALID", QStringLiteral("登录已过期"));
  }
  // Copied out before removeIf, because session points into the list that is about to shrink.
  // account points into another list and stays usable.
  const QString fingerprint = text(*session, "fingerprint");
  // Rotation: the old pair is gone once the new one is handed out.
  const QString oldRefresh = text(*session, "refresh");
  state_.removeIf("sessions", [&](const Json& s) { return text(s, "refresh") == oldRefresh; });
  const Json answer = newSession(*account, fingerprint);
  persist();
  return Reply::json(200, answer);
}

// Ends the session named by the access token or by the refresh token; one of them is enough. The
// answer is success even when nothing matched, so a client can repeat the call.
Reply DemoBackend::logout(const Json& body, const HttpRequestData& request) {
  const QByteArray authorization = request.header("Authorization");
  const QString access = authorization.startsWith("Bearer ")
                             ? tokenDigest(QString::fromLatin1(authorization.mid(7).trimmed()))
                             : QString();
  const QString refreshToken = text(body, "refreshToken");
  const QString refresh = refreshToken.isEmpty() ? QString() : tokenDigest(refreshToken);
  // An empty value is kept out of the comparison, as it would otherwise match a session record
  // that lacks the field.
  const int removed = state_.removeIf("sessions", [&](const Json& s) {
    return (!access.isEmpty() && text(s, "access") == access) ||
           (!refresh.isEmpty() && text(s, "refresh") == refresh);
  });
  if (removed > 0) persist();
  return Reply::ok();
}

Reply DemoBackend::sendResetCode(const Json& body) {
  const QString email = normalizedEmail(body);
  // The same answer whether or not the account exists.
  if (state_.find("accounts", "email", email)) {
    // Asking again replaces the earlier code, so an address has at most one code, and the lookup
    // in verifyAndReset finds the latest.
    state_.removeIf("resetCodes", [&](const Json& c) { return text(c, "email") == email; });
    state_.list("resetCodes").push_back(
        {{"email", toJson(email)},
         {"code", toJson(randomText(6, "0123456789"))},
         {"expiresAt", toJson(now().addSecs(kResetCodeLifetimeSecs))}});
    persist();
  }
  // The text points to the demo mailbox page, which shows the code because no mail is sent.
  return Reply::json(200, {{"success", true},
                           {"message", toJson(QStringLiteral("验证码已发送（演示后端：见 %1/mailbox）")
                                                  .arg(baseUrl_))}});
}

Reply DemoBackend::verifyAndReset(const Json& body) {
  const QString email = normalizedEmail(body);
  const QString code = text(body, "code").trimmed();
  const QString password = text(body, "newPassword");
  Json* entry = state_.find("resetCodes", "email", email);
  Json* account = state_.find("accounts", "email", email);
  // Unknown address, wrong code and expired code share one answer. An entry without a readable
  // expiry counts as expired, since an empty optional compares less than any time.
  if (!entry || !account || code.isEmpty() || text(*entry, "code") != code ||
      time(*entry, "expiresAt") <= now()) {
    return Reply::error(400, "CODE_INVALID", QStringLiteral("验证码错误或已过期"));
  }
  // Checked after the code but before it is used up, so a password of the wrong length can be
  // corrected with the same code.
  if (password.size() < kMinPasswordLength || password.size() > kMaxPasswordLength) {
    return Reply::error(400, "WEAK_PASSWORD", QStringLiteral("密码需为 6 到 128 位"));
  }
  (*account)["password"] = DemoState::passwordRecord(password);
  (*account)["passwordChanged"] = true;
  // A code works once: it is removed together with the change it allowed.
  state_.removeIf("resetCodes", [&](const Json& c) { return text(c, "email") == email; });
  persist();
  return Reply::json(200, {{"success", true}, {"message", "密码已重置"}});
}

// The way out of DEVICE_LIMIT_EXCEEDED: the client could not get a token, so the password stands
// in for it here.
Reply DemoBackend::unbindAtLogin(const Json& body) {
  Json* account = state_.find("accounts", "email", normalizedEmail(body));
  if (!account || !DemoState::passwordMatches(*account, text(body, "password"))) {
    return Reply::error(401, "INVALID_CREDENTIALS", QStringLiteral("邮箱或密码错误"));
  }
  // The session stays null, so unbindDevice must go on using only the account.
  Caller caller;
  caller.account = account;
  return unbindDevice(caller, text(body, "deviceFingerprint"));
}

// --- signed-in resources ---------------------------------------------------------------------

bool DemoBackend::active(const Json& account) const {
  const std::optional<QDateTime> expires = time(account, "subscriptionExpiresAt");
  return expires && *expires > now();
}

Json DemoBackend::meJson(const Json& account) const {
  Json me = userJson(account);
  me["hasActiveSubscription"] = active(account);
  const QString expires = text(account, "subscriptionExpiresAt");
  // An absent value is sent as null, so the key is always there. An expiry in the past is still
  // sent, and hasActiveSubscription tells whether it counts.
  me["subscriptionExpiresAt"] = expires.isEmpty() ? Json() : toJson(expires);
  me["planName"] = text(account, "planName").isEmpty() ? Json() : account["planName"];
  me["deviceLimit"] = integer(account, "deviceLimit", 1);
  return me;
}

// The status shows whether the node runs, whatever the account's membership. withLink only decides
// whether the link itself is given out.
Json DemoBackend::nodeJson(const Json& node, bool withLink) const {
  const QString link = nodes_.shareLink(node);
  Json out = {{"id", toJson(text(node, "id"))},
              {"name", toJson(text(node, "name"))},
              {"region", toJson(text(node, "region"))},
              {"tags", node.contains("tags") ? node["tags"] : Json::array()},
              {"status", link.isEmpty() ? "offline" : "active"},
              {"pingHost", "127.0.0.1"},
              {"pingPort", nodes_.port(text(node, "id"))}};
  if (withLink && !link.isEmpty()) out["shareLink"] = toJson(link);
  return out;
}

// linksAsText chooses the shape of the links: plain strings for bootstrap, objects with node
// details for subscription. The Base64 field holds the same links, one per line.
Json DemoBackend::subscriptionJson(const Json& account, bool linksAsText) const {
  Json links = Json::array();
  QByteArray lines;
  int available = 0;
  for (const Json& node : state_.doc()["nodes"]) {
    const QString link = nodes_.shareLink(node);
    if (link.isEmpty()) continue;
    // Counted before the membership check. With three running nodes and an expired account,
    // availableNodeCount is 3 while linkCount is 0 and subscriptionBase64 is null.
    ++available;
    if (!active(account)) continue;
    lines += link.toUtf8() + '\n';
    if (linksAsText) {
      links.push_back(toJson(link));
    } else {
      links.push_back({{"nodeId", toJson(text(node, "id"))},
                       {"name", toJson(text(node, "name"))},
                       {"region", toJson(text(node, "region"))},
                       {"link", toJson(link)}});
    }
  }
  return {{"links", links},
          {"subscriptionBase64", lines.isEmpty() ? Json() : Json(lines.toBase64().toStdString())},
          {"expectedMin", links.size()},
          {"linkCount", links.size()},
          {"availableNodeCount", available},
          {"distributionHealthy", true},
          {"provisionNotReady", false},
          {"provisioning", false}};
}

Reply DemoBackend::me(const Caller& caller) {
  return Reply::ok(meJson(*caller.account));
}

Reply DemoBackend::nodes(const Caller& caller, const HttpRequestData& request) {
  bool ok = false;
  int page = request.query.queryItemValue(QStringLiteral("page")).toInt(&ok);
  // A missing, unreadable or non-positive value falls back to the default instead of failing the
  // request; the page size is also capped at 200.
  if (!ok || page < 1) page = 1;
  int pageSize = request.query.queryItemValue(QStringLiteral("pageSize")).toInt(&ok);
  if (!ok || pageSize < 1) pageSize = 20;
  pageSize = std::min(pageSize, 200);
  const Json& all = state_.doc()["nodes"];
  Json items = Json::array();
  const bool withLink = active(*caller.account);
  // Page 2 with size 20 starts at index 20 and ends at 39. The cast comes before the
  // multiplication, so a huge page number does not overflow int. A page past the end gives no
  // items but still the full total.
  for (size_t i = size_t(page - 1) * pageSize; i < all.size() && items.size() < size_t(pageSize);
       ++i) {
    items.push_back(nodeJson(all[i], withLink));
  }
  return Reply::ok({{"items", items}, {"total", all.size()}});
}

Reply DemoBackend::subscription(const Caller& caller) {
  return Reply::ok(subscriptionJson(*caller.account, false));
}

// Gathers user, membership, subscription and nodes in one answer, built by the same helpers as the
// single calls, so the two agree.
Reply DemoBackend::bootstrap(const Caller& caller) {
  const Json& account = *caller.account;
  Json nodeList = Json::array();
  Json nodeIds = Json::array();
  for (const Json& node : state_.doc()["nodes"]) {
    nodeList.push_back(nodeJson(node, active(account)));
    // Lists the ids of all nodes, whichever plan the account has.
    nodeIds.push_back(toJson(text(node, "id")));
  }
  const Json me = meJson(account);
  return Reply::ok({{"user", userJson(account)},
                    {"membership",
                     {{"hasActiveSubscription", me["hasActiveSubscription"]},
                      {"subscriptionExpiresAt", me["subscriptionExpiresAt"]},
                      {"planName", me["planName"]},
                      {"deviceLimit", me["deviceLimit"]},
                      {"planNodeIds", nodeIds}}},
                    {"subscription", subscriptionJson(account, true)},
                    {"nodes", nodeList}});
}

Reply DemoBackend::plans() const {
  const Json& items = state_.doc()["plans"];
  return Reply::ok({{"items", items}, {"total", items.size()}});
}

Reply DemoBackend::devices(const Caller& caller) {
  const QString accountId = text(*caller.account, "id");
  Json items = Json::array();
  // The list holds the devices of all accounts, hence the filter; accountId itself is not sent.
  for (const Json& device : state_.list("devices")) {
    if (text(device, "accountId") != accountId) continue;
    items.push_back({{"id", device["id"]},
                     {"deviceName", device["deviceName"]},
                     {"deviceType", device["deviceType"]},
                     {"lastActiveAt", device["lastActiveAt"]}});
  }
  return Reply::ok({{"items", items}, {"total", items.size()}});
}

// Binds a device to a session that is already signed in, under the same limit as login. This is
// how a session from registerAccount gets its device.
Reply DemoBackend::reportDevice(const Caller& caller, const Json& body) {
  QString fingerprint = text(body, "deviceFingerprint").trimmed();
  if (fingerprint.isEmpty()) fingerprint = text(body, "deviceId").trimmed();
  if (fingerprint.isEmpty() || fingerprint.size() > 200) {
    return Reply::error(400, "DEVICE_REQUIRED", QStringLiteral("缺少设备标识"));
  }
  if (std::optional<Reply> refused = bindDevice(*caller.account, fingerprint,
                                                text(body, "deviceName"),
                                                text(body, "deviceType"))) {
    return *refused;
  }
  (*caller.session)["fingerprint"] = toJson(fingerprint);
  // The fingerprint set just above links session and device; without it unbindDevice would not
  // find this session.
  persist();
  return Reply::ok({{"id", toJson(fingerprint)}});
}

Reply DemoBackend::unbindDevice(const Caller& caller, const QString& deviceId) {
  const QString accountId = text(*caller.account, "id");
  // Matches the account as well as the id, so a caller cannot remove a device listed under someone
  // else's account.
  const int removed = state_.removeIf("devices", [&](const Json& d) {
    return text(d, "accountId") == accountId && text(d, "id") == deviceId;
  });
  if (removed == 0 || deviceId.isEmpty()) {
    return Reply::error(404, "DEVICE_NOT_FOUND", QStringLiteral("设备不存在"));
  }
  // Its sessions now answer "device unbound" until it signs in again.
  for (Json& s : state_.list("sessions")) {
    // The sessions are marked and not deleted, so route and refresh can answer DEVICE_UNBOUND; a
    // deleted session would only look like an invalid token.
    if (text(s, "accountId") == accountId && text(s, "fingerprint") == deviceId) {
      s["unbound"] = true;
    }
  }
  persist();
  return Reply::ok();
}

Reply DemoBackend::changePassword(const Caller& caller, const Json& body) {
  Json& account = *caller.account;
  const QString next = text(body, "newPassword");
  // The current password is asked for even though the caller has a valid token, and it is checked
  // before the new one is judged.
  if (!DemoState::passwordMatches(account, text(body, "currentPassword"))) {
    return Reply::error(400, "WRONG_PASSWORD", QStringLiteral("当前密码不正确"));
  }
  if (next.size() < kMinPasswordLength || next.size() > kMaxPasswordLength) {
    return Reply::error(400, "WEAK_PASSWORD", QStringLiteral("新密码需为 6 到 128 位"));
  }
  account["password"] = DemoState::passwordRecord(next);
  // Tells preparePassword to leave this password alone at the next start.
  account["passwordChanged"] = true;
  persist();
  return Reply::ok();
}

Reply DemoBackend::feedback(const Caller& caller, const Json& body) {
  const QString content = text(body, "content").trimmed();
  if (content.isEmpty()) return Reply::error(400, "CONTENT_REQUIRED", QStringLiteral("请填写反馈内容"));
  // Too much content is refused so that the user can shorten it, while the two side fields below
  // are simply cut to 64 and 254 characters.
  if (content.size() > kMaxFeedbackLength) {
    return Reply::error(400, "CONTENT_TOO_LONG", QStringLiteral("反馈内容过长"));
  }
  state_.list("feedback").push_back({{"accountId", toJson(text(*caller.account, "id"))},
                                     {"content", toJson(content)},
                                     {"type", toJson(text(body, "type").left(64))},
                                     {"contactEmail", toJson(text(body, "contactEmail").left(254))},
                                     {"at", toJson(now())}});
  persist();
  return Reply::ok();
}

// Stores a pending order and returns the payment details. Nothing is granted to the account here;
// that happens in paymentPage.
Reply DemoBackend::createOrder(const Caller& caller, const Json& body) {
  const Json* plan = state_.find("plans", "id", text(body, "planId"));
  if (!plan) return Reply::error(400, "PLAN_NOT_FOUND", QStringLiteral("套餐不存在"));
  const QString method = text(body, "paymentMethod");
  bool offered = false;
  // Entries that are not strings are passed over, and a plan without the list offers no method, so
  // an order for it is refused.
  for (const Json& m : plan->value("availablePaymentMethods", Json::array())) {
    offered = offered || (m.is_string() && QString::fromStdString(m.get<std::string>()) == method);
  }
  if (!offered) return Reply::error(400, "METHOD_NOT_OFFERED", QStringLiteral("不支持的支付方式"));
  QString scene = text(body, "scene");
  // An absent scene counts as a purchase; other unknown values are refused below.
  if (scene.isEmpty()) scene = QStringLiteral("purchase");
  if (scene != u"purchase" && scene != u"renew") {
    return Reply::error(400, "BAD_SCENE", QStringLiteral("订单类型不正确"));
  }
  // The payment page opens in a browser that has no token, so this random id is what leads to the
  // order.
  const QString id = QStringLiteral("ord-") + randomText(20);
  const bool usdt = method == u"usdt_trc20";
  // The two prices are separate fields of the plan, and no conversion takes place.
  const double amount = usdt ? number(*plan, "priceUsdt") : number(*plan, "priceRmb");
  const QString payUrl = baseUrl_ + QStringLiteral("/pay/") + id;
  Json session = {{"id", toJson(id)},
                  {"planId", toJson(text(*plan, "id"))},
                  {"planName", toJson(text(*plan, "name"))},
                  {"paymentMethod", toJson(method)},
                  {"displayName", toJson(displayName(method))},
                  {"amountExpected", amount},
                  {"payUrl", toJson(payUrl)},
                  {"qrCodeRaw", toJson(payUrl)}};
  // A made-up TRC20 address: nothing is ever sent there.
  if (usdt) session["address"] = toJson(QStringLiteral("T") + randomText(33, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz123456789"));
  // The order is the client's view plus the fields added below. They go into the copy only, so the
  // answer does not carry the account id or the status.
  Json order = session;
  order["accountId"] = toJson(text(*caller.account, "id"));
  order["scene"] = toJson(scene);
  order["status"] = "pending";
  order["createdAt"] = toJson(now());
  state_.list("orders").push_back(std::move(order));
  persist();
  return Reply::ok(session);
}

// Shows an order and, with pay set, settles it. After a payment it falls through to the paid page,
// so the button press and a later reload end at the same view.
Reply DemoBackend::paymentPage(const QString& orderId, bool pay) {
  Json* order = state_.find("orders", "id", orderId);
  if (!order || orderId.isEmpty()) {
    return Reply::html(404, page(QStringLiteral("订单不存在"), QStringLiteral("<p>没有这个订单。</p>")));
  }
  // Not escaped yet, though the plan name comes from the state; both pages below escape it when
  // they insert it.
  const QString title = QStringLiteral("%1 · %2 %3")
                            .arg(text(*order, "planName"), text(*order, "displayName"))
                            .arg(number(*order, "amountExpected"));
  // Only a pending order is settled, so sending the form again shows the paid page and does not
  // extend the subscription twice.
  if (pay && text(*order, "status") == u"pending") {
    Json* account = state_.find("accounts", "id", text(*order, "accountId"));
    const Json* plan = state_.find("plans", "id", text(*order, "planId"));
    // Both can have disappeared since the order was made. The check comes before the first change,
    // so the order stays pending.
    if (!account || !plan) {
      return Reply::html(409, page(QStringLiteral("无法支付"), QStringLiteral("<p>订单的账号或套餐已不存在。</p>")));
    }
    const std::optional<QDateTime> current = time(*account, "subscriptionExpiresAt");
    // A running subscription is extended from its end, a lapsed one from now. With 10 days left, a
    // 30-day plan ends in 40 days; after a lapse it ends in 30. The device limit below takes the
    // larger value, so a plan allowing 1 does not lower a limit of 3.
    const QDateTime from = current && *current > now() ? *current : now();
    (*account)["subscriptionExpiresAt"] = toJson(from.addDays(integer(*plan, "durationDays")));
    (*account)["planId"] = toJson(text(*plan, "id"));
    (*account)["planName"] = toJson(text(*plan, "name"));
    (*account)["deviceLimit"] =
        std::max(integer(*account, "deviceLimit", 1), integer(*plan, "deviceLimit", 1));
    (*order)["status"] = "paid";
    (*order)["paidAt"] = toJson(now());
    // Leaves a note for the client, which fetches it through events. sessionId is the order id
    // that createOrder returned, so the client can match it to the payment it is waiting for.
    state_.list("events").push_back({{"id", toJson(QStringLiteral("push-") + randomText(16))},
                                     {"accountId", (*order)["accountId"]},
                                     {"sessionId", toJson(orderId)},
                                     {"planName", toJson(text(*plan, "name"))}});
    persist();
  }
  if (text(*order, "status") == u"paid") {
    return Reply::html(200, page(QStringLiteral("支付成功"),
                                 QStringLiteral("<p id=\"paid\">%1</p><p>已完成支付，可以回到客户端了。</p>")
                                     .arg(htmlEscaped(title))));
  }
  return Reply::html(
      200, page(QStringLiteral("演示付款"),
                QStringLiteral("<p>%1</p><p>这是演示后端的付款页：不会真的扣款。</p>"
                               "<form method=\"post\"><button id=\"pay\" type=\"submit\">确认支付</button></form>")
                    .arg(htmlEscaped(title))));
}

// Reading does not remove anything: an event is delivered again on each call until ackEvent takes
// it away, so a lost answer costs nothing.
Reply DemoBackend::events(const Caller& caller) {
  const QString accountId = text(*caller.account, "id");
  Json success = Json::array();
  for (const Json& e : state_.list("events")) {
    if (text(e, "accountId") != accountId) continue;
    success.push_back({{"id", e["id"]}, {"sessionId", e["sessionId"]}, {"planName", e["planName"]}});
  }
  // deviceUnbound can be a constant, because route turns away an unbound session before this
  // handler runs.
  return Reply::ok({{"subscriptionSuccess", success}, {"deviceUnbound", false}});
}

Reply DemoBackend::ackEvent(const Caller& caller, const Json& body) {
  const QString accountId = text(*caller.account, "id");
  const QString pushId = text(body, "pushId");
  // The account is part of the match, so a caller can acknowledge only its own events.
  const int removed = state_.removeIf("events", [&](const Json& e) {
    return text(e, "accountId") == accountId && text(e, "id") == pushId;
  });
  // An unknown or already acknowledged id still gets success, so the client may repeat the call;
  // the file is written only when something was removed.
  if (removed > 0) persist();
  return Reply::ok();
}

}  // namespace corvane::demo
