#include "host_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <nlohmann/json.hpp>

#include "temp_env.h"

namespace corvane::test {

using Json = nlohmann::ordered_json;

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : name_(name) {
  if (qEnvironmentVariableIsSet(name)) saved_ = qgetenv(name);
  if (value.isNull()) {
    qunsetenv(name);
  } else {
    qputenv(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    qputenv(name_.constData(), *saved_);
  } else {
    qunsetenv(name_.constData());
  }
}

QString builtCorePath() {
  const QString path = QStringLiteral(CORVANE_BIN_DIR "/xray");
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable() ? path : QString();
}

quint16 freePort(const QHostAddress& address) {
  QTcpServer server;
  if (!server.listen(address, 0)) return 0;
  return server.serverPort();
}

bool processAlive(qint64 pid) {
  if (pid <= 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  // "pid (name) S ...": the state follows the last ")".
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0 || close + 2 >= text.size()) return false;
  const char state = text.at(close + 2);
  return state != 'Z' && state != 'X';
}

QString writeScript(const QString& path, const QByteArray& body) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(body);
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

bool tcpConnects(const QHostAddress& address, quint16 port, int timeoutMs) {
  QTcpSocket socket;
  socket.setProxy(QNetworkProxy::NoProxy);
  socket.connectToHost(address, port);
  const bool ok = socket.waitForConnected(timeoutMs);
  socket.abort();
  return ok;
}

std::optional<QByteArray> fetchThroughProxy(const QUrl& url, QNetworkProxy::ProxyType type,
                                            quint16 port, int timeoutMs) {
  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy(type, QStringLiteral("127.0.0.1"), port));
  QNetworkRequest request(url);
  request.setTransferTimeout(timeoutMs);
  std::unique_ptr<QNetworkReply> reply(nam.get(request));
  if (!spinUntil([&] { return reply->isFinished(); }, timeoutMs + 2000)) return std::nullopt;
  if (reply->error() != QNetworkReply::NoError) return std::nullopt;
  return reply->readAll();
}

std::optional<PemFiles> makeCertificate(const QString& dir) {
  PemFiles pem{dir + QStringLiteral("/node.crt"), dir + QStringLiteral("/node.key")};
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                 QStringLiteral("-keyout"), pem.key, QStringLiteral("-out"), pem.certificate});
  if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return std::nullopt;
  return pem;
}

// --- CoreNodeServer ------------------------------------------------------------------------

CoreNodeServer::CoreNodeServer(QString corePath, NodeProtocol protocol, QHostAddress address,
                               PemFiles pem)
    : corePath_(std::move(corePath)),
      protocol_(protocol),
      address_(std::move(address)),
      pem_(std::move(pem)),
      userId_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      password_(QUuid::createUuid().toString(QUuid::Id128)) {}

CoreNodeServer::~CoreNodeServer() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

