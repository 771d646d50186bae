/*
 * Runs the client's single tunnel connection as a state machine: user choices, switches, health
 * checks and automatic recovery all act on the same state_, currentNode_ and notices. A choice
 * enters at submitUserConnectIntent, waits its turn in one chain, gets a plan from the gate and
 * reaches the driver through connectResolved. The driver's reports come back through
 * _onV2RayStatusChanged, which starts the health timer or queues a recovery. Two counters decide
 * who owns the state across a co_await: connectionSequence_ for user connects and epoch_ for
 * recoveries. Code that resumes with an outdated counter has to leave without writing state.
 */
#include "core/services/vpn_connection_service.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>

#include <qcoro/qcorosignal.h>

#include "core/api/client_api.h"
#include "core/diagnostics/app_diagnostic_log.h"
#include "core/services/auth_runtime_flags.h"
#include "core/services/connection_checks.h"
#include "core/services/tunnel_driver.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "core/time/clock.h"
#include "core/utils/node_subscription_label_filter.h"

namespace corvane {
namespace {

using S = VpnConnectionState;

const QString kNetworkDown = QStringLiteral("网络已断开，等待恢复…");
// Also compared by value in the timer of _announceRecovered, which clears the notice only while
// this exact text still shows.
const QString kRecovered = QStringLiteral("线路已恢复");
const QString kUnstable = QStringLiteral("当前网络波动较大，请手动选择线路");
const QString kAutoRecoverFailed = QStringLiteral("自动恢复失败，请手动选择线路");
// Long waits are cut into slices of this length so that an abort is noticed within about 200 ms. A
// wait of 500 ms sleeps 200, 200 and then 100.
constexpr qint64 kWaitStepMs = 200;

QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
QString num(qint64 n) { return QString::number(n); }

// The node's tag for the console: its tags, else its name, else its id.
QString tagOf(const Node& node) {
  // An optional that holds an empty list counts as no tags and falls through to the name.
  if (node.tags && !node.tags->isEmpty()) return node.tags->join(QLatin1Char(','));
  if (!node.name.isEmpty()) return node.name;
  return node.id;
}

// The reasons that _canAutoRecover holds back while the gate is syncing or the burst calm is
// active. Reasons that come from a host report, such as statusError, pass those two checks.
bool isProbeReason(AutoRecoverReason r) {
  return r == AutoRecoverReason::proxyPathUnreachable ||
         r == AutoRecoverReason::currentNodeStartFailed ||
         r == AutoRecoverReason::currentNodeRecoveryFailed;
}

// The coordinator states in which a switch has been asked for but not carried out.
// hasPendingSwitch and both recovery guards share this list, so a state added here also blocks
// automatic recovery.
bool pendingSwitchStatus(SwitchJobStatus s) {
  return s == SwitchJobStatus::preparingTarget || s == SwitchJobStatus::fetchingLatestNode ||
         s == SwitchJobStatus::queued;
}

// A missing key and a null value both give an empty string, so callers need to test only
// isEmpty().
QString textEntry(const QVariantMap& map, const char* key) {
  const QVariant v = map.value(QLatin1String(key));
  return v.isValid() && !v.isNull() ? v.toString() : QString();
}

}  // namespace

// The switch has no default label, so a compiler with switch warnings on can name an enumerator
// left out. The return after it covers a value outside the enum.
QString toString(VpnConnectionState state) {
  switch (state) {
    case S::disconnected: return QStringLiteral("disconnected");
    case S::connecting: return QStringLiteral("connecting");
    case S::connected: return QStringLiteral("connected");
    case S::switching: return QStringLiteral("switching");
    case S::degraded: return QStringLiteral("degraded");
    case S::disconnecting: return QStringLiteral("disconnecting");
    case S::failed: return QStringLiteral("failed");
  }
  return QStringLiteral("disconnected");
}

// switching, degraded and failed count as up too; disconnected, connecting and disconnecting do
// not.
bool countsAsUp(VpnConnectionState s) {
  return s == S::connected || s == S::switching || s == S::degraded || s == S::failed;
}

// These names go into the log lines and the blacklist entries; a value outside the enum gives an
// empty string.
QString toString(AutoRecoverReason reason) {
  switch (reason) {
    case AutoRecoverReason::runtimeExit: return QStringLiteral("runtimeExit");
    case AutoRecoverReason::statusDisconnected: return QStringLiteral("statusDisconnected");
    case AutoRecoverReason::statusError: return QStringLiteral("statusError");
    case AutoRecoverReason::tunnelStopped: return QStringLiteral("tunnelStopped");
    case AutoRecoverReason::proxyPathUnreachable: return QStringLiteral("proxyPathUnreachable");
    case AutoRecoverReason::currentNodeStartFailed: return QStringLiteral("currentNodeStartFailed");
    case AutoRecoverReason::currentNodeRecoveryFailed:
      return QStringLiteral("currentNodeRecoveryFailed");
  }
  return QString();
}

// api and flags are captured by reference, so both must outlive the returned Account and whatever
// holds it, while feeds is copied into its closure. The service tests each function before calling
// it: without isRealLink it refuses each link, and without fetchMe only the answer of localMe can
// let a plan pass.
VpnConnectionService::Account VpnConnectionService::accountFrom(ClientApi& api,
                                                               AuthRuntimeFlags& flags,
                                                               SubscriptionFeedContext feeds) {
  Account a;
  a.localMe = [&api] { return api.getLocalMeForCurrentUser(); };
  a.fetchMe = [&api] { return api.getMe(true); };
  a.markSubscriptionUnknown = [&flags](const QString& source, bool vpnUp) {
    flags.markSoftBlocked(AuthSoftBlockReason::subscriptionUnknown, source, vpnUp);
  };
  a.invalidateSubscriptionMemoryCache = [&api] { api.invalidateSubscriptionMemoryCache(); };
  a.isRealLink = [feeds](QString link) { return RealNodeResolver::isRealV2RayLink(feeds, std::move(link)); };
  return a;
}

// One user choice waiting for its outcome.
struct VpnConnectionService::PendingIntent : QObject {
  Q_OBJECT
 public:
  qint64 sequence = 0;
  Node node;
  std::vector<Node> candidates;
  std::optional<NodeLatencies> latencies;
  // Set before completed() is emitted and tested before a caller awaits that signal. Without the
  // flag, a caller arriving after the emission would wait for a signal that does not come again.
  bool resolved = false;
  bool value = false;

 Q_SIGNALS:
  // Emitted at most once per intent, by resolveIntent; value is final by then.
  void completed();
};

VpnConnectionService::VpnConnectionService(Services services, QObject* parent)
    : QObject(parent), s_(std::move(services)) {
  coordinator_ = std::make_unique<NodeSwitchCoordinator>(
      s_.clock, [this](const QString& line) { console(line); });
  // The driver has one listener slot, so this replaces an earlier listener. The closure holds a
  // bare this, which is why the destructor empties the slot again.
  s_.driver.setStatusListener([this](const QVariantMap& status) { _onV2RayStatusChanged(status); });
  // Changes of the gate and of the coordinator are passed on as changed(), so an observer of this
  // service needs to watch one signal only.
  connect(&s_.gate, &ConnectGate::changed, this, &VpnConnectionService::changed);
  connect(coordinator_.get(), &NodeSwitchCoordinator::changed, this,
          &VpnConnectionService::changed);
}

// The driver must still be alive here, because its listener slot is emptied through the reference.
// Otherwise a later report would call into a destroyed object.
VpnConnectionService::~VpnConnectionService() {
  s_.driver.setStatusListener(nullptr);
  if (healthTimer_) healthTimer_->stop();
  if (connectTimer_) connectTimer_->stop();
}

// ---------------------------------------------------------------------------------------------
// Helpers

void VpnConnectionService::console(const QString& line) {
  // Sanitizing comes before the choice of sink, so the callback and stderr get the same cleaned
  // text and callers can pass raw node names and error messages.
  const QString clean = AppDiagnosticLog::_sanitize(line);
  if (s_.console) {
    s_.console(clean);
  } else {
    std::fprintf(stderr, "%s\n", clean.toUtf8().constData());
  }
}

// Builds one line of key=value pairs and leaves out entries without a value. With
// reason=statusError and an unset lastError, the event auto_recover_skip gives "[AutoRecover]
// event=auto_recover_skip reason=statusError". Values are not quoted, so one that contains spaces
// spreads over several words.
void VpnConnectionService::logEvent(
    const QString& event, const std::vector<std::pair<QString, std::optional<QString>>>& entries) {
  QString line = QStringLiteral("[AutoRecover] event=") + event;
  for (const auto& [key, value] : entries) {
    if (!value) continue;
    line += QLatin1Char(' ') + key + QLatin1Char('=') + *value;
  }
  console(line);
}

// The guard rails (manual-switch protection, cool-down, switch window, blacklist, dead-path
// spacing) run on the clock's monotonic time, so a change of the system time neither stretches
// nor ends them; the log lines show them as the wall time they correspond to now.
qint64 VpnConnectionService::now() const { return s_.clock.monotonicMs(); }

// Turns a monotonic time into wall time by adding its distance from now to the current UTC time.
// With now() at 10000 and ms at 70000, the result lies 60 seconds ahead of the present; a value in
// the past gives an earlier time. An unset value stays unset, and logEvent then drops the entry.
std::optional<QString> VpnConnectionService::timeEntry(const std::optional<qint64>& ms) const {
  if (!ms) return std::nullopt;
  return s_.clock.nowUtc().addMSecs(*ms - now()).toString(Qt::ISODateWithMs);
}

// GCC 12 may destroy twice a temporary that lives across a co_await in the same full
// expression (by-value arguments of the awaited call included), so awaited calls with such
// arguments are made into a named task first and awaited on their own.

void VpnConnectionService::spawn(QCoro::Task<> task) {
  // Detached: nobody awaits it; a failure must not escape into the loop.
  [](QCoro::Task<> t) -> QCoro::Task<> {
    // The task comes in as a parameter and not as a capture. The closure is a temporary that is
    // gone after the call, while a parameter lives in the coroutine frame until the task has
    // ended.
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[vpn] background step failed: %s\n",
                   AppDiagnosticLog::_sanitize(QString::fromUtf8(e.what())).toUtf8().constData());
    } catch (...) {
    }
  }(std::move(task));
}

// The pointer is dropped as well as the timer stopped, so a second call does nothing.
void VpnConnectionService::cancelConnectTimer() {
  if (connectTimer_) connectTimer_->stop();
  connectTimer_ = nullptr;
}

ConnectStatus VpnConnectionService::connectGateStatus() const { return s_.gate.status(); }
QString VpnConnectionService::connectGateMessage() const { return s_.gate.message(); }

// ---------------------------------------------------------------------------------------------
// Single-plan connect

