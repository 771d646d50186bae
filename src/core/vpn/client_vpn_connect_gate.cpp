/*
 * Decides whether a connection may start and which plan it uses. prepareConnectWithCandidates
 * checks the session, loads membership, nodes and subscription into a GateSnapshot, and asks
 * _resolve for a plan, polling for fresh data while there is none. Progress goes out through
 * setStatus, which stores the state and emits changed(). Since the work spans many waits, each run
 * remembers its value of operation_; a newer run or cancelActivePoll raises the counter, and the
 * older run then ends without touching the status.
 */
#include "core/vpn/client_vpn_connect_gate.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

#include "auth/auth_api.h"
#include "auth/auth_manager.h"
#include "core/api/client_api.h"
#include "core/services/auth_runtime_flags.h"
#include "core/services/refresh_notifiers.h"
#include "core/time/clock.h"

namespace corvane {

namespace {

// Shown when the session is missing for a reason other than a refused refresh, and when
// authentication fails with no grace data to fall back on.
const QString kSyncingText = QStringLiteral("账号状态同步中，请稍后重试");

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

}  // namespace

QString label(ConnectStatus status) {
  // There is no default case, so compilers can warn when a new status is not handled. failed
  // leaves the switch and shares the final return with values outside the enum.
  switch (status) {
    case ConnectStatus::idle:
      return QStringLiteral("idle");
    case ConnectStatus::verifyingMembership:
      return QStringLiteral("verifyingMembership");
    case ConnectStatus::needSubscribe:
      return QStringLiteral("needSubscribe");
    case ConnectStatus::accountSyncRequired:
      return QStringLiteral("accountSyncRequired");
    case ConnectStatus::fetchingLatestNode:
      return QStringLiteral("fetchingLatestNode");
    case ConnectStatus::connecting:
      return QStringLiteral("connecting");
    case ConnectStatus::connected:
      return QStringLiteral("connected");
    case ConnectStatus::disconnecting:
      return QStringLiteral("disconnecting");
    case ConnectStatus::failed:
      break;
  }
  return QStringLiteral("failed");
}

QString defaultMessage(ConnectStatus status) {
  switch (status) {
    case ConnectStatus::idle:
      return QString();
    case ConnectStatus::verifyingMembership:
      return QStringLiteral("正在确认会员状态...");
    case ConnectStatus::needSubscribe:
      return QStringLiteral("请先开通会员");
    case ConnectStatus::accountSyncRequired:
      return QStringLiteral("账号或设备状态异常，请检查网络后重试");
    case ConnectStatus::fetchingLatestNode:
      return QStringLiteral("正在拉取最新节点...");
    case ConnectStatus::connecting:
      return QStringLiteral("正在连接...");
    case ConnectStatus::connected:
      return QStringLiteral("已连接");
    case ConnectStatus::disconnecting:
      return QStringLiteral("正在断开...");
    case ConnectStatus::failed:
      break;
  }
  return QStringLiteral("连接失败，请重试");
}

// Callers have to test authFailure before member, because nothing here sets member and the result
// would otherwise read as a missing subscription.
ClientVpnConnectGate::GateSnapshot ClientVpnConnectGate::GateSnapshot::auth(
    std::optional<QString> message) {
  GateSnapshot s;
  s.authFailure = true;
  s.message = std::move(message);
  s.subscription = emptySubscription();
  return s;
}

ClientVpnConnectGate::ClientVpnConnectGate(Services services, QObject* parent)
    : QObject(parent), s_(services) {}

QString ClientVpnConnectGate::message() const {
  // An explicitly set text wins, even an empty one; a status set without text shows its default
  // message.
  return message_ ? *message_ : defaultMessage(status_);
}

void ClientVpnConnectGate::setStatus(ConnectStatus status, std::optional<QString> message,
                                     std::optional<QString> nodeId) {
  status_ = status;
  message_ = std::move(message);
  // A status set without a node id keeps the previous one, so connecting still refers to the node
  // named at verifyingMembership. Going idle clears it.
  if (nodeId) {
    nodeId_ = std::move(nodeId);
  } else if (status == ConnectStatus::idle) {
    nodeId_.reset();
  }
  // Emitted last, so a listener that reads the gate sees status, text and node from the same
  // update.
  Q_EMIT changed();
}

void ClientVpnConnectGate::markConnected() { setStatus(ConnectStatus::connected); }
void ClientVpnConnectGate::markDisconnecting() { setStatus(ConnectStatus::disconnecting); }
void ClientVpnConnectGate::markIdle() { setStatus(ConnectStatus::idle); }
void ClientVpnConnectGate::markFailed(const QString& text) {
  setStatus(ConnectStatus::failed, text);
}
void ClientVpnConnectGate::markAccountSyncRequired(const QString& text) {
  setStatus(ConnectStatus::accountSyncRequired, text);
}

void ClientVpnConnectGate::cancelActivePoll() {
  // Makes a running prepare call stale. It notices at its next check and returns no plan, leaving
  // the idle status set below in place.
  ++operation_;
  setStatus(ConnectStatus::idle);
}

// These numbers let _resolve go on instead of waiting: 0 available nodes is below the minimum of
// 10, so a failed subscription request does not block resolution from the node list.
SubscriptionLinks ClientVpnConnectGate::emptySubscription() {
  SubscriptionLinks s;
  s.expectedMin = 10;
  s.linkCount = 0;
  s.availableNodeCount = 0;
  s.provisionNotReady = false;
  return s;
}

// Puts the chosen node first and drops repeated and blank ids: node B with candidates A, B, A
// gives B, A.
std::vector<Node> ClientVpnConnectGate::_normalizeCandidates(const std::vector<Node>& candidates,
                                                             const Node& node) {
  std::vector<Node> out;
  QSet<QString> seen;
  auto add = [&](const Node& n) {
    if (isBlank(n.id) || seen.contains(n.id)) return;
    seen.insert(n.id);
    out.push_back(n);
  };
  add(node);
  for (const Node& n : candidates) add(n);
  // Keeps the list non-empty even when the chosen node itself has a blank id.
  if (out.empty()) out.push_back(node);
  return out;
}

// Candidates keep their order but take the snapshot's details where ids match, and unseen snapshot
// nodes follow. Candidates B, A with snapshot A', C give B, A', C.
std::vector<Node> ClientVpnConnectGate::_mergeCandidateDetails(
    const std::vector<Node>& candidates, const std::vector<Node>& snapshotNodes) {
  QHash<QString, const Node*> byId;
  for (const Node& n : snapshotNodes) {
    // The first of several nodes with the same id wins. The map points into snapshotNodes, which
    // is not modified while it is in use.
    if (!byId.contains(n.id)) byId.insert(n.id, &n);
  }
  std::vector<Node> out;
  QSet<QString> added;
  for (const Node& candidate : candidates) {
    const Node* fresh = byId.value(candidate.id, nullptr);
    const Node& chosen = fresh ? *fresh : candidate;
    if (added.contains(chosen.id)) continue;
    added.insert(chosen.id);
    out.push_back(chosen);
  }
  for (const Node& n : snapshotNodes) {
    if (added.contains(n.id)) continue;
    added.insert(n.id);
    out.push_back(n);
  }
  return out;
}

SubscriptionLinks ClientVpnConnectGate::_subscriptionFromBootstrap(
    const ClientSessionBootstrap& bootstrap) {
  SubscriptionLinks s;
  for (const QString& text : bootstrap.links) {
    // The bootstrap delivers bare link texts, so the other three fields stay empty.
    s.links.push_back(SubscriptionLink{QString(), QString(), QString(), text});
  }
  s.subscriptionBase64 = bootstrap.subscriptionBase64;
  s.expectedMin = bootstrap.expectedMin;
  s.linkCount = bootstrap.linkCount;
  s.availableNodeCount = bootstrap.availableNodeCount;
  s.provisionNotReady = bootstrap.provisionNotReady;
  return s;
}

QCoro::Task<std::optional<ConnectPlan>> ClientVpnConnectGate::prepareConnect(
    Node node, ConnectSource source) {
  // Copies the node into the list first, as the next line moves the original away.
  std::vector<Node> only{node};
  co_return co_await prepareConnectWithCandidates(std::move(only), std::move(node), source);
}

// The arguments are taken by value so that they live in the coroutine frame; a reference to a
// caller's temporary could dangle after the first wait.
QCoro::Task<std::optional<ConnectPlan>> ClientVpnConnectGate::prepareConnectWithCandidates(
    std::vector<Node> candidates, Node node, ConnectSource source, bool allowPolling,
    std::optional<NodeLatencies> nodeLatencyMs) {
  const std::vector<Node> normalized = _normalizeCandidates(candidates, node);
  // The latest call wins: raising the counter makes a run that is still waiting stale.
  const quint64 op = ++operation_;
  const QString nodeId = node.id;
  setStatus(ConnectStatus::verifyingMembership, defaultMessage(ConnectStatus::verifyingMembership),
            nodeId);

  // The gate may be gone (at exit) or this operation superseded at any wait.
  const QPointer<ClientVpnConnectGate> self(this);
  // self is tested first because reading operation_ goes through this object. Run the check after
  // each wait, before members are used or the status is set.
  auto stale = [&] { return !self || op != operation_; };

  // A failed refresh does not end the run by itself. What counts is whether loadSession still
  // finds a session; the refresh result only picks the message when it does not.
  const AuthSessionResult refreshed = co_await s_.auth.ensureFreshSession();
  if (stale()) co_return std::nullopt;
  const std::optional<AuthSession> session = co_await s_.auth.loadSession();
  if (stale()) co_return std::nullopt;
  if (!session) {
    setStatus(ConnectStatus::accountSyncRequired,
              AuthApi::isRefreshUnauthorizedFailure(refreshed) ? QStringLiteral("请先登录")
                                                               : kSyncingText);
    co_return std::nullopt;
  }

  const std::optional<ApiResponse<UserMe>> localMe = co_await s_.api.getLocalMeForCurrentUser();
  if (stale()) co_return std::nullopt;
  // Selects the faster load path below and is a precondition for grace data. An absent or failed
  // answer counts as not a member here, and the server is then asked.
  const bool locallyMember = localMe && localMe->success && localMe->data &&
                             localMe->data->hasActiveSubscription;

  GateSnapshot snapshot = co_await _loadMembershipAndNodes(locallyMember);
  if (stale()) co_return std::nullopt;
  // Tested before membership, so an authentication problem is not shown to the user as a missing
  // subscription. Grace data, if there is some, replaces the snapshot and the run continues
  // normally.
  if (snapshot.authFailure) {
    std::optional<GateSnapshot> grace = co_await _buildGraceSnapshot(locallyMember);
    if (stale()) co_return std::nullopt;
    if (!grace) {
      setStatus(ConnectStatus::accountSyncRequired, kSyncingText);
      s_.flags.markSoftBlocked(AuthSoftBlockReason::authUnknown,
                               QStringLiteral("ClientVpnConnectGate:bootstrap/me"));
      co_return std::nullopt;
    }
    snapshot = std::move(*grace);
  }
  if (!snapshot.member) {
    setStatus(ConnectStatus::needSubscribe);
    co_return std::nullopt;
  }

  // Lifts the soft block that an earlier run may have set in the branch above.
  s_.flags.clearSoftBlocked(QStringLiteral("ClientVpnConnectGate membership_ok"));
  // Has to come before _resolve, which takes the snapshot by move.
  _broadcastMembershipDataChangedIfNeeded(snapshot);
  std::optional<ConnectPlan> plan =
      co_await _resolve(std::move(snapshot), normalized, node, source, nodeLatencyMs);
  if (stale()) co_return std::nullopt;
  if (plan) {
    // This coroutine goes no further than connecting; the later outcome is reported through
    // markConnected or markFailed.
    setStatus(ConnectStatus::connecting);
    co_return plan;
  }
  if (!allowPolling) {
    setStatus(ConnectStatus::failed, QStringLiteral("节点正在同步，请稍候"));
    co_return std::nullopt;
  }

  const QString fetchingText = defaultMessage(ConnectStatus::fetchingLatestNode);
  setStatus(ConnectStatus::fetchingLatestNode, fetchingText, nodeId);
  // Uses the monotonic clock, so changes to the system time do not alter the limit. The limit is
  // tested at the start of a round, and a round begun just before it may still finish and deliver
  // a plan.
  const qint64 deadline = s_.clock.monotonicMs() + kPollDeadlineMs;
  for (;;) {
    if (s_.clock.monotonicMs() >= deadline) {
      setStatus(ConnectStatus::failed, QStringLiteral("节点下发异常，请稍后重试"));
      co_return std::nullopt;
    }
    // Cut into short steps so a cancellation ends the wait soon.
    for (qint64 waited = 0; waited < kPollStepMs; waited += kPollSliceMs) {
      // The last slice is shortened to fit the step. With a step of 1000 and a slice of 300, for
      // example, the waits would be 300, 300, 300 and 100.
      co_await s_.clock.sleep(std::min(kPollSliceMs, kPollStepMs - waited));
      if (stale()) co_return std::nullopt;
    }
    // Skips the local membership shortcut, so a subscription that ended during polling is noticed.
    GateSnapshot fresh = co_await _loadFreshNodesAndSubscription();
    if (stale()) co_return std::nullopt;
    // Grace data is not tried while polling; an authentication failure ends the run at once.
    if (fresh.authFailure) {
      setStatus(ConnectStatus::accountSyncRequired,
                fresh.message.value_or(defaultMessage(ConnectStatus::accountSyncRequired)));
      co_return std::nullopt;
    }
    if (!fresh.member) {
      setStatus(ConnectStatus::needSubscribe);
      co_return std::nullopt;
    }
    _broadcastMembershipDataChangedIfNeeded(fresh);
    plan = co_await _resolve(std::move(fresh), normalized, node, source, nodeLatencyMs);
    if (stale()) co_return std::nullopt;
    if (plan) {
      setStatus(ConnectStatus::connecting);
      co_return plan;
    }
    setStatus(ConnectStatus::fetchingLatestNode, fetchingText, nodeId);
  }
}

QCoro::Task<ClientVpnConnectGate::GateSnapshot> ClientVpnConnectGate::_loadMembershipAndNodes(
    bool locallyMember) {
  // A locally known member skips the account request. Failures other than authentication are
  // tolerated here: the node list stays empty or the empty subscription stands in, and _resolve
  // decides what can be done.
  if (locallyMember) {
    // Tasks start at once: both requests are on the way before either is awaited.
    QCoro::Task<ApiResponse<NodeList>> nodesTask = s_.api.getNodes(10);
    QCoro::Task<ApiResponse<SubscriptionLinks>> subscriptionTask = s_.api.getSubscription();
    // Both answers are collected before either is judged, so an authentication failure in one does
    // not leave the other request unawaited.
    const ApiResponse<NodeList> nodes = co_await std::move(nodesTask);
    const ApiResponse<SubscriptionLinks> subscription = co_await std::move(subscriptionTask);
    if (_apiSuggestsAuthFailure(nodes)) co_return GateSnapshot::auth(nodes.message);
    if (_apiSuggestsAuthFailure(subscription)) co_return GateSnapshot::auth(subscription.message);
    GateSnapshot s;
    s.member = true;
    if (nodes.success && nodes.data) s.nodes = nodes.data->nodes;
    s.subscription = subscription.success && subscription.data ? *subscription.data
                                                               : emptySubscription();
    co_return s;
  }

  const ApiResponse<ClientSessionBootstrap> bootstrap = co_await s_.api.getSessionBootstrap();
  if (_apiSuggestsAuthFailure(bootstrap)) co_return GateSnapshot::auth(bootstrap.message);
  if (bootstrap.success && bootstrap.data) {
    GateSnapshot s;
    s.nodes = bootstrap.data->nodes.nodes;
    // Either flag is enough to count as a member. With neither, the run stops here and saves the
    // subscription request.
    if (!bootstrap.data->user.hasActiveSubscription &&
        !bootstrap.data->membership.hasActiveSubscription) {
      s.subscription = emptySubscription();
      co_return s;
    }
    const ApiResponse<SubscriptionLinks> subscription = co_await s_.api.getSubscription(true);
    if (_apiSuggestsAuthFailure(subscription)) co_return GateSnapshot::auth(subscription.message);
    s.member = true;
    // If the separate request fails, the links delivered with the bootstrap are used, so one
    // failed call does not stop the connection.
    s.subscription = subscription.success && subscription.data
                         ? *subscription.data
                         : _subscriptionFromBootstrap(*bootstrap.data);
    co_return s;
  }

  const ApiResponse<UserMe> me = co_await s_.api.getMe(true);
  if (_apiSuggestsAuthFailure(me)) co_return GateSnapshot::auth(me.message);
  if (me.success && me.data && me.data->hasActiveSubscription) {
    // Hands over the account answer so that getMe is not requested a second time.
    co_return co_await _loadFreshNodesAndSubscription(me);
  }
  GateSnapshot s;
  s.subscription = emptySubscription();
  co_return s;
}

// Prefers the combined bootstrap answer, with the subscription fetched separately. If that fails
// without an authentication problem, it gathers account, nodes and subscription from three single
// requests.
QCoro::Task<ClientVpnConnectGate::GateSnapshot>
ClientVpnConnectGate::_loadFreshNodesAndSubscription(std::optional<ApiResponse<UserMe>> account) {
  const ApiResponse<ClientSessionBootstrap> bootstrap = co_await s_.api.getSessionBootstrap();
  if (_apiSuggestsAuthFailure(bootstrap)) co_return GateSnapshot::auth(bootstrap.message);
  if (bootstrap.success && bootstrap.data) {
    const ApiResponse<SubscriptionLinks> subscription = co_await s_.api.getSubscription(true);
    if (_apiSuggestsAuthFailure(subscription)) co_return GateSnapshot::auth(subscription.message);
    GateSnapshot s;
    s.member = bootstrap.data->user.hasActiveSubscription ||
               bootstrap.data->membership.hasActiveSubscription;
    s.nodes = bootstrap.data->nodes.nodes;
    s.subscription = subscription.success && subscription.data
                         ? *subscription.data
                         : _subscriptionFromBootstrap(*bootstrap.data);
    co_return s;
  }

  std::optional<QCoro::Task<ApiResponse<UserMe>>> meTask;
  // Created only when the caller supplied no account, and before the other two so that the three
  // run side by side.
  if (!account) meTask.emplace(s_.api.getMe(true));
  QCoro::Task<ApiResponse<NodeList>> nodesTask = s_.api.getNodes(200, true);
  QCoro::Task<ApiResponse<SubscriptionLinks>> subscriptionTask = s_.api.getSubscription(true);
  // No co_await inside a conditional expression: GCC 12 miscompiles it.
  ApiResponse<UserMe> me;
  if (account) {
    me = *account;
  } else {
    me = co_await std::move(*meTask);
  }
  const ApiResponse<NodeList> nodes = co_await std::move(nodesTask);
  const ApiResponse<SubscriptionLinks> subscription = co_await std::move(subscriptionTask);
  // Judged after the three answers are in. The account comes first, so its message is the one
  // reported when several requests fail authentication.
  if (_apiSuggestsAuthFailure(me)) co_return GateSnapshot::auth(me.message);
  if (_apiSuggestsAuthFailure(nodes)) co_return GateSnapshot::auth(nodes.message);
  if (_apiSuggestsAuthFailure(subscription)) co_return GateSnapshot::auth(subscription.message);
  GateSnapshot s;
  s.member = me.success && me.data && me.data->hasActiveSubscription;
  if (nodes.success && nodes.data) s.nodes = nodes.data->nodes;
  s.subscription =
      subscription.success && subscription.data ? *subscription.data : emptySubscription();
  co_return s;
}

QCoro::Task<std::optional<ClientVpnConnectGate::GateSnapshot>>
ClientVpnConnectGate::_buildGraceSnapshot(bool locallyMember) {
  // Both conditions must hold: the account was locally known as a member, and the auth manager
  // still reports its grace window.
  if (!locallyMember || !s_.auth.isRefreshInGraceWindow()) co_return std::nullopt;
  const std::optional<ApiResponse<NodeList>> nodes =
      co_await s_.api.getLocalNodesForCurrentUserAllowStale();
  const std::optional<ApiResponse<SubscriptionLinks>> subscription =
      co_await s_.api.getLocalSubscriptionForCurrentUserAllowStale();
  GateSnapshot s;
  s.member = true;
  if (nodes && nodes->success && nodes->data) s.nodes = nodes->data->nodes;
  s.subscription = subscription && subscription->success && subscription->data
                       ? *subscription->data
                       : emptySubscription();
  // With neither nodes nor links there is nothing to connect with, so the caller reports the
  // authentication problem instead.
  if (s.nodes.empty() && s.subscription.links.empty()) co_return std::nullopt;
  co_return s;
}

QCoro::Task<std::optional<ConnectPlan>> ClientVpnConnectGate::_resolve(
    GateSnapshot snapshot, std::vector<Node> candidates, Node node, ConnectSource source,
    std::optional<NodeLatencies> latencies) {
  // The reference stays valid across the wait below because snapshot is a by-value parameter held
  // in the coroutine frame.
  const SubscriptionLinks& s = snapshot.subscription;
  if (s.provisionNotReady) co_return std::nullopt;
  // With a minimum of 10, 12 available nodes and 4 links mean waiting, while 10 links are enough.
  // With just 3 available nodes the minimum is out of reach, so resolution goes ahead with what is
  // there.
  if (s.availableNodeCount < s.expectedMin || s.linkCount >= s.expectedMin) {
    co_return co_await RealNodeResolver::resolveWithCandidates(
        s_.feeds, _mergeCandidateDetails(candidates, snapshot.nodes), std::move(latencies),
        std::move(node), source, s);
  }
  // Enough nodes announced but not yet enough links: wait for the rest.
  co_return std::nullopt;
}

void ClientVpnConnectGate::_broadcastMembershipDataChangedIfNeeded(const GateSnapshot& snapshot) {
  if (!snapshot.member) return;
  const qint64 now = s_.clock.monotonicMs();
  // Polling calls this once per successful round; the gap keeps those rounds from raising the
  // notifier each time. The first call passes, as no earlier time is stored.
  if (lastMembershipBroadcastMs_ && now - *lastMembershipBroadcastMs_ < kMembershipBroadcastGapMs) {
    return;
  }
  lastMembershipBroadcastMs_ = now;
  s_.subscriptionStatus.raise();
}

}  // namespace corvane
