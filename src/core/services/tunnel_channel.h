#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace corvane {

// An error raised across the tunnel boundary: a machine code and a message.
class PlatformError : public std::runtime_error {
 public:
  PlatformError(QString code, QString message)
      : std::runtime_error(code.toStdString()), code_(std::move(code)), message_(std::move(message)) {}
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }

 private:
  QString code_;
  QString message_;
};

// The method channel to the native tunnel host, named "vpn_tunnel_windows". Outgoing calls
// carry maps with string keys and string, boolean or integer values; the host answers or
// raises PlatformError. Incoming calls (status reports) are handed to one handler on the
// event loop.
class TunnelChannel : public QObject {
  Q_OBJECT
 public:
  static constexpr char kName[] = "vpn_tunnel_windows";
  using IncomingHandler = std::function<QVariant(const QString& method, const QVariant& arguments)>;

  using QObject::QObject;
  ~TunnelChannel() override = default;

  // Sends one call to the host. Raises PlatformError when the host reports a failure.
  virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments = {}) = 0;

  void setIncomingHandler(IncomingHandler handler) { handler_ = std::move(handler); }
  bool hasIncomingHandler() const { return static_cast<bool>(handler_); }

  // Called by the host side with a call for the client; answers null when nobody listens.
  QVariant deliverIncoming(const QString& method, const QVariant& arguments) {
    return handler_ ? handler_(method, arguments) : QVariant();
  }

  QCoro::Task<QVariant> initialize() { return invokeMethod(QStringLiteral("initialize")); }
  QCoro::Task<QVariant> requestPermission() {
    return invokeMethod(QStringLiteral("requestPermission"));
  }
  QCoro::Task<QVariant> startTunnel(const QString& config, const QString& remark, bool killSwitch) {
    return invokeMethod(QStringLiteral("startTunnel"),
                        QVariantMap{{QStringLiteral("config"), config},
                                    {QStringLiteral("remark"), remark},
                                    {QStringLiteral("killSwitch"), killSwitch}});
  }
  QCoro::Task<QVariant> stopTunnel() { return invokeMethod(QStringLiteral("stopTunnel")); }

 private:
  IncomingHandler handler_;
};

}  // namespace corvane
