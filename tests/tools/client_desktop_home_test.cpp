// The home screen on a real X display with the real proxy core, driven through the AT-SPI
// tree as a person with a screen reader uses it: the demo backend's nodes are cores on
// loopback, and the client's tunnel host starts the development core on the fixed local
// ports (10809, 1080), so these cases run one at a time. A page of a local HTTP server is
// fetched through the client's proxy port; when the client ends with the tunnel up, no core is
// left and the desktop proxy settings are as they were.

#include "backend_double.h"
#include "client_desktop_fixture.h"
#include "proxy_fetch.h"

namespace corvane::test {
namespace {

const QString kButton = QStringLiteral("push button");
const QString kLabel = QStringLiteral("label");
// The connect button while the tunnel is up: "点击断开", or the connection's notice standing in
// for it (the checks of the outside network find none from here).
const QString kUpButton =
    QStringLiteral("点击断开|网络已断开，等待恢复…|当前线路波动，已暂停自动切换");

class HomeDesktopTest : public RealCoreDesktopTest {
 protected:
  void SetUp() override {
    RealCoreDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(web_.start());
    web_.on("GET", QStringLiteral("/page"), ScriptedReply::text(200, kPage));
  }

  // The page of the local HTTP server, fetched through the client's proxy port.
  testing::AssertionResult pageThroughTheProxyPort(const std::string& step) {
    const std::optional<QByteArray> body = fetchThroughProxy(
        QUrl(web_.baseUrl() + QStringLiteral("/page")), QNetworkProxy::HttpProxy, kProxyPort);
    if (body == kPage) return testing::AssertionSuccess();
    err_ += QString::fromUtf8(client_.readAllStandardError());
    return testing::AssertionFailure()
           << "step \"" << step
           << "\": " << (body ? "another body: " + body->toStdString() : std::string("no answer"))
           << "\nthe client said:\n"
           << err_.right(4000).toStdString();
  }

  // The client's running cores (its children named xray).
  std::set<pid_t> clientCores() const {
    std::set<pid_t> cores;
    for (pid_t pid : childrenOf(clientPid_)) {
      if (commandOf(pid).contains(QLatin1String("/xray"))) cores.insert(pid);
    }
    return cores;
  }

  // Up: the state reads "已连接" and the core runs as the client's child.
  void expectUp(const std::string& how, double timeoutS = 60) {
    ASSERT_TRUE(ui(how + ": the state reads 已连接", waitFor(kLabel, "已连接", timeoutS)));
    ASSERT_TRUE(ui(how + ": the button offers to disconnect", match(kButton, kUpButton)));
    EXPECT_EQ(clientCores().size(), 1u) << how;
  }

  // Down: the state reads "未连接", the button offers to connect, the proxy port is closed.
  void expectDown(const std::string& how) {
    ASSERT_TRUE(ui(how + ": the state reads 未连接", waitFor(kLabel, "未连接")));
    ASSERT_TRUE(ui(how + ": the button offers to connect", waitFor(kButton, "点击连接")));
    EXPECT_TRUE(spinUntil([] { return !proxyPortOpen(); }, 10000)) << how;
    EXPECT_TRUE(clientCores().empty()) << how;
  }

  // Opens the tray icon's menu with a right click.
  void openTrayMenu() {
    QString icon;
    ASSERT_TRUE(spinUntil(
        [&] {
          icon = trayIconWindow();
          return !icon.isEmpty();
        },
        30000))
        << windowTree().toStdString();
    const int windowsBefore = int(windowTree().count(QLatin1String("(\"corvane\"")));
    runTool(xdotool_, {"mousemove", "--window", icon, "10", "10", "click", "3"}, env_x_);
    ASSERT_TRUE(spinUntil(
        [&] { return windowTree().count(QLatin1String("(\"corvane\"")) > windowsBefore; }, 10000))
        << "no tray menu:\n"
        << windowTree().toStdString();
  }

