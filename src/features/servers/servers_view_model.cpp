/*
 * Drives the servers screen: loads nodes, filters them into the list model, measures latencies and
 * hands row taps to the VPN service. start() launches the first load and the membership check,
 * then listens for VPN and subscription changes. Loads fill displayNodes_, the speed test fills
 * latencies_, and rowView() combines the latencies with the selection and the VPN state into what
 * a row shows. The long operations are coroutines that coordinate through flags such as
 * loadRunning_, speedTestRunning_ and connectBusy_, and they test their Alive handle after an
 * await before touching members again.
 */
#include "features/servers/servers_view_model.h"

#include <QtQml/qqml.h>
#include <QQmlEngine>

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>

#include "auth/auth_manager.h"
#include "core/api/client_api.h"
#include "core/diagnostics/app_diagnostic_log.h"
#include "core/diagnostics/exception_text.h"
#include "core/diagnostics/logged_task.h"
#include "core/services/refresh_notifiers.h"
#include "core/services/vpn_connection_service.h"
#include "core/services/vpn_pending_node.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "core/storage/app_preferences.h"
#include "core/time/clock.h"
#include "core/utils/node_latency_io.h"
#include "core/utils/region_flag.h"
#include "core/utils/subscription_display_nodes.h"
#include "core/utils/top_notice.h"
#include "core/vpn/real_node_resolver.h"

namespace corvane {

namespace {

const QString kSource = QStringLiteral("servers_screen");
// ServerListModel compares the status text with the same literal to choose the check mark, so the
// two must change together.
const QString kConnected = QStringLiteral("已连接");
const QString kSwitchFailed = QStringLiteral("切换失败，已保持原节点");

bool hasRegion(const std::vector<Node>& nodes, const QString& region) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) { return n.region == region; });
}

bool nonBlank(const std::optional<QString>& text) {
  return text && !text->trimmed().isEmpty();
}

}  // namespace

ServersViewModel::ServersViewModel(QObject* parent) : QObject(parent) {}

ServersViewModel::ServersViewModel(Services services, QObject* parent) : QObject(parent) {
  s_.emplace(std::move(services));
}

ServersViewModel::~ServersViewModel() {
  detach();
}

// The senders are reached through s_, so the disconnects come before the reset. A second call
// returns at once, which lets the destructor call it again.
void ServersViewModel::detach() {
  if (!s_) return;
  QObject::disconnect(&s_->vpn, nullptr, this, nullptr);
  QObject::disconnect(&s_->notifiers.subscriptionStatusRefreshNotifier(), nullptr, this, nullptr);
  s_.reset();
}

void ServersViewModel::componentComplete() {
  ServersServicesProvider::adoptFromEngine(this, s_);
  start();
}

// Without services it returns before started_ is set, so a later call can still start; once set,
// repeated calls neither load nor connect twice.
void ServersViewModel::start() {
  if (started_ || !s_) return;
  started_ = true;
  spawn(_loadNodes());
  spawn(_checkSubscription());
  connect(&s_->notifiers.subscriptionStatusRefreshNotifier(), &RefreshNotifier::changed, this,
          &ServersViewModel::onSubscriptionStatusRefresh);
  connect(&s_->vpn, &VpnConnectionService::changed, this, &ServersViewModel::_onVpnChanged);
}

void ServersViewModel::spawn(QCoro::Task<> task) {
  spawnLogged(std::move(task), s_->log, QStringLiteral("ServersScreen"), kSource);
}

QCoro::Task<std::optional<int>> ServersViewModel::probe(QString host, int port) {
  if (s_->probe) return s_->probe(std::move(host), port);
  return measureTcpLatencyMs(std::move(host), port, std::chrono::milliseconds(kProbeTimeoutMs),
                             s_->clock);
}

bool ServersViewModel::tunnelUp() const {
  return s_ && s_->vpn.isConnected();
}

