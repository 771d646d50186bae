/*
 * Runs the connection service over the real tunnel driver, with the host, the gate, the outside
 * checks and the clock scripted by the test. A connect asks the gate for a plan unless it is
 * handed one, then goes through the driver and the local channel to the fake host, which reports
 * back according to the node. Much of this travels through the Qt event loop and waits on virtual
 * time, so a test has to settle, advance or run before it looks at results.
 */
#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorosignal.h>

#include "backend_double.h"
#include "core/rule_strategy/rule_strategy_service.h"
#include "core/services/connection_checks.h"
#include "core/services/tunnel_driver.h"
#include "core/services/vpn_connection_service.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "core/storage/app_preferences.h"
#include "fake_tunnel_host.h"
#include "manual_clock.h"

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace
// QString itself belongs to.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace corvane::test {

// A gate the test scripts: by default every wanted node gets a plan with its own link; `plans`
// overrides per node id (none: no plan). While `hold` is set, operations wait for release().
class ScriptedGate final : public ConnectGate {
  Q_OBJECT
 public:
  struct Call {
    QString wantedId;
    QStringList candidateIds;
    ConnectSource source;
    bool allowPolling;
  };

  ConnectStatus status() const override { return status_; }
  QString message() const override { return message_.value_or(QStringLiteral("default:") + QString::number(int(status_))); }
  std::optional<QString> nodeId() const override { return nodeId_; }
  quint64 operationCounter() const override { return operation_; }

  QCoro::Task<std::optional<ConnectPlan>> prepareConnectWithCandidates(
      std::vector<Node> candidates, Node wanted, ConnectSource source, bool allowPolling,
      std::optional<NodeLatencies>) override {
    Call c{wanted.id, {}, source, allowPolling};
    for (const Node& n : candidates) c.candidateIds << n.id;
    calls.push_back(c);
    const quint64 op = ++operation_;
    // The wake-up is queued, so it runs after this operation has parked or moved on. An older one
    // then finds its number stale and ends; this one, if woken too, still matches and parks again,
    // which is why the wait below is a loop.
    wakeSuperseded();
    set(ConnectStatus::verifyingMembership, std::nullopt, wanted.id);
    while (hold && op == operation_) co_await Wake{this};
    // Returns without touching the status, which by now belongs to the newer operation or to the
    // cancel.
    if (op != operation_) co_return std::nullopt;
    // Looked up only after the wait, so a test may change the plan while the operation is held. An
    // entry holding none means no plan; a missing entry means the default one.
    const auto it = plans.find(wanted.id);
    std::optional<ConnectPlan> plan =
        it != plans.end() ? it->second : std::optional(ConnectPlan{wanted, linkFor(wanted.id)});
    if (plan) {
      set(ConnectStatus::connecting, std::nullopt, wanted.id);
    } else {
      set(ConnectStatus::failed, noPlanMessage, wanted.id);
    }
    co_return plan;
  }

  void markConnected() override { set(ConnectStatus::connected, std::nullopt, std::nullopt); }
  void markDisconnecting() override { set(ConnectStatus::disconnecting, std::nullopt, std::nullopt); }
  void markIdle() override {
    // set() ignores an absent node, so the id has to be cleared here first.
    nodeId_.reset();
    set(ConnectStatus::idle, std::nullopt, std::nullopt);
  }
  void markFailed(const QString& m) override { set(ConnectStatus::failed, m, std::nullopt); }
  void markAccountSyncRequired(const QString& m) override {
    set(ConnectStatus::accountSyncRequired, m, std::nullopt);
  }
  void cancelActivePoll() override {
    // Raised before the wake-up: with operation 3 held, the counter goes to 4, and 3 no longer
    // matches when it resumes, so it ends with none.
    ++operation_;
    nodeId_.reset();
    set(ConnectStatus::idle, std::nullopt, std::nullopt);
    wakeSuperseded();
  }