QCoro::Task<bool> VpnConnectionService::connectResolved(ConnectPlan plan, bool forceReconnect) {
  // Brings the tunnel up for one plan. It returns true when the wanted node is already up or when
  // a start ended with state_ at connected. On false the reason is usually in lastError_ and
  // lastErrorCode_, except where a newer connect took over or the call was refused at the start.
  const Node n = plan.node;
  // abortFallback_ is deliberately left as it is: if it is set, the attempt loop below ends before
  // it starts a tunnel.
  cancelledByUser_ = false;
  lastErrorCode_.clear();
  if (exiting_) co_return false;
  // A newer connect (a user's intent over a recovery, say) owns the state from then on: this
  // one stops at its next wait and leaves everything to it.
  const qint64 sequence = connectionSequence_;
  auto superseded = [this, sequence] { return connectionSequence_ != sequence; };
  // An unforced call may not cut into a transition already under way. _recoverCurrentNode sets
  // state_ to connecting before it calls this method, so it has to pass forceReconnect or it would
  // be turned away here.
  if (!forceReconnect &&
      (state_ == S::connecting || state_ == S::switching || state_ == S::disconnecting)) {
    co_return false;
  }
  const bool upLike = state_ == S::connected || state_ == S::degraded || state_ == S::failed;
  // The node is up already: only the gate, the coordinator and the notice are brought in line, and
  // the tunnel is not restarted.
  if (currentNode_ && currentNode_->id == n.id && upLike && !forceReconnect) {
    s_.gate.markConnected();
    coordinator_->clearIfConnected(n);
    statusNotice_.reset();
    notify();
    co_return true;
  }
  // Stops the driver directly and not through disconnect(), which would clear the recovery flags
  // and reset the coordinator in the middle of a recovery. expectedStop_ keeps the resulting
  // report from being taken for a lost connection.
  if (forceReconnect && (state_ == S::connected || state_ == S::connecting)) {
    expectedStop_ = true;
    co_await s_.driver.disconnectV2Ray();
    if (superseded()) co_return false;
    state_ = S::disconnected;
  } else if (upLike) {
    // A plan for another node is checked while the old tunnel still runs, so a blank link or a
    // missing membership leaves the user connected as before.
    if (currentNode_ && currentNode_->id != n.id) {
      auto check = _validatePlanBeforeTunnel(plan);
      const bool valid = co_await std::move(check);
      if (superseded()) co_return false;
      if (!valid) {
        notify();
        co_return false;
      }
    }
    // Called without abort, so connectionSequence_ stays the same and superseded() below still
    // tells a newer connect from this one.
    co_await disconnect();
    if (superseded()) co_return false;
  }
  console(QStringLiteral("[Reconnect] targetNode=") + n.name + QStringLiteral(" tag=") + tagOf(n));

  auto check = _validatePlanBeforeTunnel(plan);
  const bool valid = co_await std::move(check);
  if (superseded()) co_return false;
  if (!valid) {
    // A later user connect reads this: when its target is the node that failed last, it starts
    // from lastGoodNode_ if that one is visible.
    lastFailedNode_ = n;
    _setDisconnectedState();
    notify();
    co_return false;
  }

  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    // A newer choice of the user waits: no more retries for this one.
    if (abortFallback_ || cancelledByUser_ || (attempt > 1 && waitingIntent_)) {
      _setDisconnectedState();
      break;
    }
    cancelConnectTimer();
    state_ = S::connecting;
    currentNode_ = n;
    statusNotice_ = attempt == 1 ? QStringLiteral("正在连接 ") + n.name + QStringLiteral("…")
                                 : QStringLiteral("正在重试连接 %1（%2/%3）…")
                                       .arg(n.name)
                                       .arg(attempt)
                                       .arg(kConnectAttempts);
    notify();
    // The watchdog does not interrupt the wait below. It sets state_ to disconnected, and a
    // connected report moves state_ up only from connecting, so a start that succeeds after the
    // timeout fails the test on state_.
    connectTimer_ = s_.clock.singleShot(kConnectWatchdogMs, this, [this] { _onConnectTimeout(); });

    // Cleared for each attempt, so that _isLocalStartFailure here and in the callers judges the
    // latest start and not an earlier one.
    lastErrorCode_.clear();
    try {
      auto start = s_.driver.connectV2Ray(plan.link.trimmed());
      const bool ok = co_await std::move(start);
      if (superseded()) co_return false;
      // The driver's true is not enough by itself: the connected report must also have moved
      // state_, which fails to happen after the watchdog or a disconnect has changed it.
      if (ok && state_ == S::connected) {
        lastError_.reset();
        lastGoodNode_ = n;
        lastFailedNode_.reset();
        cancelConnectTimer();
        statusNotice_.reset();
        s_.gate.markConnected();
        coordinator_->clearIfConnected(n);
        notify();
        co_return true;
      }
      lastError_ = QStringLiteral("连接失败");
    } catch (const PlatformError& e) {
      // The failure of a start that was overtaken must not be written over the error and state of
      // the newer connect.
      if (superseded()) co_return false;
      lastError_ = e.message().isEmpty() ? e.code() : e.message();
      lastErrorCode_ = e.code();
    } catch (...) {
      if (superseded()) co_return false;
      lastError_ = QStringLiteral("连接失败或配置无效");
    }

    // Stopped before the pause between attempts; otherwise the watchdog could fire during the
    // sleep and show disconnected although a retry is due.
    cancelConnectTimer();
    // A reason of this machine: no retry mends it, and it says nothing against the node.
    const bool local = _isLocalStartFailure(lastErrorCode_);
    // The last attempt, an abort and a local cause all end the loop here. Other failures leave
    // state_ at connecting through the pause, so the retry appears as one continuous connect.
    if (attempt == kConnectAttempts || abortFallback_ || cancelledByUser_ || local) {
      _setDisconnectedState();
      if (!local) lastFailedNode_ = n;
      s_.gate.markFailed(lastError_ && !lastError_->isEmpty() ? *lastError_
                                                              : QStringLiteral("连接失败，请重试"));
      break;
    }
    co_await s_.clock.sleep(kAttemptPauseMs);
    if (superseded()) co_return false;
  }
  notify();
  co_return false;
}

// The match is exact and case-sensitive, and an empty code gives false. A code added here stops
// the retries, the walk over nodes and the fallback, and keeps the node from being blamed or
// blacklisted.
bool VpnConnectionService::_isLocalStartFailure(const QString& code) {
  return code == QLatin1String("LOCAL_PORT_IN_USE") || code == QLatin1String("XRAY_NOT_FOUND") ||
         code == QLatin1String("INTEGRITY_ERROR");
}

// Checks run from cheap to costly: a blank link, then its form, then the membership known locally,
// and only then fetchMe. Each refusal in between leaves a text in lastError_ for the caller to
// show.
QCoro::Task<bool> VpnConnectionService::_validatePlanBeforeTunnel(ConnectPlan plan) {
  const QString link = plan.link.trimmed();
  if (link.isEmpty()) {
    lastError_ = QStringLiteral("节点无可用链接");
    co_return false;
  }
  bool real = false;
  if (s_.account.isRealLink) {
    auto test = s_.account.isRealLink(link);
    real = co_await std::move(test);
  }
  if (!real) {
    lastError_ = QStringLiteral("节点链接格式无效");
    co_return false;
  }
  // An active subscription in the local answer is enough and spares the fetch. A missing or
  // negative local answer does not refuse the plan; fetchMe decides.
  if (s_.account.localMe) {
    const auto local = co_await s_.account.localMe();
    if (local && local->success && local->data && local->data->hasActiveSubscription) co_return true;
  }
  if (!s_.account.fetchMe) co_return false;
  const ApiResponse<UserMe> fetched = co_await s_.account.fetchMe();
  const QString message = fetched.message.value_or(QString());
  // An expired login is recognised by the wording of the message, so these two texts must match
  // what the account call returns.
  if (!fetched.success && (message.contains(QStringLiteral("请先登录")) ||
                           message.contains(QStringLiteral("登录已过期")))) {
    if (s_.account.markSubscriptionUnknown) {
      s_.account.markSubscriptionUnknown(QStringLiteral("_validatePlanBeforeTunnel getMe auth"),
                                         isConnected());
    }
    lastError_ = message.isEmpty() ? QStringLiteral("账号状态异常") : message;
    s_.gate.markAccountSyncRequired(*lastError_);
    co_return false;
  }
  if (fetched.success && fetched.data && fetched.data->hasActiveSubscription) co_return true;
  lastError_ = QStringLiteral("请先开通会员");
  s_.gate.markFailed(QStringLiteral("请先开通会员"));
  co_return false;
}

// Acts only while the connect is still under way. connectResolved keeps waiting for the driver
// and, once that returns, finds state_ changed and treats the attempt as failed.
void VpnConnectionService::_onConnectTimeout() {
  connectTimer_ = nullptr;
  if (state_ != S::connecting) return;
  state_ = S::disconnected;
  currentNode_.reset();
  notify();
}

// The common way down to disconnected. Stopping the health monitor also clears the network flags,
// the dead-path flag and the probe streak. lastError_ and lastErrorCode_ are not touched, so
// callers can still report why the connection ended.
void VpnConnectionService::_setDisconnectedState(bool clearNode) {
  cancelConnectTimer();
  _stopHealthMonitor();
  state_ = S::disconnected;
  statusNotice_.reset();
  if (clearNode) currentNode_.reset();
}

// With abort this is the user's stop: the raised flags, the new sequence and the new epoch make
// running walks, starts and recoveries end at their next check. Without abort it is one step
// inside a connect or switch, so sequence, epoch and both user flags stay and the caller can go
// on.
QCoro::Task<> VpnConnectionService::disconnect(bool abort) {
  if (abort) {
    abortFallback_ = true;
    cancelledByUser_ = true;
    ++connectionSequence_;
    _invalidateAutoRecovery(QStringLiteral("userDisconnect"), false);
    s_.gate.cancelActivePoll();
    coordinator_->cancelPending();
  }
  // Tells _onV2RayStatusChanged that the next error or disconnected report is the answer to this
  // stop. The flag holds until such a report uses it up or a connected report clears it.
  expectedStop_ = true;
  autoRecovering_ = currentNodeRecovery_ = deadPathRecovery_ = autoFallbacking_ = false;
  networkUnavailable_ = waitingForNetwork_ = false;
  cancelConnectTimer();
  s_.gate.cancelActivePoll();
  coordinator_->reset();
  statusNotice_.reset();
  // In the disconnected state the driver is not asked to stop, and only the flags, polls and
  // notices above are cleared. Otherwise disconnecting is announced before the wait, so observers
  // see it while the driver works.
  if (state_ != S::disconnected) {
    s_.gate.markDisconnecting();
    state_ = S::disconnecting;
    notify();
    co_await s_.driver.disconnectV2Ray();
    if (s_.account.invalidateSubscriptionMemoryCache) s_.account.invalidateSubscriptionMemoryCache();
    _setDisconnectedState();
    s_.gate.markIdle();
    notify();
  }
}

