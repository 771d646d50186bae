#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "core/api/client_api_models.h"
#include "core/vpn/connect_gate.h"
#include "core/vpn/connect_plan.h"
#include "core/vpn/node_switch_coordinator.h"
#include "core/vpn/real_node_resolver.h"

namespace corvane {

class AuthRuntimeFlags;
class ClientApi;
class Clock;
class ClockTimer;
class ConnectionChecks;
class TunnelDriver;
class VpnSyncBurstCalm;

enum class VpnConnectionState {
  disconnected,
  connecting,
  connected,
  switching,
  degraded,
  disconnecting,
  failed,
};

QString toString(VpnConnectionState state);
// connected, switching, degraded or failed.
bool countsAsUp(VpnConnectionState state);

// Why an automatic recovery runs; the last three are the probe reasons.
enum class AutoRecoverReason {
  runtimeExit,
  statusDisconnected,
  statusError,
  tunnelStopped,
  proxyPathUnreachable,
  currentNodeStartFailed,
  currentNodeRecoveryFailed,
};

QString toString(AutoRecoverReason reason);

// The one owner of the connection: turns connect plans into a running tunnel, keeps the state
// every screen and the tray show, serialises user choices into intents, switches nodes, watches
// a running tunnel and recovers or falls back when it fails. Everything runs on the UI loop;
// long-running work re-checks its counters (connection sequence, recovery epoch, intent
// counter, coordinator generation) after every wait.
class VpnConnectionService : public QObject {
  Q_OBJECT
 public:
  static constexpr int kConnectAttempts = 3;
  static constexpr qint64 kAttemptPauseMs = 800;
  static constexpr qint64 kConnectWatchdogMs = 35'000;
  static constexpr qint64 kFallbackPauseMs = 400;
  static constexpr qint64 kPostConnectDelayMs = 8'000;
  static constexpr qint64 kHealthIntervalMs = 12'000;
  static constexpr qint64 kNetworkRecheckMs = 5'000;
  static constexpr qint64 kDeadPathSpacingMs = 45'000;
  static constexpr qint64 kManualOverrideMs = 90'000;
  static constexpr qint64 kAutoSwitchCooldownMs = 300'000;
  static constexpr qint64 kAutoSwitchWindowMs = 600'000;
  static constexpr int kAutoSwitchLimit = 2;
  static constexpr qint64 kBlacklistMs = 600'000;
  // The walk of a user's connect: the chosen node, then at most this many nodes of its region,
  // of the nearby regions and of elsewhere, as automatic fallback picks them.
  static constexpr int kWalkSameRegion = 3;
  static constexpr int kWalkNearby = 2;
  static constexpr int kWalkElsewhere = 1;
  // Gate runs one walk may make, whatever its list holds.
  static constexpr int kMaxWalkSteps = 1 + kWalkSameRegion + kWalkNearby + kWalkElsewhere;

  // What the plan check needs of the account and the catalogue.
  struct Account {
    // The cached account of the current user (no network), none when nothing is kept.
    std::function<QCoro::Task<std::optional<ApiResponse<UserMe>>>()> localMe;
    // The account from the backend, verified.
    std::function<QCoro::Task<ApiResponse<UserMe>>()> fetchMe;
    // The session is soft-blocked: subscription unknown (from the plan check).
    std::function<void(const QString& source, bool vpnUp)> markSubscriptionUnknown;
    std::function<void()> invalidateSubscriptionMemoryCache;
    // The real-link test of the resolver.
    std::function<QCoro::Task<bool>(QString link)> isRealLink;
  };

  // The account checks over the client API, the session flags and the resolver's link test.
  static Account accountFrom(ClientApi& api, AuthRuntimeFlags& flags,
                             SubscriptionFeedContext feeds);

  struct Services {
    TunnelDriver& driver;
    ConnectGate& gate;
    ConnectionChecks& checks;
    Clock& clock;
    VpnSyncBurstCalm& burstCalm;
    Account account;
    // Developer console; lines arrive sanitised. None: standard error.
    std::function<void(const QString& line)> console;
  };

  explicit VpnConnectionService(Services services, QObject* parent = nullptr);
  ~VpnConnectionService() override;

  // --- single-plan connect, disconnect ---
  QCoro::Task<bool> connectResolved(ConnectPlan plan, bool forceReconnect = false);
  QCoro::Task<> disconnect(bool abortFallback = false);
  QCoro::Task<> disconnectFromUser();
  // The exit sequence runs: from now on every connect is refused (a tray's delayed connect, a
  // tap, the start-up auto-connect) and no recovery starts, so nothing comes up after the
  // final disconnect.
  void refuseConnectsForExit() { exiting_ = true; }
  bool exiting() const { return exiting_; }
  void clearAuthGateAfterSessionRestored();
  void clearRuntimeNodeCachesForAccountSwitch();