  static constexpr char kPage[] = "a page behind the tunnel";
  BackendDouble web_;
};

TEST_F(HomeDesktopTest, ConnectCarriesTrafficSwitchModeDisconnectAndExitWithTheTunnelUp) {
  DemoBackendProcess backend(env_.path("demo-state"));
  startSignedIn(backend);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(ui("the state reads 未连接", waitFor(kLabel, "未连接", 60)));
  ASSERT_TRUE(ui("the card names a node",
                 match(kButton, QStringLiteral("(当前最优线路|当前选择) (?!--)\\S.*"), 60)));
  ASSERT_TRUE(ui("the rule mode is chosen", checked("radio button", "智能")));

  ASSERT_TRUE(ui("press 点击连接", press(kButton, "点击连接")));
  expectUp("connected in the rule mode");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ui("the latency shows", match(kLabel, QStringLiteral("\\d+ ms"))));
  ASSERT_TRUE(pageThroughTheProxyPort("a local page through 127.0.0.1:10809 (rule mode)"));

  ASSERT_TRUE(ui("press 全局", press("radio button", "全局")));
  ASSERT_TRUE(ui("全局 is chosen", checked("radio button", "全局")));

  ASSERT_TRUE(ui("press the button again", pressMatch(kButton, kUpButton)));
  expectDown("disconnected");
  if (HasFatalFailure()) return;
  EXPECT_FALSE(fetchThroughProxy(QUrl(web_.baseUrl() + QStringLiteral("/page")),
                                 QNetworkProxy::HttpProxy, kProxyPort, 3000));

  // The global mode sends everything, the local page too, through the demo node.
  // The disconnect tap holds the button for its debounce, and a tap inside it is dropped: tap
  // again until the connect starts, as a person would.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    ASSERT_TRUE(ui("press 点击连接 in the global mode", press(kButton, "点击连接")));
    const std::optional<Json> left = driver_.call(gone(kButton, "点击连接", 2), 30000);
    started = left && left->value("ok", false);
  }
  expectUp("connected in the global mode");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pageThroughTheProxyPort("a local page through the node (global mode)"));

  // The session ends with the tunnel up: the exit sequence takes it down.
  const std::set<pid_t> cores = clientCores();
  const std::set<pid_t> before = childrenOf(::getpid());
  client_.terminate();
  expectCleanExit(before);
  for (pid_t core : cores) EXPECT_NE(::kill(core, 0), 0) << "core " << core << " still runs";
  EXPECT_FALSE(proxyPortOpen());
}

TEST_F(HomeDesktopTest, AutoConnectOnLaunchTheTrayConnectEntryAndTrayExitWithTheTunnelUp) {
  DemoBackendProcess backend(env_.path("demo-state"));
  startSignedIn(backend, {QStringLiteral("--auto-connect-on-launch")});
  if (HasFatalFailure()) return;

  // Nobody presses anything: launched for auto-start, the client connects by itself.
  expectUp("connected by itself");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pageThroughTheProxyPort("a local page through 127.0.0.1:10809"));

  ASSERT_TRUE(ui("press the button", pressMatch(kButton, kUpButton)));
  expectDown("disconnected");
  if (HasFatalFailure()) return;

  // The tray menu: 状态, 开通/续费会员, 修改密码, 连接 VPN, 打开窗口, 最小化窗口, 退出Corvane.
  openTrayMenu();
  if (HasFatalFailure()) return;
  runTool(xdotool_, {"key", "--delay", "100", "Down", "Down", "Down", "Down", "Return"}, env_x_);
  expectUp("connected from the tray menu");
  if (HasFatalFailure()) return;

  // 退出Corvane, the menu's last entry, with the tunnel up.
  const std::set<pid_t> cores = clientCores();
  const std::set<pid_t> before = childrenOf(::getpid());
  openTrayMenu();
  if (HasFatalFailure()) return;
  runTool(xdotool_, {"key", "--delay", "100", "Up", "Return"}, env_x_);
  expectCleanExit(before);
  for (pid_t core : cores) EXPECT_NE(::kill(core, 0), 0) << "core " << core << " still runs";
  EXPECT_FALSE(proxyPortOpen());
}

}  // namespace
}  // namespace corvane::test
