#include "app/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <nlohmann/json.hpp>

#include "core/api/bounded_json.h"
#include "core/time/clock.h"

namespace corvane {
namespace {

QString runtimeDir() {
  // RuntimeLocation is the per-user XDG_RUNTIME_DIR (mode 0700), created when missing.
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  QDir().mkpath(dir);
  return dir;
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(Clock& clock, QString key, QObject* parent)
    : QObject(parent), clock_(clock), key_(std::move(key)) {
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::onNewConnection);
}

SingleInstanceGuard::~SingleInstanceGuard() { server_.close(); }

QString SingleInstanceGuard::serverName(const QString& key) {
#ifdef Q_OS_WIN
  return key;
#else
  return runtimeDir() + '/' + key;
#endif
}

bool SingleInstanceGuard::tryBecomePrimary() {
  // The lock file decides who holds the key; a holder that crashed leaves a lock whose owner
  // process is gone, which QLockFile takes over.
#ifdef Q_OS_WIN
  const QString lockPath = QDir::tempPath() + '/' + key_ + QStringLiteral(".lock");
#else
  const QString lockPath = runtimeDir() + '/' + key_ + QStringLiteral(".lock");
#endif
  auto lock = std::make_unique<QLockFile>(lockPath);
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) return false;
  lock_ = std::move(lock);

  const QString name = serverName(key_);
  QLocalServer::removeServer(name);  // a socket file left by a crashed holder
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  server_.setMaxPendingConnections(8);
  if (!server_.listen(name)) {
    qWarning("single instance: cannot listen: %s", qPrintable(server_.errorString()));
  }
  return true;
}

bool SingleInstanceGuard::sendToPrimary(const QStringList& args, int timeoutMs) {
  const QString name = serverName(key_);
  const QByteArray message = encodeMessage(args);
  // The holder may still be on its way to listening; try again for a short while.
  const qint64 deadline = clock_.monotonicMs() + timeoutMs;
  do {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(500)) {
      socket.write(message);
      socket.flush();
      while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(1000)) {
      }
      const bool written = socket.bytesToWrite() == 0;
      socket.disconnectFromServer();
      if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
      return written;
    }
    QThread::msleep(100);
  } while (clock_.monotonicMs() < deadline);
  return false;
}

QByteArray SingleInstanceGuard::encodeMessage(const QStringList& args) {
  nlohmann::json arr = nlohmann::json::array();
  for (const QString& a : args) arr.push_back(a.toStdString());
  return QByteArray::fromStdString(arr.dump());
}

std::optional<QStringList> SingleInstanceGuard::decodeMessage(const QByteArray& bytes) {
  // The message is one flat list of texts; anything deeper or larger is refused unread.
  const std::optional<nlohmann::ordered_json> doc =
      parseBoundedJson(bytes, JsonLimits{1, static_cast<std::size_t>(kMaxMessageBytes)});
  if (!doc || !doc->is_array()) return std::nullopt;
  QStringList args;
  for (const auto& v : *doc) {
    if (!v.is_string()) return std::nullopt;
    args << QString::fromStdString(v.get<std::string>());
  }
  return args;
}

void SingleInstanceGuard::onNewConnection() {
  while (QLocalSocket* raw = server_.nextPendingConnection()) {
    QPointer<QLocalSocket> socket(raw);
    auto buffer = std::make_shared<QByteArray>();
    auto overflow = std::make_shared<bool>(false);
    connect(raw, &QLocalSocket::readyRead, this, [raw, buffer, overflow] {
      const QByteArray chunk = raw->readAll();
      if (*overflow) return;
      if (buffer->size() + chunk.size() > kMaxMessageBytes) {
        *overflow = true;
        buffer->clear();
        raw->abort();
        return;
      }
      buffer->append(chunk);
    });
    connect(raw, &QLocalSocket::disconnected, this, [this, raw, buffer, overflow] {
      buffer->append(raw->readAll());
      raw->deleteLater();
      if (*overflow || buffer->size() > kMaxMessageBytes) {
        qWarning("single instance: dropped an oversized message");
        return;
      }
      if (auto args = decodeMessage(*buffer)) {
        Q_EMIT messageReceived(*args);
      } else {
        qWarning("single instance: ignored a malformed message");
      }
    });
    // A peer that keeps the connection open without finishing is cut off.
    clock_.singleShot(kReadTimeoutMs, raw, [socket] {
      if (socket) socket->abort();
    });
  }
}

}  // namespace corvane