  // --- intents and switching ---
  QCoro::Task<bool> submitUserConnectIntent(Node node, std::vector<Node> candidates,
                                            std::optional<NodeLatencies> latencies = std::nullopt);
  QCoro::Task<bool> switchResolved(ConnectPlan plan,
                                   std::optional<SwitchIntent> intent = std::nullopt);
  QCoro::Task<> cancelPendingSwitch();

  // --- getters ---
  VpnConnectionState state() const { return state_; }
  bool isConnected() const { return countsAsUp(state_); }
  const std::optional<Node>& currentNode() const { return currentNode_; }
  const std::optional<Node>& lastGoodNode() const { return lastGoodNode_; }
  const std::optional<Node>& lastFailedNode() const { return lastFailedNode_; }
  const std::optional<QString>& statusNotice() const { return statusNotice_; }
  const std::optional<QString>& lastError() const { return lastError_; }
  std::optional<QString> lastConnectError() const;
  // The code of the last failed start ("KILL_SWITCH_ERROR", ...); empty after a success.
  const QString& lastErrorCode() const { return lastErrorCode_; }
  bool cancelledByUser() const { return cancelledByUser_; }
  bool abortFallback() const { return abortFallback_; }
  bool networkUnavailable() const { return networkUnavailable_; }
  qint64 connectionSequence() const { return connectionSequence_; }
  ConnectStatus connectGateStatus() const;
  QString connectGateMessage() const;
  bool hasPendingSwitch() const;
  SwitchJobStatus switchJobStatus() const;
  std::optional<QString> pendingNodeId() const;
  std::optional<QString> queuedNodeId() const;
  std::optional<QString> failedSwitchNodeId() const;
  std::optional<QString> switchMessage() const;
  NodeSwitchCoordinator& coordinator() { return *coordinator_; }
  const std::vector<Node>& rememberedFallbackList() const { return fallbackList_; }
  qint64 recoveryEpoch() const { return epoch_; }
  bool autoRecovering() const { return autoRecovering_; }
  // A recovery or an automatic fallback is under way.
  bool recoveryRunning() const {
    return autoRecovering_ || autoFallbacking_ || currentNodeRecovery_ || deadPathRecovery_;
  }
  bool healthMonitorRunning() const;

  // --- internal steps, public for tests ---
  static QString _userFacingConnectError(const std::optional<QString>& error, bool up,
                                         bool switchPending);
  static std::vector<Node> _buildFallbackOrder(const Node& target, const std::vector<Node>& visible,
                                               const std::optional<NodeLatencies>& latencies);
  static QStringList _nearbyRegionsFor(const QString& region);
  // The nodes a user's connect walks: the first of `order` (the chosen node), then the next
  // ones of its region, of its nearby regions and of elsewhere, each group cut to its share.
  static std::vector<Node> _boundWalk(const std::vector<Node>& order);
  // A start that failed for a reason no other node mends (the local port taken, no core).
  static bool _isLocalStartFailure(const QString& code);
  std::vector<Node> _buildAutoFallbackCandidates(const Node& current, bool sameRegionOnly);
  // `recovering`: the node a failed recovery was for; it stands in for the current node, which
  // the failed reconnects cleared, so that fallback can still start.
  // `withinFallbackRun`: asked by a running fallback, which its own flag must not stop.
  std::optional<QString> _canAutoRecover(AutoRecoverReason reason, bool currentNodeOnly,
                                         const std::optional<Node>& recovering = std::nullopt,
                                         bool withinFallbackRun = false);
  bool _isBlacklisted(const QString& nodeId);
  // Counts an automatic switch in the 10 min window and starts the cool-down.
  void _recordAutoSwitchSuccess();
  QCoro::Task<> _runConnectedHealthCheck();
  QCoro::Task<bool> _verifyProxyConnectivityWithIpCheck(qint64 sequence, Node node);

 Q_SIGNALS:
  void changed();

 private:
  struct PendingIntent;
  // localFailure: the node could not be started for a reason of this machine (the local port
  // taken, no core), which says nothing against it and which no other node mends.
  enum class RecoveryOutcome { restored, failed, superseded, localFailure };

  void notify() { Q_EMIT changed(); }
  void console(const QString& line);
  void logEvent(const QString& event,
                const std::vector<std::pair<QString, std::optional<QString>>>& entries);
  std::optional<QString> timeEntry(const std::optional<qint64>& ms) const;
  qint64 now() const;
  void spawn(QCoro::Task<> task);

  // connection
  QCoro::Task<bool> _validatePlanBeforeTunnel(ConnectPlan plan);
  void _onConnectTimeout();
  void _setDisconnectedState(bool clearNode = true);
  void _onV2RayStatusChanged(const QVariantMap& status);
  void cancelConnectTimer();

