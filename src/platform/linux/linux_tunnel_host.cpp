#include "platform/linux/linux_tunnel_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <exception>

#include <sys/prctl.h>
#include <unistd.h>

#include "core/security/core_integrity.h"
#include "platform/linux/host_waits.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

const QString kXrayNotFound = QStringLiteral("XRAY_NOT_FOUND");
const QString kProcessError = QStringLiteral("PROCESS_ERROR");
const QString kLocalPortInUse = QStringLiteral("LOCAL_PORT_IN_USE");
const QString kProxyError = QStringLiteral("PROXY_ERROR");
const QString kIoError = QStringLiteral("IO_ERROR");
const QString kStateNotWritten = QStringLiteral("无法写入隧道状态文件");

// A probe of the local inbound on loopback answers at once; this only bounds a stuck one.
constexpr qint64 kProbeTimeoutMs = 1000;
// After SIGKILL the process is gone at once; this only bounds the wait for its exit signal.
constexpr qint64 kKillWaitMs = 2000;

QString defaultStateDir() {
  return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
         QStringLiteral("/tunnel-host");
}

QString stateDirOr(const QString& stateDir) {
  return stateDir.isEmpty() ? defaultStateDir() : stateDir;
}

}  // namespace

LinuxTunnelHost::LinuxTunnelHost(Clock& clock, QString corePath, QString stateDir,
                                 LinuxTunnelHostOptions options, QObject* parent)
    : TunnelHost(parent),
      clock_(clock),
      corePath_(corePath.isEmpty() ? bundledCorePath(QCoreApplication::applicationFilePath())
                                   : std::move(corePath)),
      stateFile_(stateDirOr(stateDir) + '/' + QLatin1String(kStateFileName)),
      owner_(stateDirOr(stateDir) + '/' + QLatin1String(kOwnerLockFileName)),
      options_(std::move(options)),
      killSwitch_(clock, this, options_.nftProgram, options_.resolvConfPaths) {}

LinuxTunnelHost::~LinuxTunnelHost() {
  // The core must not outlive its host; what it changed outside is repaired by the next run.
  if (core_) {
    core_->disconnect(this);
    if (core_->state() != QProcess::NotRunning) {
      core_->kill();
      core_->waitForFinished(kKillWaitMs);
    }
  }
}

qint64 LinuxTunnelHost::corePid() const {
  return core_ && core_->state() == QProcess::Running ? core_->processId() : 0;
}

// --- calls ------------------------------------------------------------------------------------

QCoro::Task<QVariant> LinuxTunnelHost::handle(QString method, QVariantMap arguments) {
  // Proxy mode needs no elevation; the kill switch reports its own lack of privilege.
  if (method == QLatin1String("requestPermission")) co_return true;
  if (method != QLatin1String("initialize") && method != QLatin1String("startTunnel") &&
      method != QLatin1String("stopTunnel")) {
    throw PlatformError(QStringLiteral("NOT_IMPLEMENTED"),
                        QStringLiteral("unknown tunnel host method"));
  }
  // Calls touch the same core, proxy and firewall: one at a time, in the order they came.
  HostTurns::Turn turn = co_await turns_.acquire();
  if (method == QLatin1String("initialize")) {
    co_await initialize();
    co_return true;
  }
  if (method == QLatin1String("startTunnel")) co_return co_await startTunnel(std::move(arguments));
  co_await stopTunnel();
  co_return QVariant();
}

QCoro::Task<> LinuxTunnelHost::initialize() {
  // A tunnel of this host is live: what is recorded is its own, not a crashed run's.
  if (core_ || owner_.held()) co_return;
  co_await undoChanges();
}

