#include "backend_double.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>

namespace corvane::test {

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

ScriptedReply ScriptedReply::silence() {
  ScriptedReply r;
  r.never = true;
  return r;
}

const TestCertificate& TestCertificate::selfSigned() {
  static const TestCertificate made = [] {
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
    c.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (c.certificate.isNull() || c.key.isNull()) {
      throw std::runtime_error("the test certificate could not be read");
    }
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
  port_ = listen(QHostAddress::LocalHost, 0);
  return port_ != 0;
}

bool BackendDouble::startTls(const TestCertificate& certificate) {
  tls_ = true;
  sslSetup(certificate.certificate, certificate.key);
  port_ = listen(QHostAddress::LocalHost, 0);
  return port_ != 0;
}

QString BackendDouble::baseUrl() const {
  return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? "https" : "http").arg(port_);
}

QString BackendDouble::routeKey(const QByteArray& method, const QString& path) {
  return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

void BackendDouble::on(const QByteArray& method, const QString& path, const ScriptedReply& reply) {
  routes_[routeKey(method, path)] = Route{{reply}, nullptr};
}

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
  for (const RecordedRequest& r : requests_) n += r.path == path ? 1 : 0;
  return n;
}

int BackendDouble::heldCount() const {
  int n = 0;
  for (const auto& s : held_) n += s && s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
  return n;
}

ScriptedReply BackendDouble::replyFor(const RecordedRequest& request) {
  auto it = routes_.find(routeKey(request.method, request.path));
  if (it == routes_.end()) return fallback_;
  Route& route = it.value();
  if (route.handler) return route.handler(request);
  if (route.sequence.empty()) return fallback_;
  ScriptedReply reply = route.sequence.front();
  if (route.sequence.size() > 1) route.sequence.pop_front();
  return reply;
}

bool BackendDouble::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  RecordedRequest rec;
  static_cast<devtools::HttpRequestData&>(rec) = devtools::HttpRequestData::from(request);
  rec.atMs = clock_ ? clock_->monotonicMs() : -1;
  requests_.push_back(rec);

  const ScriptedReply reply = replyFor(rec);
  QPointer<QTcpSocket> target(socket);
  if (reply.never) {
    held_.push_back(target);
  } else if (reply.delayMs > 0) {
    held_.push_back(target);
    if (clock_) {
      clock_->singleShot(reply.delayMs, this, [this, target, reply] { answer(target, reply); });
    } else {
      QTimer::singleShot(reply.delayMs, this, [this, target, reply] { answer(target, reply); });
    }
  } else {
    answer(target, reply);
  }
  return true;
}

void BackendDouble::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

void BackendDouble::answer(QPointer<QTcpSocket> socket, const ScriptedReply& reply) {
  devtools::writeHttpReply(socket, reply.status, reply.headers, reply.body, !reply.unannounced);
}

}  // namespace corvane::test
