// The kill switch against the real nftables, inside a network namespace made for it:
// linux_tunnel_host_test runs this program under "unshare -n". It refuses to run anywhere else,
// so it can never change the firewall of the machine itself.

#include <QNetworkInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include "backend_double.h"
#include "core/services/xray_config_shaper.h"
#include "core/time/system_clock.h"
#include "host_test_support.h"
#include "temp_env.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// An address of this namespace only, beside loopback, where the node listens.
const QHostAddress kNodeAddress(QStringLiteral("10.200.0.1"));

int run(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(20000)) return -1;
  if (output) *output = p.readAll();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool ourTableExists() {
  return run(QStringLiteral("nft"),
             {QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"),
              QStringLiteral("corvane_killswitch")}) == 0;
}

class KillSwitchInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariable("CORVANE_TEST_NETNS") != QLatin1String("1")) {
      GTEST_FAIL() << "only linux_tunnel_host_test runs this, under unshare -n";
    }
    // A namespace of our own has nothing but loopback; anything else is somebody's network.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    ASSERT_EQ(interfaces.size(), 1) << "not a fresh network namespace: refusing to continue";
    ASSERT_EQ(interfaces.first().type(), QNetworkInterface::Loopback);

    ASSERT_EQ(run(QStringLiteral("ip"), {"link", "set", "lo", "up"}), 0);
    QByteArray out;
    if (run(QStringLiteral("ip"), {"addr", "add", "10.200.0.1/32", "dev", "lo"}, &out) != 0) {
      // Added by the case before (the namespace lives as long as this program).
      ASSERT_TRUE(out.contains("exists") || out.contains("already assigned")) << out.toStdString();
    }
    ASSERT_FALSE(core_.isEmpty());
    ASSERT_TRUE(dir_.isValid());

    ASSERT_TRUE(web_.start());
    body_ = "only through the node " + QUuid::createUuid().toByteArray();
    web_.on("GET", QStringLiteral("/page"), ScriptedReply::text(200, body_));
    // A service on the node's address that is not the node: the kill switch must cut it off.
    ASSERT_TRUE(other_.listen(kNodeAddress, 0));
    ASSERT_TRUE(node_.start()) << node_.output().toStdString();
    ASSERT_TRUE(tcpConnects(kNodeAddress, other_.serverPort()));
  }

  LinuxTunnelHostOptions options() const {
    LinuxTunnelHostOptions o;
    o.desktopProxy = DesktopProxyChoice::None;
    o.kdeNotifyProgram.clear();
    o.nftProgram = QStringLiteral("nft");
    return o;
  }
  QString config() { return XrayConfigShaper::shapeLink(node_.shareLink(), globalMode()); }
  static ShapingSettings globalMode() {
    ShapingSettings s;
    s.proxyMode = QStringLiteral("global");
    return s;
  }
  QUrl page() const { return QUrl(web_.baseUrl() + QStringLiteral("/page")); }

  TempEnv env_;
  QTemporaryDir dir_;
  SystemClock clock_;
  QString core_ = builtCorePath();
  BackendDouble web_;
  QByteArray body_;
  QTcpServer other_;
  CoreNodeServer node_{core_, NodeProtocol::VmessWs, kNodeAddress, {}};
};

TEST_F(KillSwitchInNamespace, OnlyLoopbackAndTheNodeGetThroughUntilStopped) {
  HostUnderTest h(clock_, core_, dir_.path(), options());
  EXPECT_EQ(h.call(QStringLiteral("initialize")), QVariant(true));
  ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(config(), true)),
            QVariant(true));
  ASSERT_TRUE(h.waitForState(QStringLiteral("connected"))) << h.states().join(',').toStdString();

  EXPECT_TRUE(ourTableExists());
  EXPECT_FALSE(tcpConnects(kNodeAddress, other_.serverPort(), 2000));
  EXPECT_TRUE(tcpConnects(kNodeAddress, node_.port()));
  EXPECT_EQ(fetchThroughProxy(page(), QNetworkProxy::HttpProxy, 10809), body_);

  h.call(QStringLiteral("stopTunnel"));
  EXPECT_FALSE(ourTableExists());
  EXPECT_TRUE(tcpConnects(kNodeAddress, other_.serverPort()));
}

TEST_F(KillSwitchInNamespace, TableOfAHostThatDiedIsRemovedByTheNextInitialize) {
  {
    HostUnderTest h(clock_, core_, dir_.path(), options());
    ASSERT_EQ(h.call(QStringLiteral("startTunnel"), h.startArguments(config(), true)),
              QVariant(true));
    ASSERT_TRUE(h.waitForState(QStringLiteral("connected")));
  }  // gone without a stop: its core with it, its table not
  EXPECT_TRUE(ourTableExists());
  EXPECT_FALSE(tcpConnects(kNodeAddress, other_.serverPort(), 2000));

  HostUnderTest next(clock_, core_, dir_.path(), options());
  EXPECT_EQ(next.call(QStringLiteral("initialize")), QVariant(true));
  EXPECT_FALSE(ourTableExists());
  EXPECT_TRUE(tcpConnects(kNodeAddress, other_.serverPort()));
}

}  // namespace
