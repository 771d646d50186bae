// The servers and line-selection tabs' states for corvane-snapshots: loading skeletons, the list
// with flags and latencies, a search without result, connecting and connected rows, the line
// test running and finished, filters applied, and an account without membership. Each run has
// its own client with a tunnel host that starts nothing and probes that answer with fixed
// figures, so no core runs and the desktop proxy stays.
#include "servers_states.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

#include "app/app_router.h"
#include "app/main_window.h"
#include "app/servers_services.h"
#include "app/vpn_client_app.h"
#include "auth/auth_manager.h"
#include "core/services/tunnel_host.h"
#include "staging.h"

namespace corvane {

using snapshots::await;
using snapshots::settle;
using snapshots::settleUntil;

namespace {

// Starts nothing; reports "connected" for a start only when told to.
class QuietTunnelHost final : public TunnelHost {
 public:
  // While false, a start leaves the client in "connecting" until the run emits a report itself;
  // while true, handle() reports "connected" on its own.
  bool comesUp = false;

  // Each call is answered with true, whatever the method. The tunnel's state travels apart from
  // that answer, through statusReport, and is emitted before the task returns.
  QCoro::Task<QVariant> handle(QString method, QVariantMap) override {
    if (method == QLatin1String("startTunnel") && comesUp) {
      Q_EMIT statusReport({{QStringLiteral("state"), QStringLiteral("connected")}});
    } else if (method == QLatin1String("stopTunnel")) {
      Q_EMIT statusReport({{QStringLiteral("state"), QStringLiteral("disconnected")}});
    }
    co_return QVariant(true);
  }
};

// A figure that reads like a near line, the same for the same host on every run.
int nearLatency(const QString& host) {
  // The remainder is 0 to 149, so the figure lies between 30 and 179 ms.
  return 30 + static_cast<int>(qHash(host) % 150);
}

// A socket whose connect "answers" after the host's figure (with a little jitter), without
// touching the network.
class StagedSocket final : public QTcpSocket {
 public:
  // Only the state changes and the signal of a connect are played; the base class's connect is not
  // called, so no host name is looked up and no packet leaves.
  void connectToHost(const QString& host, quint16 port, OpenMode = ReadWrite,
                     NetworkLayerProtocol = AnyIPProtocol) override {
    setSocketState(ConnectingState);
    const QString endpoint = host + QLatin1Char(':') + QString::number(port);
    // The jitter is 0 to 8 ms, so a connect takes 30 to 187 ms. The counter goes into the hash so
    // that repeated connects on one socket can differ while each run still gives the same series.
    const int delay =
        nearLatency(endpoint) + static_cast<int>(qHash(endpoint + QString::number(++n_)) % 9);
    // With the socket as the timer's context, a socket deleted before its delay is over gets no
    // late call.
    QTimer::singleShot(delay, this, [this] {
      // The state changes before the signal, so a slot that reads state() already sees the socket
      // connected.
      setSocketState(ConnectedState);
      Q_EMIT connected();
    });
  }

 private:
  int n_ = 0;
};

// The endpoint is taken by value so that the coroutine's frame owns it; the caller passes a
// temporary.
QCoro::Task<std::optional<int>> fixedLatency(QString endpoint) {
  co_return nearLatency(endpoint);
}

// Member order matters: the members go in reverse, so the line provider goes before the tester it
// refers to, and both providers go before the base's window, root and context, which their lambdas
// use.
struct Run : snapshots::StagedClient {
  // Not owned: the context holds the host, so this is valid from open() for as long as the context
  // lives.
  QuietTunnelHost* host = nullptr;
  std::unique_ptr<ServersServicesProvider> servers;
  std::unique_ptr<LineQualityTestService> tester;
  std::unique_ptr<LineSelectionServicesProvider> lines;