QCoro::Task<QVariant> LinuxTunnelHost::startTunnel(QVariantMap arguments) {
  const StartArguments start = readStartArguments(arguments);
  const QByteArray& configText = start.configText;
  const Json& config = start.config;
  const bool killSwitch = start.killSwitch;

  const QFileInfo core(corePath_);
  if (!core.isFile() || !core.isExecutable()) {
    throw PlatformError(kXrayNotFound, QStringLiteral("no core at %1").arg(corePath_));
  }

  // Before the first change: while another host has its tunnel up, everything recorded is that
  // host's, and this start neither touches it nor takes it down on its way out.
  switch (owner_.tryAcquire()) {
    case HostOwnerLock::Outcome::Held:
      break;
    case HostOwnerLock::Outcome::HeldElsewhere: {
      const QString message =
          QStringLiteral("another tunnel host (pid %1) has its tunnel up").arg(owner_.holderPid());
      qWarning("tunnel host: %s", qPrintable(message));
      throw PlatformError(kProcessError, message);
    }
    case HostOwnerLock::Outcome::Unavailable:
      throw PlatformError(kIoError, kStateNotWritten);
  }

  // A new start replaces the running core; its exit is ours and is not reported.
  co_await stopCore();

  std::exception_ptr failure;
  try {
    // Another program on the port would answer our readiness probe in place of our core.
    // Its own code: no other node can mend it, so a connect stops at once and says why.
    if (co_await localPortAccepts(clock_, this, kHttpPort, kProbeTimeoutMs)) {
      throw PlatformError(
          kLocalPortInUse,
          QStringLiteral("本地端口 127.0.0.1:%1 已被其他程序占用，请关闭该程序后重试")
              .arg(kHttpPort));
    }
    if (killSwitch) {
      HostState state = stateFile_.load();
      const bool recordedBefore = state.killSwitch;
      state.killSwitch = true;
      if (!stateFile_.save(state)) throw PlatformError(kIoError, kStateNotWritten);
      try {
        co_await killSwitch_.apply(config);
      } catch (const PlatformError&) {
        // nft applies a script whole or not at all: a failed one left no table of ours.
        if (!recordedBefore) {
          state = stateFile_.load();
          state.killSwitch = false;
          stateFile_.save(state);
        }
        throw;
      }
    } else {
      co_await removeRecordedKillSwitch();
    }
    co_await applyProxy();

    tail_.clear();
    tail_.setSecretsFrom(config);
    if (!co_await startCore(configText)) {
      throw PlatformError(kProcessError,
                          QStringLiteral("the core could not be started: %1").arg(tail_.summary()));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A failed start takes down what this host set (it holds the owner lock): no core, the
    // proxy put back, no kill switch.
    co_await stopCore();
    co_await undoChanges();
    std::rethrow_exception(failure);
  }

  ++tunnelGeneration_;
  report(QStringLiteral("switching"));
  watchReadiness(coreRun_);
  co_return true;
}

QCoro::Task<> LinuxTunnelHost::stopTunnel() {
  co_await stopCore();
  co_await undoChanges();
  report(QStringLiteral("disconnected"));
  // The report travels queued; let it reach the client before this call returns, so it can
  // never land on the next start's wait.
  co_await drainQueuedEvents(this);
}

// --- core process -----------------------------------------------------------------------------

QCoro::Task<bool> LinuxTunnelHost::startCore(QByteArray config) {
  auto* process = new QProcess(this);
  core_ = process;
  const quint64 run = ++coreRun_;
  process->setProgram(corePath_);
  // The configuration goes to standard input only: never into a file or the argument list.
  process->setArguments({QStringLiteral("-config"), QStringLiteral("stdin:")});
  const QString coreDir = QFileInfo(corePath_).absolutePath();
  process->setWorkingDirectory(coreDir);
  // The site and IP lists the rules name ship beside the core: an asset directory the user's
  // environment names for some other core must not change what this tunnel's rules mean.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"), coreDir);
  environment.insert(QStringLiteral("V2RAY_LOCATION_ASSET"), coreDir);
  process->setProcessEnvironment(environment);
  process->setProcessChannelMode(QProcess::MergedChannels);
  const pid_t parent = ::getpid();
  process->setChildProcessModifier([parent] {
    // The core dies with its host, so a crashed client leaves no core holding the ports.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
  });
  connect(process, &QProcess::readyReadStandardOutput, this,
          [this, process] { onCoreOutput(process); });
  connect(process, &QProcess::finished, this,
          [this, run, process](int exitCode, QProcess::ExitStatus status) {
            onCoreFinished(run, process, exitCode, status);
          });

  GateHandle gate(this);
  connect(process, &QProcess::started, gate.get(), [g = gate.get()] { g->open(); });
  connect(process, &QProcess::errorOccurred, gate.get(),
          [g = gate.get()](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) g->open();
          });
  process->start();
  if (process->state() != QProcess::NotRunning) {
    process->write(config);
    process->closeWriteChannel();
  }
  co_await *gate;
  if (process->state() == QProcess::Running) co_return true;
  tail_.append(process->errorString().toUtf8() + '\n');
  if (core_ == process) {
    core_ = nullptr;
    ++coreRun_;
  }
  process->disconnect(this);
  process->deleteLater();
  co_return false;
}