// Both intents are answered before the tunnel goes down, so their callers need not wait for the
// stop. The waiting slot is emptied as well, which leaves the chain nothing to start next. When
// the chain later resolves the running intent itself, resolveIntent ignores it.
QCoro::Task<> VpnConnectionService::disconnectFromUser() {
  ++intentCounter_;
  if (waitingIntent_) {
    resolveIntent(waitingIntent_, false);
    waitingIntent_.reset();
  }
  if (runningIntent_) resolveIntent(runningIntent_, false);
  co_await disconnect(true);
}

// The entry for each report of the host. The state word is compared in lower case; a word not
// handled below, such as "switching", changes nothing and only notifies observers. An empty map is
// ignored altogether.
void VpnConnectionService::_onV2RayStatusChanged(const QVariantMap& status) {
  if (status.isEmpty()) return;
  const QString state = textEntry(status, "state").toLower();
  const QString message = textEntry(status, "message");
  const QString code = textEntry(status, "code");

  if (state == QLatin1String("connected")) {
    cancelConnectTimer();
    expectedStop_ = false;
    currentNodeRecovery_ = false;
    lastError_.reset();
    networkUnavailable_ = false;
    // Only a connect under way becomes connected, so a report that arrives after the watchdog or a
    // disconnect does not bring the state back up.
    if (state_ == S::connecting) state_ = S::connected;
    statusNotice_.reset();
    _startHealthMonitor();
    if (currentNode_) {
      console(QStringLiteral("[Connected] appliedNodeTag=") + tagOf(*currentNode_));
      coordinator_->clearIfConnected(*currentNode_);
    }
  } else if (state == QLatin1String("degraded")) {
    // Accepted only from connected or switching, so a late report cannot turn a disconnected or
    // connecting state into one that counts as up.
    if (state_ == S::connected || state_ == S::switching) {
      state_ = S::degraded;
      statusNotice_ = message.isEmpty() ? std::nullopt : std::optional<QString>(message);
    }
  } else if (state == QLatin1String("error") || state == QLatin1String("disconnected")) {
    // The service asked for this stop, so the report is used up without an error or a recovery;
    // whoever asked sets the state.
    if (expectedStop_) {
      expectedStop_ = false;
      _stopHealthMonitor();
    } else {
      const QString text = !message.isEmpty() ? message
                           : !code.isEmpty()  ? code
                                              : QStringLiteral("连接已中断");
      // A running connection that breaks on its own leads to recovery. In the other cases, such as
      // a report during connecting, without local network or after the user's stop, the report
      // ends the connection with its text as lastError_.
      if ((state_ == S::connected || state_ == S::degraded) && currentNode_ &&
          !currentNodeRecovery_ && !networkUnavailable_ && !cancelledByUser_ && !abortFallback_) {
        // On the next turn of the loop: the driver is still handling this report, and a
        // reconnect started inside it would have its new start failed by this very report.
        const AutoRecoverReason reason = state == QLatin1String("error")
                                             ? AutoRecoverReason::statusError
                                             : AutoRecoverReason::statusDisconnected;
        QMetaObject::invokeMethod(
            this, [this, reason, text] { spawn(_handleAutoRecover(reason, text)); },
            Qt::QueuedConnection);
        // Returns without a notification, since nothing has changed yet; the queued recovery
        // announces itself.
        return;
      }
      lastError_ = text;
      currentNodeRecovery_ = false;
      _setDisconnectedState();
    }
  }
  notify();
}

// Turns raw error text into what the user sees. Errors that only say the tunnel host is busy
// become a progress text, chosen by the current state, with up taking precedence over a pending
// switch. "start: LIFECYCLE_BUSY" while neither up nor switching gives 正在连接，请稍候. Codes are
// searched in the upper-cased text, the Chinese phrases in the text as it came.
QString VpnConnectionService::_userFacingConnectError(const std::optional<QString>& error, bool up,
                                                      bool switchPending) {
  if (!error || error->trimmed().isEmpty()) return error.value_or(QString());
  const QString text = error->trimmed();
  const QString upper = text.toUpper();
  static const char* const kBusyCodes[] = {"ALREADY_ACTIVE", "LIFECYCLE_BUSY", "RESET_REQUIRED",
                                           "PROCESS_EXIT_COOLDOWN", "PENDING_REQUEST", "DATA_PLANE"};
  static const QStringList kBusyTexts{QStringLiteral("数据面"), QStringLiteral("拒绝重复"),
                                      QStringLiteral("清理上一次"), QStringLiteral("资源释放异常")};
  bool busy = std::any_of(std::begin(kBusyCodes), std::end(kBusyCodes),
                          [&](const char* c) { return upper.contains(QLatin1String(c)); });
  busy = busy || std::any_of(kBusyTexts.begin(), kBusyTexts.end(),
                             [&](const QString& t) { return text.contains(t); });
  if (busy) {
    if (up) return QStringLiteral("已连接，正在同步状态");
    if (switchPending) return QStringLiteral("正在切换到最新选择");
    return QStringLiteral("正在连接，请稍候");
  }
  // Tested after the busy words, so a text that contains both is shown as busy.
  if (upper.contains(QLatin1String("STATUS_TIMEOUT"))) return QStringLiteral("连接状态同步较慢，请稍候");
  return text;
}

// The translation happens on reading. lastError_ keeps the raw text, which the log lines use, and
// the wording follows the state at the moment of the call.
std::optional<QString> VpnConnectionService::lastConnectError() const {
  if (!lastError_) return std::nullopt;
  return _userFacingConnectError(lastError_, isConnected(), hasPendingSwitch());
}

// Acts only when the gate waits for the account. Of the stored texts only the login prompt is
// removed; another error or notice stays visible.
void VpnConnectionService::clearAuthGateAfterSessionRestored() {
  if (s_.gate.status() != ConnectStatus::accountSyncRequired) return;
  s_.gate.markIdle();
  const QString login = QStringLiteral("请先登录");
  if (lastError_ == login) lastError_.reset();
  if (statusNotice_ == login) statusNotice_.reset();
  notify();
}

// Forgets the nodes and errors that belong to the previous account and ends a running recovery.
// The tunnel, currentNode_ and the blacklist stay. With fallbackList_ empty, automatic fallback
// finds no candidates until the next user connect fills it.
void VpnConnectionService::clearRuntimeNodeCachesForAccountSwitch() {
  _invalidateAutoRecovery(QStringLiteral("accountSwitch"), false);
  lastGoodNode_.reset();
  lastFailedNode_.reset();
  fallbackList_.clear();
  lastError_.reset();
  statusNotice_.reset();
  s_.gate.cancelActivePoll();
  coordinator_->reset();
  notify();
}

// ---------------------------------------------------------------------------------------------
// User intents and switching

void VpnConnectionService::resolveIntent(const std::shared_ptr<PendingIntent>& intent, bool value) {
  // The first outcome wins and later calls do nothing, which lets a disconnect answer an intent
  // that the chain will still try to resolve. Value and flag are set before the signal, so a woken
  // caller reads the final outcome.
  if (!intent || intent->resolved) return;
  intent->resolved = true;
  intent->value = value;
  Q_EMIT intent->completed();
}

QCoro::Task<bool> VpnConnectionService::submitUserConnectIntent(
    Node node, std::vector<Node> candidates, std::optional<NodeLatencies> latencies) {
  // At most one intent runs and one waits. If A is running and the user picks B and then C, B is
  // answered false at once and C runs after A. Picking A again while it runs joins its outcome
  // instead of starting a second connect.
  if (exiting_) co_return false;
  abortFallback_ = false;
  cancelledByUser_ = false;
  std::shared_ptr<PendingIntent> intent;
  const QString busyNotice = isConnected() ? QStringLiteral("正在切换到最新选择")
                                           : QStringLiteral("正在连接，请稍候");
  // The chain is tested and not state_, because between two nodes of a walk the state may read
  // disconnected although a choice is still being carried out.
  if (!chainRunning_) {
    intent = std::make_shared<PendingIntent>();
    intent->sequence = ++intentCounter_;
    intent->node = std::move(node);
    intent->candidates = std::move(candidates);
    intent->latencies = std::move(latencies);
    // Must be set before the call below: a QCoro task runs up to its first suspension when called,
    // so the chain could already have ended and reset the flag. Setting it afterwards would leave
    // it true with no chain running, and later intents would wait in the slot without being picked
    // up.
    chainRunning_ = true;
    spawn(_runUserVpnIntentChain(intent));
    notify();
  } else if (runningIntent_ && runningIntent_->node.id == node.id) {
    statusNotice_ = busyNotice;
    notify();
    intent = runningIntent_;
  } else {
    if (waitingIntent_) resolveIntent(waitingIntent_, false);
    intent = std::make_shared<PendingIntent>();
    intent->sequence = ++intentCounter_;
    intent->node = std::move(node);
    intent->candidates = std::move(candidates);
    intent->latencies = std::move(latencies);
    waitingIntent_ = intent;
    statusNotice_ = busyNotice;
    notify();
  }
  // The shared pointer in this coroutine's frame keeps the intent alive while its signal is
  // awaited, even after the chain has let go of it.
  if (!intent->resolved) co_await qCoro(intent.get(), &PendingIntent::completed);
  co_return intent->value;
}

// Runs intents one after another until the waiting slot is empty. An exception from one connect
// becomes its failed outcome and does not end the chain, so a waiting choice still gets its turn.
QCoro::Task<> VpnConnectionService::_runUserVpnIntentChain(std::shared_ptr<PendingIntent> first) {
  std::shared_ptr<PendingIntent> intent = std::move(first);
  while (intent) {
    runningIntent_ = intent;
    bool ok = false;
    try {
      auto run = _connectWithFallbackInternal(intent->node, intent->candidates, intent->latencies);
      ok = co_await std::move(run);
    } catch (const std::exception& e) {
      ok = false;
      lastError_ = QStringLiteral("连接失败，请重试");
      console(QStringLiteral("[vpn] user_intent_failed error=") + QString::fromUtf8(e.what()));
    } catch (...) {
      ok = false;
      lastError_ = QStringLiteral("连接失败，请重试");
      console(QStringLiteral("[vpn] user_intent_failed error=unknown"));
    }
    // A run that returned false still counts as a success if the wanted node is the one now up.
    const bool outcome =
        ok || (isConnected() && currentNode_ && currentNode_->id == intent->node.id);
    resolveIntent(intent, outcome);
    runningIntent_.reset();
    // Read only after the previous intent was resolved. A caller woken by that may submit again,
    // and because chainRunning_ is still true its intent lands in this slot and is picked up here.
    intent = std::move(waitingIntent_);
    waitingIntent_.reset();
    // The user has stopped the connection in the meantime: the waiting choice is answered false
    // and not started.
    if (intent && (abortFallback_ || cancelledByUser_)) {
      resolveIntent(intent, false);
      intent.reset();
    }
  }
  runningIntent_.reset();
  chainRunning_ = false;
  notify();
}

