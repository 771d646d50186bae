// The servers and line-selection screens with 500 nodes, each step measured as the screen takes
// it in one turn of the event loop (goal: under 16 ms, one frame):
//   - servers: building the row model from 500 display nodes; applying 500 latency results one
//     by one (each changes and, when its place changed, moves one row);
//   - lines: a filter change over 500 results (the controller filters and orders, the card
//     model follows).
// The line screen runs its real view model and controller over the client's services against a
// local server that serves the member's 500 nodes; its test uses one probe per node over sockets
// that answer after a few milliseconds without touching the network.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "core/api/api_endpoints.h"
#include "core/services/tunnel_host.h"
#include "core/storage/secure_store.h"
#include "core/time/system_clock.h"
#include "core/utils/top_notice.h"
#include "features/line_selection/line_selection_view_model.h"
#include "features/servers/servers_view_model.h"
#ifdef Q_OS_WIN
#include "platform/platform_factory.h"
#else
#include "platform/linux/xdg_autostart.h"
#endif

using namespace corvane;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kNodes = 500;
constexpr int kRounds = 20;
const char* const kRegions[] = {"香港", "日本", "新加坡", "美国", "韩国", "台湾", "德国", "全球"};

QString idOf(int i) {
  return QStringLiteral("n%1").arg(i);
}

// Regions go round in turn: node 9 takes index 9 % 8 = 1 and is named "日本 009". As 500 = 8 * 62 +
// 4, the first four regions get 63 nodes and the other four 62.
Node nodeOf(int i) {
  Node n;
  n.id = idOf(i);
  n.region = QString::fromUtf8(kRegions[i % 8]);
  n.name = n.region + QStringLiteral(" %1").arg(i, 3, 10, QLatin1Char('0'));
  n.tags = QStringList{QStringLiteral("高速"), QStringLiteral("稳定")};
  return n;
}

// The condition is tested before the clock, so one that already holds succeeds at once, even with
// a limit of 0. A single pass may overrun the limit by the time its events take.
bool spin(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

struct Figures {
  std::vector<double> ms;
  void add(qint64 ns) { ms.push_back(ns / 1e6); }
  // Sorts the samples in place and needs at least one. For an even count it prints the upper of
  // the two middle values: of 20 samples, the one at index 10.
  void print(const char* what) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-58s median %7.3f ms  max %7.3f ms  (%zu runs; goal < 16 ms)\n", what,
                ms[ms.size() / 2], ms.back(), ms.size());
  }
};

void benchServersModel() {
  std::vector<Node> nodes;
  for (int i = 0; i < kNodes; ++i) nodes.push_back(nodeOf(i));
  QHash<QString, int> latencies;
  // Holds the latencies by reference, so one presenter serves both phases: a node shows "…" until
  // its result is inserted, and its milliseconds when the row is refreshed after that.
  const ServerListModel::Presenter present = [&](const Node& n) {
    ServerListModel::RowView v;
    const auto it = latencies.constFind(n.id);
    if (it != latencies.constEnd()) v.latencyMs = *it;
    v.latencyText = it != latencies.constEnd() ? QString::number(*it) + QStringLiteral("ms")
                                               : QStringLiteral("…");
    return v;
  };
  Figures build;
  Figures apply;
  for (int round = 0; round < kRounds; ++round) {
    // A new model and an empty latency table for each round, so that every build starts from
    // nothing and every apply from rows without results.
    ServerListModel model;
    latencies.clear();
    QElapsedTimer t;
    t.start();
    model.reset(nodes, present);
    build.add(t.nsecsElapsed());
    t.restart();
    for (int i = 0; i < kNodes; ++i) {
      // Spreads the results over 20 to 419 ms in a scattered but repeatable order, so rows have
      // reason to move. In round 0, nodes 0, 1 and 2 get 20, 339 and 258, since 7919 % 400 = 319.
      // The insert has to come before the refresh, which reads the table through the presenter.
      latencies.insert(idOf(i), 20 + (i * 7919 + round) % 400);
      model.refreshNode(idOf(i), present);
    }
    // One sample covers all 500 refreshes together, not a single row.
    apply.add(t.nsecsElapsed());
  }
  build.print("servers: row model from 500 display nodes");
  apply.print("servers: 500 latency results applied row by row");
}

// Connects "after" a few ms of its host's own, without the network.
class QuickSocket final : public QTcpSocket {
 public:
  void connectToHost(const QString& host, quint16, OpenMode = ReadWrite,
                     NetworkLayerProtocol = AnyIPProtocol) override {
    setSocketState(ConnectingState);
    // The wait is 1 to 3 ms, fixed by the host's hash, so sockets finish at different moments. The
    // state is set before the signal, so that slots already see a connected socket. With this
    // socket as the timer's context, the callback is dropped if the socket is destroyed first.
    QTimer::singleShot(1 + static_cast<int>(qHash(host) % 3), this, [this] {
      setSocketState(ConnectedState);
      Q_EMIT connected();
    });
  }
};

class NoTunnel final : public TunnelHost {
 public:
  // Answers each call with true without suspending, so no tunnel or core process is started.
  QCoro::Task<QVariant> handle(QString, QVariantMap) override { co_return QVariant(true); }
};

