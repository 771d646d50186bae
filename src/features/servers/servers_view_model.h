#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "core/utils/subscription_feed_expand.h"
#include "features/common/screen_services_provider.h"
#include "features/servers/server_list_model.h"

class QQmlEngine;

namespace corvane {

class AppDiagnosticLog;
class AppPreferences;
class AuthManager;
class ClientApi;
class Clock;
class RefreshNotifiers;
class TopNotices;
class VpnConnectionService;
class VpnSyncBurstCalm;

// One TCP latency probe to host:port: the connect time in ms, none on failure or time-out.
// (The home screen declares the same type.)
using LatencyProbe = std::function<QCoro::Task<std::optional<int>>(QString host, int port)>;

// The servers tab: every display node grouped by region, the search field and region chips,
// the one-tap speed test and the row taps that connect, switch, cancel or disconnect. QML only
// lays it out; the rows are `nodes`, a list model that latency results update row by row.
class ServersViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(corvane::ServerListModel* nodes READ nodes CONSTANT)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool showSkeleton READ showSkeleton NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
  Q_PROPERTY(bool showMemberBar READ showMemberBar NOTIFY changed)
  Q_PROPERTY(bool speedTestRunning READ speedTestRunning NOTIFY changed)
  Q_PROPERTY(QString speedButtonText READ speedButtonText NOTIFY changed)
  Q_PROPERTY(bool speedButtonEnabled READ speedButtonEnabled NOTIFY changed)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
  Q_PROPERTY(QString regionFilter READ regionFilterText NOTIFY changed)
  // Each chip: {label, flagCode} ("全部" first, flag code "" when none).
  Q_PROPERTY(QVariantList regionChips READ regionChips NOTIFY changed)
  Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
  // "network", "recovery", "sync" or "info".
  Q_PROPERTY(QString bannerLook READ bannerLook NOTIFY changed)
  Q_PROPERTY(int visibleCount READ visibleCount NOTIFY changed)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
  Q_PROPERTY(bool showClearFilters READ showClearFilters NOTIFY changed)
 public:
  // Where the app attaches the provider of these view models' services.
  static constexpr char kServicesProperty[] = "corvaneServersServices";
  static constexpr qint64 kRowTapDebounceMs = 800;
  static constexpr qint64 kBackgroundToastGapMs = 5000;
  static constexpr int kProbeTimeoutMs = 5000;
  static constexpr int kGroupWidth = 6;
  static constexpr int kNonMemberAnswerLimit = 15;
  static constexpr int kQuickPageSize = 10;
  static constexpr int kFullPageSize = 200;
  static constexpr int kSkeletonRows = 8;
  static inline const QString kAllRegions = QStringLiteral("全部");

  struct Services {
    AuthManager& auth;
    ClientApi& api;
    AppPreferences& preferences;
    VpnConnectionService& vpn;
    RefreshNotifiers& notifiers;
    TopNotices& toasts;
    Clock& clock;
    VpnSyncBurstCalm& burstCalm;
    SubscriptionFeedContext feeds;
    AppDiagnosticLog* log = nullptr;
    // Opens the location above the current screen ("/subscribe").
    std::function<void(const QString&)> pushTo;
    // None: a TCP connect with a 5 s time-out on `clock`.
    LatencyProbe probe;
  };

  explicit ServersViewModel(QObject* parent = nullptr);
  ServersViewModel(Services services, QObject* parent = nullptr);
  ~ServersViewModel() override;

  // The screen appears: the first load (with its speed test), the membership, the listeners.
  void start();
  // The services are going away before the screen: it lets go of them and stays inert.
  void detach();

  void classBegin() override {}
  void componentComplete() override;

  // --- what QML calls ---
  Q_INVOKABLE void tapNode(const QString& nodeId);
  Q_INVOKABLE void runSpeedTest();
  // "重试": a load with its defaults.
  Q_INVOKABLE void retry();
  // The list pulled down: a forced reload.
  Q_INVOKABLE void pullToRefresh();
  // A chip: "全部" (or "") clears the region filter.
  Q_INVOKABLE void selectRegion(const QString& region);
  Q_INVOKABLE void clearFilters();
  Q_INVOKABLE void openSubscribe();
  Q_INVOKABLE QString flagCodeOf(const QString& region) const;
  void setSearchText(const QString& text);