bool ServersViewModel::serviceConnecting() const {
  return s_ && s_->vpn.state() == VpnConnectionState::connecting;
}

// --- what the screen shows ------------------------------------------------------------------

std::vector<Node> ServersViewModel::visibleNodes() const {
  // A node must pass both filters: the search text, matched case-insensitively anywhere in name or
  // region, and the exact region. The order does not matter here, as the model sorts.
  const QString needle = searchText_.toLower();
  std::vector<Node> out;
  for (const Node& node : displayNodes_) {
    if (!needle.isEmpty() && !node.name.toLower().contains(needle) &&
        !node.region.toLower().contains(needle)) {
      continue;
    }
    if (regionFilter_ && node.region != *regionFilter_) continue;
    out.push_back(node);
  }
  return out;
}

QString ServersViewModel::_nodeSwitchStatusText(const Node& node) const {
  if (!s_) return QString();
  const VpnConnectionService& vpn = s_->vpn;
  // The first match wins, so a connected node shows as connected even if it is also queued or has
  // a failed switch.
  if (vpn.currentNode() && vpn.currentNode()->id == node.id && vpn.isConnected()) return kConnected;
  if (vpn.queuedNodeId() == node.id) return QStringLiteral("等待切换");
  if (activePendingNodeId(vpn) == node.id) {
    return vpn.switchJobStatus() == SwitchJobStatus::fetchingLatestNode
               ? QStringLiteral("正在拉取最新节点...")
               : QStringLiteral("正在准备...");
  }
  if (vpn.failedSwitchNodeId() == node.id &&
      (vpn.switchJobStatus() == SwitchJobStatus::rolledBack ||
       vpn.switchJobStatus() == SwitchJobStatus::failed)) {
    return kSwitchFailed;
  }
  return QString();
}

// A missing entry and an empty one differ: missing means not measured yet, shown as "…" during a
// test, while empty means tried without a positive result, shown as "--ms" even during the test. A
// value of 85 gives "85ms".
QString ServersViewModel::latencyTextOf(const Node& node) const {
  const auto it = latencies_.constFind(node.id);
  if (it == latencies_.constEnd()) {
    return speedTestRunning_ ? QStringLiteral("…") : QStringLiteral("--ms");
  }
  return *it ? QString::number(**it) + QStringLiteral("ms") : QStringLiteral("--ms");
}

ServerListModel::RowView ServersViewModel::rowView(const Node& node) const {
  ServerListModel::RowView view;
  const auto it = latencies_.constFind(node.id);
  if (it != latencies_.constEnd() && *it && **it > 0) view.latencyMs = **it;
  view.latencyText = latencyTextOf(node);
  view.statusText = _nodeSwitchStatusText(node);
  // Derived by comparing texts, so _nodeSwitchStatusText() must return this very constant for a
  // failure.
  view.statusIsError = view.statusText == kSwitchFailed;
  view.highlighted = selectedNodeId_ == node.id || !view.statusText.isEmpty();
  return view;
}

// The lambda captures this, which holds because the model calls it during a reset or refresh and
// does not store it.
ServerListModel::Presenter ServersViewModel::presenter() const {
  return [this](const Node& node) { return rowView(node); };
}

void ServersViewModel::rebuildList() {
  list_.reset(visibleNodes(), presenter());
}

void ServersViewModel::showNodes(std::vector<Node> nodes) {
  displayNodes_ = std::move(nodes);
  // A filter for a region that is gone would hide everything.
  if (regionFilter_ && !hasRegion(displayNodes_, *regionFilter_)) regionFilter_.reset();
  rebuildList();
}

QString ServersViewModel::speedButtonText() const {
  return speedTestRunning_ ? QStringLiteral("测速中…") : QStringLiteral("一键测速");
}

bool ServersViewModel::speedButtonEnabled() const {
  return s_ && !loading_ && !speedTestRunning_ && !connectBusy_ && !serviceConnecting();
}

