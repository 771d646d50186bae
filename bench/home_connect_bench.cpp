// Tap → connected: the home screen's connect tap against a node of the demo backend on loopback,
// over the real connection service, tunnel host and proxy core, until the screen shows the tunnel
// up; against the core's own exec-to-ready (its HTTP inbound accepting) on the configuration
// that tap started it with. Both in one run, alternating; the difference is what the client
// adds (the gate, the core's integrity check, the shaping, the host, its readiness checks).
// Goal: under 300 ms.
//
// Uses the core's fixed local ports (10809, 1080) and leaves the desktop proxy alone.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_context.h"
#include "app/app_router.h"
#include "app/home_services.h"
#include "core/storage/secure_store.h"
#include "core/time/system_clock.h"
#include "core/utils/top_notice.h"
#include "demo_backend/demo_backend.h"
#include "demo_backend/demo_state.h"
#include "features/home/home_view_model.h"
#include "platform/linux/linux_tunnel_host.h"
#include "platform/linux/xdg_autostart.h"

using namespace corvane;

namespace {

constexpr int kRuns = 5;
constexpr quint16 kHttpPort = LinuxTunnelHost::kHttpPort;

// Turns the event loop until `done`, at most `ms`.
bool spin(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

bool portAccepts(quint16 port) {
  QTcpSocket s;
  s.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  return s.waitForConnected(50);
}

// The real host, remembering the configuration of the last start.
class RecordingHost final : public TunnelHost {
 public:
  explicit RecordingHost(std::unique_ptr<LinuxTunnelHost> inner) : inner_(std::move(inner)) {
    connect(inner_.get(), &TunnelHost::statusReport, this, &TunnelHost::statusReport);
  }
  QCoro::Task<QVariant> handle(QString method, QVariantMap arguments) override {
    if (method == QLatin1String("startTunnel")) {
      config = arguments.value(QStringLiteral("config")).toString().toUtf8();
    }
    co_return co_await inner_->handle(std::move(method), std::move(arguments));
  }
  QByteArray config;

 private:
  std::unique_ptr<LinuxTunnelHost> inner_;
};

// The core alone on `config`: ms from exec until its HTTP inbound accepts; none on failure.
std::optional<double> coreExecToReady(const QString& core, const QByteArray& config) {
  QProcess p;
  p.setProgram(core);
  p.setArguments({QStringLiteral("-config"), QStringLiteral("stdin:")});
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer t;
  t.start();
  p.start();
  if (!p.waitForStarted(5000)) return std::nullopt;
  // No event loop turns here: the configuration is written out before the channel closes.
  p.write(config);
  p.waitForBytesWritten(5000);
  p.closeWriteChannel();
  std::optional<double> ready;
  while (t.elapsed() < 10000 && p.state() == QProcess::Running) {
    if (portAccepts(kHttpPort)) {
      ready = t.nsecsElapsed() / 1e6;
      break;
    }
    QThread::usleep(2000);
  }
  p.terminate();
  if (!p.waitForFinished(3000)) {
    p.kill();
    p.waitForFinished(3000);
  }
  return ready;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int fail(const char* what) {
  std::fprintf(stderr, "bench_home_connect: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString bin = QCoreApplication::applicationDirPath();
  const QString core = bin + QStringLiteral("/xray");
  if (!QFileInfo(core).isExecutable()) return fail("no core beside this program");
  if (portAccepts(kHttpPort)) return fail("127.0.0.1:10809 is already in use");

  QTemporaryDir dir;
  // A private home: nothing of the user's is read or written.
  qputenv("HOME", dir.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
  qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());

  // The demo backend and its nodes, in this process.
  QString problem;
  const QString stateDir = dir.filePath(QStringLiteral("demo"));
  QDir().mkpath(stateDir);
  std::optional<demo::DemoState> state =
      demo::DemoState::open(QDir(stateDir).filePath(QStringLiteral("state.json")), &problem);
  if (!state) return fail(qPrintable(problem));
  demo::DemoNodes nodes(core);
  if (!nodes.start(state->doc()["nodes"], stateDir, &problem)) {
    nodes.stop();
    return fail(qPrintable(problem));
  }
  demo::DemoBackend backend(*state, nodes);
  if (!backend.start(QHostAddress(QHostAddress::LocalHost), 0))
    return fail("backend did not listen");
  const QString password = backend.preparePassword();

  LinuxTunnelHostOptions hostOptions;
  hostOptions.desktopProxy = DesktopProxyChoice::None;
  hostOptions.nftProgram = dir.filePath(QStringLiteral("no-nft"));
  static SystemClock hostClock;
  auto recording = std::make_unique<RecordingHost>(std::make_unique<LinuxTunnelHost>(
      hostClock, core, dir.filePath(QStringLiteral("host")), hostOptions));
  RecordingHost* host = recording.get();

  AppContext::Options o;
  o.clock = std::make_unique<SystemClock>();
  o.settings =
      std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
  o.autostart = std::make_unique<XdgAutostart>(dir.filePath(QStringLiteral("autostart")));
  o.executablePath = bin + QStringLiteral("/corvane");
  o.diagnosticLogDir = dir.filePath(QStringLiteral("log"));
  o.tunnelHost = std::move(recording);
  o.strategiesDir = dir.filePath(QStringLiteral("docs"));
  o.secureStore = std::make_unique<MemorySecureStore>();
  o.bffAddresses = BffBuiltinAddresses{backend.baseUrl(), {}, QString()};
  // The outside checks after the connect go to a closed port: they are not part of the goal.
  o.checkHosts = ConnectionCheckHosts::allAt(QStringLiteral("127.0.0.1:9"));
  AppContext context(std::move(o));
  context.preferences().init();
  context.runtimeBffConfig().init();
  // The default rule mode: its site and IP lists lie beside the core (small ones in
  // development builds), and the core reads them at its start.
  TopNotices toasts(context.clock());

  std::optional<AuthSessionResult> signedIn;
  auto login = [&]() -> QCoro::Task<> {
    LoginDevicePayload device{QStringLiteral("bench-device"), QStringLiteral("bench"),
                              QStringLiteral("linux"), QStringLiteral("bench-fingerprint")};
    signedIn = co_await context.authManager().login(demo::DemoState::demoEmail(), password, device);
  };
  login();
  if (!spin([&] { return signedIn.has_value(); }, 20000) || !signedIn->success) {
    nodes.stop();
    return fail("sign-in to the demo backend failed");
  }

  // The screen as the app composes it; its navigation goes to a router nobody shows.
  AppRouter router(context.authManager(), context.launchAtStartup());
  HomeViewModel vm(homeServicesFor(context, router, toasts));
  vm.start();
  if (!spin([&] { return vm.nodesReady() && !vm.cardTitle().isEmpty(); }, 30000)) {
    nodes.stop();
    return fail("the home screen found no node");
  }

  std::vector<double> client, alone;
  int code = 0;
  for (int i = 0; i < kRuns && code == 0; ++i) {
    // The tap debounce runs on the real clock here.
    spin([] { return false; }, int(HomeViewModel::kConnectTapDebounceMs) + 100);
    QElapsedTimer t;
    t.start();
    vm.tapConnect();
    if (!spin([&] { return vm.tunnelUp(); }, 20000)) {
      std::fprintf(stderr, "run %d: state \"%s\", banner \"%s\", last error \"%s\"\n", i + 1,
                   qPrintable(vm.stateText()), qPrintable(vm.bannerText()),
                   qPrintable(context.vpnConnection().lastError().value_or(QString())));
      code = fail("the tap did not connect");
      break;
    }
    client.push_back(t.nsecsElapsed() / 1e6);
    spin([] { return false; }, int(HomeViewModel::kConnectTapDebounceMs) + 100);
    vm.tapConnect();
    if (!spin([&] { return !vm.tunnelUp() && vm.buttonEnabled() && !portAccepts(kHttpPort); },
              20000)) {
      code = fail("the second tap did not disconnect");
      break;
    }
    const std::optional<double> ms = coreExecToReady(core, host->config);
    if (!ms) {
      code = fail("the core alone did not get ready");
      break;
    }
    alone.push_back(*ms);
    std::fprintf(stderr, "run %d: client %.1f ms, core alone %.1f ms\n", i + 1, client.back(),
                 alone.back());
  }
  if (code == 0) {
    const double c = median(client), a = median(alone);
    std::printf("tap → connected (real core, demo node on loopback), medians of %d runs:\n", kRuns);
    std::printf("  client tap → connected   %8.1f ms\n", c);
    std::printf("  core alone exec → ready  %8.1f ms\n", a);
    std::printf("  client adds              %8.1f ms (%.2fx)   goal < 300 ms: %s\n", c - a, c / a,
                c - a < 300 ? "yes" : "no");
  }
  if (vm.tunnelUp()) {
    spin([] { return false; }, int(HomeViewModel::kConnectTapDebounceMs) + 100);
    vm.tapConnect();
    spin([&] { return !vm.tunnelUp(); }, 20000);
  }
  nodes.stop();
  return code;
}
