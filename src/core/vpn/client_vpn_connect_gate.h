#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "core/utils/subscription_feed_expand.h"
#include "core/vpn/connect_plan.h"
#include "core/vpn/real_node_resolver.h"

namespace corvane {

class AuthManager;
class AuthRuntimeFlags;
class ClientApi;
class Clock;
class RefreshNotifier;

// Where the gate stands, in this order.
enum class ConnectStatus {
  idle,
  verifyingMembership,
  needSubscribe,
  accountSyncRequired,
  fetchingLatestNode,
  connecting,
  connected,
  disconnecting,
  failed,
};

// The value's name ("fetchingLatestNode").
QString label(ConnectStatus status);
// The text shown for `status` when no message of its own is set.
QString defaultMessage(ConnectStatus status);

// Decides, before any tunnel starts, whether the signed-in account may connect and with which
// link: confirms the session, establishes membership from the freshest data it can get, loads
// nodes and subscription, and asks RealNodeResolver for a plan. While the backend is still
// handing out the user's links it polls (5 s steps, at most 90 s). Every new operation and
// every cancellation moves the operation counter on; an older operation notices at its next
// wait and returns none without touching the status again. The process-wide instance is held
// by the connection service; everything runs on the UI loop.
class ClientVpnConnectGate : public QObject {
  Q_OBJECT
  Q_PROPERTY(int status READ statusValue NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString nodeId READ nodeIdText NOTIFY changed)

 public:
  static constexpr qint64 kPollStepMs = 5000;
  static constexpr qint64 kPollSliceMs = 200;
  static constexpr qint64 kPollDeadlineMs = 90000;
  static constexpr qint64 kMembershipBroadcastGapMs = 3000;

  struct Services {
    AuthManager& auth;
    AuthRuntimeFlags& flags;
    ClientApi& api;
    Clock& clock;
    // subscriptionStatusRefreshNotifier
    RefreshNotifier& subscriptionStatus;
    // For feed-URL entries the resolver may have to download.
    SubscriptionFeedContext feeds;
  };

  explicit ClientVpnConnectGate(Services services, QObject* parent = nullptr);

  ConnectStatus status() const { return status_; }
  // The explicit message, else the status's default.
  QString message() const;
  const std::optional<QString>& nodeId() const { return nodeId_; }
  quint64 operationCounter() const { return operation_; }

  QCoro::Task<std::optional<ConnectPlan>> prepareConnectWithCandidates(
      std::vector<Node> candidates, Node node, ConnectSource source, bool allowPolling = true,
      std::optional<NodeLatencies> nodeLatencyMs = std::nullopt);
  QCoro::Task<std::optional<ConnectPlan>> prepareConnect(Node node, ConnectSource source);

  void markConnected();
  void markDisconnecting();
  void markIdle();
  void markFailed(const QString& text);
  void markAccountSyncRequired(const QString& text);
  // Stops the running operation (it returns none) and goes back to idle.
  void cancelActivePoll();

  // Internal steps, public for tests.

  struct GateSnapshot {
    bool member = false;
    bool authFailure = false;
    std::optional<QString> message;
    std::vector<Node> nodes;
    SubscriptionLinks subscription;

    static GateSnapshot auth(std::optional<QString> message);
  };

  static SubscriptionLinks emptySubscription();
  // The wanted node first, then each non-blank id once; the wanted node alone when none is left.
  static std::vector<Node> _normalizeCandidates(const std::vector<Node>& candidates,
                                                const Node& node);
  // The candidates with the snapshot's version of each, then the snapshot's other nodes.
  static std::vector<Node> _mergeCandidateDetails(const std::vector<Node>& candidates,
                                                  const std::vector<Node>& snapshotNodes);
  template <class T>
  static bool _apiSuggestsAuthFailure(const ApiResponse<T>& answer);
  static SubscriptionLinks _subscriptionFromBootstrap(const ClientSessionBootstrap& bootstrap);

 Q_SIGNALS:
  void changed();

 private:
  int statusValue() const { return static_cast<int>(status_); }
  QString nodeIdText() const { return nodeId_.value_or(QString()); }
  void setStatus(ConnectStatus status, std::optional<QString> message = std::nullopt,
                 std::optional<QString> nodeId = std::nullopt);

  QCoro::Task<GateSnapshot> _loadMembershipAndNodes(bool locallyMember);
  QCoro::Task<GateSnapshot> _loadFreshNodesAndSubscription(
      std::optional<ApiResponse<UserMe>> account = std::nullopt);
  QCoro::Task<std::optional<GateSnapshot>> _buildGraceSnapshot(bool locallyMember);
  QCoro::Task<std::optional<ConnectPlan>> _resolve(GateSnapshot snapshot,
                                                   std::vector<Node> candidates, Node node,
                                                   ConnectSource source,
                                                   std::optional<NodeLatencies> latencies);
  void _broadcastMembershipDataChangedIfNeeded(const GateSnapshot& snapshot);

  Services s_;
  ConnectStatus status_ = ConnectStatus::idle;
  std::optional<QString> message_;
  std::optional<QString> nodeId_;
  quint64 operation_ = 0;
  std::optional<qint64> lastMembershipBroadcastMs_;  // monotonic
};

template <class T>
bool ClientVpnConnectGate::_apiSuggestsAuthFailure(const ApiResponse<T>& answer) {
  if (answer.success) return false;
  const QString text = answer.message.value_or(QString());
  return text.contains(QStringLiteral("请先登录")) || text.contains(QStringLiteral("登录已过期")) ||
         text.contains(QStringLiteral("账号状态同步中"));
}

}  // namespace corvane
