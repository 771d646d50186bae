#include "platform/windows/windows_tunnel_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QStandardPaths>
#include <QWinEventNotifier>

#include <exception>

#include "core/security/core_integrity.h"
#include "platform/linux/host_waits.h"
#include "platform/linux/kill_switch.h"
#include "platform/windows/host/wfp_kill_switch.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

const QString kXrayNotFound = QStringLiteral("XRAY_NOT_FOUND");
const QString kProcessError = QStringLiteral("PROCESS_ERROR");
const QString kProxyError = QStringLiteral("PROXY_ERROR");
const QString kKillSwitchError = QStringLiteral("KILL_SWITCH_ERROR");
const QString kIoError = QStringLiteral("IO_ERROR");
const QString kStateNotWritten = QStringLiteral("无法写入隧道状态文件");
const QString kResolveFailed = QStringLiteral("无法解析节点地址，断网保护未启用");
const QString kApplyFailed = QStringLiteral("断网保护规则应用失败");

// A probe of the local inbound on loopback answers at once; this only bounds a stuck one.
constexpr qint64 kProbeTimeoutMs = 1000;
constexpr qint64 kResolveTimeoutMs = 5000;

QString stateDirOr(const QString& stateDir) {
  return stateDir.isEmpty() ? QStandardPaths::writableLocation(
                                  QStandardPaths::AppLocalDataLocation) +
                                  QStringLiteral("/tunnel-host")
                            : stateDir;
}

std::filesystem::path fsPath(const QString& path) {
  return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
}

winhost::IpAddress toIp(const QHostAddress& address) {
  winhost::IpAddress ip;
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    ip.v6 = true;
    const Q_IPV6ADDR raw = address.toIPv6Address();
    for (int i = 0; i < 16; ++i) ip.bytes[i] = raw[i];
  } else {
    const quint32 v4 = address.toIPv4Address();
    ip.bytes = {static_cast<std::uint8_t>(v4 >> 24), static_cast<std::uint8_t>(v4 >> 16),
                static_cast<std::uint8_t>(v4 >> 8), static_cast<std::uint8_t>(v4)};
  }
  return ip;
}

}  // namespace

WindowsTunnelHost::WindowsTunnelHost(Clock& clock, QString corePath, QString stateDir,
                                     WindowsTunnelHostOptions options, QObject* parent)
    : TunnelHost(parent),
      clock_(clock),
      corePath_(corePath.isEmpty() ? bundledCorePath(QCoreApplication::applicationFilePath())
                                   : std::move(corePath)),
      stateFile_(fsPath(stateDirOr(stateDir) + '/' + QLatin1String(kStateFileName))),
      owner_(fsPath(stateDirOr(stateDir) + '/' + QLatin1String(kOwnerLockFileName))),
      options_(options) {}

WindowsTunnelHost::~WindowsTunnelHost() {
  // The core must not outlive its host; what it changed outside is repaired by the next run.
  stopCore();
}

// --- calls ------------------------------------------------------------------------------------

QCoro::Task<QVariant> WindowsTunnelHost::handle(QString method, QVariantMap arguments) {
  // Proxy mode needs no elevation; the kill switch reports its own lack of privilege.
  if (method == QLatin1String("requestPermission")) co_return true;
  if (method != QLatin1String("initialize") && method != QLatin1String("startTunnel") &&
      method != QLatin1String("stopTunnel")) {
    throw PlatformError(QStringLiteral("NOT_IMPLEMENTED"),
                        QStringLiteral("unknown tunnel host method"));
  }
  // Calls touch the same core, proxy and filters: one at a time, in the order they came.
  HostTurns::Turn turn = co_await turns_.acquire();
  if (method == QLatin1String("initialize")) {
    co_await initialize();
    co_return true;
  }
  if (method == QLatin1String("startTunnel")) co_return co_await startTunnel(std::move(arguments));
  co_await stopTunnel();
  co_return QVariant();
}

QCoro::Task<> WindowsTunnelHost::initialize() {
  // A tunnel of this host is live: what is recorded is its own, not a crashed run's.
  if (core_ || owner_.held()) co_return;
  undoChanges();
  co_return;
}

