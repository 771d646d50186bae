#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/services/tunnel_channel.h"
#include "core/services/xray_config_shaper.h"

namespace corvane {

class AppPreferences;
class Clock;
class RuleStrategyService;
class TunnelPendingStart;

// The only code that talks to the tunnel host: checks the core, asks for permission, builds and
// shapes the configuration of a share link, starts the tunnel and waits for the host to say it
// is up. Status reports go to one listener (the connection service).
class TunnelDriver : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kStatusTimeoutMs = 5000;
  using StatusListener = std::function<void(const QVariantMap& status)>;

  struct Options {
    // The running executable; the core is looked for beside it.
    QString executablePath;
    // SHA-256 (hex) the core must have.
    QString expectedCoreSha256;
    // Lets a caller (corvanectl tunnel) override stored settings for one run.
    std::function<void(ShapingSettings&)> settingsOverride;
    std::optional<bool> killSwitchOverride;
  };

  TunnelDriver(TunnelChannel& channel, AppPreferences& preferences,
               RuleStrategyService& strategies, Clock& clock, Options options,
               QObject* parent = nullptr);
  ~TunnelDriver() override;

  // True once the host reported "connected" for this start; false for a blank link, a refused
  // permission or a start the host did not accept. Other failures raise PlatformError with a
  // ready message. Calls must not overlap.
  QCoro::Task<bool> connectV2Ray(QString link);
  // Stops the tunnel; never fails.
  QCoro::Task<> disconnectV2Ray();
  // One slot: the last listener set wins.
  void setStatusListener(StatusListener listener) { listener_ = std::move(listener); }
  QCoro::Task<bool> verifyXrayIntegrity();

  // The caller-facing form of a host error: fixed texts for known codes.
  static PlatformError translate(const PlatformError& error);

 private:
  QVariant onIncomingCall(const QString& method, const QVariant& arguments);
  QCoro::Task<bool> connectSteps(QString link, std::shared_ptr<TunnelPendingStart> pending);
  QCoro::Task<> ensureInitialized();
  QCoro::Task<ShapingSettings> readSettings();

  TunnelChannel& channel_;
  AppPreferences& preferences_;
  RuleStrategyService& strategies_;
  Clock& clock_;
  Options options_;
  StatusListener listener_;
  bool initialized_ = false;
  bool handlerBound_ = false;
  std::shared_ptr<TunnelPendingStart> pending_;
  // The newest tunnelGeneration any report carried (hosts that send none leave it empty).
  std::optional<qint64> lastGeneration_;
};

}  // namespace corvane
