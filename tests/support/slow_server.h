#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

#include "core/time/clock.h"

namespace corvane::test {

// A server on 127.0.0.1 that is too slow in one of two ways, for deadlines that idle timers
// alone would never reach:
//  - trickle: reads a request head, sends the status line and headers at once (200, the given
//    content type, a long announced length), then one byte of the body every `intervalMs`,
//    for as long as the client stays;
//  - hold: reads a request head and never answers.
// The pace runs on `clock` (the test's manual clock: move it to let bytes out), else on real
// time (small intervals only).
class SlowServer : public QObject {
  Q_OBJECT
 public:
  enum class Mode { trickle, hold };

  SlowServer(Mode mode, Clock* clock, qint64 intervalMs = 1000,
             QByteArray contentType = "application/json", QObject* parent = nullptr);

  // Returns false when no port could be bound.
  bool start();
  quint16 port() const { return server_.serverPort(); }
  // "http://127.0.0.1:<port>".
  QString baseUrl() const;

  // Request heads read so far (one per attempt of a client).
  int requestCount() const { return requests_; }
  // Body bytes sent so far, over all connections.
  qint64 bytesTrickled() const { return trickled_; }

 private:
  void accept();
  void begin(QTcpSocket* socket);

  Mode mode_;
  Clock* clock_;
  qint64 intervalMs_;
  QByteArray contentType_;
  QTcpServer server_;
  int requests_ = 0;
  qint64 trickled_ = 0;
};

class ManualClock;

// Moves `clock` on in steps of `stepMs`, letting the event loop run between steps (so trickled
// bytes reach the client and new attempts reach the server), until `done` holds or `limitMs` of
// virtual time have passed. Returns the virtual time moved.
qint64 advanceUntil(ManualClock& clock, const std::function<bool()>& done, qint64 limitMs,
                    qint64 stepMs = 500);

}  // namespace corvane::test
