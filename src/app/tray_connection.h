#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace corvane {

// What the tray reads of the connection.
struct TrayConnectionView {
  // Connected, switching, degraded or failed.
  bool countsAsUp = false;
  bool connecting = false;
  QString currentNodeName;
  QString statusNotice;
  QString lastConnectError;
};

// The connection as the tray and the exit sequence see it: its state, its changes and a
// disconnect that abandons any fallback. The connection service provides it.
class TrayConnection : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual TrayConnectionView view() const = 0;
  // Disconnects with `abortFallback` set.
  virtual QCoro::Task<> disconnect() = 0;
  // The exit sequence has begun: every later connect is refused.
  virtual void refuseConnects() = 0;

 Q_SIGNALS:
  void changed();
};

}  // namespace corvane
