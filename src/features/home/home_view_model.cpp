/*
 * Connects the home screen to the VPN service: it loads the account and the nodes, probes their
 * latency to find the best one, and turns taps into connects and disconnects. start() registers
 * the tray handler and the signal connections and launches the first load, which publishes the
 * account first and then the nodes. Service changes arrive through _onVpnStateChanged(), while the
 * getters compute texts from the service and the cached fields on each read. Long operations are
 * coroutines that recheck their guard after awaiting, and flags such as requestInFlight_ and
 * connectBusy_ keep them from overlapping. A start-up auto-connect waits until both account and
 * nodes have settled.
 */
#include "features/home/home_view_model.h"

#include <QtQml/qqml.h>
#include <QQmlEngine>

#include <algorithm>
#include <chrono>
#include <exception>

#include "app/tray_connect_bridge.h"
#include "auth/auth_manager.h"
#include "core/api/client_api.h"
#include "core/diagnostics/app_diagnostic_log.h"
#include "core/diagnostics/exception_text.h"
#include "core/diagnostics/logged_task.h"
#include "core/services/client_events_fetcher.h"
#include "core/services/launch_at_startup_service.h"
#include "core/services/refresh_notifiers.h"
#include "core/services/vpn_connection_service.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "core/storage/app_preferences.h"
#include "core/time/clock.h"
#include "core/utils/node_display_region.h"
#include "core/utils/node_latency_io.h"
#include "core/utils/subscription_display_nodes.h"
#include "core/utils/top_notice.h"

namespace corvane {

namespace {

// The two values tapProxyMode() accepts. When the preference is read, anything other than "global"
// counts as smart.
const QString kSmart = QStringLiteral("smart");
const QString kGlobal = QStringLiteral("global");
const QString kLoadOperation = QStringLiteral("HomeScreen._loadBestNode");
const QString kSource = QStringLiteral("home_screen");

bool containsId(const std::vector<Node>& nodes, const QString& id) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == id; });
}

QString msText(std::optional<int> ms) {
  return ms ? QString::number(*ms) + QStringLiteral(" ms") : QString();
}

}  // namespace

HomeViewModel::HomeViewModel(QObject* parent) : QObject(parent) {}

// Services given here stay in force: adoptFromEngine() leaves a filled s_ untouched when the
// component completes.
HomeViewModel::HomeViewModel(Services services, QObject* parent) : QObject(parent) {
  s_.emplace(std::move(services));
}

HomeViewModel::~HomeViewModel() {
  detach();
}

// Runs from the destructor and also when the services provider goes away first. Resetting s_ makes
// the second call return at once, and it comes last because the lines above still need the
// services.
void HomeViewModel::detach() {
  if (!s_) return;
  // The tray's connect must not reach a screen that is gone.
  if (started_) s_->tray.clearHandler();
  QObject::disconnect(&s_->vpn, nullptr, this, nullptr);
  QObject::disconnect(&s_->notifiers.homeTabRefreshNotifier(), nullptr, this, nullptr);
  QObject::disconnect(&s_->notifiers.subscriptionStatusRefreshNotifier(), nullptr, this, nullptr);
  s_.reset();
}

void HomeViewModel::componentComplete() {
  HomeServicesProvider::adoptFromEngine(this, s_);
  start();
}

void HomeViewModel::start() {
  // Without services the screen stays idle and started_ stays false, so a later call can still
  // start it.
  if (started_ || !s_) return;
  started_ = true;
  Alive self(this);
  // The tray keeps this function beyond the current call, so it captures a guard and not the bare
  // object.
  s_->tray.setHandler([self] {
    if (self) self->tapConnect();
  });
  spawn(_loadInitialHomeData(false));
  connect(&s_->notifiers.homeTabRefreshNotifier(), &RefreshNotifier::changed, this,
          &HomeViewModel::onHomeTabRefresh);
  connect(&s_->notifiers.subscriptionStatusRefreshNotifier(), &RefreshNotifier::changed, this,
          &HomeViewModel::onSubscriptionStatusRefresh);
  proxyMode_ = s_->preferences.getProxyMode() == kGlobal ? kGlobal : kSmart;
  connect(&s_->vpn, &VpnConnectionService::changed, this, &HomeViewModel::_onVpnStateChanged);
  // The service may already be up (the screen was rebuilt): show it as it is.
  _onVpnStateChanged();
}

