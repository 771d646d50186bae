#pragma once

#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

#include <nlohmann/json.hpp>

#include "core/services/tunnel_host.h"
#include "core/time/clock.h"
#include "platform/linux/core_output_tail.h"
#include "platform/linux/host_state_file.h"
#include "platform/linux/host_waits.h"
#include "platform/linux/kill_switch.h"
#include "platform/linux/system_proxy.h"

namespace corvane {

// Which desktop's proxy settings the host changes.
enum class DesktopProxyChoice {
  Auto,   // the session's desktop (GNOME-like or KDE); none for other desktops
  Gnome,  // always GNOME's, through gsettings
  Kde,    // always KDE's kioslaverc
  None,   // never touch the desktop proxy
};

struct LinuxTunnelHostOptions {
  DesktopProxyChoice desktopProxy = DesktopProxyChoice::Auto;
  QString gsettingsProgram = QStringLiteral("gsettings");
  QString kdeConfigDir;  // empty: the user's XDG configuration directory
  QString kdeNotifyProgram = QStringLiteral("dbus-send");  // empty: do not notify KDE programs
  QString nftProgram = QStringLiteral("nft");
  QStringList resolvConfPaths{QStringLiteral("/etc/resolv.conf"),
                              QStringLiteral("/run/systemd/resolve/resolv.conf")};
  // The core counts as up once its HTTP inbound accepts. That is checked at once, then after
  // pauses that start at `readyPollFirstMs` and double up to `readyPollIntervalMs`, so a core
  // that opens its port within tens of milliseconds is seen within a few; for at most
  // `readyTimeoutMs`.
  qint64 readyPollFirstMs = 5;
  qint64 readyPollIntervalMs = 100;
  qint64 readyTimeoutMs = 4000;
  // Time the core gets to end after SIGTERM before it is killed.
  qint64 stopGraceMs = 1500;
};

// The tunnel host on Linux, in the client's process. Runs the proxy core with the
// configuration on its standard input, points the desktop proxy at the core's local inbounds
// and, when asked and privileged, blocks everything but the tunnel with nftables. What it
// changes outside itself is recorded in a state file first, and the host holds the owner lock
// beside it while anything is changed, so the next run repairs what a crashed one left behind
// and never undoes what another live host set.
class LinuxTunnelHost final : public TunnelHost {
  Q_OBJECT
 public:
  static constexpr quint16 kHttpPort = 10809;
  static constexpr quint16 kSocksPort = 1080;
  static constexpr char kStateFileName[] = "tunnel_host_state.json";
  static constexpr char kOwnerLockFileName[] = "tunnel_host_state.lock";

  // `corePath` empty: the core beside the running executable. `stateDir` empty: a directory
  // under the application's local data location.
  explicit LinuxTunnelHost(Clock& clock, QString corePath = QString(), QString stateDir = QString(),
                           LinuxTunnelHostOptions options = {}, QObject* parent = nullptr);
  ~LinuxTunnelHost() override;

  QCoro::Task<QVariant> handle(QString method, QVariantMap arguments) override;

  const QString& corePath() const { return corePath_; }
  QString statePath() const { return stateFile_.path(); }
  // Whether this host owns the changes the state file records (it holds the owner lock).
  bool ownsChanges() const { return owner_.held(); }
  // The running core's process id; 0 when no core runs.
  qint64 corePid() const;

 private:
  QCoro::Task<> initialize();
  QCoro::Task<QVariant> startTunnel(QVariantMap arguments);
  QCoro::Task<> stopTunnel();

  QCoro::Task<bool> startCore(QByteArray config);
  QCoro::Task<> stopCore();
  QCoro::Task<> endProcess(QPointer<QProcess> process);
  QCoro::Task<> watchReadiness(quint64 run);
  void onCoreOutput(QProcess* process);
  void onCoreFinished(quint64 run, QProcess* process, int exitCode, QProcess::ExitStatus status);

  QCoro::Task<std::unique_ptr<DesktopProxy>> desktopProxy();
  std::unique_ptr<DesktopProxy> proxyFor(const QString& name);
  QCoro::Task<> applyProxy();
  QCoro::Task<> restoreRecordedProxy();
  QCoro::Task<> removeRecordedKillSwitch();
  QCoro::Task<> undoChanges();

  void report(const QString& state, const QString& code = QString(),
              const QString& message = QString());

  Clock& clock_;
  QString corePath_;
  HostStateFile stateFile_;
  HostOwnerLock owner_;
  LinuxTunnelHostOptions options_;
  KillSwitch killSwitch_;

  HostTurns turns_{this};

  QPointer<QProcess> core_;
  quint64 coreRun_ = 0;  // changes whenever the current core is replaced or retired
  int tunnelGeneration_ = 0;
  CoreOutputTail tail_;
};

}  // namespace corvane