QCoro::Task<bool> VpnConnectionService::_connectWithFallbackInternal(
    Node node, std::vector<Node> candidates, std::optional<NodeLatencies> latencies) {
  // Carries out one user choice: ends recovery, picks a visible target and then either switches a
  // live connection or walks the nodes in order. Clearing the two flags here keeps an earlier
  // disconnect from stopping this new connect.
  abortFallback_ = false;
  cancelledByUser_ = false;
  // The user's choice ends any recovery, whatever the state: a recovery between its steps is
  // "connecting", and left running it would take the user's gate run for its node failing.
  const bool recovering = recoveryRunning();
  // Manual protection starts only when the choice interrupts a recovery or leaves the present
  // node. A plain connect from disconnected does not pause automatic switching.
  if (recovering || (isConnected() && currentNode_ && currentNode_->id != node.id)) {
    _invalidateAutoRecovery(QStringLiteral("manualSwitch"), true);
    statusNotice_ = QStringLiteral("已按你的选择切换线路，自动切换已暂停");
  }
  // From here on, connects, walks and post-connect checks that hold an earlier number see
  // themselves as outdated at their next comparison.
  const qint64 sequence = ++connectionSequence_;
  if (recovering && state_ == S::connecting) {
    // The recovery's own start gives way (it sees the new sequence and stops).
    co_await disconnect();
    if (connectionSequence_ != sequence) co_return false;
  }

  const std::vector<Node> visible = filterClientVisibleNodes(candidates);
  if (visible.empty()) {
    lastError_ = QStringLiteral("没有可连接的节点（已排除到期提示类条目）");
    cancelledByUser_ = false;
    notify();
    co_return false;
  }
  auto findVisible = [&](const QString& id) -> const Node* {
    for (const Node& v : visible) {
      if (v.id == id) return &v;
    }
    return nullptr;
  };
  Node target = node;
  // Banner entries in the node list and nodes no longer visible cannot be connected to, so the
  // first visible node takes their place. visible is not empty at this point.
  if (isSubscriptionExpiryOrDaysBannerNode(node) || !findVisible(node.id)) target = visible.front();
  // With A as the last good node and B as the last failed one, choosing B starts the walk at A; B
  // keeps a later place in the order. Without a visible last good node the choice stands.
  if (lastFailedNode_ && lastFailedNode_->id == target.id && lastGoodNode_ &&
      findVisible(lastGoodNode_->id)) {
    target = *lastGoodNode_;
  }

  std::vector<Node> order = _buildFallbackOrder(target, visible, latencies);
  // Automatic fallback later picks from the whole order; this connect walks a short part of it.
  fallbackList_ = order;
  order = _boundWalk(order);

  // A live connection goes through the coordinator, so the old tunnel stays up until the new plan
  // has been checked. A target that is already the current node takes the walk below, where
  // connectResolved finds it up and returns true.
  if (isConnected() && currentNode_ && currentNode_->id != target.id) {
    const SwitchIntent intent = coordinator_->submitIntent(target, latencies);
    auto run = _runSwitchIntent(intent, order);
    const bool switched = co_await std::move(run);
    co_return switched;
  }

  auto run = _connectOrderedNodes(order, sequence, latencies);
  const bool ok = co_await std::move(run);
  statusNotice_.reset();
  // connectResolved clears cancelledByUser_ at its start, so it is raised again here. An abort is
  // the user's wish and leaves no error behind.
  if (abortFallback_) {
    lastError_.reset();
    cancelledByUser_ = true;
    notify();
    co_return false;
  }
  if (ok) co_return true;
  if (waitingIntent_) {
    // Given up for a newer choice, which runs next: no failure to report.
    lastError_.reset();
    notify();
    co_return false;
  }
  // A more exact reason from the gate or the driver is kept; the general text fills in only when
  // there is none.
  if (!lastError_) lastError_ = QStringLiteral("所有节点均不可用，请稍后重试");
  cancelledByUser_ = false;
  notify();
  co_return false;
}

// Puts the target first, then its region and then the others, in each case measured nodes by
// latency before unmeasured ones in their listed order. For a target in 香港, an 80 ms node there
// and an unmeasured one there both come before a 40 ms node in 日本. A latency below 1 counts as
// unmeasured; empty and repeated ids are dropped.
std::vector<Node> VpnConnectionService::_buildFallbackOrder(
    const Node& target, const std::vector<Node>& visible,
    const std::optional<NodeLatencies>& latencies) {
  auto latencyOf = [&](const Node& n) -> std::optional<qint64> {
    if (!latencies) return std::nullopt;
    const auto it = latencies->constFind(n.id);
    if (it == latencies->constEnd() || *it < 1) return std::nullopt;
    return *it;
  };
  std::vector<Node> result;
  QSet<QString> seen;
  auto add = [&](const Node& n) {
    if (n.id.isEmpty() || seen.contains(n.id)) return;
    seen.insert(n.id);
    result.push_back(n);
  };
  for (const Node& n : visible) {
    if (n.id == target.id) {
      add(n);
      break;
    }
  }
  std::vector<Node> sameMeasured, sameRest, otherMeasured, otherRest;
  for (const Node& n : visible) {
    if (n.id == target.id) continue;
    const bool same = n.region == target.region;
    const bool measured = latencyOf(n).has_value();
    (same ? (measured ? sameMeasured : sameRest) : (measured ? otherMeasured : otherRest)).push_back(n);
  }
  // Dereferences both latencies without a test, so it may be used only on the two measured groups.
  auto byLatency = [&](const Node& a, const Node& b) { return *latencyOf(a) < *latencyOf(b); };
  std::stable_sort(sameMeasured.begin(), sameMeasured.end(), byLatency);
  std::stable_sort(otherMeasured.begin(), otherMeasured.end(), byLatency);
  for (const auto* group : {&sameMeasured, &sameRest, &otherMeasured, &otherRest}) {
    for (const Node& n : *group) add(n);
  }
  return result;
}

// Returns false as soon as an abort is seen between slices, and tests once more after the last
// sleep. A wait of zero or less only reports whether an abort is set.
QCoro::Task<bool> VpnConnectionService::_waitUnlessAborted(qint64 ms) {
  for (qint64 left = ms; left > 0; left -= kWaitStepMs) {
    if (abortFallback_) co_return false;
    co_await s_.clock.sleep(std::min(left, kWaitStepMs));
  }
  co_return !abortFallback_;
}

// Stricter than the sequence alone: a choice still waiting in the slot has not raised
// connectionSequence_ yet, but already ends the walk.
bool VpnConnectionService::_walkSuperseded(qint64 sequence) const {
  return waitingIntent_ != nullptr || connectionSequence_ != sequence;
}

// Keeps the target and lets each group contribute up to its own share, in the order given. A full
// group is skipped and does not end the loop, because nodes of nearby and distant regions are
// mixed by latency in the list, so another group may still have room further on.
std::vector<Node> VpnConnectionService::_boundWalk(const std::vector<Node>& order) {
  if (order.empty()) return {};
  const Node& target = order.front();
  const QStringList nearby = _nearbyRegionsFor(target.region);
  std::vector<Node> out{target};
  int sameTaken = 0, nearbyTaken = 0, elsewhereTaken = 0;
  for (std::size_t i = 1; i < order.size(); ++i) {
    const Node& n = order[i];
    const bool same = n.region == target.region;
    const bool close = !same && nearby.contains(n.region);
    // A reference to the counter of this node's group, so the increment below counts against the
    // right share.
    int& taken = same ? sameTaken : close ? nearbyTaken : elsewhereTaken;
    const int share = same ? kWalkSameRegion : close ? kWalkNearby : kWalkElsewhere;
    if (taken >= share) continue;
    ++taken;
    out.push_back(n);
  }
  return out;
}

// Each turn hands the remaining nodes to the gate, with the first as the preferred one, and tries
// the plan it returns. It ends with true on the first node that comes up, and with false when the
// list is used up, the gate has no plan, the cause is local or someone else has taken over.
QCoro::Task<bool> VpnConnectionService::_connectOrderedNodes(
    std::vector<Node> order, qint64 sequence, std::optional<NodeLatencies> latencies) {
  auto drop = [&order](const QString& id) {
    order.erase(
        std::remove_if(order.begin(), order.end(), [&](const Node& n) { return n.id == id; }),
        order.end());
  };
  auto inOrder = [&order](const QString& id) {
    return std::any_of(order.begin(), order.end(), [&](const Node& n) { return n.id == id; });
  };
  bool firstPass = true;
  // Every step drops the node it asked for, so the walk ends with its list; the cap holds
  // whatever the list holds.
  for (int step = 0; step < kMaxWalkSteps; ++step) {
    if (order.empty() || abortFallback_ || _walkSuperseded(sequence)) co_return false;
    const Node first = order.front();
    statusNotice_ = QStringLiteral("正在连接 ") + first.name + QStringLiteral("…");
    notify();
    // The fourth argument is true on the first turn only; _switchToAutoFallbackCandidates passes
    // its allowPolling in the same place and also turns it off after the first node.
    auto prepare = s_.gate.prepareConnectWithCandidates(order, first, ConnectSource::fallback,
                                                        firstPass, latencies);
    const std::optional<ConnectPlan> plan = co_await std::move(prepare);
    firstPass = false;
    // A newer choice waiting lets the planned node have its start (the first tap of a quick
    // series finishes first), but no retry and no further node.
    if (abortFallback_ || connectionSequence_ != sequence) co_return false;
    // The gate was offered the whole remaining list, so no plan means none for the later nodes
    // either, and the walk stops with the gate's message.
    if (!plan) {
      lastError_ = s_.gate.message();
      co_return false;
    }
    if (!inOrder(plan->node.id)) {
      // The gate also looks at the backend's whole node list: a plan for a node outside this
      // walk is no way to the node asked for.
      drop(first.id);
      statusNotice_ = first.name + QStringLiteral(" 不可用，尝试下一节点");
      notify();
      continue;
    }
    auto connectTask = connectResolved(*plan);
    const bool ok = co_await std::move(connectTask);
    // The abort may have come while the start was succeeding, so a tunnel that did come up is
    // taken down again.
    if (abortFallback_) {
      if (isConnected()) co_await disconnect();
      co_return false;
    }
    if (ok) {
      statusNotice_.reset();
      notify();
      std::vector<Node> rest;
      for (const Node& n : order) {
        if (n.id != plan->node.id) rest.push_back(n);
      }
      // Detached, so the user's connect is answered at once while the check runs on. The sequence
      // ties the check to this connect; the number of nodes left serves only its log line.
      spawn(_postConnectReachabilityCheck(sequence, plan->node, static_cast<int>(rest.size())));
      co_return true;
    }
    // The gate may have planned another node of the list than the first, and both are used up: one
    // was passed over and the other failed. This shortens the list on each turn.
    drop(first.id);
    drop(plan->node.id);
    // Another node cannot mend a port taken by another program or a missing core.
    if (_isLocalStartFailure(lastErrorCode_)) co_return false;
    if (_walkSuperseded(sequence)) co_return false;
    statusNotice_ = plan->node.name + QStringLiteral(" 不可用，尝试下一节点");
    notify();
    // With no tunnel left, the remains of the failed start are cleared and the pause can be cut
    // short by an abort.
    if (!isConnected()) {
      co_await disconnect();
      auto pause = _waitUnlessAborted(kFallbackPauseMs);
      if (!co_await std::move(pause)) co_return false;
    } else {
      co_await s_.clock.sleep(kFallbackPauseMs);
    }
  }
  co_return false;
}

