// The connection service over the real Linux host and core, with nodes served by other real
// cores on loopback and the outside checks served by a local HTTPS server. The service's own
// waits (health ticks, pauses) run on a manual clock moved along with real time; the host, the
// driver and the checks keep real time.

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

#include "../../core/services/vpn_service_fixture.h"
#include "core/security/core_integrity.h"
#include "core/time/system_clock.h"
#include "host_test_support.h"
#include "temp_env.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using State = VpnConnectionState;

// Takes a user's connect intent through VpnConnectionService, TunnelDriver, LocalTunnelChannel and
// LinuxTunnelHost to a running core, then checks the outcome by fetching a page through the local
// HTTP proxy on port 10809. A test first calls serve() to start node servers and fill the gate's
// plans, then submits an intent and turns the event loop and the service's clock with drive().
// SetUp builds the chain from the host upwards and TearDown disconnects it. The lines collected in
// console_ are the tests' evidence of which recovery path the service took.
class VpnServiceEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = builtCorePath();
    if (core_.isEmpty()) GTEST_SKIP() << "no core beside the test programs";
    // The port is fixed, so a listener already there would answer the fetches in place of the core
    // under test.
    ASSERT_FALSE(tcpConnects(QHostAddress(QHostAddress::LocalHost), 10809, 500))
        << "127.0.0.1:10809 is already in use";
    ASSERT_TRUE(web_.start());
    web_.on("GET", QStringLiteral("/page"), ScriptedReply::text(200, body_));
    ASSERT_TRUE(checkServer_.startTls());
    serveConnectionChecks(checkServer_);

    prefs_.setProxyMode("global");
    LinuxTunnelHostOptions hostOptions;
    hostOptions.desktopProxy = DesktopProxyChoice::None;
    // The path lies in the fixture's own temporary directory and nothing here creates it, so this
    // option cannot lead to the system's nft.
    hostOptions.nftProgram = dir_.filePath("no-nft");
    host_ = std::make_unique<LinuxTunnelHost>(realClock_, core_, dir_.filePath("state"), hostOptions);
    channel_ = std::make_unique<LocalTunnelChannel>(*host_);
    TunnelDriver::Options o;
    o.executablePath = QStringLiteral(CORVANE_BIN_DIR "/corvane");
    o.expectedCoreSha256 = expectedCoreSha256();
    driver_ = std::make_unique<TunnelDriver>(*channel_, prefs_, strategies_, realClock_, o);
    // All check hosts point at the local TLS server. Its self-signed certificate is passed along
    // because no public authority vouches for it.
    checks_ = std::make_unique<HttpConnectionChecks>(
        network_, realClock_,
        ConnectionCheckHosts::allAt(QStringLiteral("127.0.0.1:%1").arg(checkServer_.port())),
        QList<QSslCertificate>{TestCertificate::selfSigned().certificate});
    // The account always has an active subscription, and a link counts as real when it is not
    // empty, so neither stands in the way of a connect.
    VpnConnectionService::Account account;
    account.localMe = []() -> QCoro::Task<std::optional<ApiResponse<UserMe>>> {
      UserMe me;
      me.hasActiveSubscription = true;
      co_return ApiResponse<UserMe>::ok(me);
    };
    account.isRealLink = [](QString link) -> QCoro::Task<bool> { co_return !link.isEmpty(); };
    service_ = std::make_unique<VpnConnectionService>(VpnConnectionService::Services{
        *driver_, gate_, *checks_, clock_, calm_, account,
        [this](const QString& line) { console_ << line; }});
  }

  void TearDown() override {
    // gtest runs TearDown even when SetUp skipped or failed part way, and then there is no service
    // to disconnect.
    if (service_) {
      corvane::test::waitFor(service_->disconnect(true), 20000);
    }
    if (HasFailure()) {
      for (const QString& l : console_) std::cerr << "console: " << l.toStdString() << "\n";
    }
  }

  // A node served by a real core, in `region`; the gate hands out its link.
  std::unique_ptr<CoreNodeServer> serve(const QString& id, const QString& name) {
    auto server = std::make_unique<CoreNodeServer>(core_, NodeProtocol::VmessWs,
                                                   QHostAddress(QHostAddress::LocalHost), PemFiles{});
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(server->start()) << server->output().toStdString();
    Node n;
    n.id = id;
    n.name = name;
    n.region = QStringLiteral("香港");
    n.status = QStringLiteral("active");
    // The order of the serve() calls sets the index: the first node served is nodes_[0]. All nodes
    // share one region, which the failover test relies on.
    nodes_.push_back(n);
    gate_.plans[id] = ConnectPlan{n, server->shareLink(id)};
    return server;
  }

  // Turns the loop in real time and moves the service's clock 100 ms per turn (about five
  // times real time) until `done`, at most `realMs`.
  bool drive(const std::function<bool()>& done, int realMs = 30000) {
    QElapsedTimer spent;
    spent.start();
    while (!done()) {
      // The limit is counted in real time, so a condition that never comes true still ends the
      // test, however far the service's clock has moved.
      if (spent.elapsed() > realMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(10);
      // The second pass delivers what arrived during the sleep before the service's clock moves
      // on, so its timers do not run ahead of events already waiting.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      // A wait of 12 s on the service's clock takes 120 of these turns.
      clock_.advance(100);
    }
    return true;
  }

  bool connectedOn(const QString& id) const {
    // Being connected is not enough: after a failover the state is the same and only the node's id
    // differs.
    return service_->state() == State::connected && service_->currentNode() &&
           service_->currentNode()->id == id;
  }

  QUrl page() const { return QUrl(web_.baseUrl() + QStringLiteral("/page")); }

  TempEnv env_;
  // With the keyfile backend GSettings works on a file instead of the user's dconf database.
  ScopedEnv gsettingsBackend_{"GSETTINGS_BACKEND", "keyfile"};
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", QByteArray()};
  // Must stay above prefs_ and strategies_, whose initialisers already ask it for paths.
  QTemporaryDir dir_;
  SystemClock realClock_;
  ManualClock clock_;
  QString core_;
  BackendDouble web_;
  BackendDouble checkServer_;
  QNetworkAccessManager network_;
  // The random part ties the page to this run, so an equal body can only have come from this
  // test's web server.
  const QByteArray body_ = "behind the node " + QUuid::createUuid().toByteArray();
  AppPreferences prefs_{std::make_unique<QSettings>(dir_.filePath("p.ini"), QSettings::IniFormat),
                        realClock_};
  RuleStrategyService strategies_{realClock_, nullptr, dir_.filePath("docs")};
  std::unique_ptr<LinuxTunnelHost> host_;
  std::unique_ptr<LocalTunnelChannel> channel_;
  std::unique_ptr<TunnelDriver> driver_;
  std::unique_ptr<HttpConnectionChecks> checks_;
  ScriptedGate gate_;
  VpnSyncBurstCalm calm_{clock_};
  std::vector<Node> nodes_;
  QStringList console_;
  // Declared last so that it is destroyed first, while the driver, checks, gate, clock and
  // console_ it was given still exist.
  std::unique_ptr<VpnConnectionService> service_;
};

