#include "slow_server.h"

#include <QPointer>

#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "manual_clock.h"
#include "temp_env.h"

namespace corvane::test {
namespace {

// Announced but never reached: the client waits for more until it gives up.
constexpr qint64 kAnnouncedLength = 1'000'000;

}  // namespace

SlowServer::SlowServer(Mode mode, Clock* clock, qint64 intervalMs, QByteArray contentType,
                       QObject* parent)
    : QObject(parent),
      mode_(mode),
      clock_(clock),
      intervalMs_(intervalMs),
      contentType_(std::move(contentType)) {
  connect(&server_, &QTcpServer::newConnection, this, &SlowServer::accept);
}

bool SlowServer::start() {
  return server_.listen(QHostAddress::LocalHost, 0);
}

QString SlowServer::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void SlowServer::accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A kept-alive connection may carry several requests; each head starts one answer.
    auto head = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] {
      head->append(socket->readAll());
      if (!head->contains("\r\n\r\n")) return;
      head->clear();
      ++requests_;
      if (mode_ == Mode::trickle) begin(socket);
    });
  }
}

void SlowServer::begin(QTcpSocket* socket) {
  socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ +
                "\r\nContent-Length: " + QByteArray::number(kAnnouncedLength) + "\r\n\r\n");
  socket->flush();
  QPointer<QTcpSocket> target(socket);
  auto drip = [this, target] {
    if (!target || target->state() != QAbstractSocket::ConnectedState) return;
    target->write(" ");
    target->flush();
    ++trickled_;
  };
  if (clock_) {
    clock_->periodic(intervalMs_, socket, drip);
  } else {
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, drip);
    timer->start(static_cast<int>(intervalMs_));
  }
}

qint64 advanceUntil(ManualClock& clock, const std::function<bool()>& done, qint64 limitMs,
                    qint64 stepMs) {
  qint64 moved = 0;
  // A few rounds of the loop per step: bytes written during advance() travel server -> kernel
  // -> client, and a new attempt's connection and request head travel the other way.
  auto settle = [] { spinUntil([] { return false; }, 15); };
  settle();
  while (!done() && moved < limitMs) {
    clock.advance(stepMs);
    moved += stepMs;
    settle();
  }
  return moved;
}

}  // namespace corvane::test
