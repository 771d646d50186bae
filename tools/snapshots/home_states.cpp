// The home tab's states for corvane-snapshots: disconnected, connecting, connected with its
// latency, failed with the banner, a non-member and no nodes. Each run has its own client
// services with a tunnel host that starts nothing (it reports what the state needs) and
// latency probes that answer with fixed figures, so no core runs and the desktop proxy stays.
#include "home_states.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <functional>

#include "app/app_context.h"
#include "app/app_router.h"
#include "app/home_services.h"
#include "app/main_window.h"
#include "app/vpn_client_app.h"
#include "auth/auth_manager.h"
#include "core/services/tunnel_host.h"
#include "staging.h"

namespace corvane {

using snapshots::await;
using snapshots::settle;
using snapshots::settleUntil;

namespace {

// Starts nothing: answers every call and reports what `outcome` says for a start.
class StagedTunnelHost final : public TunnelHost {
 public:
  enum class Outcome { silent, connected, error };
  Outcome outcome = Outcome::silent;

  QCoro::Task<QVariant> handle(QString method, QVariantMap) override {
    if (method == QLatin1String("startTunnel")) {
      QVariantMap status;
      if (outcome == Outcome::connected)
        status[QStringLiteral("state")] = QStringLiteral("connected");
      if (outcome == Outcome::error) {
        status[QStringLiteral("state")] = QStringLiteral("error");
        status[QStringLiteral("code")] = QStringLiteral("XRAY_START_FAILED");
        status[QStringLiteral("message")] = QStringLiteral("core exited");
      }
      if (!status.isEmpty()) Q_EMIT statusReport(status);
    } else if (method == QLatin1String("stopTunnel")) {
      Q_EMIT statusReport({{QStringLiteral("state"), QStringLiteral("disconnected")}});
    }
    co_return QVariant(true);
  }
};

QCoro::Task<std::optional<int>> fixedLatency(QString host) {
  // Figures that read like a near line, the same for the same node on every run.
  co_return 40 + static_cast<int>(qHash(host) % 120);
}

// One client over `bff` with the staged host, signed in (or given a session), showing home.
struct Run : snapshots::StagedClient {
  StagedTunnelHost* host = nullptr;
  std::unique_ptr<HomeServicesProvider> provider;

  bool open(const QString& bff) {
    return StagedClient::open(
        [&](AppContext::Options& o) {
          o.executablePath = home.filePath("bin/corvane");
          snapshots::aimAt(o, bff);
          host = snapshots::stageTunnelHost<StagedTunnelHost>(o);
        },
        [this] {
          // The same services as the client's, with probes that answer at once.
          provider = std::make_unique<HomeServicesProvider>([this] {
            HomeViewModel::Services s = homeServicesFor(*context, *root->router(), *root->toasts());
            s.probe = [](QString host, int) { return fixedLatency(std::move(host)); };
            return s;
          });
          provider->attachTo(*window->engine());
        });
  }

  bool show() { return startAt(QStringLiteral("/")); }

  HomeViewModel* viewModel() {
    return screenModel<HomeViewModel>(QStringLiteral("homeScreen"),
                                      QStringLiteral("homeViewModel"));
  }
};

}  // namespace

int shootHomeStates(const HomeSnapshotInputs& in) {
  snapshots::Shots shots{in.outDir, QStringLiteral("home-")};

  if (!in.bff.isEmpty() && !in.email.isEmpty()) {
    Run run;
    if (!run.open(in.bff) ||
        !snapshots::signIn(run.context->authManager(), in.email, in.password) || !run.show()) {
      std::fprintf(stderr, "snapshots: home states could not start\n");
      return shots.written;
    }
    HomeViewModel* vm = nullptr;
    settleUntil([&] { return (vm = run.viewModel()) && vm->nodesReady(); }, 15000);
    if (!vm) return shots.written;
    settleUntil([&] { return vm->bestLatency().has_value(); }, 5000);
    shots.grab(run, QStringLiteral("disconnected"));

    VpnConnectionService& vpn = run.context->vpnConnection();
    run.host->outcome = StagedTunnelHost::Outcome::silent;
    vm->tapConnect();
    settleUntil([&] { return vpn.state() == VpnConnectionState::connecting; }, 15000);
    shots.grab(run, QStringLiteral("connecting"));

    Q_EMIT run.host->statusReport({{QStringLiteral("state"), QStringLiteral("connected")}});
    settleUntil([&] { return vm->connectedLatency().has_value(); }, 10000);
    shots.grab(run, QStringLiteral("connected"));

    vm->tapConnect();
    settleUntil(
        [&] { return vpn.state() == VpnConnectionState::disconnected && vm->buttonEnabled(); },
        10000);
    run.host->outcome = StagedTunnelHost::Outcome::error;
    settle(900);
    vm->tapConnect();
    settleUntil([&] { return !vm->requestInFlight() && vm->buttonEnabled(); }, 60000);
    settle(2600);  // the toast has gone; the banner stays
    shots.grab(run, QStringLiteral("failed"));
  }

  if (!in.bff.isEmpty()) {
    // A new account has no membership: the badge reads "未开通".
    Run run;
    if (run.open(in.bff) &&
        snapshots::registerNewAccount(run.context->authManager(), QStringLiteral("snapshot-")) &&
        run.show()) {
      HomeViewModel* vm = nullptr;
      settleUntil([&] { return (vm = run.viewModel()) && vm->nodesReady(); }, 15000);
      shots.grab(run, QStringLiteral("nonmember"));
    }
  }

  {
    // No backend answers: no account, no nodes, nothing to connect.
    Run run;
    if (run.open(QStringLiteral("http://127.0.0.1:9"))) {
      snapshots::storeSession(run.context->authManager());
      if (run.show()) {
        HomeViewModel* vm = nullptr;
        settleUntil([&] { return (vm = run.viewModel()) && vm->nodesReady(); }, 30000);
        shots.grab(run, QStringLiteral("nonodes"));
      }
    }
  }
  return shots.written;
}

}  // namespace corvane
