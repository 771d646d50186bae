#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "core/utils/subscription_feed_expand.h"
#include "core/vpn/real_node_resolver.h"
#include "features/common/screen_services_provider.h"

class QQmlEngine;

namespace corvane {

class AppDiagnosticLog;
class AppPreferences;
class AuthManager;
class ClientApi;
class ClientEventsFetcher;
class Clock;
class LaunchAtStartupService;
class RefreshNotifiers;
class TopNotices;
class TrayConnectBridge;
class VpnConnectionService;
class VpnSyncBurstCalm;

// One TCP latency probe to host:port: the connect time in ms, none on failure or time-out.
// The returned task must not depend on the callable's own captures after its first wait (the
// screen that holds the callable may be gone by then).
using LatencyProbe = std::function<QCoro::Task<std::optional<int>>(QString host, int port)>;

// The home screen's state and sequences: the account and its badge, the display nodes and the
// best node by latency, the connect button, the proxy-mode chips, the route card, the start-up
// auto-connect and the latency of the connected node. QML only lays it out.
class HomeViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(bool badgeVisible READ badgeVisible NOTIFY changed)
  Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
  Q_PROPERTY(bool isMember READ isMember NOTIFY changed)
  Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
  Q_PROPERTY(bool bannerIsError READ bannerIsError NOTIFY changed)
  Q_PROPERTY(QString stateText READ stateText NOTIFY changed)
  Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
  // "progress", "check" or "power".
  Q_PROPERTY(QString buttonCentre READ buttonCentre NOTIFY changed)
  Q_PROPERTY(QString connectedLatencyText READ connectedLatencyText NOTIFY changed)
  Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
  Q_PROPERTY(bool tunnelUp READ tunnelUp NOTIFY changed)
  Q_PROPERTY(QString proxyMode READ proxyMode NOTIFY changed)
  Q_PROPERTY(QString cardCaption READ cardCaption NOTIFY changed)
  Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY changed)
  Q_PROPERTY(QString cardLatencyText READ cardLatencyText NOTIFY changed)
  Q_PROPERTY(bool offersBest READ offersBest NOTIFY changed)
  // The pulse and breathe animations run (repeating) while this is true.
  Q_PROPERTY(bool pulseRunning READ pulseRunning NOTIFY changed)
  Q_PROPERTY(bool blurEnabled READ blurEnabled NOTIFY changed)
  Q_PROPERTY(bool nodesReady READ nodesReady NOTIFY changed)
 public:
  // The engine property the app attaches this screen's services provider under.
  static constexpr char kServicesProperty[] = "corvaneHomeServices";
  static constexpr qint64 kConnectTapDebounceMs = 800;
  static constexpr qint64 kModeTapDebounceMs = 400;
  static constexpr int kProbeTimeoutMs = 5000;
  static constexpr int kMaxMeasuredPerLoad = 10;
  static constexpr int kFirstBatchSize = 5;
  static constexpr int kWideGroup = 3;
  static constexpr int kConnectedProbeAttempts = 3;
  static constexpr int kConnectedGoodEnoughMs = 600;
  static constexpr int kCardLatencyMaxMs = 499;
  // Animation lengths the screen draws with.
  static constexpr int kPulseMs = 1200;
  static constexpr int kSuccessMs = 350;
  static constexpr int kShakeMs = 400;

  static inline const QString kNoTargetToast =
      QStringLiteral("请先在服务器页选择节点，或等待测速完成");
  static inline const QString kModeLockedToast = QStringLiteral("连接中暂不可切换连接模式，请稍后");
  static inline const QString kConnectFailedToast =
      QStringLiteral("连接失败或已超时，请检查网络后重试");

  struct Services {
    AuthManager& auth;
    ClientApi& api;
    AppPreferences& preferences;
    LaunchAtStartupService& launch;
    VpnConnectionService& vpn;
    ClientEventsFetcher& events;
    RefreshNotifiers& notifiers;
    TopNotices& toasts;
    TrayConnectBridge& tray;
    Clock& clock;
    VpnSyncBurstCalm& burstCalm;
    SubscriptionFeedContext feeds;
    AppDiagnosticLog* log = nullptr;
    // Replaces the stacks with the location ("/login", "/servers").
    std::function<void(const QString&)> goTo;
    // Opens the location above the current screen ("/subscribe").
    std::function<void(const QString&)> pushTo;
    // None: a TCP connect with a 5 s time-out on `clock`.
    LatencyProbe probe;
  };

  // Created by QML: the services come from the engine's provider when the component is done.
  explicit HomeViewModel(QObject* parent = nullptr);
  // Created with its services; start() begins the screen's life.
  explicit HomeViewModel(Services services, QObject* parent = nullptr);
  ~HomeViewModel() override;

  // The screen appears: tray handler, initial load, listeners, proxy mode.
  void start();
  // The services are going away before the screen: it lets go of them and stays inert.
  void detach();

  void classBegin() override {}
  void componentComplete() override;

  // --- what QML calls ---
  Q_INVOKABLE void tapConnect();
  Q_INVOKABLE void tapProxyMode(const QString& mode);
  // The route card: to the servers tab.
  Q_INVOKABLE void tapCard();
  // "使用最优": forget the saved selection so the best node becomes the target.
  Q_INVOKABLE void useBest();
  Q_INVOKABLE void firstFrameShown();

  // --- what the screen shows ---
  bool badgeVisible() const { return member_.has_value(); }
  QString badgeText() const;
  bool isMember() const { return member_.value_or(false); }
  QString bannerText() const;
  bool bannerIsError() const;
  QString stateText() const;
  QString buttonLabel() const;
  QString buttonCentre() const;
  QString connectedLatencyText() const;
  bool buttonEnabled() const;
  bool tunnelUp() const;
  QString proxyMode() const { return proxyMode_; }
  QString cardCaption() const;
  QString cardTitle() const;
  QString cardLatencyText() const;
  bool offersBest() const;
  bool pulseRunning() const { return pulseRunning_; }
  bool blurEnabled() const { return blurEnabled_; }
  bool nodesReady() const { return nodesReady_; }

  // --- state, for tests ---
  const std::vector<Node>& displayNodes() const { return displayNodes_; }
  const std::vector<std::pair<QString, int>>& latencyMap() const { return latencies_; }
  const std::optional<Node>& preferredNode() const { return preferred_; }
  const std::optional<Node>& bestNode() const { return best_; }
  std::optional<int> bestLatency() const { return bestLatency_; }
  std::optional<int> connectedLatency() const { return connectedLatency_; }
  std::optional<Node> targetNode() const { return preferred_ ? preferred_ : best_; }
  bool connectBusy() const { return connectBusy_; }
  bool requestInFlight() const { return requestInFlight_; }
  bool autoConnectHandled() const { return autoConnectHandled_; }

  // --- the steps ---
  QCoro::Task<> _onConnectTap();
  QCoro::Task<> _loadInitialHomeData(bool verifyMe);
  // "VIP N天" / "VIP" / "未开通" for a membership and its expiry at `now`.
  static QString _badgeText(bool member, const std::optional<QString>& expiresAt,
                            const QDateTime& now);

 Q_SIGNALS:
  void changed();
  // Play the success animation once (the tunnel came up).
  void successAnimation();
  // Play the connect-failed shake once.
  void connectFailedAnimation();

 private:
  using LinkMap = QHash<QString, QString>;

  // Checked after every wait: the screen still exists and still has its services.
  class Alive {
   public:
    explicit Alive(HomeViewModel* vm) : vm_(vm) {}
    explicit operator bool() const { return vm_ && vm_->s_.has_value(); }
    HomeViewModel* operator->() const { return vm_; }

   private:
    QPointer<HomeViewModel> vm_;
  };

  void notify() { Q_EMIT changed(); }
  void spawn(QCoro::Task<> task);
  void log(const QString& message, const QString& error);
  QCoro::Task<std::optional<int>> probe(QString host, int port);
  std::optional<std::pair<QString, int>> endpointOf(const Node& node, const QString& link) const;

  QCoro::Task<> _loadBestNode(HomeBootstrapData data);
  QCoro::Task<std::optional<int>> _measureNodeLatencyWithCachedLink(Node node, LinkMap links);
  QCoro::Task<> _runLatencyBatches(std::vector<Node> nodes, LinkMap links);
  void _applyBestNodeSelection(const std::vector<Node>& nodes,
                               const std::optional<Node>& preferredAtLoad);
  void _tryAutoConnectOnStartup();
  QCoro::Task<> _autoConnectDecision();
  QCoro::Task<bool> _connectPreferredNode(Node node, bool failureFeedback);
  void _onVpnStateChanged();
  QCoro::Task<> _measureConnectedNode(Node node, quint64 run);
  QCoro::Task<std::optional<int>> _measureConnectedNodeLatencyWithRetry(Node node);
  void _onProxyModeTap(const QString& mode);
  void onHomeTabRefresh();
  void onSubscriptionStatusRefresh();

  void setPulse(bool running);
  std::optional<int> latencyOf(const QString& id) const;
  void storeLatency(const QString& id, int ms);
  std::optional<Node> cardNode() const;
  bool busyConnecting() const;

  std::optional<Services> s_;
  bool started_ = false;

  std::optional<bool> member_;
  std::optional<UserMe> account_;
  std::vector<Node> displayNodes_;
  // Node id → ms, in the order measured (ties of the best node keep that order).
  std::vector<std::pair<QString, int>> latencies_;
  std::optional<Node> preferred_;
  std::optional<int> preferredLatency_;
  std::optional<Node> best_;
  std::optional<int> bestLatency_;
  std::optional<int> connectedLatency_;
  std::optional<QString> lastMeasuredConnectedId_;
  quint64 connectedMeasureRun_ = 0;
  QString proxyMode_ = QStringLiteral("smart");
  bool connectBusy_ = false;
  bool requestInFlight_ = false;
  bool disconnectInFlight_ = false;
  bool modeSaving_ = false;
  std::optional<qint64> lastConnectTapMs_;
  std::optional<qint64> lastModeTapMs_;
  bool accountLoaded_ = false;
  bool nodesReady_ = false;
  bool autoConnectHandled_ = false;
  bool autoConnectDeciding_ = false;
  bool successShown_ = false;
  bool blurEnabled_ = false;
  bool pulseRunning_ = false;
};

using HomeServicesProvider = ScreenServicesProvider<HomeViewModel>;

}  // namespace corvane