// Prepares and makes a switch while the old tunnel is still running. After the wait for the gate,
// the coordinator is asked whether this intent is still the current one, so an overtaken switch
// ends without touching the state of its successor.
QCoro::Task<bool> VpnConnectionService::_runSwitchIntent(SwitchIntent intent, std::vector<Node> order) {
  coordinator_->markPreparing(intent);
  statusNotice_ = QStringLiteral("正在准备 ") + intent.node.name + QStringLiteral("…");
  notify();
  auto prepare = s_.gate.prepareConnectWithCandidates(order, intent.node,
                                                      ConnectSource::serverNodeTap, true,
                                                      intent.latencies);
  const std::optional<ConnectPlan> plan = co_await std::move(prepare);
  if (!coordinator_->isCurrent(intent)) co_return false;
  if (s_.gate.status() == ConnectStatus::fetchingLatestNode) coordinator_->markFetching(intent);
  if (!plan) {
    lastError_ = s_.gate.message();
    // A switch that gets no plan fails in the coordinator only; the tunnel in use is not stopped.
    coordinator_->markFailed(intent.node, *lastError_);
    statusNotice_.reset();
    notify();
    co_return false;
  }
  if (intent.generation != coordinator_->generation()) co_return false;
  statusNotice_.reset();
  auto switchTask = switchResolved(*plan, intent);
  const bool switched = co_await std::move(switchTask);
  co_return switched;
}

QCoro::Task<bool> VpnConnectionService::switchResolved(ConnectPlan plan,
                                                       std::optional<SwitchIntent> intent) {
  // A recovery is changing the tunnel right now, so the intent is queued with the coordinator
  // instead of starting a second change beside it.
  if (recoveryRunning()) {
    if (intent) coordinator_->queueLatestIntent(*intent);
    co_return false;
  }
  if (intent && !coordinator_->isCurrent(*intent)) co_return false;
  // Checked before the stop below, so a plan that cannot be used does not cost the user the
  // present connection. connectResolved checks the plan again afterwards.
  auto check = _validatePlanBeforeTunnel(plan);
  if (!co_await std::move(check)) {
    notify();
    co_return false;
  }
  if (intent && intent->generation != coordinator_->generation()) co_return false;
  // From this point the intent is no longer compared. connectResolved notes the connection
  // sequence at its start and watches for a newer connect itself.
  co_await disconnect();
  auto connectTask = connectResolved(plan);
  const bool ok = co_await std::move(connectTask);
  co_return ok;
}

QCoro::Task<> VpnConnectionService::cancelPendingSwitch() {
  // Without a tunnel there is nothing to keep: cancelling a connect under way ends it and its
  // walk over further nodes, as the disconnect does. A switch keeps the tunnel it had.
  const bool connectUnderWay = !isConnected() && (chainRunning_ || state_ == S::connecting);
  // Starts the manual protection too, so that automatic fallback does not move the user to another
  // node right after the cancel.
  _invalidateAutoRecovery(QStringLiteral("cancelPendingSwitch"), true);
  if (waitingIntent_) {
    resolveIntent(waitingIntent_, false);
    waitingIntent_.reset();
  }
  coordinator_->cancelPending();
  s_.gate.cancelActivePoll();
  statusNotice_.reset();
  notify();
  // Uses the value taken at the top, because the steps in between answer intents and cancel polls,
  // which may already have changed what it was computed from.
  if (connectUnderWay) co_await disconnect(true);
}

bool VpnConnectionService::hasPendingSwitch() const {
  return pendingSwitchStatus(coordinator_->status());
}

// The gate knows when a node is being fetched, and this is shown as the switch's own state only if
// the coordinator has a target. A fetch for a plain connect therefore does not look like a switch.
SwitchJobStatus VpnConnectionService::switchJobStatus() const {
  if (coordinator_->targetNodeId() && s_.gate.status() == ConnectStatus::fetchingLatestNode) {
    return SwitchJobStatus::fetchingLatestNode;
  }
  return coordinator_->status();
}

// Falls back to the gate's node, so a first connect without a switch has a pending node to show as
// well.
std::optional<QString> VpnConnectionService::pendingNodeId() const {
  if (coordinator_->targetNodeId()) return coordinator_->targetNodeId();
  return s_.gate.nodeId();
}

std::optional<QString> VpnConnectionService::queuedNodeId() const {
  return coordinator_->queuedNodeId();
}

std::optional<QString> VpnConnectionService::failedSwitchNodeId() const {
  return coordinator_->failedNodeId();
}

// The order decides which text wins: the gate's while it fetches, none once the target is the node
// in use, none for an idle or cancelled job, and otherwise the coordinator's message.
std::optional<QString> VpnConnectionService::switchMessage() const {
  const auto& target = coordinator_->targetNodeId();
  if (target && s_.gate.status() == ConnectStatus::fetchingLatestNode) return s_.gate.message();
  if (isConnected() && target && currentNode_ && *target == currentNode_->id) return std::nullopt;
  const SwitchJobStatus st = coordinator_->status();
  if (st == SwitchJobStatus::idle || st == SwitchJobStatus::cancelled) return std::nullopt;
  return coordinator_->message();
}

// The sequence catches a newer user connect. Recovery and automatic fallback change epoch_ and not
// connectionSequence_, so the node id and isConnected() are needed to notice that they have moved
// the connection.
bool VpnConnectionService::_attemptStillActive(qint64 sequence, const QString& nodeId) const {
  return !abortFallback_ && connectionSequence_ == sequence && currentNode_ &&
         currentNode_->id == nodeId && isConnected();
}

// Like _waitUnlessAborted, but it also ends when the connection it was started for has changed.
// nodeId is taken by value, since a reference could dangle while the coroutine sleeps.
QCoro::Task<bool> VpnConnectionService::_waitUnlessAttemptChanged(qint64 sequence, QString nodeId,
                                                                  qint64 ms) {
  for (qint64 left = ms; left > 0; left -= kWaitStepMs) {
    if (!_attemptStillActive(sequence, nodeId)) co_return false;
    co_await s_.clock.sleep(std::min(left, kWaitStepMs));
  }
  co_return _attemptStillActive(sequence, nodeId);
}

// Tests once after a connect whether traffic gets through the new node. A failed test puts up a
// notice and a log line but does not change the node; that is left to the health monitor. If the
// local network itself is gone, the wait for its return starts instead.
QCoro::Task<> VpnConnectionService::_postConnectReachabilityCheck(qint64 sequence, Node node,
                                                                  int remaining) {
  if (s_.burstCalm.isActive()) co_return;
  auto verify = _verifyProxyConnectivityWithIpCheck(sequence, node);
  const bool reachable = co_await std::move(verify);
  console(QStringLiteral("[vpn] post_connect_check_result node=") + node.id +
          QStringLiteral(" reachable=") + flag(reachable));
  // The verification also returns false when the connection changed during it, so this has to be
  // ruled out before false may count against the node.
  if (!_attemptStillActive(sequence, node.id) || reachable) co_return;
  const bool network = co_await _isLocalNetworkAvailable();
  if (!_attemptStillActive(sequence, node.id)) co_return;
  if (network) {
    statusNotice_ = QStringLiteral("当前线路波动，已暂停自动切换");
    lastError_ = kUnstable;
    logEvent(QStringLiteral("auto_recover_skip"),
             {{QStringLiteral("reason"), QStringLiteral("postConnectReachability")},
              {QStringLiteral("currentNodeId"), node.id},
              {QStringLiteral("skip"), QStringLiteral("qualityProbeNotAutoTrigger")},
              {QStringLiteral("fallbackCount"), num(remaining)},
              {QStringLiteral("connectionSequence"), num(connectionSequence_)}});
    notify();
  } else {
    _handleLocalNetworkUnavailable(node);
  }
}

// Asks for the exit address up to five times after an initial delay and passes on the first answer
// with a non-empty text as country. {"country":"JP"} passes, {"country":""} is asked again at
// once, and {"country":5} waits 4000 ms first. An exception counts as no answer.
QCoro::Task<bool> VpnConnectionService::_verifyProxyConnectivityWithIpCheck(qint64 sequence, Node node) {
  auto delay = _waitUnlessAttemptChanged(sequence, node.id, kPostConnectDelayMs);
  if (!co_await std::move(delay)) co_return false;
  for (int attempt = 1; attempt <= 5 && _attemptStillActive(sequence, node.id); ++attempt) {
    std::optional<nlohmann::ordered_json> answer;
    try {
      auto ask = s_.checks.exitAnswerThroughProxy();
      answer = co_await std::move(ask);
    } catch (...) {
      answer.reset();
    }
    // No answer, or no country: the next try at once. A country that is no text: a pause.
    const nlohmann::ordered_json country =
        answer && answer->is_object() ? answer->value("country", nlohmann::ordered_json())
                                      : nlohmann::ordered_json();
    if (country.is_string() && !country.get<std::string>().empty()) co_return true;
    const bool pause = !country.is_null() && !country.is_string() && attempt <= 4;
    if (pause) {
      auto wait = _waitUnlessAttemptChanged(sequence, node.id, 4000);
      if (!co_await std::move(wait)) co_return false;
    }
  }
  co_return false;
}

// ---------------------------------------------------------------------------------------------
// Health monitor

bool VpnConnectionService::healthMonitorRunning() const { return healthTimer_ && healthTimer_->isActive(); }

// The old timer is stopped first, since each connected report comes through here and two timers
// would double the checks. The first check runs one interval later, not at once.
void VpnConnectionService::_startHealthMonitor() {
  if (healthTimer_) healthTimer_->stop();
  healthTimer_ = s_.clock.periodic(kHealthIntervalMs, this, [this] { spawn(_runConnectedHealthCheck()); });
}

// Clears what the checks have learnt along with the timer. The spacing between dead-path
// recoveries is forgotten too, so it applies only within one run of the monitor.
void VpnConnectionService::_stopHealthMonitor() {
  if (healthTimer_) {
    healthTimer_->stop();
    healthTimer_->deleteLater();
  }
  healthTimer_ = nullptr;
  networkUnavailable_ = false;
  waitingForNetwork_ = false;
  deadPathRecovery_ = false;
  probeFailureStreak_ = 0;
  lastDeadPathRecoveryMs_.reset();
}

// A check that throws counts as no network, so callers have only true and false to deal with.
QCoro::Task<bool> VpnConnectionService::_isLocalNetworkAvailable() {
  try {
    co_return co_await s_.checks.isLocalNetworkAvailable();
  } catch (...) {
    co_return false;
  }
}