int benchLineFilters() {
  QHttpServer server;
  Json links = Json::array();
  for (int i = 0; i < kNodes; ++i) {
    const Node n = nodeOf(i);
    links.push_back(
        {{"nodeId", n.id.toStdString()},
         {"name", n.name.toStdString()},
         {"region", n.region.toStdString()},
         {"link", QStringLiteral("trojan://pw@%1.bench:443#%1").arg(n.id).toStdString()}});
  }
  // Wraps the data in the success envelope that all three routes below return.
  const auto answer = [](Json data) {
    const std::string body = Json{{"success", true}, {"data", std::move(data)}}.dump();
    return QHttpServerResponse("application/json", QByteArray::fromStdString(body));
  };
  // The handlers refer to locals of this function and run on its thread, so requests are answered
  // only while the event loop turns, as it does in spin.
  server.route(QString(ApiEndpoints::authMe), [&] {
    return answer({{"email", "bench@example.com"}, {"hasActiveSubscription", true}});
  });
  server.route(QString(ApiEndpoints::clientSubscription), [&] {
    return answer({{"links", links}, {"expectedMin", 1}, {"linkCount", kNodes}});
  });
  // An empty node list, so the 500 nodes that the wait below counts come from the subscription
  // links alone.
  server.route(QString(ApiEndpoints::clientNodes), [&] {
    return answer({{"items", Json::array()}, {"total", 0}});
  });
  // Returns the port the system chose, or 0 when listening failed.
  const quint16 port = server.listen(QHostAddress::LocalHost);
  if (!port) return 1;

  // Declared before the context that keeps its files here, so the directory is removed only after
  // the context is gone.
  QTemporaryDir dir;
  AppContext::Options o;
  o.clock = std::make_unique<SystemClock>();
  o.settings =
      std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
#ifdef Q_OS_WIN
  o.autostart = createPlatformAutostart();
#else
  o.autostart = std::make_unique<XdgAutostart>(dir.filePath(QStringLiteral("autostart")));
#endif
  o.executablePath = dir.filePath(QStringLiteral("bin/corvane"));
  o.diagnosticLogDir = dir.filePath(QStringLiteral("log"));
  o.tunnelHost = std::make_unique<NoTunnel>();
  o.strategiesDir = dir.filePath(QStringLiteral("docs"));
  o.secureStore = std::make_unique<MemorySecureStore>();
  o.bffAddresses =
      BffBuiltinAddresses{QStringLiteral("http://127.0.0.1:%1").arg(port), {}, QString()};
  o.checkHosts = ConnectionCheckHosts::allAt(QStringLiteral("127.0.0.1:9"));
  AppContext context(std::move(o));
  context.preferences().init();
  context.runtimeBffConfig().init();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  bool stored = false;
  // The lambda captures nothing and takes everything as parameters, because a coroutine copies its
  // parameters into its frame, whereas captures would live in the lambda object, which is
  // destroyed at the end of this statement. The flag is passed by pointer and must outlive the
  // coroutine.
  [](AppContext& c, AuthSession s,
     bool* done) -> QCoro::Task<> {
    co_await c.authManager().persistSession(std::move(s));
    *done = true;
  }(context,
                 AuthSession(QStringLiteral("a"), QStringLiteral("r"), now.addDays(1),
                             now.addDays(30),
                             AuthUser{QStringLiteral("u"), QStringLiteral("bench@example.com"),
                                      QStringLiteral("p")},
                             now),
                 &stored);
  // Waits up to 5 seconds for the session to be stored before the view model is built and starts
  // loading.
  spin([&] { return stored; }, 5000);

  TopNotices toasts(context.clock());
  // The context, notices and tester are all declared before the view model that is given them, so
  // they are destroyed after it.
  LineQualityTestService tester(
      context.clock(),
      LineQualityTestService::Options{1, [] { return std::make_unique<QuickSocket>(); }});
  LineSelectionViewModel vm(LineSelectionViewModel::Services{
      context.authManager(),
      context.clientApi(),
      tester,
      SubscriptionFeedContext{&context.network(), &context.clock(), nullptr},
      context.preferences(),
      context.vpnConnection(),
      context.refreshNotifiers(),
      toasts,
      nullptr,
      {},
      {}});
  vm.start();
  // The total alone is not enough: loading must have ended too, so that no late update falls into
  // the timed steps.
  if (!spin([&] { return vm.totalCount() == kNodes && !vm.controller()->loading(); }, 30000)) {
    std::fprintf(stderr, "bench_screens: the 500 nodes did not load\n");
    return 1;
  }
  vm.startTesting();
  // The completed count is checked as well, so a test that has not begun yet does not pass for one
  // that has finished.
  if (!spin([&] { return !vm.testing() && vm.completedCount() == kNodes; }, 60000)) {
    std::fprintf(stderr, "bench_screens: the line test did not finish\n");
    return 1;
  }
  Figures filters;
  // Each entry differs from the one before it, also when the list starts over, so no step selects
  // the region already chosen.
  const QStringList steps{QStringLiteral("香港"), QStringLiteral("全部"), QStringLiteral("其他"),
                          QStringLiteral("全部")};
  for (int round = 0; round < kRounds; ++round) {
    for (const QString& region : steps) {
      QElapsedTimer t;
      t.start();
      // Only the synchronous call is timed. No events are processed between the steps, so anything
      // the call queues for later is not in the figure. Four region and two grade changes a round
      // give 120 samples over 20 rounds.
      vm.selectRegion(region);
      filters.add(t.nsecsElapsed());
    }
    QElapsedTimer t;
    t.start();
    vm.selectGrade(QStringLiteral("不推荐"));
    filters.add(t.nsecsElapsed());
    t.restart();
    vm.selectGrade(QString());
    filters.add(t.nsecsElapsed());
  }
  filters.print("lines: filter change over 500 results (region, grade)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Created first because the view models, timers and sockets need an application object. The exit
  // code is that of the line-filter part: 1 when the server, the load or the test fails.
  QGuiApplication app(argc, argv);
  benchServersModel();
  return benchLineFilters();
}
