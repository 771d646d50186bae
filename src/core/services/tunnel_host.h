#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "core/services/tunnel_channel.h"

namespace corvane {

// The far side of the tunnel channel: runs the proxy core, sets the system proxy and the kill
// switch. Answers "initialize", "requestPermission", "startTunnel" and "stopTunnel" (raising
// PlatformError on failure) and reports the tunnel's state through statusReport().
class TunnelHost : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~TunnelHost() override = default;

  virtual QCoro::Task<QVariant> handle(QString method, QVariantMap arguments) = 0;

 Q_SIGNALS:
  // {state, code?, message?}: "connected", "switching", "degraded", "error", "disconnected".
  void statusReport(const QVariantMap& status);
};

// A channel to a host living in this process (the Linux host, the fake host of tests). Status
// reports reach the client as incoming "onStatusChanged" calls on the event loop, never from
// inside the host's own call stack.
class LocalTunnelChannel : public TunnelChannel {
  Q_OBJECT
 public:
  explicit LocalTunnelChannel(TunnelHost& host, QObject* parent = nullptr)
      : TunnelChannel(parent), host_(&host) {
    connect(
        &host, &TunnelHost::statusReport, this,
        [this](const QVariantMap& status) {
          deliverIncoming(QStringLiteral("onStatusChanged"), status);
        },
        Qt::QueuedConnection);
  }

  QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments = {}) override {
    if (!host_) throw PlatformError(QStringLiteral("IO_ERROR"), QStringLiteral("tunnel host gone"));
    co_return co_await host_->handle(std::move(method), std::move(arguments));
  }

 private:
  QPointer<TunnelHost> host_;
};

}  // namespace corvane