void HomeViewModel::spawn(QCoro::Task<> task) {
  spawnLogged(std::move(task), s_->log, QStringLiteral("HomeScreen"), kSource);
}

void HomeViewModel::log(const QString& message, const QString& error) {
  if (s_->log) s_->log->record(message, kSource, error);
}

QCoro::Task<std::optional<int>> HomeViewModel::probe(QString host, int port) {
  // A probe function supplied with the services replaces the real TCP measurement.
  if (s_->probe) return s_->probe(std::move(host), port);
  return measureTcpLatencyMs(std::move(host), port, std::chrono::milliseconds(kProbeTimeoutMs),
                             s_->clock);
}

std::optional<std::pair<QString, int>> HomeViewModel::endpointOf(const Node& node,
                                                                 const QString& link) const {
  // The share link wins. The node's own ping address is only a fallback, and it needs a non-blank
  // host and a port from 1 to 65535.
  if (auto endpoint = parseHostPortFromShareLink(link)) return endpoint;
  if (node.pingHost && node.pingPort && !node.pingHost->trimmed().isEmpty() &&
      *node.pingPort >= 1 && *node.pingPort <= 65535) {
    return std::pair{node.pingHost->trimmed(), static_cast<int>(*node.pingPort)};
  }
  return std::nullopt;
}

// --- what the screen shows ------------------------------------------------------------------

QString HomeViewModel::_badgeText(bool member, const std::optional<QString>& expiresAt,
                                  const QDateTime& now) {
  if (!member) return QStringLiteral("未开通");
  const QString vip = QStringLiteral("VIP");
  if (!expiresAt) return vip;
  // Qt parses fractional seconds only with the first format as intended, so the plain ISO form is
  // tried second. A date that neither reads gives the badge without a day count.
  QDateTime expiry = QDateTime::fromString(expiresAt->trimmed(), Qt::ISODateWithMs);
  if (!expiry.isValid()) expiry = QDateTime::fromString(expiresAt->trimmed(), Qt::ISODate);
  if (!expiry.isValid()) return vip;
  // Whole days, truncated: 36 h left is one day, half a day past is still day 0.
  const qint64 days = now.msecsTo(expiry) / (24LL * 3600 * 1000);
  // Integer division truncates toward zero: 23 h past gives 0 and still shows a count, 24 h past
  // gives -1 and shows the bare badge.
  if (days <= -1) return vip;
  return vip + QLatin1Char(' ') + QString::number(days) + QStringLiteral("天");
}

QString HomeViewModel::badgeText() const {
  // member_ has no value until the first load has finished, and the badge stays empty instead of
  // claiming a status.
  if (!member_ || !s_) return QString();
  return _badgeText(*member_, account_ ? account_->subscriptionExpiresAt : std::nullopt,
                    s_->clock.nowUtc());
}

QString HomeViewModel::bannerText() const {
  if (!s_) return QString();
  const VpnConnectionService& vpn = s_->vpn;
  // Listed by priority: the first text that is not blank wins, so a switch message hides a gate
  // message, a status notice and an older connect error.
  for (const std::optional<QString>& text :
       {vpn.switchMessage(), std::optional<QString>(vpn.connectGateMessage()), vpn.statusNotice(),
        vpn.lastConnectError()}) {
    if (text && !text->trimmed().isEmpty()) return *text;
  }
  return QString();
}

bool HomeViewModel::bannerIsError() const {
  return s_ && !tunnelUp() && s_->vpn.state() != VpnConnectionState::connecting;
}

bool HomeViewModel::tunnelUp() const {
  return s_ && s_->vpn.isConnected();
}

bool HomeViewModel::busyConnecting() const {
  // The local flag covers the time around the connect call when the service does not yet, or no
  // longer, report connecting.
  return connectBusy_ || (s_ && s_->vpn.state() == VpnConnectionState::connecting);
}

QString HomeViewModel::stateText() const {
  if (s_ && s_->vpn.state() == VpnConnectionState::connecting) return QStringLiteral("连接中");
  if (tunnelUp()) return QStringLiteral("已连接");
  return QStringLiteral("未连接");
}

