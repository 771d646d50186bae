#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QString>

#include <optional>

namespace corvane::devtools {

// A TCP port on `address` that nothing listens on at the moment.
quint16 freePort(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));

// Whether a plain TCP connection to `address`:`port` is accepted within `timeoutMs`.
bool tcpConnects(const QHostAddress& address, quint16 port, int timeoutMs = 3000);

// A self-signed certificate for "localhost" and 127.0.0.1 as PEM files, made with openssl.
struct PemFiles {
  QString certificate;
  QString key;
};
std::optional<PemFiles> makeCertificate(const QString& dir);

// A node for a tunnel to reach: the proxy core in server mode on `address`, with the
// configuration on its standard input (so no credential shows on a command line), and the
// share link a subscription gives for it.
enum class NodeProtocol { VmessWs, VlessTcpTls, TrojanTls };

class CoreNodeServer {
 public:
  // Without `userId` / `password` the node makes its own random ones.
  CoreNodeServer(QString corePath, NodeProtocol protocol, QHostAddress address, PemFiles pem,
                 QString userId = {}, QString password = {});
  ~CoreNodeServer();
  CoreNodeServer(const CoreNodeServer&) = delete;
  CoreNodeServer& operator=(const CoreNodeServer&) = delete;

  // Starts the server on a free port and waits (blocking, at most 15 s) until it accepts
  // connections.
  bool start();
  // Ends the core (terminate, then kill) and waits for it.
  void stop();
  bool running() const { return process_.state() != QProcess::NotRunning; }
  qint64 processId() const { return process_.processId(); }
  quint16 port() const { return port_; }
  QString shareLink(const QString& remark = QStringLiteral("e2e")) const;
  QString output();

 private:
  QByteArray serverConfig() const;

  QString corePath_;
  NodeProtocol protocol_;
  QHostAddress address_;
  PemFiles pem_;
  quint16 port_ = 0;
  QString userId_;
  QString password_;
  QProcess process_;
};

}  // namespace corvane::devtools
