/*
 * Fetches a page through the tunnel's local HTTP port, first with driver, channel and host in this
 * process, then with the separate corvanectl program, once per signal. The fixture supplies the
 * core's path, an environment that names no desktop, and a page whose body is unique to the test.
 * Each test starts its own node before connecting, because the tunnel needs a server that already
 * listens. One test then kills the core and waits for the listener to hear of it; the other
 * signals the program and compares the desktop proxy with its earlier value.
 */
#include <QNetworkProxy>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

#include "backend_double.h"
#include "core/rule_strategy/rule_strategy_service.h"
#include "core/security/core_integrity.h"
#include "core/services/tunnel_driver.h"
#include "core/storage/app_preferences.h"
#include "core/time/system_clock.h"
#include "host_test_support.h"
#include "temp_env.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// The whole road a connect takes: share link, driver, channel, Linux host, the real core, a
// node served by another real core, and a web page behind it.
class DriverEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = builtCorePath();
    if (core_.isEmpty()) GTEST_SKIP() << "no core beside the test programs";
    // The tunnel's port is fixed, so a foreign listener would block it or answer the fetches in
    // its place.
    ASSERT_FALSE(tcpConnects(QHostAddress(QHostAddress::LocalHost), 10809, 500))
        << "127.0.0.1:10809 is already in use";
    ASSERT_TRUE(web_.start());
    web_.on("GET", QStringLiteral("/page"), ScriptedReply::text(200, body_));
  }

  QUrl page() const { return QUrl(web_.baseUrl() + QStringLiteral("/page")); }

  TempEnv env_;
  // Keeps GSettings values in a file instead of the session's dconf database; child processes
  // inherit the variable.
  ScopedEnv gsettingsBackend_{"GSETTINGS_BACKEND", "keyfile"};
  // A null QByteArray makes ScopedEnv unset the variable rather than set it to an empty string.
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", QByteArray()};
  QTemporaryDir dir_;
  SystemClock clock_;
  QString core_;
  BackendDouble web_;
  const QByteArray body_ = "behind the node " + QUuid::createUuid().toByteArray();
};

TEST_F(DriverEndToEndTest, ConnectCarriesTrafficAndACoreDeathReachesTheListener) {
  CoreNodeServer node(core_, NodeProtocol::VlessTcpTls, QHostAddress(QHostAddress::LocalHost),
                      *makeCertificate(dir_.path()));
  ASSERT_TRUE(node.start()) << node.output().toStdString();

  AppPreferences prefs(std::make_unique<QSettings>(dir_.filePath("p.ini"), QSettings::IniFormat),
                       clock_);
  prefs.setProxyMode("global");
  RuleStrategyService strategies(clock_, nullptr, dir_.filePath("docs"));
  LinuxTunnelHostOptions hostOptions;
  hostOptions.desktopProxy = DesktopProxyChoice::None;
  // Nothing creates this file in the fresh directory, so no nft can run from here.
  hostOptions.nftProgram = dir_.filePath("no-nft");
  LinuxTunnelHost host(clock_, core_, dir_.filePath("state"), hostOptions);
  LocalTunnelChannel channel(host);
  TunnelDriver::Options o;
  // The test programs sit beside the core the build placed there, with its digest baked in.
  o.executablePath = QStringLiteral(CORVANE_BIN_DIR "/corvane");
  o.expectedCoreSha256 = expectedCoreSha256();
  TunnelDriver driver(channel, prefs, strategies, clock_, o);
  std::vector<QString> heard;
  driver.setStatusListener([&](const QVariantMap& s) {
    // State and code are joined by a colon, so a report without a code ends in one, as in
    // "connected:".
    heard.push_back(s.value("state").toString() + ':' + s.value("code").toString());
  });

  ASSERT_TRUE(waitFor(driver.connectV2Ray(node.shareLink()), 30000));
  EXPECT_EQ(heard.back(), "connected:");
  EXPECT_EQ(fetchThroughProxy(page(), QNetworkProxy::HttpProxy, 10809), body_);

  const qint64 pid = host.corePid();
  // Must stop the test here: kill() with pid 0 would signal the test's own process group.
  ASSERT_GT(pid, 0);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Either state may report the death, but the code after the colon has to be PROCESS_ERROR.
  ASSERT_TRUE(spinUntil([&] { return heard.back().startsWith("error:") ||
                                     heard.back().startsWith("disconnected:"); }))
      << heard.back().toStdString();
  EXPECT_TRUE(heard.back().endsWith(":PROCESS_ERROR")) << heard.back().toStdString();

  waitFor(driver.disconnectV2Ray(), 20000);
  EXPECT_EQ(host.corePid(), 0);
}

