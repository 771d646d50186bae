#include "connect_command.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include <qcoro/qcorosignal.h>

#include "core/rule_strategy/rule_strategy_service.h"
#include "core/services/connection_checks.h"
#include "core/services/vpn_connection_service.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "core/time/clock.h"
#include "core/vpn/connect_gate.h"
#include "display_nodes_command.h"
#include "foreground_run.h"
#include "shape_options.h"

namespace corvane::ctl {
namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kCmd = "connect";
constexpr qint64 kMaxCertificateBytes = 1024 * 1024;
constexpr qint64 kFinalStopMs = 3000;

// The end of a run, with its exit code; its timer's timeout (fired at once) tells the waiting
// run.
class RunEnd : public QTimer {
 public:
  RunEnd() { setSingleShot(true); }
  bool reached() const { return code_.has_value(); }
  int code() const { return code_.value_or(kExitFailure); }
  void reach(int code) {
    if (code_) return;
    code_ = code;
    start(0);
  }

 private:
  std::optional<int> code_;
};

// The service's state as one line: the node's name, never its link.
QString stateLine(const VpnConnectionService& service) {
  return compact(Json{
      {"state", toString(service.state()).toStdString()},
      {"node", service.currentNode() ? Json(service.currentNode()->name.toStdString()) : Json()},
      {"notice", model_json::optText(service.statusNotice())},
      {"error", model_json::optText(service.lastConnectError())}});
}

// HOST or HOST:PORT, nothing else (no scheme, user, path or query).
bool isHostAndPort(const QString& text) {
  if (text.isEmpty() || text.contains(u'/') || text.contains(u'@') || text.contains(u'?') ||
      text.contains(u'#')) {
    return false;
  }
  const QUrl url(QStringLiteral("https://") + text);
  return url.isValid() && !url.host().isEmpty() && url.path().isEmpty();
}

struct CheckOptions {
  std::optional<QString> host;
  QList<QSslCertificate> trusted;
};

// Takes --check-host and --check-ca out of `args`; none (after saying why) on bad input.
std::optional<CheckOptions> takeCheckOptions(QStringList& args, CommandIo& io) {
  CheckOptions out;
  QStringList rest;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (a != u"--check-host" && a != u"--check-ca") {
      rest.append(a);
      continue;
    }
    if (i + 1 >= args.size()) {
      fail(io, kCmd, QStringLiteral("%1 needs a value").arg(a));
      return std::nullopt;
    }
    const QString value = args.at(++i).trimmed();
    if (a == u"--check-host") {
      if (!isHostAndPort(value)) {
        fail(io, kCmd, QStringLiteral("--check-host takes HOST or HOST:PORT"));
        return std::nullopt;
      }
      out.host = value;
      continue;
    }
    QFile file(value);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCertificateBytes) {
      fail(io, kCmd, QStringLiteral("cannot read %1").arg(value));
      return std::nullopt;
    }
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
      fail(io, kCmd, QStringLiteral("%1 holds no PEM certificate").arg(value));
      return std::nullopt;
    }
    out.trusted += certificates;
  }
  args = rest;
  return out;
}

QCoro::Task<> disconnectThenEnd(VpnConnectionService& service, TunnelDriver& driver, RunEnd& end) {
  try {
    auto userStop = service.disconnectFromUser();
    co_await std::move(userStop);
    // As the client's exit sequence does: whatever a recovery left running goes too. The
    // user's stop is the last state shown; the report of this one only tells "disconnected"
    // again.
    QObject::disconnect(&service, nullptr, &end, nullptr);
    auto stop = driver.disconnectV2Ray();
    co_await std::move(stop);
  } catch (...) {
  }
  end.reach(kExitOk);
}