  // intents
  QCoro::Task<> _runUserVpnIntentChain(std::shared_ptr<PendingIntent> first);
  QCoro::Task<bool> _connectWithFallbackInternal(Node node, std::vector<Node> candidates,
                                                 std::optional<NodeLatencies> latencies);
  QCoro::Task<bool> _connectOrderedNodes(std::vector<Node> order, qint64 sequence,
                                         std::optional<NodeLatencies> latencies);
  QCoro::Task<bool> _runSwitchIntent(SwitchIntent intent, std::vector<Node> order);
  QCoro::Task<> _postConnectReachabilityCheck(qint64 sequence, Node node, int remaining);
  bool _attemptStillActive(qint64 sequence, const QString& nodeId) const;
  // The walk for `sequence` is over: a newer intent waits, or something newer took over.
  bool _walkSuperseded(qint64 sequence) const;
  QCoro::Task<bool> _waitUnlessAttemptChanged(qint64 sequence, QString nodeId, qint64 ms);
  // Waits `ms` in steps of at most 200 ms; false when `abortFallback` was set meanwhile.
  QCoro::Task<bool> _waitUnlessAborted(qint64 ms);
  void resolveIntent(const std::shared_ptr<PendingIntent>& intent, bool value);

  // health and recovery
  void _startHealthMonitor();
  void _stopHealthMonitor();
  QCoro::Task<bool> _isLocalNetworkAvailable();
  QCoro::Task<bool> _quickProxyPathReachable();
  void _handleLocalNetworkUnavailable(const Node& node);
  QCoro::Task<> _waitForNetworkRecovery(Node node);
  QCoro::Task<> _recoverFromDeadTunnelPath(Node node);
  QCoro::Task<> _handleAutoRecover(AutoRecoverReason reason, QString text);
  QCoro::Task<RecoveryOutcome> _recoverCurrentNode(Node node, AutoRecoverReason reason,
                                                   qint64 epoch);
  // Ends a recovery that was superseded or whose restart failed locally: no blacklist, no
  // fallback (a local failure keeps its reason shown). False for any other outcome.
  bool _endRecoveryWithoutBlame(RecoveryOutcome outcome, AutoRecoverReason reason, const Node& node,
                                qint64 epoch);
  QCoro::Task<> _fallbackAfterRuntimeRecoveryFailed(Node node, QString text, qint64 epoch,
                                                    AutoRecoverReason reason, bool sameRegionOnly);
  bool _canStartAutoFallback(AutoRecoverReason reason, qint64 epoch, const Node& failed,
                             bool withinFallbackRun = false);
  QCoro::Task<bool> _switchToAutoFallbackCandidates(std::vector<Node> candidates,
                                                    AutoRecoverReason reason, qint64 epoch,
                                                    Node failed);
  void _invalidateAutoRecovery(const QString& reason, bool manualProtection);
  void _blacklist(const QString& nodeId, const QString& reason);
  bool _autoSwitchLimitReached();
  bool _manualOverrideActive() const;
  void _announceRecovered(AutoRecoverReason reason, const Node& node, qint64 epoch);
  void clearRecoveryFlags(qint64 epoch);

  Services s_;
  std::unique_ptr<NodeSwitchCoordinator> coordinator_;

  VpnConnectionState state_ = VpnConnectionState::disconnected;
  std::optional<Node> currentNode_;
  std::optional<Node> lastGoodNode_;
  std::optional<Node> lastFailedNode_;
  std::optional<QString> lastError_;
  // The code of the last failed start.
  QString lastErrorCode_;
  std::optional<QString> statusNotice_;
  bool cancelledByUser_ = false;
  bool abortFallback_ = false;
  bool expectedStop_ = false;
  bool exiting_ = false;
  qint64 connectionSequence_ = 0;
  QPointer<ClockTimer> connectTimer_;

  // intents
  qint64 intentCounter_ = 0;
  bool chainRunning_ = false;
  std::shared_ptr<PendingIntent> runningIntent_;
  std::shared_ptr<PendingIntent> waitingIntent_;
  std::vector<Node> fallbackList_;

  // recovery
  qint64 epoch_ = 0;
  bool autoRecovering_ = false;
  bool currentNodeRecovery_ = false;
  bool deadPathRecovery_ = false;
  bool autoFallbacking_ = false;
  bool networkUnavailable_ = false;
  bool waitingForNetwork_ = false;
  QPointer<ClockTimer> healthTimer_;
  int probeFailureStreak_ = 0;
  std::optional<qint64> lastDeadPathRecoveryMs_;
  std::optional<qint64> manualSwitchMs_;
  std::optional<qint64> manualOverrideUntilMs_;
  std::optional<qint64> cooldownUntilMs_;
  std::optional<qint64> lastAutoSwitchAtMs_;
  std::optional<qint64> autoSwitchWindowStartMs_;
  int autoSwitchCount_ = 0;
  QHash<QString, qint64> blacklist_;
};

}  // namespace corvane