// The ways a foreground run is ended from outside: kill, the terminal closing, Ctrl+backslash.
struct StopSignal {
  const char* name;
  int number;
};
void PrintTo(const StopSignal& s, std::ostream* os) {
  *os << s.name;
}

// Adds only the parameter interface, because the base fixture already derives from
// ::testing::Test.
class CorvanectlTunnelTest : public DriverEndToEndTest,
                             public ::testing::WithParamInterface<StopSignal> {};

TEST_P(CorvanectlTunnelTest, RunsUntilSignalledAndRestoresTheDesktopProxy) {
  CoreNodeServer node(core_, NodeProtocol::VmessWs, QHostAddress(QHostAddress::LocalHost), {});
  ASSERT_TRUE(node.start()) << node.output().toStdString();
  ScopedEnv gnome("XDG_CURRENT_DESKTOP", "GNOME");
  // gsettings prints strings in GVariant form, quotes included, hence the comparison with
  // "'manual'" below.
  auto proxyMode = [] {
    QProcess p;
    p.start("gsettings", {"get", "org.gnome.system.proxy", "mode"});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  };
  const QString before = proxyMode();

  QProcess tool;
  tool.start(QStringLiteral(CORVANE_BIN_DIR "/corvanectl"),
             {"tunnel", "-", "--proxy-mode", "global", "--dns-mode", "custom", "--custom-dns",
              "1.1.1.1"});
  ASSERT_TRUE(tool.waitForStarted(10000));
  // The link goes on standard input, never on the command line.
  tool.write(node.shareLink().toUtf8() + '\n');
  tool.closeWriteChannel();
  QByteArray out;
  ASSERT_TRUE(spinUntil(
      [&] {
        // Output is gathered across reads because a chunk may end inside the JSON line. An early
        // exit also ends the wait, so the text is checked again afterwards.
        out += tool.readAllStandardOutput();
        return out.contains(R"({"state":"connected"})") || tool.state() == QProcess::NotRunning;
      },
      30000));
  ASSERT_TRUE(out.contains(R"({"state":"connected"})"))
      << out.toStdString() << tool.readAllStandardError().toStdString();
  EXPECT_EQ(fetchThroughProxy(page(), QNetworkProxy::HttpProxy, 10809), body_);
  EXPECT_EQ(proxyMode(), "'manual'");

  ASSERT_EQ(::kill(static_cast<pid_t>(tool.processId()), GetParam().number), 0);
  ASSERT_TRUE(spinUntil([&] { return tool.state() == QProcess::NotRunning; }, 20000));
  // A signal the program did not handle would end it as CrashExit, so this shows that it shut
  // itself down.
  EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  out += tool.readAllStandardOutput();
  EXPECT_TRUE(out.contains(R"({"state":"disconnected"})")) << out.toStdString();
  EXPECT_EQ(proxyMode(), before);
  EXPECT_FALSE(tcpConnects(QHostAddress(QHostAddress::LocalHost), 10809, 500));
}

INSTANTIATE_TEST_SUITE_P(Signals, CorvanectlTunnelTest,
                         ::testing::Values(StopSignal{"SIGTERM", SIGTERM},
                                           StopSignal{"SIGHUP", SIGHUP},
                                           StopSignal{"SIGQUIT", SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