QCoro::Task<int> connectRun(SignedInServices s, QString nodeId, ShapeOptions options,
                            CheckOptions checkOptions, CommandIo& io, StopSignals& stopSignals) {
  auto listing = serversScreenNodes(s);
  const std::vector<Node> nodes = co_await std::move(listing);
  const auto wanted =
      std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == nodeId; });
  if (wanted == nodes.end()) {
    co_return fail(io, kCmd, QStringLiteral("no display node has the id ") + nodeId, kExitFailure);
  }

  RuleStrategyService strategies(s.clock);
  ForegroundTunnel tunnel(s.clock, s.preferences, strategies, options);
  ClientVpnConnectGate gate(connectGateServices(s));
  ClientVpnConnectGateAdapter gateAdapter(gate);
  const ConnectionCheckHosts hosts = checkOptions.host
                                         ? ConnectionCheckHosts::allAt(*checkOptions.host)
                                         : ConnectionCheckHosts::fromPreferences(s.preferences);
  HttpConnectionChecks checks(s.network, s.clock, hosts, checkOptions.trusted);
  VpnSyncBurstCalm calm(s.clock);
  const SubscriptionFeedContext feeds{&s.network, &s.clock, nullptr};
  // The service's console lines arrive sanitised; recovery and reconnect steps go to stderr.
  auto console = [&io](const QString& line) {
    if (!line.startsWith(QLatin1String("[AutoRecover]")) &&
        !line.startsWith(QLatin1String("[Reconnect]"))) {
      return;
    }
    io.err << line << '\n';
    io.err.flush();
  };
  VpnConnectionService service(VpnConnectionService::Services{
      tunnel.driver, gateAdapter, checks, s.clock, calm,
      VpnConnectionService::accountFrom(s.api, s.flags, feeds), console});

  RunEnd end;
  bool up = false;  // the intent connected; from then on a final stop ends the run
  bool stopping = false;
  QString printed;
  auto endedForGood = [&] {
    return up && !stopping && service.state() == VpnConnectionState::disconnected &&
           !service.recoveryRunning();
  };
  QObject::connect(&service, &VpnConnectionService::changed, &end, [&] {
    const QString line = stateLine(service);
    if (line != printed) {
      printed = line;
      io.out << line << '\n';
      io.out.flush();
    }
    // A recovery passes through "disconnected" between its steps (and may clear its flags on
    // the way); only a stop that is still there a little later is final.
    if (endedForGood()) {
      s.clock.singleShot(kFinalStopMs, &end, [&] {
        if (endedForGood()) end.reach(kExitFailure);
      });
    }
  });
  stopSignals.onStop(&end, [&] {
    if (stopping || end.reached()) return;
    stopping = true;
    io.err << "corvanectl " << kCmd << ": disconnecting\n";
    io.err.flush();
    disconnectThenEnd(service, tunnel.driver, end);
  });

  auto intent = service.submitUserConnectIntent(*wanted, nodes);
  const bool connected = co_await std::move(intent);
  if (!end.reached() && !stopping) {
    if (connected) {
      up = true;
    } else {
      // The gate's or the tunnel's reason is already on the last state line.
      end.reach(kExitFailure);
    }
  }
  if (!end.reached() || end.isActive()) co_await qCoro(&end, &QTimer::timeout);
  if (!stopping) {
    // A run that ended by itself leaves nothing behind either; its last line stands.
    QObject::disconnect(&service, nullptr, &end, nullptr);
    if (service.isConnected()) {
      auto stop = service.disconnect(true);
      co_await std::move(stop);
    }
    try {
      auto stop = tunnel.driver.disconnectV2Ray();
      co_await std::move(stop);
    } catch (...) {
    }
  }
  co_return end.code();
}

}  // namespace

int runConnect(const QStringList& arguments, CommandIo& io) {
  QStringList args = arguments;
  const std::optional<CheckOptions> checkOptions = takeCheckOptions(args, io);
  if (!checkOptions) return kExitUsage;
  const auto options = parseShapeOptions(args, kCmd, io, /*allowKillSwitch=*/true, "NODE_ID");
  if (!options) return kExitUsage;
  const QString nodeId = options->link->trimmed();
  if (nodeId.isEmpty()) return fail(io, kCmd, QStringLiteral("NODE_ID is empty"));

  StopSignals stopSignals;
  if (!stopSignals.ok())
    return fail(io, kCmd, QStringLiteral("cannot watch for signals"), kExitFailure);
  return withSignedInServices(io, kCmd, [&](SignedInServices s) -> QCoro::Task<int> {
    auto run = connectRun(s, nodeId, *options, *checkOptions, io, stopSignals);
    co_return co_await std::move(run);
  });
}

}  // namespace corvane::ctl