QCoro::Task<QVariant> WindowsTunnelHost::startTunnel(QVariantMap arguments) {
  const StartArguments start = readStartArguments(arguments);
  const QByteArray& configText = start.configText;
  const Json& config = start.config;
  const bool killSwitch = start.killSwitch;
  if (!QFileInfo(corePath_).isFile()) {
    throw PlatformError(kXrayNotFound, QStringLiteral("no core at %1").arg(corePath_));
  }

  switch (owner_.tryAcquire()) {
    case winhost::OwnerLock::Outcome::Held:
      break;
    case winhost::OwnerLock::Outcome::HeldElsewhere:
      throw PlatformError(kProcessError, QStringLiteral("another tunnel host has its tunnel up"));
    case winhost::OwnerLock::Outcome::Unavailable:
      throw PlatformError(kIoError, kStateNotWritten);
  }

  // A new start replaces the running core; its exit is ours and is not reported.
  stopCore();

  std::exception_ptr failure;
  try {
    // Another program on the port would answer our readiness probe in place of our core.
    // Its own code: no other node can mend it, so a connect stops at once and says why.
    if (co_await localPortAccepts(clock_, this, options_.httpPort, kProbeTimeoutMs)) {
      throw PlatformError(
          QStringLiteral("LOCAL_PORT_IN_USE"),
          QStringLiteral("本地端口 127.0.0.1:%1 已被其他程序占用，请关闭该程序后重试")
              .arg(options_.httpPort));
    }
    if (killSwitch) {
      co_await applyKillSwitch(config);
    } else {
      removeRecordedKillSwitch();
    }
    winhost::SystemProxyChanger proxy(wininet_, stateFile_);
    if (!proxy.apply(winhost::tunnelProxyValues(options_.httpPort, options_.socksPort))) {
      throw PlatformError(kProxyError, QString());
    }
    tail_.clear();
    tail_.setSecretsFrom(config);
    if (!startCore(configText)) {
      throw PlatformError(kProcessError,
                          QStringLiteral("the core could not be started: %1").arg(tail_.summary()));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A failed start takes down what this host set: no core, the proxy put back, no filters.
    stopCore();
    undoChanges();
    std::rethrow_exception(failure);
  }

  ++tunnelGeneration_;
  report(QStringLiteral("switching"));
  watchReadiness(coreRun_);
  co_return true;
}

QCoro::Task<> WindowsTunnelHost::stopTunnel() {
  stopCore();
  undoChanges();
  report(QStringLiteral("disconnected"));
  // The report travels queued; let it reach the client before this call returns, so it can
  // never land on the next start's wait.
  co_await drainQueuedEvents(this);
}

// --- kill switch ------------------------------------------------------------------------------

QCoro::Task<std::vector<winhost::IpAddress>> WindowsTunnelHost::resolve(QString host) {
  if (const auto literal = winhost::parseIpAddress(host.toStdString())) {
    co_return std::vector<winhost::IpAddress>{*literal};
  }
  GateHandle gate(this);
  std::vector<winhost::IpAddress> found;
  const int id =
      QHostInfo::lookupHost(host, gate.get(), [&found, g = gate.get()](const QHostInfo& info) {
        for (const QHostAddress& a : info.addresses()) found.push_back(toIp(a));
        g->open();
      });
  gate->openAfter(clock_, kResolveTimeoutMs);
  co_await *gate;
  QHostInfo::abortHostLookup(id);
  co_return found;
}

QCoro::Task<> WindowsTunnelHost::applyKillSwitch(Json config) {
  winhost::HostState state = stateFile_.load();
  const bool recordedBefore = state.killSwitch;
  // Recorded before the filters go in, so a crash in between still gets them removed.
  state.killSwitch = true;
  if (!stateFile_.save(state)) throw PlatformError(kIoError, kStateNotWritten);

  std::vector<winhost::NodeEndpoint> endpoints;
  bool byName = false;
  std::exception_ptr failure;
  try {
    for (const NodeServer& server : KillSwitch::nodeServers(config)) {
      byName = byName || !winhost::parseIpAddress(server.address.toStdString());
      const std::vector<winhost::IpAddress> ips = co_await resolve(server.address);
      if (ips.empty()) throw PlatformError(kKillSwitchError, kResolveFailed);
      for (const winhost::IpAddress& ip : ips) endpoints.push_back({ip, server.port});
    }
    // The core looks a node's name up again itself, so the name servers stay reachable.
    const std::vector<winhost::IpAddress> nameServers =
        byName ? winhost::systemNameServers() : std::vector<winhost::IpAddress>{};
    std::string detail;
    switch (winhost::addKillSwitchFilters(winhost::killSwitchRules(endpoints, nameServers),
                                          &detail)) {
      case winhost::KillSwitchStatus::Ok:
        break;
      case winhost::KillSwitchStatus::NoPrivilege:
        throw PlatformError(kKillSwitchError, QString());
      case winhost::KillSwitchStatus::Failed:
        qWarning("tunnel host: kill switch: %s", detail.c_str());
        throw PlatformError(kKillSwitchError, kApplyFailed);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The filters go in within one transaction: a failed one left none of ours behind.
    if (!recordedBefore) {
      state = stateFile_.load();
      state.killSwitch = false;
      stateFile_.save(state);
    }
    std::rethrow_exception(failure);
  }
}

void WindowsTunnelHost::removeRecordedKillSwitch() {
  if (!stateFile_.load().killSwitch) return;
  if (!winhost::removeKillSwitchFilters()) {
    qWarning("tunnel host: removing the kill-switch filters failed");
    return;
  }
  winhost::HostState state = stateFile_.load();
  state.killSwitch = false;
  if (!stateFile_.save(state)) qWarning("tunnel host: cannot update the state file");
}

void WindowsTunnelHost::undoChanges() {
  // What a live host recorded is its own to undo; a record nobody holds is a gone run's.
  if (owner_.tryAcquire() != winhost::OwnerLock::Outcome::Held) return;
  winhost::SystemProxyChanger proxy(wininet_, stateFile_);
  if (!proxy.restore()) qWarning("tunnel host: restoring the system proxy failed");
  // Last: the filters go only once nothing points at the tunnel any more.
  removeRecordedKillSwitch();
  // What could not be undone stays this host's, to try again at its next start or stop.
  if (stateFile_.load().empty()) owner_.release();
}

// --- core process -----------------------------------------------------------------------------

bool WindowsTunnelHost::startCore(const QByteArray& config) {
  auto core = std::make_unique<winhost::CoreProcess>();
  const quint64 run = ++coreRun_;
  std::string error;
  const QString program = QDir::toNativeSeparators(QFileInfo(corePath_).absoluteFilePath());
  // The configuration goes to standard input only: never into a file or the argument list.
  if (!core->start(program.toStdWString(), {L"-config", L"stdin:"},
                   QDir::toNativeSeparators(QFileInfo(corePath_).absolutePath()).toStdWString(),
                   config.toStdString(), &error)) {
    tail_.append(QByteArray::fromStdString(error) + '\n');
    return false;
  }
  core_ = std::move(core);
  auto* ended = new QWinEventNotifier(core_->processHandle(), this);
  coreEnded_ = ended;
  connect(ended, &QWinEventNotifier::activated, this, [this, run] { onCoreFinished(run); });
  return true;
}

void WindowsTunnelHost::stopCore() {
  ++coreRun_;
  if (coreEnded_) {
    coreEnded_->setEnabled(false);
    coreEnded_->deleteLater();
  }
  coreEnded_ = nullptr;
  // xray.exe has no console and no window to be asked to end: the job ends it at once.
  if (core_) core_->stop(0);
  core_.reset();
}

void WindowsTunnelHost::takeCoreOutput() {
  if (core_) tail_.append(QByteArray::fromStdString(core_->takeOutput()));
}

void WindowsTunnelHost::onCoreFinished(quint64 run) {
  if (run != coreRun_ || !core_) return;  // stopped or replaced on purpose
  takeCoreOutput();
  tail_.flush();
  const quint32 exitCode = core_->exitCode();
  stopCore();
  QString message = QStringLiteral("the core exited with code %1").arg(exitCode);
  const QString tail = tail_.summary();
  if (!tail.isEmpty()) message += QStringLiteral(": ") + tail;
  // The proxy and filters stay as they are: traffic keeps failing closed until the client
  // decides (it recovers, falls back or stops the tunnel).
  report(QStringLiteral("error"), kProcessError, message);
}

QCoro::Task<> WindowsTunnelHost::watchReadiness(quint64 run) {
  QPointer<WindowsTunnelHost> self(this);
  const Stopwatch waited(clock_);
  for (;;) {
    const bool up = co_await localPortAccepts(clock_, this, options_.httpPort, kProbeTimeoutMs);
    if (!self || run != coreRun_ || !core_) co_return;  // exited (reported) or stopped
    if (up) {
      report(QStringLiteral("connected"));
      co_return;
    }
    if (waited.elapsedMs() >= options_.readyTimeoutMs) break;
    co_await pauseFor(clock_, this, options_.readyPollIntervalMs);
    if (!self || run != coreRun_ || !core_) co_return;
  }
  HostTurns::Turn turn = co_await turns_.acquire();
  if (run != coreRun_ || !core_) co_return;  // a call stopped or replaced it meanwhile
  takeCoreOutput();
  QString message = QStringLiteral("the core did not open 127.0.0.1:%1 within %2 ms")
                        .arg(options_.httpPort)
                        .arg(options_.readyTimeoutMs);
  const QString tail = tail_.summary();
  if (!tail.isEmpty()) message += QStringLiteral(": ") + tail;
  report(QStringLiteral("error"), kProcessError, message);
  stopCore();
}

// --- helpers ----------------------------------------------------------------------------------

void WindowsTunnelHost::report(const QString& state, const QString& code, const QString& message) {
  Q_EMIT statusReport(tunnelStatus(state, tunnelGeneration_, code, message));
}

}  // namespace corvane