QVariantList ServersViewModel::regionChips() const {
  QVariantList out;
  if (displayNodes_.empty()) return out;
  // The set drops duplicates and puts the chips in string order, the order of the region groups in
  // the list.
  std::set<QString> regions;
  for (const Node& node : displayNodes_) regions.insert(node.region);
  out.push_back(
      QVariantMap{{QStringLiteral("label"), kAllRegions}, {QStringLiteral("flagCode"), QString()}});
  for (const QString& region : regions) {
    out.push_back(QVariantMap{{QStringLiteral("label"), region},
                              {QStringLiteral("flagCode"), flagCodeOf(region)}});
  }
  return out;
}

QString ServersViewModel::flagCodeOf(const QString& region) const {
  return primaryRegionCountryCode(region).value_or(QString()).toLower();
}

QString ServersViewModel::bannerText() const {
  if (!s_) return QString();
  // A switch message wins over the gate message; a blank one counts as absent.
  const std::optional<QString> message = s_->vpn.switchMessage();
  if (nonBlank(message)) return message->trimmed();
  const QString gate = s_->vpn.connectGateMessage().trimmed();
  return gate;
}

QString ServersViewModel::bannerLook() const {
  if (!s_) return QStringLiteral("info");
  // First match wins: a lost network hides recovery, and recovery hides connecting.
  if (s_->vpn.networkUnavailable()) return QStringLiteral("network");
  if (s_->vpn.autoRecovering()) return QStringLiteral("recovery");
  if (serviceConnecting()) return QStringLiteral("sync");
  return QStringLiteral("info");
}

QString ServersViewModel::emptyText() const {
  if (speedTestRunning_) return QStringLiteral("测速中，请稍候…");
  if (!displayNodes_.empty()) {
    // With nodes loaded but no positive latency, the text depends on membership; member_ without a
    // value, as before the first check ends, counts as none.
    const bool anyAnswered =
        std::any_of(latencies_.begin(), latencies_.end(),
                    [](const std::optional<int>& ms) { return ms && *ms > 0; });
    if (!anyAnswered) {
      return member_.value_or(false) ? QStringLiteral("当前暂无可连接节点")
                                     : QStringLiteral("开通会员后可测速并连接");
    }
  }
  return QStringLiteral("暂无可用节点");
}

bool ServersViewModel::showClearFilters() const {
  return list_.count() == 0 && (!searchText_.isEmpty() || regionFilter_.has_value());
}

// --- what QML calls ---------------------------------------------------------------------------

void ServersViewModel::setSearchText(const QString& text) {
  // Trimmed before comparing, so typing a trailing space does not rebuild the list.
  const QString trimmed = text.trimmed();
  if (trimmed == searchText_) return;
  searchText_ = trimmed;
  rebuildList();
  notify();
}

void ServersViewModel::selectRegion(const QString& region) {
  const std::optional<QString> next =
      region.isEmpty() || region == kAllRegions ? std::nullopt : std::optional<QString>(region);
  if (next == regionFilter_) return;
  regionFilter_ = next;
  rebuildList();
  notify();
}

void ServersViewModel::clearFilters() {
  searchText_.clear();
  regionFilter_.reset();
  rebuildList();
  notify();
}

void ServersViewModel::openSubscribe() {
  if (!s_ || connectBusy_ || serviceConnecting()) return;
  if (s_->pushTo) s_->pushTo(QStringLiteral("/subscribe"));
}

void ServersViewModel::tapNode(const QString& nodeId) {
  if (!s_) return;
  const int row = list_.rowOf(nodeId);
  if (row < 0) return;
  // The coroutine takes the node by value, so its copy outlives a rebuild of the list while it
  // waits.
  spawn(_onNodeTap(list_.nodeAt(row)));
}

void ServersViewModel::runSpeedTest() {
  if (s_) spawn(_runSpeedTest());
}

void ServersViewModel::retry() {
  if (s_) spawn(_loadNodes());
}

