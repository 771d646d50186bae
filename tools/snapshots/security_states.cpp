// The security tab's states for corvane-snapshots. Each run is a client of its own with a stored
// session; rule lists come from a local server that can also stall half-way, so the progress of
// a download stays on screen. The kill-switch refusal needs a real connect road: it is drawn
// against the given backend with a tunnel host that refuses the kill switch.
#include "security_states.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

#include "app/app_router.h"
#include "app/main_window.h"
#include "app/vpn_client_app.h"
#include "auth/auth_manager.h"
#include "core/api/client_api.h"
#include "core/rule_strategy/rule_strategy_service.h"
#include "core/services/tunnel_channel.h"
#include "core/services/tunnel_host.h"
#include "core/services/vpn_connection_service.h"
#include "core/storage/app_preferences.h"
#include "core/vpn/client_vpn_connect_gate.h"
#include "features/security/security_view_model.h"
#include "staging.h"

namespace corvane {

using snapshots::await;
using snapshots::settle;
using snapshots::settleUntil;

namespace {

const QByteArray kList =
    "[Rule]\nDOMAIN-SUFFIX,google.com,PROXY\nDOMAIN-SUFFIX,baidu.com,DIRECT\n"
    "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\nDOMAIN-KEYWORD,ads,REJECT\nFINAL,PROXY\n";

// Refuses the kill switch as a host without the rights does; once told to stop refusing, it
// reports every start as up (and starts nothing).
class RefusingTunnelHost final : public TunnelHost {
 public:
  bool refuse = true;
  QCoro::Task<QVariant> handle(QString method, QVariantMap) override {
    if (method == QLatin1String("startTunnel")) {
      if (refuse) throw PlatformError(QStringLiteral("KILL_SWITCH_ERROR"), QString());
      Q_EMIT statusReport({{QStringLiteral("state"), QStringLiteral("connected")}});
    }
    co_return QVariant(true);
  }
};

// Serves the list at any path; /login.html a web page; /stall announces 2 MB, sends the first
// 40 % and then waits.
class ListServer : public QTcpServer {
 public:
  ListServer() {
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [s] {
          const QByteArray head = s->readAll();
          if (head.startsWith("GET /stall")) {
            const qint64 size = 2 * 1024 * 1024;
            s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                     QByteArray::number(size) + "\r\n\r\n");
            QByteArray body;
            while (body.size() < size * 2 / 5) body += "DOMAIN-SUFFIX,example.com,PROXY\n";
            s->write(body.left(size * 2 / 5));
          } else if (head.startsWith("GET /login.html")) {
            const QByteArray page = "<!DOCTYPE html><html><body>Sign in</body></html>";
            s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                     QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
            s->disconnectFromHost();
          } else {
            s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                     QByteArray::number(kList.size()) + "\r\nConnection: close\r\n\r\n" + kList);
            s->disconnectFromHost();
          }
        });
      }
    });
    listen(QHostAddress::LocalHost, 0);
  }
  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
  }
};

// A user's connect to `node`, as the home button makes it.
QCoro::Task<bool> connectTo(AppContext& context, Node node) {
  std::optional<ConnectPlan> plan =
      co_await context.connectGate().prepareConnect(node, ConnectSource::homeButton);
  if (!plan) co_return false;
  co_return co_await context.vpnConnection().connectResolved(std::move(*plan));
}

// Reads the stored settings into the screen again (after changes made behind its back).
void reload(SecurityViewModel* vm) {
  await([](SecurityViewModel* v) -> QCoro::Task<bool> {
    co_await v->_load();
    co_return true;
  }(vm));
}

struct Run : snapshots::StagedClient {
  RefusingTunnelHost* host = nullptr;