TEST_F(VpnServiceEndToEndTest, AnIntentConnectsAndACoreDeathBringsTheSameNodeBack) {
  auto a = serve("a", "香港 A");
  auto b = serve("b", "香港 B");
  auto intent = startTask(service_->submitUserConnectIntent(nodes_[0], nodes_));
  ASSERT_TRUE(drive([&] { return intent->done; }));
  // A finished task may still have failed; its value tells whether the connect succeeded.
  ASSERT_TRUE(intent->value.value_or(false)) << service_->lastError().value_or("").toStdString();
  ASSERT_TRUE(connectedOn("a"));
  EXPECT_EQ(fetchThroughProxy(page(), QNetworkProxy::HttpProxy, 10809), body_);
  // The post-connect check asks the exit through the tunnel.
  ASSERT_TRUE(drive([&] { return !console_.filter("post_connect_check_result").isEmpty(); }, 15000));
  EXPECT_EQ(console_.filter("post_connect_check_result node=a reachable=true").size(), 1);
  EXPECT_GT(checkServer_.requestCount("/json"), 0);

  // Noted before the kill so that the replacement core can be told from this one.
  const qint64 pid = host_->corePid();
  ASSERT_GT(pid, 0);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Waiting for connectedOn("a") would prove nothing here, as it still holds until the service
  // notices the death.
  ASSERT_TRUE(drive([&] { return !console_.filter("auto_recover_current_node_success").isEmpty(); }))
      << toString(service_->state()).toStdString();
  EXPECT_TRUE(connectedOn("a"));
  EXPECT_NE(host_->corePid(), pid);
  // Exactly one line: a single core death must not start several recoveries.
  EXPECT_EQ(console_.filter("event=auto_recover_start reason=statusError currentNodeId=a").size(), 1);
  EXPECT_EQ(fetchThroughProxy(page(), QNetworkProxy::HttpProxy, 10809), body_);
}

TEST_F(VpnServiceEndToEndTest, ADeadServerFailsOverToTheSameRegion) {
  auto a = serve("a", "香港 A");
  auto b = serve("b", "香港 B");
  auto intent = startTask(service_->submitUserConnectIntent(nodes_[0], nodes_));
  ASSERT_TRUE(drive([&] { return intent->done; }));
  ASSERT_TRUE(connectedOn("a"));

  // Only the node's server goes away. The local core keeps running, so the fault shows in the
  // probes and not as a core exit.
  a->stop();
  // Two failed probes 12 s apart, two reconnects of A that still find no server, then B.
  ASSERT_TRUE(drive([&] { return connectedOn("b"); }, 45000))
      << toString(service_->state()).toStdString() << " "
      << service_->statusNotice().value_or("").toStdString();
  EXPECT_EQ(service_->statusNotice(), QStringLiteral("已自动切换到 香港 B"));
  // The reason differs from the statusError of a dead core, which shows that the failed probes led
  // here.
  EXPECT_EQ(console_.filter("event=auto_recover_start reason=proxyPathUnreachable").size(), 1);
  EXPECT_EQ(console_.filter("event=auto_fallback_success reason=proxyPathUnreachable targetNodeId=b").size(), 1);
  EXPECT_EQ(fetchThroughProxy(page(), QNetworkProxy::HttpProxy, 10809), body_);
}

}  // namespace
