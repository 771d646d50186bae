/*
 * Runs a proxy core as a child process in server mode and builds the share link that leads a
 * client to it. start() picks a port, pipes the JSON from serverConfig() into the core's standard
 * input and polls until the port accepts a connection. The configuration and the link are built
 * from the same port_, userId_ and password_, so they agree, but port_ is 0 until start() has run,
 * so the link has to be taken afterwards. The PEM files from makeCertificate() serve the two TLS
 * protocols.
 */
#include "dev_support/core_node_server.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace corvane::devtools {

using Json = nlohmann::ordered_json;

quint16 freePort(const QHostAddress& address) {
  QTcpServer server;
  // Port 0 lets the system choose a port. The listener closes when this function returns, which
  // leaves the port for the caller to bind; a result of 0 means that listening on the address
  // failed.
  if (!server.listen(address, 0)) return 0;
  return server.serverPort();
}

bool tcpConnects(const QHostAddress& address, quint16 port, int timeoutMs) {
  QTcpSocket socket;
  // An application-wide proxy would otherwise take the connection, and the result would tell about
  // the proxy instead of the address.
  socket.setProxy(QNetworkProxy::NoProxy);
  socket.connectToHost(address, port);
  const bool ok = socket.waitForConnected(timeoutMs);
  socket.abort();
  return ok;
}

std::optional<PemFiles> makeCertificate(const QString& dir) {
  PemFiles pem{dir + QStringLiteral("/node.crt"), dir + QStringLiteral("/node.key")};
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  // -nodes leaves the key without a passphrase, so it can be loaded without a prompt. The names
  // are in subjectAltName as well as in the CN because TLS clients check the host against that
  // extension.
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                 QStringLiteral("-keyout"), pem.key, QStringLiteral("-out"), pem.certificate});
  // A missing openssl also ends up here, since waitForFinished() returns false for a process that
  // never started.
  if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return std::nullopt;
  return pem;
}

CoreNodeServer::CoreNodeServer(QString corePath, NodeProtocol protocol, QHostAddress address,
                               PemFiles pem, QString userId, QString password)
    : corePath_(std::move(corePath)),
      protocol_(protocol),
      address_(std::move(address)),
      pem_(std::move(pem)),
      userId_(userId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                               : std::move(userId)),
      password_(password.isEmpty() ? QUuid::createUuid().toString(QUuid::Id128)
                                   : std::move(password)) {}

CoreNodeServer::~CoreNodeServer() {
  // Goes straight to kill, without the grace period of stop(), and waits so that the process has
  // ended before the QProcess member is destroyed.
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

void CoreNodeServer::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  // The core gets 3 s to end by itself and another 3 s after the kill, so a call blocks for about
  // 6 s at most.
  if (!process_.waitForFinished(3000)) {
    process_.kill();
    process_.waitForFinished(3000);
  }
}

QByteArray CoreNodeServer::serverConfig() const {
  // Json::array is spelled out because nlohmann turns a braced list of string-keyed pairs into an
  // object, while the core expects lists here. The VMess case leaves this block out, so it needs
  // no PEM files.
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
  // The freedom outbound sends the traffic on directly to its destination, which makes this core
  // the last hop.
  const Json config = {{"log", {{"loglevel", "warning"}}},
                       {"inbounds", Json::array({inbound})},
                       {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
  return QByteArray::fromStdString(config.dump());
}

bool CoreNodeServer::start() {
  // The port is chosen anew on every start, so a share link taken before a restart may name the
  // wrong one.
  port_ = freePort(address_);
  if (port_ == 0) return false;
  process_.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_LINUX
  // A core never outlives whoever started it, even one that was killed.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
  process_.start(corePath_, {QStringLiteral("-config"), QStringLiteral("stdin:")});
  if (!process_.waitForStarted(10000)) return false;
  process_.write(serverConfig());
  // Closing the channel gives the core the end of file that tells it the configuration is
  // complete.
  process_.closeWriteChannel();
  // Polls without an event loop: a failed core ends within the wait, a good one listens.
  for (int i = 0; i < 75; ++i) {
    // A connection alone does not prove that the core is the one listening, so the process must
    // also count as running.
    if (tcpConnects(address_, port_, 100)) return process_.state() == QProcess::Running;
    // This wait is both the pause between two polls and the check for an early exit. With up to
    // 100 ms for the connection and 100 ms here, 75 rounds take at most 15 s.
    if (process_.waitForFinished(100)) return false;
  }
  return false;
}

QString CoreNodeServer::output() {
  // Reading drains the buffer, so each call returns what has arrived since the one before, with
  // standard error merged in.
  return QString::fromUtf8(process_.readAll());
}

QString CoreNodeServer::shareLink(const QString& remark) const {
  const QString host = address_.toString();
  const QString fragment = QString::fromLatin1(QUrl::toPercentEncoding(remark));
  switch (protocol_) {
    case NodeProtocol::VmessWs: {
      // VMess carries the remark inside the Base64 JSON as plain text, so the percent-encoded
      // fragment is not used. The path must match the wsSettings path in serverConfig().
      const Json link = {{"v", "2"},
                         {"ps", remark.toStdString()},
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
      // The fragment goes in last because its escapes, such as %20 for a space, would look like
      // place markers to a later arg(). allowInsecure is set because the certificate is
      // self-signed.
      return QStringLiteral(
                 "vless://%1@%2:%3?type=tcp&security=tls&encryption=none&sni=localhost&"
                 "allowInsecure=1#%4")
          .arg(userId_, host)
          .arg(port_)
          .arg(fragment);
    case NodeProtocol::TrojanTls:
      return QStringLiteral("trojan://%1@%2:%3?security=tls&sni=localhost&allowInsecure=1#%4")
          .arg(password_, host)
          .arg(port_)
          .arg(fragment);
  }
  return {};
}

}  // namespace corvane::devtools
