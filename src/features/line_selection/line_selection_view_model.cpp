/*
 * Connects the line-selection screen to its controller and to the VPN service. start() creates the
 * controller, listens to it and loads; each controller change recomputes filtered_ and
 * recommended_ in onControllerChanged() and ends in refresh(), which syncs the cards and emits
 * changed(). VPN changes go straight to refresh(), as they alter only the marks on the cards.
 * Reloads and the login redirect that answer a signal wait for the next event loop turn, so they
 * never run inside the emitter. start() needs the services in s_, and detach() releases the
 * controller before it gives them up.
 */
#include "features/line_selection/line_selection_view_model.h"

#include <QtQml/qqml.h>
#include <QQmlEngine>

#include <exception>

#include "core/diagnostics/app_diagnostic_log.h"
#include "core/diagnostics/exception_text.h"
#include "core/diagnostics/logged_task.h"
#include "core/services/refresh_notifiers.h"
#include "core/services/vpn_connection_service.h"
#include "core/services/vpn_pending_node.h"
#include "core/storage/app_preferences.h"
#include "core/utils/top_notice.h"
#include "core/vpn/real_node_resolver.h"

namespace corvane {

namespace {

const QString kSource = QStringLiteral("line_selection_screen");

// The order here is the order of the menu. selectGrade() searches the same list, so a grade left
// out could be neither offered nor chosen.
const std::vector<LineQualityGrade>& grades() {
  static const std::vector<LineQualityGrade> all{LineQualityGrade::excellent,
                                                 LineQualityGrade::good, LineQualityGrade::average,
                                                 LineQualityGrade::notRecommended};
  return all;
}

const std::vector<LineCongestionLevel>& levels() {
  static const std::vector<LineCongestionLevel> all{
      LineCongestionLevel::normal, LineCongestionLevel::medium, LineCongestionLevel::congested,
      LineCongestionLevel::notRecommended};
  return all;
}

}  // namespace

// Leaves s_ empty; componentComplete() passes it to the provider to be filled.
LineSelectionViewModel::LineSelectionViewModel(QObject* parent) : QObject(parent) {}

LineSelectionViewModel::LineSelectionViewModel(Services services, QObject* parent)
    : QObject(parent) {
  s_.emplace(std::move(services));
}

LineSelectionViewModel::~LineSelectionViewModel() {
  detach();
}

// A second call returns at once because s_ is empty by then. s_ is reset last, as the disconnects
// need the services it refers to.
void LineSelectionViewModel::detach() {
  if (!s_) return;
  QObject::disconnect(&s_->vpn, nullptr, this, nullptr);
  QObject::disconnect(&s_->notifiers.subscriptionStatusRefreshNotifier(), nullptr, this, nullptr);
  // Leaving cancels a running test; the controller's workers end at their next check.
  if (controller_) {
    // Disposing first drops the controller's connections, so its teardown cannot call back into
    // this object.
    controller_->dispose();
    controller_.reset();
  }
  s_.reset();
}

void LineSelectionViewModel::componentComplete() {
  LineSelectionServicesProvider::adoptFromEngine(this, s_);
  start();
}

void LineSelectionViewModel::start() {
  // Lets one start through. A call without services leaves started_ false, so a later call can
  // still succeed.
  if (started_ || !s_) return;
  started_ = true;
  controller_ = std::make_unique<LineSelectionController>(
      LineSelectionController::Services{s_->auth, s_->api, s_->tester, s_->feeds});
  // Connected before load() is called, because load() emits changed() before its first suspension.
  connect(controller_.get(), &LineSelectionController::changed, this,
          &LineSelectionViewModel::onControllerChanged);
  connect(&s_->vpn, &VpnConnectionService::changed, this, &LineSelectionViewModel::refresh);
  connect(&s_->notifiers.subscriptionStatusRefreshNotifier(), &RefreshNotifier::changed, this,
          [this] {
            // The object may be gone by the next turn, so the callback tests this guard before
            // using it.
            Alive self(this);
            RefreshNotifiers::nextEventLoopTurn(this, [self] {
              if (self) self->reloadOrDefer();
            });
          });
  spawn(controller_->load());
}

void LineSelectionViewModel::spawn(QCoro::Task<> task) {
  spawnLogged(std::move(task), s_->log, QStringLiteral("LineSelectionScreen"), kSource);
}

void LineSelectionViewModel::reloadOrDefer() {
  // A load stops a running test. The connect gate raises this signal on every connect, so a
  // switch made from this screen would end the run it was chosen from: the reload waits for the
  // run to end instead.
  if (controller_->testing()) {
    // A flag, not a count: however many signals arrive during a run, one reload follows.
    reloadAfterRun_ = true;
    return;
  }
  spawn(controller_->load());
}

void LineSelectionViewModel::onControllerChanged() {
  if (!s_ || !controller_) return;
  if (reloadAfterRun_ && !controller_->testing()) {
    // Cleared before the reload is posted, so further changed() signals in the meantime do not
    // post another.
    reloadAfterRun_ = false;
    Alive self(this);
    // Posted because this slot can be running inside the controller's own stopTesting() or
    // startTesting(), and load() would change its state underneath them.
    RefreshNotifiers::nextEventLoopTurn(this, [self] {
      if (self) self->spawn(self->controller_->load());
    });
  }
  if (controller_->needsLogin() && !loginRedirected_) {
    // changed() can arrive many times while needsLogin stays set; the flag keeps it to one
    // redirect.
    loginRedirected_ = true;
    Alive self(this);
    RefreshNotifiers::nextEventLoopTurn(this, [self] {
      if (self && self->s_->goTo) self->s_->goTo(QStringLiteral("/login"));
    });
  }
  // Kept so that refresh() and the counters can reuse the list without filtering and sorting
  // again.
  filtered_ = controller_->filteredNodes();
  // The recommended line depends on the results and nodes only, not on the filters.
  if (!controller_->results().isSharedWith(seenResults_) || controller_->nodes() != seenNodes_) {
    // isSharedWith() compares storage, not contents, so the test above takes constant time. It
    // works because the controller puts in a new map for each change, while this copy holds on to
    // the one last read.
    seenResults_ = controller_->results();
    seenNodes_ = controller_->nodes();
    const std::vector<Node> recommended = controller_->recommendedNodes();
    // The list is sorted best first and holds completed nodes only, so there is no recommendation
    // until a test has completed.
    recommended_ = recommended.empty() ? std::nullopt : std::optional<Node>(recommended.front());
  }
  refresh();
}

void LineSelectionViewModel::refresh() {
  if (!s_) return;
  // Read once for the whole pass, so all cards reflect the same VPN state. The lambda below
  // borrows it and must not be kept beyond this call.
  const VpnMarks marks = vpnMarks();
  list_.sync(filtered_, [&](const Node& node) { return cardView(node, marks); });
  Q_EMIT changed();
}

// --- what the screen shows ------------------------------------------------------------------

std::optional<LineQualityResult> LineSelectionViewModel::resultOf(const QString& nodeId) const {
  if (!controller_) return std::nullopt;
  const auto it = controller_->results().constFind(nodeId);
  if (it == controller_->results().constEnd()) return std::nullopt;
  return *it;
}

LineSelectionViewModel::VpnMarks LineSelectionViewModel::vpnMarks() const {
  VpnMarks m;
  if (!s_) return m;
  const VpnConnectionService& vpn = s_->vpn;
  // A current node alone is not enough: it counts as connected only while the VPN is up.
  if (vpn.currentNode() && vpn.isConnected()) m.connectedId = vpn.currentNode()->id;
  m.queuedId = vpn.queuedNodeId();
  m.pendingId = activePendingNodeId(vpn);
  // Chosen whether or not a node is pending; statusText() uses it only for the card that matches
  // pendingId.
  m.pendingText = vpn.connectGateStatus() == ConnectStatus::fetchingLatestNode
                      ? QStringLiteral("正在拉取最新节点...")
                      : QStringLiteral("正在准备...");
  // The failed id is read in these two states only, so an earlier failure does not stay on a card
  // while a new switch is under way.
  if (vpn.switchJobStatus() == SwitchJobStatus::rolledBack ||
      vpn.switchJobStatus() == SwitchJobStatus::failed) {
    m.failedId = vpn.failedSwitchNodeId();
  }
  return m;
}

// The order of the checks is the priority. A node that is connected and also has the failed id
// shows "已连接", and one both queued and pending shows "等待切换".
QString LineSelectionViewModel::statusText(const Node& node, const VpnMarks& m) {
  if (m.connectedId == node.id) return QStringLiteral("已连接");
  if (m.queuedId == node.id) return QStringLiteral("等待切换");
  if (m.pendingId == node.id) return m.pendingText;
  if (m.failedId == node.id) return QStringLiteral("切换失败");
  return QString();
}

QString LineSelectionViewModel::_nodeVpnStatusText(const Node& node) const {
  return statusText(node, vpnMarks());
}

LineListModel::CardView LineSelectionViewModel::cardView(const Node& node,
                                                         const VpnMarks& marks) const {
  LineListModel::CardView view;
  view.result = resultOf(node.id);
  view.nodeStatus = statusText(node, marks);
  view.connected = marks.connectedId == node.id;
  return view;
}

// The ring shows only while there is nothing to list, so a member with nodes keeps the page during
// a reload. A visitor who needs to log in gets the page, not the guide, until the redirect
// happens.
QString LineSelectionViewModel::view() const {
  if (!controller_) return QStringLiteral("ring");
  if (controller_->loading() && controller_->nodes().empty()) return QStringLiteral("ring");
  if (!controller_->member() && !controller_->needsLogin()) return QStringLiteral("guide");
  return QStringLiteral("page");
}

bool LineSelectionViewModel::testing() const {
  return controller_ && controller_->testing();
}

// Counts over the cached list, where the controller's own counter would filter and sort again at
// each read.
int LineSelectionViewModel::completedCount() const {
  int n = 0;
  for (const Node& node : filtered_) {
    const auto it = controller_->results().constFind(node.id);
    if (it != controller_->results().constEnd() && it->completed) ++n;
  }
  return n;
}

int LineSelectionViewModel::testingCount() const {
  int n = 0;
  for (const Node& node : filtered_) {
    const auto it = controller_->results().constFind(node.id);
    if (it != controller_->results().constEnd() && it->testing) ++n;
  }
  return n;
}

double LineSelectionViewModel::progress() const {
  // The cast comes before the division, so 3 completed of 12 give 0.25 and not 0. An empty list
  // gives 0 without dividing.
  return filtered_.empty() ? 0.0 : static_cast<double>(completedCount()) / totalCount();
}

QString LineSelectionViewModel::secondButtonText() const {
  return testing() ? QStringLiteral("停止测试") : QStringLiteral("重新测试");
}

QStringList LineSelectionViewModel::regionChips() {
  // These texts are the filter values themselves: selectRegion() hands them on and the controller
  // compares them with node.region, so rewording one changes what it matches.
  return {kAll,
          QStringLiteral("香港"),
          QStringLiteral("日本"),
          QStringLiteral("新加坡"),
          QStringLiteral("美国"),
          QStringLiteral("韩国"),
          QStringLiteral("台湾"),
          LineSelectionController::kOtherRegion};
}

QStringList LineSelectionViewModel::gradeChoices() {
  QStringList out{kAll + kGradeMenu};
  for (LineQualityGrade g : grades()) out << displayLabel(g);
  return out;
}

QStringList LineSelectionViewModel::congestionChoices() {
  QStringList out{kAll + kCongestionMenu};
  for (LineCongestionLevel l : levels()) out << displayLabel(l);
  return out;
}

QString LineSelectionViewModel::regionChip() const {
  if (!controller_ || !controller_->regionFilter() || controller_->regionFilter()->isEmpty()) {
    return kAll;
  }
  return *controller_->regionFilter();
}

QString LineSelectionViewModel::gradeChoice() const {
  // The same text as the first entry of gradeChoices(), so the menu shows that entry as the
  // current one when no filter is set.
  if (!controller_ || !controller_->gradeFilter()) return kAll + kGradeMenu;
  return displayLabel(*controller_->gradeFilter());
}

QString LineSelectionViewModel::congestionChoice() const {
  if (!controller_ || !controller_->congestionFilter()) return kAll + kCongestionMenu;
  return displayLabel(*controller_->congestionFilter());
}

QString LineSelectionViewModel::listMessage() const {
  // A message is given only for an empty list; an error during a reload that still has cards to
  // show stays hidden.
  if (!controller_ || !filtered_.empty()) return QString();
  if (controller_->errorMessage()) return *controller_->errorMessage();
  return QStringLiteral("暂无可测试节点");
}

// Joins the parts to something like "name | 优秀 | 拥挤 | 123ms | 丢包 4.0%". The latency is left out
// when no average is known.
QString LineSelectionViewModel::recommendedText() const {
  if (!recommended_) return QString();
  QStringList parts{recommended_->name};
  if (const std::optional<LineQualityResult> r = resultOf(recommended_->id)) {
    parts << displayLabel(r->grade) << displayLabel(r->congestion);
    if (r->avgMs) parts << LineListModel::msText(r->avgMs);
    parts << QStringLiteral("丢包 ") + LineListModel::lossText(r);
  }
  return parts.join(QStringLiteral(" | "));
}

// --- what QML calls ---------------------------------------------------------------------------

void LineSelectionViewModel::startTesting() {
  if (controller_) spawn(controller_->startTesting());
}

// One button, two actions: it stops a run that is going, and otherwise starts a new one over the
// nodes now filtered.
void LineSelectionViewModel::pressSecondButton() {
  if (!controller_) return;
  if (controller_->testing()) {
    controller_->stopTesting();
    return;
  }
  controller_->stopTesting();
  spawn(controller_->startTesting());
}

void LineSelectionViewModel::selectRegion(const QString& chip) {
  if (!controller_) return;
  controller_->setRegionFilter(chip.isEmpty() || chip == kAll ? std::nullopt
                                                              : std::optional<QString>(chip));
}

void LineSelectionViewModel::selectGrade(const QString& entry) {
  if (!controller_) return;
  // Stays empty when no label matches, which clears the filter. The first menu entry relies on
  // this.
  std::optional<LineQualityGrade> grade;
  for (LineQualityGrade g : grades()) {
    if (displayLabel(g) == entry) grade = g;
  }
  controller_->setGradeFilter(grade);
}

void LineSelectionViewModel::selectCongestion(const QString& entry) {
  if (!controller_) return;
  std::optional<LineCongestionLevel> level;
  for (LineCongestionLevel l : levels()) {
    if (displayLabel(l) == entry) level = l;
  }
  controller_->setCongestionFilter(level);
}

void LineSelectionViewModel::switchTo(const QString& nodeId) {
  if (!controller_) return;
  // Searches all loaded nodes, not just the filtered ones, so the recommended line can be switched
  // to even when a filter hides it. An unknown id does nothing.
  for (const Node& node : controller_->nodes()) {
    if (node.id == nodeId) {
      spawn(_switchTo(node));
      return;
    }
  }
}

void LineSelectionViewModel::switchToRecommended() {
  if (recommended_) switchTo(recommended_->id);
}

void LineSelectionViewModel::openSubscribe() {
  if (!s_ || !s_->pushTo) return;
  // Read by shown(), which reloads once on the way back, as the membership may have changed.
  // Without the flag, showing the screen does not reload.
  reloadOnReturn_ = true;
  s_->pushTo(QStringLiteral("/subscribe"));
}

void LineSelectionViewModel::shown() {
  if (!reloadOnReturn_ || !controller_) return;
  reloadOnReturn_ = false;
  spawn(controller_->load());
}

// Takes the node by value: a load during the await may replace the controller's list, and a
// reference into it would dangle.
QCoro::Task<> LineSelectionViewModel::_switchTo(Node node) {
  Alive self(this);
  // Stored before the attempt, so the choice is kept even if the connection fails.
  s_->preferences.setSelectedNodeId(node.id);
  std::optional<NodeLatencies> latencies;
  // With no averages known the service gets nullopt, not an empty map.
  if (QHash<QString, qint64> map = controller_->avgLatencyMap(); !map.isEmpty()) {
    latencies = std::move(map);
  }
  std::vector<Node> candidates = controller_->nodes();
  VpnConnectionService& vpn = s_->vpn;
  const bool ok =
      co_await vpn.submitUserConnectIntent(node, std::move(candidates), std::move(latencies));
  // Nothing is reported on success. The guard is tested first because s_ is used below.
  if (!self || ok) co_return;
  const ConnectStatus gate = vpn.connectGateStatus();
  const SwitchJobStatus job = vpn.switchJobStatus();
  // The two gate states come first, since each has its own answer. Otherwise the failure is shown
  // unless the user cancelled or the switch job is still queued, preparing or fetching, when false
  // does not mean that the switch has failed.
  if (gate == ConnectStatus::accountSyncRequired) {
    s_->toasts.showWeakNetworkSnackBar(vpn.connectGateMessage());
  } else if (gate == ConnectStatus::needSubscribe) {
    if (s_->pushTo) s_->pushTo(QStringLiteral("/subscribe"));
  } else if (!vpn.cancelledByUser() && job != SwitchJobStatus::queued &&
             job != SwitchJobStatus::preparingTarget &&
             job != SwitchJobStatus::fetchingLatestNode) {
    // An error made only of spaces counts as none, so the general text is shown in its place.
    const std::optional<QString> last = vpn.lastConnectError();
    s_->toasts.showWeakNetworkSnackBar(
        last && !last->trimmed().isEmpty() ? *last : QStringLiteral("线路切换失败，请稍后重试"));
  }
}

}  // namespace corvane