// An exception counts as an unreachable path and thus adds to the failure streak in the health
// check.
QCoro::Task<bool> VpnConnectionService::_quickProxyPathReachable() {
  try {
    co_return co_await s_.checks.quickProxyPathReachable();
  } catch (...) {
    co_return false;
  }
}

// One tick of the monitor: first the local network, then the path through the proxy. Without local
// network the node is not to blame, so the probe is left out. It takes two failed probes in a row
// to start a recovery. The flags tested at the top keep a tick from running beside a recovery or
// the wait for the network.
QCoro::Task<> VpnConnectionService::_runConnectedHealthCheck() {
  if (!(state_ == S::connected || state_ == S::degraded || state_ == S::failed) || !currentNode_ ||
      currentNodeRecovery_ || waitingForNetwork_ || deadPathRecovery_) {
    co_return;
  }
  // A copy, because currentNode_ can change or empty during the waits below; stillOn compares
  // against it after each one.
  const Node n = *currentNode_;
  auto stillOn = [&] { return isConnected() && currentNode_ && currentNode_->id == n.id; };
  const bool network = co_await _isLocalNetworkAvailable();
  if (!stillOn()) co_return;
  if (!network) {
    _handleLocalNetworkUnavailable(n);
    co_return;
  }
  if (networkUnavailable_) {
    networkUnavailable_ = false;
    waitingForNetwork_ = false;
    statusNotice_.reset();
    notify();
  }
  // Zeroing the streak here keeps a failure from before the calm from adding up with one after it.
  if (s_.burstCalm.isActive()) {
    probeFailureStreak_ = 0;
    co_return;
  }
  // In the degraded state only the network is checked; the path is not probed, so the streak does
  // not grow.
  if (state_ == S::degraded) co_return;
  const bool passed = co_await _quickProxyPathReachable();
  if (!stillOn()) co_return;
  if (passed) {
    probeFailureStreak_ = 0;
    co_return;
  }
  ++probeFailureStreak_;
  // The first failure gives a streak of 1 and is only logged. A second failure in the next probe
  // makes it 2 and goes on to recovery, while a pass in between sets it back to 0.
  if (probeFailureStreak_ < 2) {
    logEvent(QStringLiteral("proxy_path_probe_failed_record_only"),
             {{QStringLiteral("currentNodeId"), n.id},
              {QStringLiteral("streak"), num(probeFailureStreak_)},
              {QStringLiteral("threshold"), num(2)},
              {QStringLiteral("connectionSequence"), num(connectionSequence_)}});
    co_return;
  }
  // Reset before the spacing is tested, so a recovery held back by the spacing needs two new
  // failures before it is considered again.
  probeFailureStreak_ = 0;
  const qint64 t = now();
  if (lastDeadPathRecoveryMs_ && t - *lastDeadPathRecoveryMs_ < kDeadPathSpacingMs) co_return;
  lastDeadPathRecoveryMs_ = t;
  auto recovery = _recoverFromDeadTunnelPath(n);
  co_await std::move(recovery);
}

// Leaves the tunnel up and only marks the network as gone, which also makes _canAutoRecover
// refuse. waitingForNetwork_ ensures that repeated calls start one waiting loop and not several.
void VpnConnectionService::_handleLocalNetworkUnavailable(const Node& node) {
  if (!isConnected() || !currentNode_ || currentNode_->id != node.id) return;
  networkUnavailable_ = true;
  statusNotice_ = kNetworkDown;
  notify();
  if (!waitingForNetwork_) {
    waitingForNetwork_ = true;
    spawn(_waitForNetworkRecovery(node));
  }
}

// Checks again after each kNetworkRecheckMs until the network is back, the node has changed or the
// user has stopped. While it runs, waitingForNetwork_ keeps the health check away, so this loop is
// what clears the notice.
QCoro::Task<> VpnConnectionService::_waitForNetworkRecovery(Node node) {
  auto onNode = [&] { return isConnected() && currentNode_ && currentNode_->id == node.id; };
  while (onNode() && !abortFallback_ && !cancelledByUser_) {
    const bool back = co_await _isLocalNetworkAvailable();
    if (!onNode()) break;
    if (back) {
      networkUnavailable_ = false;
      waitingForNetwork_ = false;
      statusNotice_.reset();
      notify();
      co_return;
    }
    co_await s_.clock.sleep(kNetworkRecheckMs);
  }
  waitingForNetwork_ = false;
}

// ---------------------------------------------------------------------------------------------
// Recovery

void VpnConnectionService::clearRecoveryFlags(qint64 epoch) {
  // With an outdated epoch the flags belong to a newer run and must stay as they are.
  if (epoch_ != epoch) return;
  autoRecovering_ = false;
  currentNodeRecovery_ = false;
  deadPathRecovery_ = false;
}

void VpnConnectionService::_announceRecovered(AutoRecoverReason reason, const Node& node,
                                              qint64 epoch) {
  lastError_.reset();
  statusNotice_ = kRecovered;
  logEvent(QStringLiteral("auto_recover_current_node_success"),
           {{QStringLiteral("reason"), toString(reason)},
            {QStringLiteral("currentNodeId"), node.id},
            {QStringLiteral("epoch"), num(epoch)},
            {QStringLiteral("connectionSequence"), num(connectionSequence_)}});
  notify();
  // The notice goes 2 s later, unless something newer has replaced it.
  s_.clock.singleShot(2000, this, [this, epoch] {
    if (epoch_ == epoch && statusNotice_ == kRecovered) {
      statusNotice_.reset();
      notify();
    }
  });
}

// Recovery for a core that runs while nothing gets through it. It tries the same node first and
// then nodes of the same region. If recovery is not allowed now, the user is told to choose a
// node, since the path is still bad.
QCoro::Task<> VpnConnectionService::_recoverFromDeadTunnelPath(Node node) {
  const AutoRecoverReason reason = AutoRecoverReason::proxyPathUnreachable;
  if (const auto skip = _canAutoRecover(reason, true)) {
    lastError_ = kUnstable;
    statusNotice_.reset();
    logEvent(QStringLiteral("auto_recover_skip"),
             {{QStringLiteral("reason"), toString(reason)},
              {QStringLiteral("skip"), *skip},
              {QStringLiteral("currentNodeId"), currentNode_ ? std::optional(currentNode_->id) : std::nullopt},
              {QStringLiteral("connectionSequence"), num(connectionSequence_)}});
    notify();
    co_return;
  }
  // Each recovery takes a new epoch. After a wait, a different epoch_ means that a newer recovery
  // or a user action has taken over and has set the flags for itself.
  const qint64 e = ++epoch_;
  autoRecovering_ = true;
  deadPathRecovery_ = true;
  state_ = S::degraded;
  lastError_.reset();
  statusNotice_ = QStringLiteral("线路波动，正在尝试恢复...");
  logEvent(QStringLiteral("auto_recover_start"),
           {{QStringLiteral("reason"), toString(reason)},
            {QStringLiteral("currentNodeId"), node.id},
            {QStringLiteral("epoch"), num(e)},
            {QStringLiteral("connectionSequence"), num(connectionSequence_)}});
  notify();
  try {
    auto recover = _recoverCurrentNode(node, reason, e);
    const RecoveryOutcome outcome = co_await std::move(recover);
    if (epoch_ != e) co_return;
    if (_endRecoveryWithoutBlame(outcome, reason, node, e)) co_return;
    if (outcome == RecoveryOutcome::restored) {
      state_ = S::connected;
      autoRecovering_ = deadPathRecovery_ = false;
      _announceRecovered(reason, node, e);
      co_return;
    }
    logEvent(QStringLiteral("auto_recover_current_node_failed"),
             {{QStringLiteral("reason"), toString(reason)},
              {QStringLiteral("currentNodeId"), node.id},
              {QStringLiteral("epoch"), num(e)},
              {QStringLiteral("lastError"), lastError_}});
    _blacklist(node.id, toString(reason));
    // The true at the end limits the fallback to the region of the failed node; _handleAutoRecover
    // passes false and allows other regions.
    auto fallback = _fallbackAfterRuntimeRecoveryFailed(
        node, lastError_.value_or(QStringLiteral("当前线路恢复失败，请手动选择线路")), e, reason, true);
    co_await std::move(fallback);
    if (epoch_ == e) {
      autoRecovering_ = deadPathRecovery_ = false;
      notify();
    }
  } catch (...) {
    // Flags are lowered only for the run that raised them. The exception then goes on to spawn,
    // which logs it.
    if (epoch_ == e) autoRecovering_ = deadPathRecovery_ = false;
    notify();
    throw;
  }
}

// Recovery after the host reported an error or a stop. It was queued when the report came, so the
// permission is tested again here: the user may have disconnected or begun a switch in between.
QCoro::Task<> VpnConnectionService::_handleAutoRecover(AutoRecoverReason reason, QString text) {
  if (const auto skip = _canAutoRecover(reason, true)) {
    logEvent(QStringLiteral("auto_recover_skip"),
             {{QStringLiteral("reason"), toString(reason)},
              {QStringLiteral("skip"), *skip},
              {QStringLiteral("currentNodeId"), currentNode_ ? std::optional(currentNode_->id) : std::nullopt},
              {QStringLiteral("nativeSwitchInFlight"), flag(false)},
              {QStringLiteral("manualOverrideUntil"), timeEntry(manualOverrideUntilMs_)},
              {QStringLiteral("cooldownUntil"), timeEntry(cooldownUntilMs_)},
              {QStringLiteral("connectionSequence"), num(connectionSequence_)},
              {QStringLiteral("lastError"), lastError_}});
    co_return;
  }
  if (!currentNode_) co_return;
  const Node node = *currentNode_;
  const qint64 e = ++epoch_;
  autoRecovering_ = true;
  // While this is set, a further error or disconnected report does not queue a second recovery,
  // and the health check stays away.
  currentNodeRecovery_ = true;
  statusNotice_ = QStringLiteral("VPN 运行异常，正在恢复当前线路...");
  logEvent(QStringLiteral("auto_recover_start"),
           {{QStringLiteral("reason"), toString(reason)},
            {QStringLiteral("currentNodeId"), node.id},
            {QStringLiteral("epoch"), num(e)},
            {QStringLiteral("connectionSequence"), num(connectionSequence_)},
            {QStringLiteral("lastError"), text}});
  notify();
  try {
    auto recover = _recoverCurrentNode(node, reason, e);
    const RecoveryOutcome outcome = co_await std::move(recover);
    if (epoch_ != e) co_return;
    if (_endRecoveryWithoutBlame(outcome, reason, node, e)) co_return;
    if (outcome == RecoveryOutcome::restored) {
      autoRecovering_ = currentNodeRecovery_ = false;
      _announceRecovered(reason, node, e);
      co_return;
    }
    logEvent(QStringLiteral("auto_recover_current_node_failed"),
             {{QStringLiteral("reason"), toString(reason)},
              {QStringLiteral("currentNodeId"), node.id},
              {QStringLiteral("epoch"), num(e)},
              {QStringLiteral("lastError"), lastError_.value_or(text)}});
    _blacklist(node.id, toString(reason));
    // The reason changes to currentNodeRecoveryFailed, which is a probe reason, so the fallback is
    // also held back by the burst calm and a syncing gate. text is the original cause and becomes
    // lastError_ if the fallback fails.
    auto fallback = _fallbackAfterRuntimeRecoveryFailed(
        node, text, e, AutoRecoverReason::currentNodeRecoveryFailed, false);
    co_await std::move(fallback);
    if (epoch_ == e) {
      autoRecovering_ = currentNodeRecovery_ = false;
      notify();
    }
  } catch (...) {
    if (epoch_ == e) autoRecovering_ = currentNodeRecovery_ = false;
    notify();
    throw;
  }
}