void ServersViewModel::pullToRefresh() {
  if (s_) spawn(_loadNodes(true, true));
}

// --- loading ----------------------------------------------------------------------------------

QCoro::Task<> ServersViewModel::_checkSubscription() {
  // Without a session the answer is false and no request is made; a failed request or one without
  // data also gives false.
  Alive self(this);
  const std::optional<AuthSession> session = co_await s_->auth.loadSession();
  if (!self) co_return;
  if (!session) {
    member_ = false;
  } else {
    const ApiResponse<UserMe> me = co_await s_->api.getMe();
    if (!self) co_return;
    member_ = me.success && me.data && me.data->hasActiveSubscription;
  }
  notify();
}

QCoro::Task<> ServersViewModel::_loadNodes(bool autoSpeedTest, bool forceRefresh) {
  Alive self(this);
  // loadRunning_ keeps a second load out until this one has ended, its speed test included;
  // loading_ is the screen's flag and drops as soon as nodes can be shown.
  if (loadRunning_) co_return;
  loadRunning_ = true;
  loading_ = true;
  errorMessage_.reset();
  notify();

  try {
    std::optional<bool> memberFromLoad;
    if (forceRefresh) {
      const ApiResponse<UserMe> me = co_await s_->api.getMe(true);
      if (!self) co_return;
      memberFromLoad = me.success && me.data && me.data->hasActiveSubscription;
    }

    if (!forceRefresh) {
      // The quick first page (often from the cache) shows something at once.
      ApiResponse<SubscriptionLinks> subscription = co_await s_->api.getSubscription(false);
      if (!self) co_return;
      ApiResponse<NodeList> page = co_await s_->api.getNodes(kQuickPageSize, false);
      if (!self) co_return;
      std::vector<Node> quick =
          co_await loadDisplayNodes(s_->feeds, std::move(subscription), std::move(page));
      if (!self) co_return;
      // An empty quick page is not shown: loading_ stays set until the full load has answered.
      if (!quick.empty()) {
        selectedNodeId_ = s_->preferences.getSelectedNodeId();
        loading_ = false;
        errorMessage_.reset();
        showNodes(std::move(quick));
        notify();
      }
    }

    ApiResponse<SubscriptionLinks> subscription = co_await s_->api.getSubscription(forceRefresh);
    if (!self) co_return;
    ApiResponse<NodeList> list = co_await s_->api.getNodes(kFullPageSize, forceRefresh);
    if (!self) co_return;
    // Read now, because both responses are moved from in the call below.
    const bool subscriptionOk = subscription.success;
    const QString subscriptionMessage =
        subscription.success ? QString() : subscription.message.value_or(QString());
    const QString listMessage = list.success ? QString() : list.message.value_or(QString());
    std::vector<Node> nodes =
        co_await loadDisplayNodes(s_->feeds, std::move(subscription), std::move(list));
    if (!self) co_return;

    loading_ = false;
    selectedNodeId_ = s_->preferences.getSelectedNodeId();
    if (memberFromLoad) member_ = memberFromLoad;
    showNodes(std::move(nodes));
    // An error needs both an empty list and a failed subscription request; a failed node request
    // alone sets none, though its message is used when the subscription gave no text.
    if (displayNodes_.empty() && !subscriptionOk) {
      errorMessage_ = !subscriptionMessage.isEmpty() ? subscriptionMessage
                      : !listMessage.isEmpty()       ? listMessage
                                                     : QStringLiteral("加载失败");
      if (isTimeoutOrWeakNetwork(subscriptionMessage) || isTimeoutOrWeakNetwork(listMessage)) {
        s_->toasts.showWeakNetworkSnackBar();
      }
    }
    notify();

    if (!displayNodes_.empty() && autoSpeedTest) {
      const std::optional<AuthSession> session = co_await s_->auth.loadSession();
      if (!self) co_return;
      // Awaited inside the load, so a subscription change during the test finds loadRunning_ set
      // and is queued.
      if (session) co_await _runSpeedTest();
    }
  } catch (...) {
    if (!self) co_return;
    if (s_->log) {
      s_->log->record(QStringLiteral("ServersScreen._loadNodes"), kSource,
                      exceptionText(std::current_exception()));
    }
    loading_ = false;
    errorMessage_ = QStringLiteral("加载节点失败，请下拉刷新重试");
    notify();
  }
  if (!self) co_return;
  // Reached after success and after a caught error alike. The flag must drop before the spawn
  // below, or the new _loadNodes() would return at its guard. Several requests made during one
  // load collapse into a single reload.
  loadRunning_ = false;
  notify();
  if (reloadRequested_) {
    reloadRequested_ = false;
    spawn(_checkSubscription());
    spawn(_loadNodes(true, true));
  }
}