  // The first lambda runs while the options are being filled, the second once context, root and
  // window exist. Only the second may touch them, and it attaches both providers before the root
  // page loads.
  bool open(const QString& bff) {
    return StagedClient::open(
        [&](AppContext::Options& o) {
          // Replaces the path of the snapshot program, which StagedClient::open sets, with one in
          // this run's temporary folder.
          o.executablePath = home.filePath("bin/corvane");
          snapshots::aimAt(o, bff);
          host = snapshots::stageTunnelHost<QuietTunnelHost>(o);
        },
        [this] {
          // The client's own services, with probes that answer with fixed figures.
          servers = std::make_unique<ServersServicesProvider>([this] {
            ServersViewModel::Services s =
                serversServicesFor(*context, *root->router(), *root->toasts());
            // Host and port are joined as in StagedSocket, so both key their figures by
            // "host:port" and two ports of one host can differ.
            s.probe = [](QString h, int port) {
              return fixedLatency(h + QLatin1Char(':') + QString::number(port));
            };
            return s;
          });
          servers->attachTo(*window->engine());
          tester = std::make_unique<LineQualityTestService>(
              context->clock(),
              LineQualityTestService::Options{LineQualityTestService::kDefaultProbeCount,
                                              [] { return std::make_unique<StagedSocket>(); }});
          lines = std::make_unique<LineSelectionServicesProvider>([this] {
            return lineSelectionServicesFor(*context, *root->router(), *root->toasts(), *tester);
          });
          lines->attachTo(*window->engine());
        });
  }

  // Opens the first page of a run by starting the root; go() needs that to have happened.
  bool show(const QString& location) { return startAt(location); }
  bool go(const QString& location) {
    // The condition holds at once, so this adds no pause and the result is the router's. Callers
    // wait for the new page's model themselves.
    return await(root->router()->go(location)) && settleUntil([] { return true; }, 10);
  }