// Restarts the given node up to twice and tells the caller how it ended. failed may be held
// against the node; superseded and localFailure may not. For a dead path, two starts that succeed
// but do not pass the probe give failed.
QCoro::Task<VpnConnectionService::RecoveryOutcome> VpnConnectionService::_recoverCurrentNode(
    Node node, AutoRecoverReason reason, qint64 epoch) {
  using R = RecoveryOutcome;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (epoch_ != epoch || abortFallback_ || cancelledByUser_) break;
    cancelConnectTimer();
    // Set again for each attempt, since a failed connectResolved leaves the state at disconnected
    // and may have dropped the node.
    state_ = S::connecting;
    currentNode_ = node;
    statusNotice_ = attempt == 1 ? QStringLiteral("正在恢复当前线路...")
                                 : QStringLiteral("正在完整恢复当前线路...");
    logEvent(QStringLiteral("auto_recover_current_node_start"),
             {{QStringLiteral("reason"), toString(reason)},
              {QStringLiteral("currentNodeId"), node.id},
              {QStringLiteral("attempt"), num(attempt)},
              {QStringLiteral("epoch"), num(epoch)}});
    notify();
    auto prepare = s_.gate.prepareConnect(node, reason == AutoRecoverReason::tunnelStopped
                                                    ? ConnectSource::autoTunnelRecovery
                                                    : ConnectSource::autoRuntimeRecovery);
    // Read after the call and before the wait: the gate's task runs up to its first suspension
    // when called, so this is the count with that run included. A different count after the wait
    // means that another run took its place.
    const quint64 operation = s_.gate.operationCounter();
    const auto plan = co_await std::move(prepare);
    if (epoch_ != epoch) co_return R::superseded;
    // Another gate run took over (or the poll was cancelled): nothing was learnt of the node.
    if (!plan && s_.gate.operationCounter() != operation) co_return R::superseded;
    if (!plan) {
      lastError_ = s_.gate.message();
      // Nothing will start for this node: the state must not stay "connecting" with the old
      // tunnel (a dead core, the proxy still set) behind it.
      if (state_ == S::connecting && currentNode_ && currentNode_->id == node.id) {
        // Kept aside because a report that arrives during the stop may change lastError_. Within
        // this block the name hides the parameter reason.
        const QString reason = *lastError_;
        expectedStop_ = true;
        co_await s_.driver.disconnectV2Ray();
        if (epoch_ != epoch) co_return R::superseded;
        _setDisconnectedState();
        lastError_ = reason;
        notify();
      }
      co_return R::failed;
    }
    // Forced, because state_ is already connecting and an unforced call would be refused.
    auto connectTask = connectResolved(*plan, true);
    const bool ok = co_await std::move(connectTask);
    if (epoch_ != epoch) co_return R::superseded;
    // The port taken by another program or no core: a retry or another node mends nothing.
    if (!ok && _isLocalStartFailure(lastErrorCode_)) co_return R::localFailure;
    if (ok && isConnected() && currentNode_ && currentNode_->id == node.id &&
        (state_ == S::connected || state_ == S::degraded)) {
      // A dead path with a healthy core: the host reports the restarted core as connected
      // whether or not its server answers, so only a passing probe counts as restored.
      // Otherwise a node whose server is gone would be "restored" again and again and never
      // left for another.
      if (reason != AutoRecoverReason::proxyPathUnreachable) co_return R::restored;
      const bool passed = co_await _quickProxyPathReachable();
      if (epoch_ != epoch) co_return R::superseded;
      if (passed) co_return R::restored;
      lastError_ = QStringLiteral("当前线路恢复失败，请手动选择线路");
    }
    // The pause stands only between the two attempts; after the second the result is returned at
    // once.
    if (attempt == 1) co_await s_.clock.sleep(1000);
  }
  co_return R::failed;
}

// Returns true when the caller must stop without blacklisting the node or trying another. For a
// local failure lastError_ stays, since it tells the user what blocks the start. All recovery
// flags are lowered, so callers compare the epoch before they call this.
bool VpnConnectionService::_endRecoveryWithoutBlame(RecoveryOutcome outcome,
                                                    AutoRecoverReason reason, const Node& node,
                                                    qint64 epoch) {
  if (outcome != RecoveryOutcome::superseded && outcome != RecoveryOutcome::localFailure) {
    return false;
  }
  if (outcome == RecoveryOutcome::localFailure) {
    logEvent(QStringLiteral("auto_recover_current_node_failed"),
             {{QStringLiteral("reason"), toString(reason)},
              {QStringLiteral("currentNodeId"), node.id},
              {QStringLiteral("epoch"), num(epoch)},
              {QStringLiteral("lastError"), lastError_}});
    statusNotice_.reset();
  }
  autoRecovering_ = currentNodeRecovery_ = deadPathRecovery_ = false;
  notify();
  return true;
}

// Moves on to another node after the same one could not be restored. If that is not allowed, has
// no candidates or fails, the user is left with a text that asks for a manual choice.
QCoro::Task<> VpnConnectionService::_fallbackAfterRuntimeRecoveryFailed(
    Node node, QString text, qint64 epoch, AutoRecoverReason reason, bool sameRegionOnly) {
  currentNodeRecovery_ = false;
  if (!_canStartAutoFallback(reason, epoch, node)) {
    lastError_ = kUnstable;
    statusNotice_.reset();
    notify();
    co_return;
  }
  const std::vector<Node> candidates = _buildAutoFallbackCandidates(node, sameRegionOnly);
  logEvent(QStringLiteral("auto_fallback_candidates_built"),
           {{QStringLiteral("reason"), toString(reason)},
            {QStringLiteral("currentNodeId"), node.id},
            {QStringLiteral("epoch"), num(epoch)},
            {QStringLiteral("count"), num(static_cast<qint64>(candidates.size()))},
            {QStringLiteral("sameRegionOnly"), flag(sameRegionOnly)}});
  if (candidates.empty()) {
    lastError_ = sameRegionOnly ? QStringLiteral("同地区备用线路不可用，请手动选择线路") : kAutoRecoverFailed;
    statusNotice_ = kUnstable;
    notify();
    co_return;
  }
  auto switchTask = _switchToAutoFallbackCandidates(candidates, reason, epoch, node);
  if (co_await std::move(switchTask)) {
    lastError_.reset();
    co_return;
  }
  // The local port taken (or no core) is what the user has to mend: that reason stays.
  if (!_isLocalStartFailure(lastErrorCode_)) lastError_ = text;
  statusNotice_ = kAutoRecoverFailed;
  notify();
}

// An outdated epoch ends it silently, as a newer action is in charge; other refusals are logged
// under an event that tells cool-down and switch limit from the rest. The failed node is passed on
// so that a cleared currentNode_ does not count as having no node.
bool VpnConnectionService::_canStartAutoFallback(AutoRecoverReason reason, qint64 epoch,
                                                 const Node& failed, bool withinFallbackRun) {
  if (epoch_ != epoch) return false;
  const auto skip = _canAutoRecover(reason, false, failed, withinFallbackRun);
  if (!skip) return true;
  const QString event = *skip == QLatin1String("autoSwitchCooldown") ? QStringLiteral("auto_fallback_cooldown_skip")
                        : *skip == QLatin1String("autoSwitchLimit")  ? QStringLiteral("auto_fallback_limit_skip")
                                                                     : QStringLiteral("auto_recover_skip");
  logEvent(event, {{QStringLiteral("reason"), toString(reason)},
                   {QStringLiteral("skip"), *skip},
                   {QStringLiteral("epoch"), num(epoch)},
                   {QStringLiteral("nativeSwitchInFlight"), flag(false)},
                   {QStringLiteral("manualOverrideUntil"), timeEntry(manualOverrideUntilMs_)},
                   {QStringLiteral("cooldownUntil"), timeEntry(cooldownUntilMs_)},
                   {QStringLiteral("lastAutoSwitchAt"), timeEntry(lastAutoSwitchAtMs_)},
                   {QStringLiteral("connectionSequence"), num(connectionSequence_)}});
  return false;
}

// Returns the first reason against an automatic step, or nothing if it may go ahead, so the order
// of the tests decides what is logged. currentNodeOnly stands for restarting the same node; the
// limits on changing nodes, which are manual protection, cool-down and switch count, are then not
// applied.
std::optional<QString> VpnConnectionService::_canAutoRecover(AutoRecoverReason reason,
                                                             bool currentNodeOnly,
                                                             const std::optional<Node>& recovering,
                                                             bool withinFallbackRun) {
  const ConnectStatus gate = s_.gate.status();
  if (abortFallback_) return QStringLiteral("abortFallback");
  if (cancelledByUser_) return QStringLiteral("cancelledByUser");
  if (state_ == S::disconnecting || exiting_) return QStringLiteral("disconnecting");
  if (pendingSwitchStatus(coordinator_->status())) return QStringLiteral("manualSwitchPending");
  if (networkUnavailable_) return QStringLiteral("localNetworkUnavailable");
  if (!currentNode_ && !recovering) return QStringLiteral("noConnectedNode");
  // Blocks a second recovery, but not a fallback, which runs inside a recovery while this flag is
  // still set.
  if (autoRecovering_ && currentNodeOnly) return QStringLiteral("autoRecovering");
  if (autoFallbacking_ && !withinFallbackRun) return QStringLiteral("autoFallbacking");
  if (gate == ConnectStatus::needSubscribe) return QStringLiteral("needSubscribe");
  if (gate == ConnectStatus::accountSyncRequired) return QStringLiteral("accountSyncRequired");
  // A probe may fail merely because membership or node data is being refreshed, so such reasons
  // wait. A failure reported by the host does not.
  if ((gate == ConnectStatus::verifyingMembership || gate == ConnectStatus::fetchingLatestNode) &&
      isProbeReason(reason)) {
    return QStringLiteral("membershipOrNodeSyncing");
  }
  if (s_.burstCalm.isActive() && isProbeReason(reason)) return QStringLiteral("syncBurstCalm");
  if (!currentNodeOnly && _manualOverrideActive()) return QStringLiteral("manualOverride");
  if (!currentNodeOnly && cooldownUntilMs_ && now() < *cooldownUntilMs_) {
    return QStringLiteral("autoSwitchCooldown");
  }
  if (!currentNodeOnly && _autoSwitchLimitReached()) return QStringLiteral("autoSwitchLimit");
  return std::nullopt;
}