QCoro::Task<> LinuxTunnelHost::stopCore() {
  QPointer<QProcess> process = core_;
  core_ = nullptr;
  ++coreRun_;
  if (process) co_await endProcess(process);
}

QCoro::Task<> LinuxTunnelHost::endProcess(QPointer<QProcess> process) {
  if (process->state() != QProcess::NotRunning) {
    GateHandle ended(this);
    connect(process, &QProcess::finished, ended.get(), [g = ended.get()] { g->open(); });
    ended->openAfter(clock_, options_.stopGraceMs);
    process->terminate();
    co_await *ended;
    if (process && process->state() != QProcess::NotRunning) {
      GateHandle killed(this);
      connect(process, &QProcess::finished, killed.get(), [g = killed.get()] { g->open(); });
      killed->openAfter(clock_, kKillWaitMs);
      process->kill();
      co_await *killed;
    }
  }
  if (process) {
    process->disconnect(this);
    process->deleteLater();
  }
}

void LinuxTunnelHost::onCoreOutput(QProcess* process) {
  const QByteArray output = process->readAllStandardOutput();
  if (process == core_) tail_.append(output);
}

void LinuxTunnelHost::onCoreFinished(quint64 run, QProcess* process, int exitCode,
                                     QProcess::ExitStatus status) {
  if (run != coreRun_ || process != core_) return;  // stopped or replaced on purpose
  tail_.append(process->readAllStandardOutput());
  tail_.flush();
  core_ = nullptr;
  ++coreRun_;
  process->disconnect(this);
  process->deleteLater();
  QString message = status == QProcess::CrashExit
                        ? QStringLiteral("the core was terminated")
                        : QStringLiteral("the core exited with code %1").arg(exitCode);
  const QString tail = tail_.summary();
  if (!tail.isEmpty()) message += QStringLiteral(": ") + tail;
  // The proxy and kill switch stay as they are: traffic keeps failing closed until the client
  // decides (it recovers, falls back or stops the tunnel).
  report(QStringLiteral("error"), kProcessError, message);
}

QCoro::Task<> LinuxTunnelHost::watchReadiness(quint64 run) {
  QPointer<LinuxTunnelHost> self(this);
  const Stopwatch waited(clock_);
  const qint64 longest = std::max<qint64>(1, options_.readyPollIntervalMs);
  qint64 pause = std::clamp<qint64>(options_.readyPollFirstMs, 1, longest);
  for (;;) {
    const bool up = co_await localPortAccepts(clock_, this, kHttpPort, kProbeTimeoutMs);
    if (!self || run != coreRun_ || !core_) co_return;  // exited (reported) or stopped
    if (up) {
      report(QStringLiteral("connected"));
      co_return;
    }
    if (waited.elapsedMs() >= options_.readyTimeoutMs) break;
    co_await pauseFor(clock_, this, pause);
    pause = std::min(pause * 2, longest);
    if (!self || run != coreRun_ || !core_) co_return;
  }
  // Stopping the core is a change like any call's: it takes its turn, so a start that comes
  // in meanwhile waits until the old core is gone and finds the port free.
  // (The wait for the turn only ever resumes while the host lives.)
  HostTurns::Turn turn = co_await turns_.acquire();
  if (run != coreRun_ || !core_) co_return;  // a call stopped or replaced it meanwhile
  QString message = QStringLiteral("the core did not open 127.0.0.1:%1 within %2 ms")
                        .arg(kHttpPort)
                        .arg(options_.readyTimeoutMs);
  const QString tail = tail_.summary();
  if (!tail.isEmpty()) message += QStringLiteral(": ") + tail;
  report(QStringLiteral("error"), kProcessError, message);
  co_await stopCore();
}

// --- desktop proxy and kill switch ------------------------------------------------------------

std::unique_ptr<DesktopProxy> LinuxTunnelHost::proxyFor(const QString& name) {
  if (name == QLatin1String("gnome")) {
    return std::make_unique<GnomeProxy>(clock_, this, options_.gsettingsProgram);
  }
  if (name == QLatin1String("kde")) {
    return std::make_unique<KdeProxy>(clock_, this, options_.kdeConfigDir,
                                      options_.kdeNotifyProgram);
  }
  return nullptr;
}