  // --- what the screen shows ---
  ServerListModel* nodes() { return &list_; }
  bool loading() const { return loading_; }
  bool showSkeleton() const { return loading_ && displayNodes_.empty(); }
  QString errorMessageText() const { return errorMessage_.value_or(QString()); }
  bool showMemberBar() const { return member_.has_value() && !*member_; }
  bool speedTestRunning() const { return speedTestRunning_; }
  QString speedButtonText() const;
  bool speedButtonEnabled() const;
  QString searchText() const { return searchText_; }
  QString regionFilterText() const { return regionFilter_.value_or(QString()); }
  QVariantList regionChips() const;
  QString bannerText() const;
  QString bannerLook() const;
  int visibleCount() const { return list_.count(); }
  QString emptyText() const;
  bool showClearFilters() const;

  // --- state, for tests ---
  const std::vector<Node>& displayNodes() const { return displayNodes_; }
  std::vector<Node> visibleNodes() const;
  // Node id → ms, or none for a recorded failure.
  const QHash<QString, std::optional<int>>& latencyMap() const { return latencies_; }
  const std::optional<bool>& member() const { return member_; }
  const std::optional<QString>& selectedNodeId() const { return selectedNodeId_; }
  const std::optional<QString>& connectingNodeId() const { return connectingNodeId_; }
  bool connectBusy() const { return connectBusy_; }
  bool loadRunning() const { return loadRunning_; }
  // The row texts as the list shows them.
  QString latencyTextOf(const Node& node) const;
  QString _nodeSwitchStatusText(const Node& node) const;

  // --- the steps ---
  QCoro::Task<> _loadNodes(bool autoSpeedTest = true, bool forceRefresh = false);
  QCoro::Task<> _checkSubscription();
  QCoro::Task<> _runSpeedTest();
  QCoro::Task<> _onNodeTap(Node node);

 Q_SIGNALS:
  void changed();

 private:
  using LinkMap = QHash<QString, QString>;

  class Alive {
   public:
    explicit Alive(ServersViewModel* vm) : vm_(vm) {}
    explicit operator bool() const { return vm_ && vm_->s_.has_value(); }
    ServersViewModel* operator->() const { return vm_; }

   private:
    QPointer<ServersViewModel> vm_;
  };

  void notify() { Q_EMIT changed(); }
  void spawn(QCoro::Task<> task);
  QCoro::Task<std::optional<int>> probe(QString host, int port);
  QCoro::Task<std::optional<int>> measure(Node node, LinkMap links);
  ServerListModel::Presenter presenter() const;
  ServerListModel::RowView rowView(const Node& node) const;
  // The list rebuilt from the display nodes, the search text and the region filter.
  void rebuildList();
  void refreshRows() { list_.refreshAll(presenter()); }
  void showNodes(std::vector<Node> nodes);
  void _onVpnChanged();
  void onSubscriptionStatusRefresh();
  bool tunnelUp() const;
  bool serviceConnecting() const;

  std::optional<Services> s_;
  bool started_ = false;
  ServerListModel list_;

  std::vector<Node> displayNodes_;
  bool loading_ = true;
  bool loadRunning_ = false;
  bool reloadRequested_ = false;
  std::optional<QString> errorMessage_;
  std::optional<bool> member_;
  std::optional<QString> selectedNodeId_;
  QHash<QString, std::optional<int>> latencies_;
  bool speedTestRunning_ = false;
  bool connectBusy_ = false;
  std::optional<QString> connectingNodeId_;
  QString searchText_;
  std::optional<QString> regionFilter_;
  std::optional<qint64> lastRowTapMs_;
  std::optional<qint64> lastBackgroundToastMs_;
};

using ServersServicesProvider = ScreenServicesProvider<ServersViewModel>;

}  // namespace corvane