QByteArray CoreNodeServer::serverConfig() const {
  const Json tls = {
      {"network", "tcp"},
      {"security", "tls"},
      {"tlsSettings",
       {{"certificates", Json::array({{{"certificateFile", pem_.certificate.toStdString()},
                                       {"keyFile", pem_.key.toStdString()}}})}}}};
  Json inbound = {{"listen", address_.toString().toStdString()}, {"port", port_}};
  switch (protocol_) {
    case NodeProtocol::VmessWs:
      inbound["protocol"] = "vmess";
      inbound["settings"] = {
          {"clients", Json::array({{{"id", userId_.toStdString()}, {"alterId", 0}}})}};
      inbound["streamSettings"] = {{"network", "ws"}, {"wsSettings", {{"path", "/ws"}}}};
      break;
    case NodeProtocol::VlessTcpTls:
      inbound["protocol"] = "vless";
      inbound["settings"] = {{"clients", Json::array({{{"id", userId_.toStdString()}}})},
                             {"decryption", "none"}};
      inbound["streamSettings"] = tls;
      break;
    case NodeProtocol::TrojanTls:
      inbound["protocol"] = "trojan";
      inbound["settings"] = {{"clients", Json::array({{{"password", password_.toStdString()}}})}};
      inbound["streamSettings"] = tls;
      break;
  }
  const Json config = {{"log", {{"loglevel", "warning"}}},
                       {"inbounds", Json::array({inbound})},
                       {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
  return QByteArray::fromStdString(config.dump());
}

bool CoreNodeServer::start() {
  port_ = freePort(address_);
  if (port_ == 0) return false;
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(corePath_, {QStringLiteral("-config"), QStringLiteral("stdin:")});
  if (!process_.waitForStarted(10000)) return false;
  process_.write(serverConfig());
  process_.closeWriteChannel();
  return spinUntil(
             [&] {
               return process_.state() != QProcess::Running || tcpConnects(address_, port_, 200);
             },
             15000) &&
         process_.state() == QProcess::Running;
}

QString CoreNodeServer::output() {
  return QString::fromUtf8(process_.readAll());
}

QString CoreNodeServer::shareLink() const {
  const QString host = address_.toString();
  switch (protocol_) {
    case NodeProtocol::VmessWs: {
      const Json link = {{"v", "2"},
                         {"ps", "e2e vmess"},
                         {"add", host.toStdString()},
                         {"port", std::to_string(port_)},
                         {"id", userId_.toStdString()},
                         {"aid", "0"},
                         {"net", "ws"},
                         {"path", "/ws"},
                         {"host", ""},
                         {"tls", ""}};
      return QStringLiteral("vmess://") +
             QString::fromLatin1(QByteArray::fromStdString(link.dump()).toBase64());
    }
    case NodeProtocol::VlessTcpTls:
      return QStringLiteral(
                 "vless://%1@%2:%3?type=tcp&security=tls&encryption=none&sni=localhost&"
                 "allowInsecure=1#e2e%20vless")
          .arg(userId_, host)
          .arg(port_);
    case NodeProtocol::TrojanTls:
      return QStringLiteral("trojan://%1@%2:%3?security=tls&sni=localhost&allowInsecure=1#e2e")
          .arg(password_, host)
          .arg(port_);
  }
  return {};
}

// --- HostUnderTest -------------------------------------------------------------------------

HostUnderTest::HostUnderTest(Clock& clock, const QString& corePath, const QString& stateDir,
                             LinuxTunnelHostOptions options)
    : host_(std::make_unique<LinuxTunnelHost>(clock, corePath, stateDir, std::move(options))),
      channel_(std::make_unique<LocalTunnelChannel>(*host_)) {
  channel_->setIncomingHandler([this](const QString& method, const QVariant& arguments) {
    if (method == QLatin1String("onStatusChanged")) reports_.push_back(arguments.toMap());
    return QVariant(true);
  });
}

HostUnderTest::~HostUnderTest() {
  channel_.reset();
  host_.reset();
}

QVariant HostUnderTest::call(const QString& method, const QVariantMap& arguments, int timeoutMs) {
  return test::waitFor(channel_->invokeMethod(method, arguments), timeoutMs);
}

std::optional<PlatformError> HostUnderTest::callError(const QString& method,
                                                      const QVariantMap& arguments, int timeoutMs) {
  try {
    call(method, arguments, timeoutMs);
  } catch (const PlatformError& e) {
    return e;
  }
  return std::nullopt;
}

QVariantMap HostUnderTest::startArguments(const QString& config, bool killSwitch) const {
  return {{QStringLiteral("config"), config},
          {QStringLiteral("remark"), QStringLiteral("test node")},
          {QStringLiteral("killSwitch"), killSwitch}};
}

QStringList HostUnderTest::states() const {
  QStringList out;
  for (const QVariantMap& r : reports_) out << r.value(QStringLiteral("state")).toString();
  return out;
}

std::optional<QVariantMap> HostUnderTest::waitForState(const QString& state, int timeoutMs,
                                                       size_t from) {
  std::optional<QVariantMap> found;
  spinUntil(
      [&] {
        for (size_t i = from; i < reports_.size(); ++i) {
          if (reports_[i].value(QStringLiteral("state")).toString() == state) {
            found = reports_[i];
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

}  // namespace corvane::test