QCoro::Task<std::unique_ptr<DesktopProxy>> LinuxTunnelHost::desktopProxy() {
  switch (options_.desktopProxy) {
    case DesktopProxyChoice::None:
      co_return std::unique_ptr<DesktopProxy>();
    case DesktopProxyChoice::Gnome:
      co_return proxyFor(QStringLiteral("gnome"));
    case DesktopProxyChoice::Kde:
      co_return proxyFor(QStringLiteral("kde"));
    case DesktopProxyChoice::Auto:
      break;
  }
  switch (detectDesktop(QProcessEnvironment::systemEnvironment())) {
    case DesktopKind::Gnome: {
      auto gnome = std::make_unique<GnomeProxy>(clock_, this, options_.gsettingsProgram);
      // A GNOME-like session without the proxy schema has no system proxy to set.
      if (co_await gnome->available()) co_return gnome;
      co_return std::unique_ptr<DesktopProxy>();
    }
    case DesktopKind::Kde:
      co_return proxyFor(QStringLiteral("kde"));
    case DesktopKind::None:
      break;
  }
  co_return std::unique_ptr<DesktopProxy>();
}

QCoro::Task<> LinuxTunnelHost::applyProxy() {
  std::unique_ptr<DesktopProxy> proxy = co_await desktopProxy();
  if (!proxy) co_return;
  HostState state = stateFile_.load();
  if (state.proxy &&
      QString::fromStdString(state.proxy->value("desktop", std::string())) != proxy->name()) {
    // Left over from another desktop's session: put that one back before recording anew.
    co_await restoreRecordedProxy();
    state = stateFile_.load();
  }
  // Recorded once, before the first change. A record that is already there holds the user's
  // own settings (from a tunnel still up or a crashed run); recording again would save ours.
  if (!state.proxy) {
    Json previous = co_await proxy->snapshot();
    state = stateFile_.load();
    state.proxy = Json{{"desktop", proxy->name().toStdString()}, {"previous", previous}};
    if (!stateFile_.save(state)) throw PlatformError(kProxyError, kStateNotWritten);
  }
  // Named first: GCC 12 destroys a braced aggregate written inside `co_await` twice.
  const ProxyEndpoints endpoints{QStringLiteral("127.0.0.1"), kHttpPort, kSocksPort};
  co_await proxy->apply(endpoints);
}

QCoro::Task<> LinuxTunnelHost::restoreRecordedProxy() {
  const HostState recorded = stateFile_.load();
  if (!recorded.proxy) co_return;
  const QString desktop = QString::fromStdString(recorded.proxy->value("desktop", std::string()));
  std::unique_ptr<DesktopProxy> proxy = proxyFor(desktop);
  bool restored = !proxy;  // an unknown record cannot be acted on; drop it
  if (proxy) {
    try {
      co_await proxy->restore(recorded.proxy->value("previous", Json::object()));
      restored = true;
    } catch (const PlatformError& e) {
      // Kept on record: the next stop or start tries again.
      qWarning("tunnel host: restoring the desktop proxy failed: %s", qPrintable(e.message()));
    }
  }
  if (!restored) co_return;
  HostState state = stateFile_.load();
  state.proxy.reset();
  if (!stateFile_.save(state)) qWarning("tunnel host: cannot update the state file");
}

QCoro::Task<> LinuxTunnelHost::removeRecordedKillSwitch() {
  if (!stateFile_.load().killSwitch) co_return;
  if (!co_await killSwitch_.remove()) {
    qWarning("tunnel host: removing the kill-switch table failed");
    co_return;
  }
  HostState state = stateFile_.load();
  state.killSwitch = false;
  if (!stateFile_.save(state)) qWarning("tunnel host: cannot update the state file");
}

QCoro::Task<> LinuxTunnelHost::undoChanges() {
  // What a live host recorded is its own to undo. Without a live owner the record was left by
  // a run that is gone: this host takes it over and repairs it.
  if (owner_.tryAcquire() != HostOwnerLock::Outcome::Held) co_return;
  co_await restoreRecordedProxy();
  // Last: the firewall opens only once nothing points at the tunnel any more.
  co_await removeRecordedKillSwitch();
  // What could not be undone stays this host's, to try again at its next start or stop.
  if (stateFile_.load().empty()) owner_.release();
}

// --- helpers ----------------------------------------------------------------------------------

void LinuxTunnelHost::report(const QString& state, const QString& code, const QString& message) {
  Q_EMIT statusReport(tunnelStatus(state, tunnelGeneration_, code, message));
}

}  // namespace corvane