  // The two optionals are treated differently: an absent message replaces the old one, an absent
  // node keeps the old one. So markConnected() and markFailed() leave the node id alone. The
  // signal goes out last, when all three fields agree.
  void set(ConnectStatus s, std::optional<QString> m, std::optional<QString> node) {
    status_ = s;
    message_ = std::move(m);
    if (node) nodeId_ = node;
    Q_EMIT changed();
  }
  void release() {
    hold = false;
    wakeSuperseded();
  }
  // Operations held here look again on the next turn of the loop: an older one superseded
  // meanwhile ends (with none), as the gate's own ends at its next step. Each waiting
  // operation is resumed once, however often this is called before the loop turns.
  void wakeSuperseded() {
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The list is emptied before anything resumes, because a resumed operation may park
          // again and append to waiting_ during the loop. A second queued call finds only those
          // that parked since.
          const std::vector<std::coroutine_handle<>> waiting = std::exchange(waiting_, {});
          for (const std::coroutine_handle<> h : waiting) h.resume();
        },
        Qt::QueuedConnection);
  }

  // For id n1 the host is n1.example and the remark n1; the fixture's start script reads that
  // remark back to learn which node is meant.
  static QString linkFor(const QString& id) {
    return QStringLiteral("trojan://secret-pw@%1.example:443#%1").arg(id);
  }

  bool hold = false;
  std::map<QString, std::optional<ConnectPlan>> plans;
  QString noPlanMessage = QStringLiteral("节点正在同步，请稍候");
  std::vector<Call> calls;

 private:
  struct Wake {
    ScriptedGate* gate;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { gate->waiting_.push_back(h); }
    void await_resume() const noexcept {}
  };

  std::vector<std::coroutine_handle<>> waiting_;
  ConnectStatus status_ = ConnectStatus::idle;
  std::optional<QString> message_;
  std::optional<QString> nodeId_;
  quint64 operation_ = 0;
};

// Outside checks the test scripts. Proxy probes answer from `probes` (front first; empty: the
// default `probeOk`).
class ScriptedChecks final : public ConnectionChecks {
 public:
  QCoro::Task<bool> isLocalNetworkAvailable() override {
    ++networkChecks;
    co_return network;
  }
  QCoro::Task<bool> quickProxyPathReachable() override {
    ++probeCount;
    // With probes {false, true} the first two calls answer false and true, and later ones answer
    // probeOk.
    if (probes.empty()) co_return probeOk;
    const bool r = probes.front();
    probes.pop_front();
    co_return r;
  }
  QCoro::Task<std::optional<nlohmann::ordered_json>> exitAnswerThroughProxy() override {
    ++exitChecks;
    std::optional<nlohmann::ordered_json> answer = exitAnswer;
    co_return answer;
  }

  bool network = true;
  bool probeOk = true;
  std::deque<bool> probes;
  std::optional<nlohmann::ordered_json> exitAnswer = nlohmann::ordered_json{{"country", "HK"}};
  int networkChecks = 0;
  int probeCount = 0;
  int exitChecks = 0;
};

// The service over the real tunnel driver and a scripted host. The host's answer to a start
// depends on the node (the link's remark is the node id): `outcomes[id]` is "connected" (the
// default), an error code to report, or "silent".
class VpnServiceFixture : public ::testing::Test {
 protected:
  VpnServiceFixture() {
    host_.script("startTunnel", FakeTunnelHost::Script{true, std::nullopt, [this](FakeTunnelHost& h) {
      const QString id = h.calls().back().arguments.value("remark").toString();
      started_.push_back(id);
      const QString outcome = outcomes_.count(id) ? outcomes_[id] : QStringLiteral("connected");
      if (outcome == QLatin1String("connected")) {
        h.report("connected");
      } else if (outcome != QLatin1String("silent")) {
        h.report("error", outcome, outcome + QStringLiteral(" trojan://secret-pw@x.example:1"));
      }
    }});
    TunnelDriver::Options o;
    o.executablePath = dir_.filePath("bin/corvane");
    driver_ = std::make_unique<TunnelDriver>(channel_, prefs_, strategies_, clock_, o);
    VpnConnectionService::Account account;
    // localMe and fetchMe read the fixture's fields on each call, so a test can flip membership
    // midway. A lambda coroutine keeps its captures in the closure and not in the coroutine frame,
    // so the closure must outlive the tasks it began.
    account.localMe = [this]() -> QCoro::Task<std::optional<ApiResponse<UserMe>>> {
      UserMe me;
      me.hasActiveSubscription = localMember_;
      co_return ApiResponse<UserMe>::ok(me);
    };
    account.fetchMe = [this]() -> QCoro::Task<ApiResponse<UserMe>> {
      ++fetchMeCalls_;
      co_return fetchedMe_;
    };
    account.markSubscriptionUnknown = [this](const QString& source, bool) { softBlocks_ << source; };
    account.invalidateSubscriptionMemoryCache = [this] { ++subscriptionInvalidations_; };
    account.isRealLink = [](QString link) -> QCoro::Task<bool> {
      co_return link.startsWith(QLatin1String("trojan://secret-pw@"));
    };
    service_ = std::make_unique<VpnConnectionService>(VpnConnectionService::Services{
        *driver_, gate_, checks_, clock_, calm_, account,
        [this](const QString& line) { console_ << line; }});
  }