QString HomeViewModel::buttonLabel() const {
  const std::optional<QString> notice = s_ ? s_->vpn.statusNotice() : std::nullopt;
  const bool hasNotice = notice && !notice->trimmed().isEmpty();
  // Busy is tested before connected, so a connect running while the tunnel is up shows as
  // connecting here, whereas buttonCentre() tests the tunnel first and shows the check mark.
  if (busyConnecting()) return hasNotice ? *notice : QStringLiteral("连接中…");
  if (tunnelUp()) return hasNotice ? *notice : QStringLiteral("点击断开");
  return QStringLiteral("点击连接");
}

QString HomeViewModel::buttonCentre() const {
  if (tunnelUp()) return QStringLiteral("check");
  if (busyConnecting()) return QStringLiteral("progress");
  return QStringLiteral("power");
}

QString HomeViewModel::connectedLatencyText() const {
  return tunnelUp() ? msText(connectedLatency_) : QString();
}

bool HomeViewModel::buttonEnabled() const {
  if (!s_) return false;
  // With the tunnel up the button means disconnect, so only a disconnect in flight blocks it;
  // otherwise any pending request or connect does.
  if (tunnelUp()) return !disconnectInFlight_;
  return !requestInFlight_ && !busyConnecting();
}

std::optional<Node> HomeViewModel::cardNode() const {
  // The order is connected node, saved choice, best measured, then first in the list.
  // cardCaption() and cardLatencyText() follow the same order and must change with it, or the card
  // would show one node with another's caption or figure.
  if (s_ && s_->vpn.currentNode()) return s_->vpn.currentNode();
  if (preferred_) return preferred_;
  if (best_) return best_;
  if (!displayNodes_.empty()) return displayNodes_.front();
  return std::nullopt;
}

QString HomeViewModel::cardCaption() const {
  if (s_ && s_->vpn.currentNode()) return QStringLiteral("已连接");
  if (preferred_) return QStringLiteral("当前选择");
  return QStringLiteral("当前最优线路");
}

QString HomeViewModel::cardTitle() const {
  const std::optional<Node> node = cardNode();
  if (!node) return QStringLiteral("--");
  return guessNodeDisplayRegion(node->name) + QStringLiteral(", ") + node->name;
}

QString HomeViewModel::cardLatencyText() const {
  std::optional<int> ms;
  if (s_ && s_->vpn.currentNode()) {
    ms = connectedLatency_;
  } else if (preferred_) {
    ms = preferredLatency_;
  } else {
    ms = bestLatency_;
  }
  // Figures below 1 ms or above the card's limit are hidden, not clamped.
  if (!ms || *ms < 1 || *ms > kCardLatencyMaxMs) return QString();
  return msText(ms);
}

bool HomeViewModel::offersBest() const {
  return preferred_.has_value() && !tunnelUp();
}

// --- taps -------------------------------------------------------------------------------------

void HomeViewModel::tapConnect() {
  if (s_) spawn(_onConnectTap());
}

void HomeViewModel::tapProxyMode(const QString& mode) {
  if (s_ && (mode == kSmart || mode == kGlobal)) _onProxyModeTap(mode);
}

void HomeViewModel::tapCard() {
  if (s_ && s_->goTo) s_->goTo(QStringLiteral("/servers"));
}

void HomeViewModel::useBest() {
  if (!s_ || !preferred_ || tunnelUp()) return;
  // The saved id is cleared as well as the cached node, since the next load would otherwise
  // restore the choice from the preferences.
  s_->preferences.setSelectedNodeId(std::nullopt);
  preferred_.reset();
  preferredLatency_.reset();
  notify();
}

void HomeViewModel::firstFrameShown() {
  if (blurEnabled_) return;
  blurEnabled_ = true;
  notify();
}

void HomeViewModel::setPulse(bool running) {
  pulseRunning_ = running;
}