void ServersViewModel::onSubscriptionStatusRefresh() {
  Alive self(this);
  RefreshNotifiers::nextEventLoopTurn(this, [self] {
    if (!self) return;
    // Comes first because _checkSubscription() calls getMe() without forcing a refresh.
    self->s_->api.invalidateGetMeCache();
    if (self->loadRunning_) {
      self->reloadRequested_ = true;
      return;
    }
    self->spawn(self->_checkSubscription());
    self->spawn(self->_loadNodes(true, true));
  });
}

// --- the speed test ---------------------------------------------------------------------------

QCoro::Task<std::optional<int>> ServersViewModel::measure(Node node, LinkMap links) {
  // The share link decides the endpoint; pingHost and pingPort are used only if it yields none.
  // The port must lie in 1 to 65535, so 0 or 70000 leaves no endpoint and the result is empty
  // without a probe.
  std::optional<std::pair<QString, int>> endpoint =
      parseHostPortFromShareLink(links.value(node.id));
  if (!endpoint && node.pingHost && !node.pingHost->trimmed().isEmpty() && node.pingPort &&
      *node.pingPort >= 1 && *node.pingPort <= 65535) {
    endpoint = std::pair{node.pingHost->trimmed(), static_cast<int>(*node.pingPort)};
  }
  if (!endpoint) co_return std::nullopt;
  co_return co_await probe(endpoint->first, endpoint->second);
}