bool VpnConnectionService::_manualOverrideActive() const {
  return manualSwitchMs_ && manualOverrideUntilMs_ && now() < *manualOverrideUntilMs_;
}

// Asking can change the state: once the window has run out, a new one starts now with a count of
// zero. The window thus begins at the first question or switch after the old one ended.
bool VpnConnectionService::_autoSwitchLimitReached() {
  const qint64 t = now();
  if (!autoSwitchWindowStartMs_ || t - *autoSwitchWindowStartMs_ >= kAutoSwitchWindowMs) {
    autoSwitchWindowStartMs_ = t;
    autoSwitchCount_ = 0;
    return false;
  }
  return autoSwitchCount_ >= kAutoSwitchLimit;
}

// Only successful switches count towards the limit, and the cool-down runs from the success. A
// switch at 100000 sets cooldownUntilMs_ to 100000 plus kAutoSwitchCooldownMs.
void VpnConnectionService::_recordAutoSwitchSuccess() {
  const qint64 t = now();
  if (!autoSwitchWindowStartMs_ || t - *autoSwitchWindowStartMs_ >= kAutoSwitchWindowMs) {
    autoSwitchWindowStartMs_ = t;
    autoSwitchCount_ = 0;
  }
  ++autoSwitchCount_;
  lastAutoSwitchAtMs_ = t;
  cooldownUntilMs_ = t + kAutoSwitchCooldownMs;
}

// A node that fails again while listed gets a new full term, as insert replaces the old end time.
void VpnConnectionService::_blacklist(const QString& nodeId, const QString& reason) {
  const qint64 until = now() + kBlacklistMs;
  blacklist_.insert(nodeId, until);
  logEvent(QStringLiteral("auto_fallback_node_blacklisted"),
           {{QStringLiteral("reason"), reason},
            {QStringLiteral("targetNodeId"), nodeId},
            {QStringLiteral("until"), timeEntry(until)}});
}

// Removes an entry when it is looked up after its end, so no separate clean-up is needed. At
// exactly the end time the node is free again.
bool VpnConnectionService::_isBlacklisted(const QString& nodeId) {
  const auto it = blacklist_.find(nodeId);
  if (it == blacklist_.end()) return false;
  if (now() < *it) return true;
  blacklist_.erase(it);
  return false;
}

// Matches by containment, so longer region names that include one of these words work too, and the
// first match wins. The relation is not symmetric: 台湾 lists 日本, but 日本 does not list 台湾. An
// unknown region has no neighbours, and its other regions all count as distant.
QStringList VpnConnectionService::_nearbyRegionsFor(const QString& region) {
  const QString hk = QStringLiteral("香港"), jp = QStringLiteral("日本"), sg = QStringLiteral("新加坡"),
                tw = QStringLiteral("台湾");
  if (region.contains(hk)) return {sg, jp, tw};
  if (region.contains(jp)) return {hk, sg};
  if (region.contains(sg)) return {hk, jp};
  if (region.contains(QStringLiteral("美国"))) return {jp, sg};
  if (region.contains(QStringLiteral("韩国"))) return {jp, hk};
  if (region.contains(tw)) return {hk, jp};
  return {};
}

// Chooses from the order of the latest user connect. Blacklisted, repeated and out-of-service
// nodes are left out, as is the failed node itself. The rest is grouped into same region, nearby
// and elsewhere.
std::vector<Node> VpnConnectionService::_buildAutoFallbackCandidates(const Node& current,
                                                                     bool sameRegionOnly) {
  const QStringList nearby = _nearbyRegionsFor(current.region);
  std::vector<Node> a, b, c;
  QSet<QString> seen;
  for (const Node& n : filterClientVisibleNodes(fallbackList_)) {
    if (n.id.isEmpty() || n.id == current.id || seen.contains(n.id)) continue;
    seen.insert(n.id);
    if (_isBlacklisted(n.id)) continue;
    const QString status = n.status.toLower();
    if (status == QLatin1String("maintenance") || status == QLatin1String("unavailable") ||
        status == QLatin1String("disabled")) {
      continue;
    }
    (n.region == current.region ? a : nearby.contains(n.region) ? b : c).push_back(n);
  }
  // Within a group the last good node comes first, then nodes reported as normal or active, then
  // the rest; equal ranks are sorted by name.
  auto priority = [&](const Node& n) {
    if (lastGoodNode_ && lastGoodNode_->id == n.id) return 0;
    const QString status = n.status.toLower();
    return status == QLatin1String("normal") || status == QLatin1String("active") ? 1 : 2;
  };
  auto order = [&](const Node& x, const Node& y) {
    const int px = priority(x), py = priority(y);
    return px != py ? px < py : x.name < y.name;
  };
  for (auto* group : {&a, &b, &c}) std::stable_sort(group->begin(), group->end(), order);
  std::vector<Node> out;
  auto take = [&](const std::vector<Node>& g, std::size_t k) {
    for (std::size_t i = 0; i < g.size() && i < k; ++i) out.push_back(g[i]);
  };
  // Takes at most 3 + 2 + 1 nodes. With five in the same region, one nearby and four elsewhere,
  // the result holds 3 + 1 + 1 = 5; with sameRegionOnly it holds 3.
  take(a, 3);
  if (!sameRegionOnly) {
    take(b, 2);
    take(c, 1);
  }
  return out;
}

// Tries the candidates until one is up, permission is withdrawn, the gate has no plan or the cause
// is local. Each failed turn removes nodes from the list, and the epoch is compared after each
// wait so that a user action ends the loop.
QCoro::Task<bool> VpnConnectionService::_switchToAutoFallbackCandidates(std::vector<Node> list,
                                                                        AutoRecoverReason reason,
                                                                        qint64 epoch, Node failed) {
  if (list.empty()) co_return false;
  autoFallbacking_ = true;
  bool allowPolling = true;
  bool result = false;
  try {
    while (!list.empty() && epoch_ == epoch) {
      // Asked before each node, because a user switch or a lost network may have come up during
      // the previous try. The true at the end lets this run pass its own autoFallbacking_ flag.
      if (!_canStartAutoFallback(reason, epoch, failed, true)) break;
      if (pendingSwitchStatus(coordinator_->status())) {
        logEvent(QStringLiteral("auto_fallback_cancelled_by_manual"),
                 {{QStringLiteral("reason"), toString(reason)},
                  {QStringLiteral("epoch"), num(epoch)},
                  {QStringLiteral("nativeSwitchInFlight"), flag(false)}});
        break;
      }
      const Node first = list.front();
      // The failed node: the reconnects that failed have cleared the current one.
      const Node& from = currentNode_ ? *currentNode_ : failed;
      // from may refer into currentNode_, which connectResolved rewrites, so it is used only up to
      // the wait for the gate.
      const bool sameRegion = first.region == from.region;
      statusNotice_ = sameRegion ? QStringLiteral("当前线路恢复失败，正在切换同地区备用线路...")
                                 : QStringLiteral("当前线路恢复失败，正在切换备用线路...");
      logEvent(QStringLiteral("auto_fallback_start"),
               {{QStringLiteral("reason"), toString(reason)},
                {QStringLiteral("currentNodeId"), from.id},
                {QStringLiteral("targetNodeId"), first.id},
                {QStringLiteral("epoch"), num(epoch)},
                {QStringLiteral("connectionSequence"), num(connectionSequence_)}});
      notify();
      auto prepare = s_.gate.prepareConnectWithCandidates(list, first, ConnectSource::autoFallback,
                                                          allowPolling, std::nullopt);
      const auto plan = co_await std::move(prepare);
      if (epoch_ != epoch) break;
      if (!plan) {
        lastError_ = s_.gate.message();
        break;
      }
      auto connectTask = connectResolved(*plan);
      const bool ok = co_await std::move(connectTask);
      if (epoch_ != epoch) break;
      if (ok && isConnected() && currentNode_ && currentNode_->id == plan->node.id) {
        // Counts the switch and starts the cool-down before the log line below, which shows the
        // new end time.
        _recordAutoSwitchSuccess();
        statusNotice_ = QStringLiteral("已自动切换到 ") + plan->node.name;
        logEvent(QStringLiteral("auto_fallback_success"),
                 {{QStringLiteral("reason"), toString(reason)},
                  {QStringLiteral("targetNodeId"), plan->node.id},
                  {QStringLiteral("epoch"), num(epoch)},
                  {QStringLiteral("cooldownUntil"), timeEntry(cooldownUntilMs_)},
                  {QStringLiteral("connectionSequence"), num(connectionSequence_)}});
        notify();
        result = true;
        break;
      }
      // A reason of this machine says nothing against the node, and the next would meet it too.
      const bool local = _isLocalStartFailure(lastErrorCode_);
      if (!local) _blacklist(plan->node.id, toString(reason));
      logEvent(QStringLiteral("auto_fallback_failed"),
               {{QStringLiteral("reason"), toString(reason)},
                {QStringLiteral("targetNodeId"), plan->node.id},
                {QStringLiteral("epoch"), num(epoch)},
                {QStringLiteral("lastError"), lastError_}});
      if (local) break;
      // The node asked for leaves too: the gate may have planned another one.
      list.erase(
          std::remove_if(list.begin(), list.end(),
                         [&](const Node& n) { return n.id == plan->node.id || n.id == first.id; }),
          list.end());
      // Only the first request may poll; after a failed node the remaining ones are asked for
      // without it.
      allowPolling = false;
    }
  } catch (...) {
    if (epoch_ == epoch) autoFallbacking_ = false;
    throw;
  }
  // If the epoch has moved on, _invalidateAutoRecovery or a newer run has already set this flag
  // for itself.
  if (epoch_ == epoch) autoFallbacking_ = false;
  co_return result;
}

// Ends a running recovery or fallback by raising the epoch. The old coroutines leave without
// lowering flags once they notice, so the flags are lowered here. With manualProtection the time
// span in which automatic switching stays off starts anew; without it an earlier span is left as
// it is.
void VpnConnectionService::_invalidateAutoRecovery(const QString& reason, bool manualProtection) {
  ++epoch_;
  autoRecovering_ = autoFallbacking_ = currentNodeRecovery_ = deadPathRecovery_ = false;
  if (manualProtection) {
    manualSwitchMs_ = now();
    manualOverrideUntilMs_ = *manualSwitchMs_ + kManualOverrideMs;
  }
  logEvent(QStringLiteral("auto_fallback_cancelled_by_manual"),
           {{QStringLiteral("reason"), reason},
            {QStringLiteral("epoch"), num(epoch_)},
            {QStringLiteral("manualOverrideUntil"), timeEntry(manualOverrideUntilMs_)},
            {QStringLiteral("connectionSequence"), num(connectionSequence_)}});
}

}  // namespace corvane

#include "vpn_connection_service.moc"