  // Delivers queued reports and continuations.
  void settle() {
    // Resumed steps can queue further steps, hence several passes; the number is fixed and does
    // not wait for an idle loop.
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
  }
  // Moves virtual time in small steps, letting the loop run in between.
  void advance(qint64 ms, qint64 step = 100) {
    settle();
    for (qint64 t = 0; t < ms; t += step) {
      // The last step is cut to fit: 250 ms in steps of 100 moves 100, 100 and 50.
      clock_.advance(std::min(step, ms - t));
      settle();
    }
  }

  static Node node(const QString& id, const QString& name, const QString& region = QString(),
                   const QString& status = QStringLiteral("active")) {
    Node n;
    n.id = id;
    n.name = name;
    n.region = region;
    n.status = status;
    return n;
  }
  static ConnectPlan plan(const Node& n) { return ConnectPlan{n, ScriptedGate::linkFor(n.id)}; }

  template <class T>
  std::shared_ptr<RunningTask<T>> start(QCoro::Task<T> task) {
    auto t = startTask(std::move(task));
    settle();
    return t;
  }
  std::shared_ptr<RunningTask<bool>> startVoid(QCoro::Task<> task) {
    // Wraps a task without a result so that it yields true and fits RunningTask<bool>. The task is
    // passed as a parameter, not captured: parameters live in the coroutine frame, while captures
    // would die with this temporary lambda.
    return start([](QCoro::Task<> t) -> QCoro::Task<bool> {
      co_await std::move(t);
      co_return true;
    }(std::move(task)));
  }
  // Runs a task to its end in virtual time (at most `limitMs`).
  template <class T>
  T run(QCoro::Task<T> task, qint64 limitMs = 60'000) {
    auto t = startTask(std::move(task));
    // Counts virtual time, and a task that is already done does not move the clock at all.
    for (qint64 spent = 0; !t->done && spent < limitMs; spent += 100) advance(100);
    EXPECT_TRUE(t->done) << "task still running after " << limitMs << " ms";
    if (t->error) std::rethrow_exception(t->error);
    return t->value.value_or(T{});
  }
  void runVoid(QCoro::Task<> task, qint64 limitMs = 60'000) {
    run([](QCoro::Task<> t) -> QCoro::Task<bool> {
      co_await std::move(t);
      co_return true;
    }(std::move(task)), limitMs);
  }

  // A connected tunnel on `n` (through connectResolved).
  void connectTo(const Node& n) {
    // ASSERT leaves only this helper; the calling test goes on unless it checks HasFatalFailure().
    ASSERT_TRUE(run(service_->connectResolved(plan(n))));
    ASSERT_EQ(service_->state(), VpnConnectionState::connected);
  }

  QStringList consoleWith(const QString& part) const {
    QStringList out;
    for (const QString& l : console_) {
      if (l.contains(part)) out << l;
    }
    return out;
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const QString& l : console_) std::cerr << "console: " << l.toStdString() << "\n";
    }
  }

  // Members are destroyed in reverse, so service_ goes before the gate, driver, channel and host
  // it works with. dir_ and clock_ come first because later initialisers use them.
  QTemporaryDir dir_;
  ManualClock clock_;
  AppPreferences prefs_{std::make_unique<QSettings>(dir_.filePath("p.ini"), QSettings::IniFormat),
                        clock_};
  RuleStrategyService strategies_{clock_, nullptr, dir_.filePath("docs")};
  FakeTunnelHost host_;
  LocalTunnelChannel channel_{host_};
  std::unique_ptr<TunnelDriver> driver_;
  ScriptedGate gate_;
  ScriptedChecks checks_;
  VpnSyncBurstCalm calm_{clock_};
  std::map<QString, QString> outcomes_;
  QStringList started_;
  bool localMember_ = true;
  ApiResponse<UserMe> fetchedMe_ = ApiResponse<UserMe>::fail(QStringLiteral("网络错误"));
  int fetchMeCalls_ = 0;
  QStringList softBlocks_;
  int subscriptionInvalidations_ = 0;
  QStringList console_;
  std::unique_ptr<VpnConnectionService> service_;
};

}  // namespace corvane::test