QCoro::Task<> HomeViewModel::_onConnectTap() {
  Alive self(this);
  VpnConnectionService& vpn = s_->vpn;
  // One button does both jobs: a connected tunnel is taken down, and anything else is a connect
  // attempt that goes through the debounce below.
  if (vpn.isConnected()) {
    if (disconnectInFlight_) co_return;
    disconnectInFlight_ = true;
    notify();
    // The exception is kept and handled after the try block, so the guard check, the flag reset
    // and the notification run the same way with or without a failure.
    std::exception_ptr error;
    try {
      co_await vpn.disconnectFromUser();
    } catch (...) {
      error = std::current_exception();
    }
    if (!self) co_return;
    disconnectInFlight_ = false;
    if (error) log(QStringLiteral("HomeScreen._onConnectTap"), exceptionText(error));
    notify();
    co_return;
  }

  // The monotonic clock keeps the debounce independent of changes to the system time.
  const qint64 now = s_->clock.monotonicMs();
  if (requestInFlight_ || connectBusy_ ||
      (lastConnectTapMs_ && now - *lastConnectTapMs_ < kConnectTapDebounceMs)) {
    co_return;
  }
  // Stamped only for an accepted tap, so refused taps do not extend the debounce. The flag is set
  // before the first await, which is what stops a second tap while the session is loading.
  lastConnectTapMs_ = now;
  requestInFlight_ = true;
  notify();
  std::exception_ptr error;
  try {
    const std::optional<AuthSession> session = co_await s_->auth.loadSession();
    if (!self) co_return;
    // Chosen after the session has loaded, so it reflects a node list that arrived in the
    // meantime. A missing session is handled first: a signed-out user is sent to the login page
    // even when there is no target.
    const std::optional<Node> target = targetNode();
    if (!session) {
      if (s_->goTo) s_->goTo(QStringLiteral("/login"));
    } else if (!target) {
      s_->toasts.showTopSnackBar(kNoTargetToast);
    } else {
      co_await _connectPreferredNode(*target, true);
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  requestInFlight_ = false;
  if (error) log(QStringLiteral("HomeScreen._onConnectTap"), exceptionText(error));
  notify();
}

void HomeViewModel::_onProxyModeTap(const QString& mode) {
  const qint64 now = s_->clock.monotonicMs();
  if (mode == proxyMode_ || modeSaving_ ||
      (lastModeTapMs_ && now - *lastModeTapMs_ < kModeTapDebounceMs)) {
    return;
  }
  if (busyConnecting()) {
    s_->toasts.showTopSnackBar(kModeLockedToast);
    return;
  }
  // Stamped after the busy check, so a tap refused with the locked message does not start the
  // debounce.
  lastModeTapMs_ = now;
  modeSaving_ = true;
  try {
    s_->preferences.setProxyMode(mode);
    // Reached only if the store accepted the value; when it throws, the screen keeps showing the
    // old mode.
    proxyMode_ = mode;
  } catch (const std::exception& e) {
    log(QStringLiteral("HomeScreen._onProxyModeTap"), QString::fromUtf8(e.what()));
  }
  modeSaving_ = false;
  notify();
}

// --- loading and measuring ------------------------------------------------------------------

QCoro::Task<> HomeViewModel::_loadInitialHomeData(bool verifyMe) {
  // Publishes in two steps: the membership as soon as the bootstrap data is in, then the nodes
  // through _loadBestNode(). Each step tries the auto-connect again, since either may be the one
  // that completes its conditions.
  Alive self(this);
  const std::optional<AuthSession> session = co_await s_->auth.loadSession();
  if (!self) co_return;
  if (!session) {
    // Signed out counts as loaded: both readiness flags are set, so the auto-connect decision can
    // run and drop this launch's request instead of waiting.
    member_ = false;
    account_.reset();
    accountLoaded_ = true;
    nodesReady_ = true;
    notify();
    _tryAutoConnectOnStartup();
    co_return;
  }
  s_->vpn.clearAuthGateAfterSessionRestored();
  HomeBootstrapData data = co_await s_->api.bootstrapHomeData(verifyMe);
  if (!self) co_return;
  const bool meOk = data.me.success && data.me.data;
  member_ = meOk && data.me.data->hasActiveSubscription;
  account_ = meOk ? data.me.data : std::nullopt;
  accountLoaded_ = true;
  notify();
  _tryAutoConnectOnStartup();
  co_await _loadBestNode(std::move(data));
}

QCoro::Task<> HomeViewModel::_loadBestNode(HomeBootstrapData data) {
  // Shows the node list first, then probes the saved node, a first batch and the rest, updating
  // the best node after each batch. The flag nodesReady_ is set after the first batch, so the
  // screen does not wait for the whole measurement.
  Alive self(this);
  std::exception_ptr error;
  try {
    std::vector<Node> nodes =
        co_await loadDisplayNodes(s_->feeds, data.subscription, std::move(data.nodes));
    if (!self) co_return;
    // An empty list clears the cached nodes but still counts as ready, which lets the auto-connect
    // decision go ahead.
    if (nodes.empty()) {
      displayNodes_.clear();
      best_.reset();
      bestLatency_.reset();
      preferred_.reset();
      nodesReady_ = true;
      notify();
      _tryAutoConnectOnStartup();
      co_return;
    }
    // Stays empty if the saved id is no longer in the list; the card then falls back to the best
    // node.
    std::optional<Node> preferred;
    if (const std::optional<QString> selected = s_->preferences.getSelectedNodeId();
        selected && !selected->isEmpty()) {
      for (const Node& n : nodes) {
        if (n.id == *selected) {
          preferred = n;
          break;
        }
      }
    }
    displayNodes_ = nodes;
    preferred_ = preferred;
    preferredLatency_.reset();
    // Figures of an earlier load are dropped, so only answers from this load take part in the
    // selection.
    latencies_.clear();
    notify();

    LinkMap links;
    for (const SubscriptionLink& entry :
         data.subscription.data ? data.subscription.data->links : std::vector<SubscriptionLink>{}) {
      if (!entry.nodeId.isEmpty() && !entry.link.trimmed().isEmpty()) {
        links.insert(entry.nodeId, entry.link.trimmed());
      }
    }
    // Inserted after the subscription's links, so a node's own share link replaces the
    // subscription entry for the same id.
    for (const Node& n : nodes) {
      if (n.shareLink && !n.shareLink->trimmed().isEmpty())
        links.insert(n.id, n.shareLink->trimmed());
    }

    // Probed alone and first, so the card gets a figure for the chosen node before the wider
    // measurement begins.
    if (preferred) {
      const std::optional<int> ms = co_await _measureNodeLatencyWithCachedLink(*preferred, links);
      if (!self) co_return;
      preferredLatency_ = ms;
      if (ms && *ms > 0) storeLatency(preferred->id, *ms);
      notify();
    }

    std::vector<Node> chosen;
    for (const Node& n : nodes) {
      // The limit counts nodes already measured too, so a saved node that answered uses up one
      // place. One that did not answer has no entry and can be chosen again here, which gives it a
      // second try.
      if (latencies_.size() + chosen.size() >= static_cast<size_t>(kMaxMeasuredPerLoad)) break;
      if (!latencyOf(n.id)) chosen.push_back(n);
    }
    // The minimum keeps the split inside the vector: with fewer nodes than the first batch holds,
    // the second batch is empty and its round is skipped.
    const auto split = chosen.begin() + std::min<ptrdiff_t>(chosen.size(), kFirstBatchSize);
    std::vector<Node> first(chosen.begin(), split);
    std::vector<Node> second(split, chosen.end());

    co_await _runLatencyBatches(std::move(first), links);
    if (!self) co_return;
    _applyBestNodeSelection(nodes, preferred);
    nodesReady_ = true;
    notify();
    _tryAutoConnectOnStartup();

    if (!second.empty()) {
      co_await _runLatencyBatches(std::move(second), links);
      if (!self) co_return;
      _applyBestNodeSelection(nodes, preferred);
    }
  } catch (...) {
    error = std::current_exception();
  }
  // A failed load still marks the nodes as ready, as otherwise the auto-connect decision would
  // never be reached.
  if (!error || !self) co_return;
  log(kLoadOperation, exceptionText(error));
  nodesReady_ = true;
  notify();
  _tryAutoConnectOnStartup();
}

// Node and links are taken by value because the coroutine suspends; references could outlive the
// caller's objects.
QCoro::Task<std::optional<int>> HomeViewModel::_measureNodeLatencyWithCachedLink(Node node,
                                                                                 LinkMap links) {
  QString link = node.shareLink ? node.shareLink->trimmed() : QString();
  if (link.isEmpty()) link = links.value(node.id);
  const auto endpoint = endpointOf(node, link);
  // No usable address means no measurement, which callers treat like a node that did not answer.
  if (!endpoint) co_return std::nullopt;
  co_return co_await probe(endpoint->first, endpoint->second);
}

QCoro::Task<> HomeViewModel::_runLatencyBatches(std::vector<Node> nodes, LinkMap links) {
  Alive self(this);
  // One at a time while a tunnel is up or coming up, or in the quiet window after a payment
  // sync, so the probes do not load the line.
  const bool gentle = s_->vpn.isConnected() || s_->vpn.state() == VpnConnectionState::connecting ||
                      s_->burstCalm.isActive();
  // Decided once per call, so a tunnel that comes up midway does not change the width of the
  // groups still to come.
  const size_t width = gentle ? 1 : kWideGroup;
  for (size_t start = 0; start < nodes.size(); start += width) {
    const size_t end = std::min(nodes.size(), start + width);
    std::vector<QCoro::Task<std::optional<int>>> group;
    for (size_t i = start; i < end; ++i) {
      // A QCoro task starts when it is called, so the probes of a group are already running side
      // by side here. The loop below only collects their results, in node order, and the next
      // group starts after the slowest one.
      group.push_back(_measureNodeLatencyWithCachedLink(nodes[i], links));
    }
    std::vector<std::optional<int>> results;
    for (auto& task : group) results.push_back(co_await std::move(task));
    if (!self) co_return;
    bool stored = false;
    for (size_t i = start; i < end; ++i) {
      // results starts at 0 for each group, while i indexes the whole list: with start 4, node 5
      // has its answer at results[1].
      const std::optional<int>& ms = results[i - start];
      if (ms && *ms > 0) {
        storeLatency(nodes[i].id, *ms);
        stored = true;
      }
    }
    if (stored) notify();
  }
}

void HomeViewModel::_applyBestNodeSelection(const std::vector<Node>& nodes,
                                            const std::optional<Node>& preferredAtLoad) {
  // Nothing answered, so there is no ranking: the first node in the list serves as best, without a
  // figure, and the saved choice stays as long as the list still contains it.
  if (latencies_.empty()) {
    best_ = nodes.empty() ? std::nullopt : std::optional<Node>(nodes.front());
    bestLatency_.reset();
    if (preferred_ && !containsId(nodes, preferred_->id)) preferred_.reset();
    notify();
    return;
  }
  std::vector<std::pair<QString, int>> sorted = latencies_;
  // The stable sort keeps the order of first storage among equal figures: from A 40, B 30, C 30
  // the best is B, so ties do not flip between runs over the same data.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  best_.reset();
  bestLatency_.reset();
  for (const Node& n : nodes) {
    if (n.id == sorted.front().first) {
      best_ = n;
      bestLatency_ = sorted.front().second;
      break;
    }
  }
  if (preferredAtLoad && !latencyOf(preferredAtLoad->id)) {
    // The saved node did not answer: forget it, the best node becomes the target.
    s_->preferences.setSelectedNodeId(std::nullopt);
    preferred_.reset();
    preferredLatency_.reset();
  }
  notify();
}

std::optional<int> HomeViewModel::latencyOf(const QString& id) const {
  for (const auto& [key, ms] : latencies_) {
    if (key == id) return ms;
  }
  return std::nullopt;
}

void HomeViewModel::storeLatency(const QString& id, int ms) {
  // An existing entry is updated in place and keeps its position, which the tie-breaking in
  // _applyBestNodeSelection() relies on.
  for (auto& entry : latencies_) {
    if (entry.first == id) {
      entry.second = ms;
      return;
    }
  }
  latencies_.emplace_back(id, ms);
}

// --- start-up auto-connect ------------------------------------------------------------------

void HomeViewModel::_tryAutoConnectOnStartup() {
  // Called after each loading step, so it must be cheap to repeat: it returns while a decision is
  // pending or made, settles at once if this launch asks for no auto-connect, and otherwise waits
  // for both account and nodes.
  if (autoConnectHandled_ || autoConnectDeciding_) return;
  if (!s_->launch.shouldAutoConnectOnStartupLaunch()) {
    autoConnectHandled_ = true;
    return;
  }
  if (!accountLoaded_ || !nodesReady_) return;
  autoConnectDeciding_ = true;
  spawn(_autoConnectDecision());
}

QCoro::Task<> HomeViewModel::_autoConnectDecision() {
  Alive self(this);
  const std::optional<AuthSession> session = co_await s_->auth.loadSession();
  if (!self) co_return;
  autoConnectDeciding_ = false;
  // Target and state are read after the await, so a connect begun by the user while the session
  // was loading is taken into account.
  const std::optional<Node> target = targetNode();
  const VpnConnectionState state = s_->vpn.state();
  const bool idle = !countsAsUp(state) && state != VpnConnectionState::connecting;
  if (session && target && idle && !requestInFlight_ && !connectBusy_) {
    // Set before the connect is awaited, so that loading steps finishing meanwhile do not start
    // another decision.
    autoConnectHandled_ = true;
    // The request is used up before connecting; if there was nothing left to consume, no connect
    // takes place.
    if (!s_->launch.consumeAutoConnectOnStartupLaunch()) co_return;
    requestInFlight_ = true;
    notify();
    std::exception_ptr error;
    try {
      // No failure feedback: an automatic attempt that fails shows no toast, opens no page and
      // plays no failure animation.
      co_await _connectPreferredNode(*target, false);
    } catch (...) {
      error = std::current_exception();
    }
    if (!self) co_return;
    requestInFlight_ = false;
    if (error) log(QStringLiteral("HomeScreen._tryAutoConnectOnStartup"), exceptionText(error));
    notify();
    co_return;
  }
  // Signed out, nothing to connect or already busy: this launch's auto-connect is dropped, so
  // a sign-in later does not connect by itself.
  s_->launch.clearAutoConnectOnStartupLaunch();
  autoConnectHandled_ = true;
}

// --- connecting -------------------------------------------------------------------------------

QCoro::Task<bool> HomeViewModel::_connectPreferredNode(Node node, bool failureFeedback) {
  // Hands the node to the service with every displayed node as a candidate and the latencies known
  // so far, then turns a failure into feedback. The return value tells whether the service
  // reported success; an exception is logged and counts as false.
  Alive self(this);
  const bool reduceMotion = s_->preferences.getReduceMotion();
  connectBusy_ = true;
  if (!reduceMotion) setPulse(true);
  notify();

  std::vector<Node> candidates;
  // The requested node must be among the candidates: with list A, B the target A gives A, B, an
  // unlisted X gives X, A, B, and an empty list gives just the target.
  if (containsId(displayNodes_, node.id) || displayNodes_.empty()) {
    candidates = displayNodes_.empty() ? std::vector<Node>{node} : displayNodes_;
  } else {
    candidates.push_back(node);
    candidates.insert(candidates.end(), displayNodes_.begin(), displayNodes_.end());
  }
  // Passed as none when nothing has been measured, not as an empty table.
  std::optional<NodeLatencies> latencies;
  if (!latencies_.empty()) {
    latencies.emplace();
    for (const auto& [id, ms] : latencies_) latencies->insert(id, ms);
  }

  VpnConnectionService& vpn = s_->vpn;
  bool ok = false;
  std::exception_ptr error;
  try {
    ok = co_await vpn.submitUserConnectIntent(node, std::move(candidates), std::move(latencies));
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return ok;
  if (error) log(QStringLiteral("HomeScreen._connectPreferredNode"), exceptionText(error));
  if (!ok && failureFeedback) {
    // The gate status decides the reaction: a sync problem shows its own message, a missing
    // subscription opens the subscribe page, and other failures show the last error unless the
    // user cancelled.
    const ConnectStatus gate = vpn.connectGateStatus();
    if (gate == ConnectStatus::accountSyncRequired) {
      s_->toasts.showWeakNetworkSnackBar(vpn.connectGateMessage());
    } else if (gate == ConnectStatus::needSubscribe) {
      if (s_->pushTo) s_->pushTo(QStringLiteral("/subscribe"));
    } else if (!vpn.cancelledByUser()) {
      Q_EMIT connectFailedAnimation();
      const std::optional<QString> last = vpn.lastConnectError();
      s_->toasts.showWeakNetworkSnackBar(last && !last->trimmed().isEmpty() ? *last
                                                                            : kConnectFailedToast);
    }
  }
  connectBusy_ = false;
  // Nothing is coming up any more: the connecting animations stop with it.
  if (vpn.state() != VpnConnectionState::connecting) setPulse(false);
  notify();
  co_return ok;
}

void HomeViewModel::_onVpnStateChanged() {
  // Called for every change signal of the service and once from start(), so each step must
  // tolerate an unchanged state.
  VpnConnectionService& vpn = s_->vpn;
  const bool reduceMotion = s_->preferences.getReduceMotion();
  if (vpn.state() == VpnConnectionState::connecting && !reduceMotion) {
    setPulse(true);
  } else {
    setPulse(false);
    if (vpn.isConnected()) {
      // The flag makes the success animation play once per connection, although changed can fire
      // repeatedly while the tunnel is up.
      if (!successShown_) {
        successShown_ = true;
        Q_EMIT successAnimation();
      }
    } else {
      successShown_ = false;
    }
  }
  // From here on busyConnecting() depends on the service's own state alone.
  if (vpn.connectGateStatus() == ConnectStatus::fetchingLatestNode && connectBusy_) {
    connectBusy_ = false;
  }
  notify();

  const std::optional<Node>& current = vpn.currentNode();
  if (!current) {
    lastMeasuredConnectedId_.reset();
    connectedLatency_.reset();
    // Advancing the run number makes a measurement still in progress discard its result.
    ++connectedMeasureRun_;
    return;
  }
  // The same node is not measured again on each signal; a disconnect clears the id, so
  // reconnecting to it does measure anew.
  if (lastMeasuredConnectedId_ == current->id) return;
  lastMeasuredConnectedId_ = current->id;
  connectedLatency_.reset();
  spawn(_measureConnectedNode(*current, ++connectedMeasureRun_));
}

QCoro::Task<> HomeViewModel::_measureConnectedNode(Node node, quint64 run) {
  Alive self(this);
  const std::optional<int> ms = co_await _measureConnectedNodeLatencyWithRetry(node);
  // A later measurement (another node, or the same one after the tunnel went and came back)
  // owns the figure.
  if (!self || run != connectedMeasureRun_) co_return;
  connectedLatency_ = ms;
  notify();
}

QCoro::Task<std::optional<int>> HomeViewModel::_measureConnectedNodeLatencyWithRetry(Node node) {
  Alive self(this);
  QString link = node.shareLink ? node.shareLink->trimmed() : QString();
  if (link.isEmpty()) {
    // Asked for only when the node carries no share link of its own; if the request fails,
    // endpointOf() can still use the node's ping address.
    const ApiResponse<SubscriptionLinks> subscription = co_await s_->api.getSubscription();
    if (!self) co_return std::nullopt;
    if (subscription.success && subscription.data) {
      for (const SubscriptionLink& entry : subscription.data->links) {
        if (entry.nodeId == node.id && !entry.link.trimmed().isEmpty()) {
          link = entry.link.trimmed();
          break;
        }
      }
    }
  }
  const auto endpoint = endpointOf(node, link);
  if (!endpoint) co_return std::nullopt;
  std::vector<int> kept;
  for (int attempt = 0; attempt < kConnectedProbeAttempts; ++attempt) {
    const std::optional<int> ms = co_await probe(endpoint->first, endpoint->second);
    if (!self) co_return std::nullopt;
    if (ms && *ms > 0) kept.push_back(*ms);
    // Stops early once the latest kept figure is good enough. After a failed attempt, back() is
    // still an older figure that was too high, so the loop goes on.
    if (!kept.empty() && kept.back() <= kConnectedGoodEnoughMs) break;
  }
  if (kept.empty()) co_return std::nullopt;
  // The lowest figure is taken, since delays on single attempts only add to the real latency.
  co_return *std::min_element(kept.begin(), kept.end());
}

// --- refresh signals --------------------------------------------------------------------------

void HomeViewModel::onHomeTabRefresh() {
  spawn(s_->events.pollEventsOnUserNavigation());
  // Read again because the preference may have changed elsewhere since the screen last showed it.
  proxyMode_ = s_->preferences.getProxyMode() == kGlobal ? kGlobal : kSmart;
  notify();
  Alive self(this);
  // The reload starts in the next event-loop turn, after the handlers of the current signal have
  // run, and only if the screen still exists.
  RefreshNotifiers::nextEventLoopTurn(this, [self] {
    if (self) self->spawn(self->_loadInitialHomeData(true));
  });
}

void HomeViewModel::onSubscriptionStatusRefresh() {
  Alive self(this);
  RefreshNotifiers::nextEventLoopTurn(this, [self] {
    if (!self) return;
    // Dropped before the reload begins, so the new membership is not answered from the cached
    // account data.
    self->s_->api.invalidateGetMeCache();
    self->spawn(self->_loadInitialHomeData(true));
  });
}

}  // namespace corvane