  bool open(const QString& bff, bool refuseKillSwitch) {
    return StagedClient::open([&](AppContext::Options& o) {
      snapshots::aimAt(o, bff);
      if (refuseKillSwitch) host = snapshots::stageTunnelHost<RefusingTunnelHost>(o);
    });
  }
  bool storeSession() { return snapshots::storeSession(context->authManager()); }
  bool show() {
    root->start(window.get(), QStringLiteral("/security"));
    return settleUntil([&] { return viewModel() && !viewModel()->loading(); }, 15000);
  }
  QQuickItem* screen() { return visibleItem(QStringLiteral("securityScreen")); }
  SecurityViewModel* viewModel() {
    return screenModel<SecurityViewModel>(QStringLiteral("securityScreen"),
                                          QStringLiteral("securityViewModel"));
  }
  QQuickItem* item(const QString& name) { return visibleItem(name); }
  // Scrolls the page so that the item named `name` sits near the top (none: to the top).
  void scrollTo(const QString& name) {
    QQuickItem* target = name.isEmpty() ? nullptr : item(name);
    if (!screen()) return;
    QQuickItem* flick = nullptr;
    for (QQuickItem* child : screen()->childItems()) {
      if (child->inherits("QQuickFlickable")) flick = child;
    }
    if (!flick) return;
    if (!target) {
      flick->setProperty("contentY", 0);
      return;
    }
    const qreal y =
        target->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
    const qreal most =
        std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
    flick->setProperty("contentY", std::clamp<qreal>(y - 16, 0, most));
  }
  void setPage(const char* property, const QVariant& value) {
    screen()->setProperty(property, value);
  }
};

}  // namespace