QCoro::Task<> ServersViewModel::_runSpeedTest() {
  Alive self(this);
  if (speedTestRunning_ || connectBusy_ || serviceConnecting()) co_return;
  if (displayNodes_.empty()) {
    // false keeps the load from starting a speed test that would run inside this one.
    co_await _loadNodes(false);
    if (!self) co_return;
    if (displayNodes_.empty()) {
      s_->toasts.showTopSnackBar(QStringLiteral("暂无节点，已尝试重新获取"));
      co_return;
    }
    // The load may have started a test of its own meanwhile.
    if (speedTestRunning_) co_return;
  }

  // Nothing is awaited between the last check of this flag and this line, so two calls cannot both
  // get past it. It is set before the rebuild, which then shows "…" for the cleared rows.
  speedTestRunning_ = true;
  latencies_.clear();
  // Every row loses its figure and its place: one rebuild rather than a move per row.
  rebuildList();
  notify();

  std::exception_ptr error;
  try {
    // A copy, because a load may replace displayNodes_ while the probes run; refreshNode() ignores
    // an id that is no longer listed.
    const std::vector<Node> nodes = displayNodes_;
    LinkMap links;
    for (const Node& node : nodes) {
      if (nonBlank(node.shareLink)) links.insert(node.id, node.shareLink->trimmed());
    }
    // Fetched only if some node lacks a link. Entries from the subscription replace links taken
    // from the nodes, and if the response is unsuccessful the test goes on with what it has.
    if (links.size() < static_cast<qsizetype>(nodes.size())) {
      const ApiResponse<SubscriptionLinks> subscription = co_await s_->api.getSubscription();
      if (!self) co_return;
      if (subscription.success && subscription.data) {
        for (const SubscriptionLink& entry : subscription.data->links) {
          if (!entry.link.trimmed().isEmpty()) links.insert(entry.nodeId, entry.link.trimmed());
        }
      }
    }

    // One at a time while a tunnel is up or coming up, or in the quiet window after a payment
    // sync, so the probes do not compete with the tunnel.
    const bool gentle = tunnelUp() || serviceConnecting() || s_->burstCalm.isActive();
    const size_t width = gentle ? 1 : kGroupWidth;
    for (size_t start = 0; start < nodes.size(); start += width) {
      // Applies only to a known non-member; an unknown membership sets no limit. The count is
      // taken between groups, so the last group can carry it past kNonMemberAnswerLimit.
      if (member_ == false) {
        const auto answered =
            std::count_if(latencies_.begin(), latencies_.end(),
                          [](const std::optional<int>& ms) { return ms && *ms > 0; });
        if (answered >= kNonMemberAnswerLimit) break;
      }
      const size_t end = std::min(nodes.size(), start + width);
      std::vector<QCoro::Task<std::optional<int>>> group;
      // A QCoro task starts running when it is created, so the probes of a group overlap. Awaiting
      // them in the same order keeps results[i - start] paired with nodes[i].
      for (size_t i = start; i < end; ++i) group.push_back(measure(nodes[i], links));
      std::vector<std::optional<int>> results;
      for (auto& task : group) results.push_back(co_await std::move(task));
      if (!self) co_return;
      for (size_t i = start; i < end; ++i) {
        const std::optional<int>& ms = results[i - start];
        // A probe without a positive result is stored as an empty entry, so the row shows "--ms"
        // rather than "…".
        latencies_.insert(nodes[i].id, ms && *ms > 0 ? ms : std::nullopt);
        list_.refreshNode(nodes[i].id, presenter());
      }
      notify();
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  // Must be cleared before the rows are refreshed, because latencyTextOf() gives "…" for rows
  // without an entry as long as it is set.
  speedTestRunning_ = false;
  // Rows never reached stop waiting for a figure.
  refreshRows();
  notify();
  if (error) {
    if (s_->log)
      s_->log->record(QStringLiteral("ServersScreen._runSpeedTest"), kSource, exceptionText(error));
    co_return;
  }
  s_->toasts.showTopSnackBar(QStringLiteral("测速完成"));
}

// --- row taps ---------------------------------------------------------------------------------

QCoro::Task<> ServersViewModel::_onNodeTap(Node node) {
  Alive self(this);
  VpnConnectionService& vpn = s_->vpn;
  // A second tap on the row that is being connected or switched to calls it off.
  if (activePendingNodeId(vpn) == node.id || connectingNodeId_ == node.id) {
    co_await vpn.cancelPendingSwitch();
    co_return;
  }
  const qint64 now = s_->clock.monotonicMs();
  // Integer division makes the gap six seconds: 5999 ms gives 5, which is not above 5, and 6000 ms
  // gives 6.
  if (speedTestRunning_ &&
      (!lastBackgroundToastMs_ || (now - *lastBackgroundToastMs_) / 1000 > 5)) {
    lastBackgroundToastMs_ = now;
    s_->toasts.showTopSnackBar(QStringLiteral("测速继续后台进行，正在连接所选节点"));
  }
  // A fresh tap starts from no tunnel and no pending switch. Only such taps are debounced and mark
  // the screen busy, so a switch while connected is not held back.
  const bool fresh = !tunnelUp() && !vpn.hasPendingSwitch();
  if (fresh && lastRowTapMs_ && now - *lastRowTapMs_ < kRowTapDebounceMs) co_return;
  // Not updated by a debounced tap, so rapid tapping does not prolong the wait.
  lastRowTapMs_ = now;

  connectBusy_ = fresh;
  connectingNodeId_ = fresh ? std::optional<QString>(node.id) : std::nullopt;
  selectedNodeId_ = node.id;
  refreshRows();
  notify();

  std::exception_ptr error;
  try {
    s_->preferences.setSelectedNodeId(node.id);
    if (vpn.currentNode() && vpn.currentNode()->id == node.id && vpn.isConnected()) {
      co_await vpn.disconnectFromUser();
    } else {
      // Stays without a value if no node has a positive latency, so the service gets no map rather
      // than an empty one.
      std::optional<NodeLatencies> latencies;
      for (auto it = latencies_.constBegin(); it != latencies_.constEnd(); ++it) {
        if (!*it || **it <= 0) continue;
        if (!latencies) latencies.emplace();
        latencies->insert(it.key(), **it);
      }
      // Built from displayNodes_, not the filtered list, so a search does not narrow the choice.
      // The tapped node is put in front if it is not among them, so it is a candidate either way.
      std::vector<Node> candidates;
      const bool listed = std::any_of(displayNodes_.begin(), displayNodes_.end(),
                                      [&](const Node& n) { return n.id == node.id; });
      if (!listed) candidates.push_back(node);
      candidates.insert(candidates.end(), displayNodes_.begin(), displayNodes_.end());

      const bool ok =
          co_await vpn.submitUserConnectIntent(node, std::move(candidates), std::move(latencies));
      if (self) {
        if (!ok) {
          const ConnectStatus gate = vpn.connectGateStatus();
          const SwitchJobStatus job = vpn.switchJobStatus();
          const std::optional<QString> last = vpn.lastConnectError();
          if (gate == ConnectStatus::accountSyncRequired) {
            s_->toasts.showWeakNetworkSnackBar(vpn.connectGateMessage());
          } else if (gate == ConnectStatus::needSubscribe) {
            if (s_->pushTo) s_->pushTo(QStringLiteral("/subscribe"));
          } else if (job == SwitchJobStatus::queued || job == SwitchJobStatus::preparingTarget ||
                     job == SwitchJobStatus::fetchingLatestNode || vpn.cancelledByUser()) {
            // The switch goes on, or the user called it off: nothing to say.
          } else if (vpn.isConnected()) {
            s_->toasts.showTopSnackBar(nonBlank(last) ? *last
                                                      : QStringLiteral("已切换节点，出口检测中…"));
          } else {
            s_->toasts.showWeakNetworkSnackBar(
                nonBlank(last) ? *last : QStringLiteral("连接失败或已超时，请检查网络后重试"));
          }
        } else if (vpn.currentNode() && vpn.currentNode()->id != node.id) {
          s_->toasts.showTopSnackBar(QStringLiteral("当前节点不可用，已自动切换到 ") +
                                     vpn.currentNode()->name);
        }
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (error && s_->log) {
    s_->log->record(QStringLiteral("ServersScreen._onNodeTap"), kSource, exceptionText(error));
  }
  // Only the tap that raised connectBusy_ lowers it here; another tap leaves the flags as they
  // are.
  if (fresh) {
    connectBusy_ = false;
    connectingNodeId_.reset();
    refreshRows();
    notify();
  }
}

void ServersViewModel::_onVpnChanged() {
  if (!s_) return;
  VpnConnectionService& vpn = s_->vpn;
  if (vpn.connectGateStatus() == ConnectStatus::fetchingLatestNode) connectBusy_ = false;
  // Reads connectBusy_, so it follows the line above. While a tap is busy the id is kept even if
  // the service has not reached connecting yet.
  if (vpn.state() != VpnConnectionState::connecting && !connectBusy_) connectingNodeId_.reset();
  // The selection follows the node really in use, such as after an automatic switch; the stored
  // preference is not written here.
  if (vpn.isConnected() && vpn.currentNode()) selectedNodeId_ = vpn.currentNode()->id;
  refreshRows();
  notify();
}

}  // namespace corvane