  // Null until the screen is visible and has its model, so callers poll it.
  ServersViewModel* serversVm() {
    return screenModel<ServersViewModel>(QStringLiteral("serversScreen"),
                                         QStringLiteral("serversViewModel"));
  }
  LineSelectionViewModel* linesVm() {
    return screenModel<LineSelectionViewModel>(QStringLiteral("lineSelectionScreen"),
                                               QStringLiteral("lineSelectionViewModel"));
  }
};

}  // namespace

int shootServersStates(const ServersSnapshotInputs& in) {
  snapshots::Shots shots{in.outDir, QString()};

  {
    // A backend that takes the connection and never answers: both tabs stay loading.
    QTcpServer silent;
    QList<QTcpSocket*> held;
    if (silent.listen(QHostAddress::LocalHost)) {
      QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection()) held << s;
      });
      // Declared after the server and its sockets, so the client is gone before they are.
      Run run;
      const QString url = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
      if (run.open(url) && snapshots::storeSession(run.context->authManager()) &&
          run.show(QStringLiteral("/servers"))) {
        // Waits for the model only: the load cannot end here, as no reply comes.
        settleUntil([&] { return run.serversVm() != nullptr; }, 5000);
        shots.grab(run, QStringLiteral("servers-loading"));
        if (run.go(QStringLiteral("/lines"))) {
          settle(400);
          shots.grab(run, QStringLiteral("lines-loading"));
        }
      }
    }
  }

  if (!in.bff.isEmpty() && !in.email.isEmpty()) {
    Run run;
    if (!run.open(in.bff) ||
        !snapshots::signIn(run.context->authManager(), in.email, in.password) ||
        !run.show(QStringLiteral("/servers"))) {
      std::fprintf(stderr, "snapshots: servers states could not start\n");
      // Still counts the loading shots saved above; the states without membership are then left
      // out too.
      return shots.written;
    }
    ServersViewModel* vm = nullptr;
    // Each poll looks the model up again, so vm holds the latest one. After 20 s a model that is
    // still loading is drawn as it is; only a missing one ends the run.
    settleUntil([&] { return (vm = run.serversVm()) && !vm->loadRunning(); }, 20000);
    if (!vm) return shots.written;
    settle(2600);  // the "测速完成" toast has gone
    shots.grab(run, QStringLiteral("servers-list"));

    vm->setSearchText(QStringLiteral("火星"));
    shots.grab(run, QStringLiteral("servers-search-empty"));
    vm->clearFilters();

    VpnConnectionService& vpn = run.context->vpnConnection();
    const QString first = vm->nodes()->nodeAt(0).id;
    // With two or more nodes this is index 1; with a single node it is index 0, the same node as
    // `first`.
    const QString second = vm->nodes()->nodeAt(std::min(1, vm->nodes()->count() - 1)).id;
    run.host->comesUp = false;
    vm->tapNode(first);
    settleUntil([&] { return vpn.state() == VpnConnectionState::connecting; }, 15000);
    shots.grab(run, QStringLiteral("servers-connecting"));
    // Sent in the host's place, now that the connecting row is saved, to let the pending connect
    // finish.
    Q_EMIT run.host->statusReport({{QStringLiteral("state"), QStringLiteral("connected")}});
    settleUntil([&] { return vpn.isConnected() && !vm->connectBusy(); }, 10000);
    settleUntil([&] { return !vm->loadRunning(); }, 20000);
    settle(2600);
    shots.grab(run, QStringLiteral("servers-connected"));
    // From here a start reports "connected" by itself, so the switch needs no report by hand.
    run.host->comesUp = true;
    vm->tapNode(second);
    // The first node is already connected, so the wait looks for the second one's id and not
    // merely for a connection.
    settleUntil([&] { return vpn.currentNode() && vpn.currentNode()->id == second; }, 15000);
    settleUntil([&] { return !vm->loadRunning(); }, 20000);
    settle(2600);
    shots.grab(run, QStringLiteral("servers-switched"));

    if (run.go(QStringLiteral("/lines"))) {
      LineSelectionViewModel* lines = nullptr;
      settleUntil([&] { return (lines = run.linesVm()) && lines->view() == QLatin1String("page"); },
                  20000);
      if (lines) {
        shots.grab(run, QStringLiteral("lines-untested"));
        lines->startTesting();
        // A fixed pause, not a condition: the shot is meant to fall in the middle of the test.
        settle(2500);
        shots.grab(run, QStringLiteral("lines-running"));
        settleUntil([&] { return !lines->testing(); }, 60000);
        shots.grab(run, QStringLiteral("lines-finished"));
        lines->selectRegion(QStringLiteral("其他"));
        lines->selectGrade(QStringLiteral("优秀"));
        shots.grab(run, QStringLiteral("lines-filtered"));
        // Region and grade stay set, so this narrows the same list further.
        lines->selectCongestion(QStringLiteral("拥挤"));
        shots.grab(run, QStringLiteral("lines-filtered-empty"));
      }
    }
  }

  // Needs only the backend, so it also runs when no member account was given. The new Run has its
  // own folder and store, and nothing of the member's session carries over.
  if (!in.bff.isEmpty()) {
    // A new account without membership.
    Run run;
    if (run.open(in.bff) &&
        snapshots::registerNewAccount(run.context->authManager(), QStringLiteral("snapshot-s-")) &&
        run.show(QStringLiteral("/servers"))) {
      ServersViewModel* vm = nullptr;
      settleUntil([&] { return (vm = run.serversVm()) && !vm->loadRunning(); }, 20000);
      settle(2600);
      shots.grab(run, QStringLiteral("servers-nonmember"));
      if (run.go(QStringLiteral("/lines"))) {
        settleUntil(
            [&] {
              LineSelectionViewModel* l = run.linesVm();
              // The same screen as above, but here the wait is for its "guide" view in place of
              // "page".
              return l && l->view() == QLatin1String("guide");
            },
            20000);
        shots.grab(run, QStringLiteral("lines-guide"));
      }
    }
  }
  return shots.written;
}

}  // namespace corvane