int shootSecurityStates(const SecuritySnapshotInputs& in) {
  snapshots::Shots shots{in.outDir, QStringLiteral("security-"), 250};
  auto grab = [&](Run& run, const QString& state, const QString& scrollTarget = QString()) {
    shots.grab(run, state, [&] {
      run.scrollTo(scrollTarget);
      settle(300);
    });
  };
  ListServer lists;

  {
    Run run;
    if (!run.open(QStringLiteral("http://127.0.0.1:9"), false) || !run.storeSession()) {
      std::fprintf(stderr, "snapshots: security states could not start\n");
      return shots.written;
    }
    run.context->preferences().setReduceMotion(false);
    if (!run.show()) return shots.written;
    SecurityViewModel* vm = run.viewModel();
    grab(run, QStringLiteral("empty"));
    grab(run, QStringLiteral("empty-lower"), QStringLiteral("strategyPanel"));

    // Filled: two strategies (the first active), rules, custom DNS, the kill switch on.
    RuleStrategyService& store = run.context->ruleStrategies();
    await(store.importFromText(QStringLiteral("China"), QStringLiteral("China.list"),
                               QString::fromUtf8(kList)));
    await(store.importFromText(
        QStringLiteral("一个名字特别长的策略，用来看看省略号在窄窗口里是否正常显示"),
        QStringLiteral("paste"), QString::fromUtf8(kList)));
    vm->setKillSwitch(true);
    vm->tapProxyMode(QStringLiteral("global"));
    vm->tapDnsMode(QStringLiteral("custom"));
    vm->addRule(QStringLiteral("https://www.example.com/path"), QStringLiteral("proxy"));
    vm->addRule(QStringLiteral("intranet.corp"), QStringLiteral("direct"));
    vm->addRule(QStringLiteral("tracker.ads.example.net"), QStringLiteral("block"));
    vm->setRuleEnabled(vm->customRules().back().id, false);
    reload(vm);
    if (QQuickItem* dns = run.item(QStringLiteral("customDnsField"))) {
      dns->setProperty("text", QStringLiteral("8.8.8.8,8.8.4.4"));
    }
    settle(200);
    grab(run, QStringLiteral("filled"));
    grab(run, QStringLiteral("filled-lower"), QStringLiteral("strategyPanel"));

    if (QQuickItem* dns = run.item(QStringLiteral("customDnsField"))) {
      dns->setProperty("text", QStringLiteral("8.8.8.8，1.1.1.1"));
    }
    grab(run, QStringLiteral("dns-error"), QStringLiteral("dnsPanel"));
    if (QQuickItem* dns = run.item(QStringLiteral("customDnsField"))) {
      dns->setProperty("text", QStringLiteral("8.8.8.8,8.8.4.4"));
    }

    // The paste dialog in each mode.
    const std::pair<const char*, QString> modes[] = {
        {"paste-empty", QString()},
        {"paste-url", lists.url(QStringLiteral("/lists/China.list"))},
        {"paste-base64",
         QStringLiteral("data:text/plain;base64,") + QString::fromLatin1(kList.toBase64())},
        {"paste-rules", QString::fromUtf8(kList)},
    };
    for (const auto& [state, text] : modes) {
      run.setPage("pasteOpen", true);
      settle(100);
      if (QQuickItem* field = run.item(QStringLiteral("pasteField")))
        field->setProperty("text", text);
      grab(run, QString::fromLatin1(state));
      run.setPage("pasteOpen", false);
    }

    // The policy question for a rule set without a policy column.
    vm->importPasted(
        QStringLiteral("DOMAIN-SUFFIX,ads.example\nDOMAIN-SUFFIX,track.example\n"
                       "IP-CIDR,203.0.113.0/24,no-resolve\n"));
    settleUntil([&] { return vm->policyPending(); }, 5000);
    grab(run, QStringLiteral("policy"));
    vm->choosePolicy(QString());
    settleUntil([&] { return !vm->importing(); }, 5000);

    // A download on its way (stalled at 40 %), then a failed one.
    vm->importPasted(lists.url(QStringLiteral("/stall/big.list")));
    settleUntil([&] { return vm->importProgress() > 0.3; }, 10000);
    grab(run, QStringLiteral("progress"), QStringLiteral("strategyPanel"));
  }

  {
    // A failed download, then the dialogs over a filled page.
    Run run;
    if (!run.open(QStringLiteral("http://127.0.0.1:9"), false) || !run.storeSession() ||
        !run.show()) {
      return shots.written;
    }
    SecurityViewModel* vm = run.viewModel();
    RuleStrategyService& store = run.context->ruleStrategies();
    await(store.importFromText(QStringLiteral("China"), QStringLiteral("China.list"),
                               QString::fromUtf8(kList)));
    vm->addRule(QStringLiteral("example.com"), QStringLiteral("direct"));
    reload(vm);
    vm->importPasted(lists.url(QStringLiteral("/login.html")));
    settleUntil([&] { return !vm->importing(); }, 10000);
    grab(run, QStringLiteral("error"), QStringLiteral("strategyPanel"));

    const QString strategyId = vm->strategyList().front().id;
    const QString strategyName = vm->strategyList().front().name;
    run.setPage("renaming", QVariantMap{{"id", strategyId}, {"name", strategyName}});
    grab(run, QStringLiteral("rename"));
    run.setPage("renaming", QVariant::fromValue(nullptr));
    run.setPage("deletingStrategy", QVariantMap{{"id", strategyId}, {"name", strategyName}});
    grab(run, QStringLiteral("delete-strategy"));
    run.setPage("deletingStrategy", QVariant::fromValue(nullptr));

    const CustomRule rule = vm->customRules().front();
    run.setPage("editingRule", QVariantMap{{"id", QString()},
                                           {"pattern", QString()},
                                           {"action", QStringLiteral("proxy")}});
    grab(run, QStringLiteral("rule-add"));
    run.setPage("editingRule", QVariant::fromValue(nullptr));
    run.setPage("editingRule",
                QVariantMap{{"id", rule.id}, {"pattern", rule.pattern}, {"action", rule.action}});
    grab(run, QStringLiteral("rule-edit"));
    run.setPage("editingRule", QVariant::fromValue(nullptr));
    run.setPage("deletingRule", QVariantMap{{"id", rule.id}, {"pattern", rule.pattern}});
    grab(run, QStringLiteral("delete-rule"));
    run.setPage("deletingRule", QVariant::fromValue(nullptr));
  }

  if (!in.bff.isEmpty() && !in.email.isEmpty()) {
    // The host refuses the kill switch at a connect: the switch's panel says why.
    Run run;
    if (!run.open(in.bff, true) ||
        !snapshots::signIn(run.context->authManager(), in.email, in.password) || !run.show()) {
      std::fprintf(stderr, "snapshots: the kill-switch state could not start\n");
      return shots.written;
    }
    SecurityViewModel* vm = run.viewModel();
    vm->setKillSwitch(true);
    const ApiResponse<NodeList> nodes = await(run.context->clientApi().getNodes(50));
    if (nodes.success && nodes.data && !nodes.data->nodes.empty()) {
      const Node node = nodes.data->nodes.front();
      await(connectTo(*run.context, node));
      settleUntil([&] { return !vm->killSwitchMessage().isEmpty(); }, 15000);
      settle(2600);  // the connect's toasts have gone
      grab(run, QStringLiteral("killswitch"));

      // Up (without the kill switch), then a change: the page offers a reconnect.
      run.host->refuse = false;
      vm->setKillSwitch(false);
      await(connectTo(*run.context, node));
      vm->tapProxyMode(QStringLiteral("global"));
      settleUntil([&] { return vm->reconnectOffered(); }, 5000);
      settle(2600);
      grab(run, QStringLiteral("reconnect"));
    }
  }
  return shots.written;
}

}  // namespace corvane
