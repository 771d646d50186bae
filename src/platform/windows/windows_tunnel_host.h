#pragma once

#include <QPointer>
#include <QString>

#include <memory>

#include "core/services/tunnel_host.h"
#include "core/time/clock.h"
#include "platform/linux/core_output_tail.h"
#include "platform/linux/host_waits.h"
#include "platform/windows/host/core_process.h"
#include "platform/windows/host/host_data.h"
#include "platform/windows/host/owner_lock.h"
#include "platform/windows/host/wininet_proxy.h"

class QWinEventNotifier;

namespace corvane {

struct WindowsTunnelHostOptions {
  quint16 httpPort = winhost::kDefaultHttpPort;
  quint16 socksPort = winhost::kDefaultSocksPort;
  // The core counts as up once its HTTP inbound accepts; checked this often, this long.
  qint64 readyPollIntervalMs = 100;
  qint64 readyTimeoutMs = 4000;
};

// The tunnel host on Windows, in the client's process: a thin adapter from the tunnel channel
// to the Qt-free parts in platform/windows/host. Runs xray.exe with the configuration on its
// standard input inside a kill-on-close Job Object, points the WinINet proxy of the LAN and
// every dial-up/VPN entry at the core, and with the kill switch on lets nothing but the tunnel
// out through WFP filters. What it changes outside itself is recorded in a state file first,
// under the owner lock, so the next run repairs what a crashed one left and never undoes what
// another live host set. Same calls, reports and error codes as the Linux host.
class WindowsTunnelHost final : public TunnelHost {
  Q_OBJECT
 public:
  static constexpr char kStateFileName[] = "tunnel_host_state.txt";
  static constexpr char kOwnerLockFileName[] = "tunnel_host_state.lock";

  // `corePath` empty: xray.exe beside the running executable. `stateDir` empty: a directory
  // under the application's local data location.
  explicit WindowsTunnelHost(Clock& clock, QString corePath = QString(),
                             QString stateDir = QString(), WindowsTunnelHostOptions options = {},
                             QObject* parent = nullptr);
  ~WindowsTunnelHost() override;

  QCoro::Task<QVariant> handle(QString method, QVariantMap arguments) override;

 private:
  QCoro::Task<> initialize();
  QCoro::Task<QVariant> startTunnel(QVariantMap arguments);
  QCoro::Task<> stopTunnel();

  QCoro::Task<> applyKillSwitch(nlohmann::ordered_json config);
  QCoro::Task<std::vector<winhost::IpAddress>> resolve(QString host);
  bool startCore(const QByteArray& config);
  void stopCore();
  QCoro::Task<> watchReadiness(quint64 run);
  void onCoreFinished(quint64 run);
  void takeCoreOutput();
  void removeRecordedKillSwitch();
  void undoChanges();

  void report(const QString& state, const QString& code = QString(),
              const QString& message = QString());

  Clock& clock_;
  QString corePath_;
  winhost::HostStateFile stateFile_;
  winhost::OwnerLock owner_;
  winhost::WinInetProxyBackend wininet_;
  WindowsTunnelHostOptions options_;

  HostTurns turns_{this};

  std::unique_ptr<winhost::CoreProcess> core_;
  QPointer<QWinEventNotifier> coreEnded_;
  quint64 coreRun_ = 0;  // changes whenever the current core is replaced or retired
  int tunnelGeneration_ = 0;
  CoreOutputTail tail_;
};

}  // namespace corvane
