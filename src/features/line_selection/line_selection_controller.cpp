/*
 * Keeps the line-selection state: it loads the account's nodes, runs quality tests over them, and
 * gives filtered, ordered and counted views of both. load() ends any run, checks the session and
 * the membership, then fetches the nodes in two passes. startTesting() fills one queue that
 * several worker coroutines drain, and they write into results_, which the filter, sort and count
 * methods read afresh at each call. A stop reaches suspended workers through the cancel token and
 * runNumber_. Since the object may be destroyed during a co_await, the coroutines check a QPointer
 * before touching members again.
 */
#include "features/line_selection/line_selection_controller.h"

#include <QJsonDocument>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <limits>

#include "auth/auth_manager.h"
#include "core/api/client_api.h"
#include "core/utils/subscription_display_nodes.h"

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

const QString kStoppedText = QStringLiteral("已停止测试");

// The regions with a filter of their own; "其他" is everything else.
bool isNamedRegion(const QString& region) {
  // Must hold the same regions as the chips in LineSelectionViewModel::regionChips(). A region
  // named here without a chip there would appear under no chip but the unfiltered one, because
  // "其他" leaves it out.
  static const QStringList named{QStringLiteral("香港"),   QStringLiteral("日本"),
                                 QStringLiteral("新加坡"), QStringLiteral("美国"),
                                 QStringLiteral("韩国"),   QStringLiteral("台湾")};
  return named.contains(region);
}

// Converts by way of text, as nlohmann and Qt share no JSON type. QJsonDocument takes only an
// object or an array at the top, so a bare value would come back as an invalid variant.
QVariant toVariant(const Json& j) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(j.dump())).toVariant();
}

}  // namespace

LineSelectionController::LineSelectionController(Services services, QObject* parent)
    : QObject(parent), s_(services) {
  subscription_ = SubscriptionLinks{};
}

LineSelectionController::~LineSelectionController() {
  dispose();
}

// Drops what belongs to the account but keeps the filters. It emits nothing: load() does that once
// it has finished.
void LineSelectionController::clearAccountData() {
  nodes_.clear();
  subscription_ = SubscriptionLinks{};
  results_ = {};
}

QCoro::Task<> LineSelectionController::load() {
  // A second call during a load is dropped, not queued.
  if (loading_) co_return;
  // Silent because the emit below already reports the stop together with the new loading state.
  stopTesting(/*silent=*/true);
  loading_ = true;
  needsLogin_ = false;
  errorMessage_.reset();
  Q_EMIT changed();

  const QPointer<LineSelectionController> self(this);
  try {
    const std::optional<AuthSession> session = co_await s_.auth.loadSession();
    if (!self) co_return;
    if (!session) {
      needsLogin_ = true;
      member_ = false;
      clearAccountData();
    } else {
      const ApiResponse<UserMe> me = co_await s_.api.getMe(true);
      if (!self) co_return;
      // A member needs all three: a successful reply, a body in it, and an active subscription.
      member_ = me.success && me.data && me.data->hasActiveSubscription;
      if (!member_) {
        clearAccountData();
      } else {
        // The first pass emits as soon as it has nodes, so the page can show them while the second
        // pass is still going. If the second yields no nodes, those of the first stay.
        co_await _loadNodes(false);
        if (!self) co_return;
        co_await _loadNodes(true);
        if (!self) co_return;
      }
    }
  } catch (const std::exception&) {
    if (!self) co_return;
    errorMessage_ = QStringLiteral("加载选线数据失败，请稍后重试");
  }
  // Each path on which the object is still alive ends here, the exception path included; otherwise
  // the guard at the top would refuse later loads.
  loading_ = false;
  Q_EMIT changed();
}

QCoro::Task<> LineSelectionController::_loadNodes(bool verify) {
  const QPointer<LineSelectionController> self(this);
  // Both requests are on the way before either is awaited.
  QCoro::Task<ApiResponse<SubscriptionLinks>> subscriptionTask = s_.api.getSubscription(verify);
  QCoro::Task<ApiResponse<NodeList>> nodesTask = s_.api.getNodes(200, verify);
  ApiResponse<SubscriptionLinks> subscription = co_await std::move(subscriptionTask);
  ApiResponse<NodeList> nodeList = co_await std::move(nodesTask);
  // Checked only after both replies are in, and before the first write to a member.
  if (!self) co_return;
  // A failed reply keeps the links from an earlier pass or load.
  if (subscription.success && subscription.data) subscription_ = *subscription.data;
  const bool failed = !subscription.success || !nodeList.success;
  // The messages are copied out now because both replies are moved into loadDisplayNodes() below.
  const std::optional<QString> subscriptionMessage =
      subscription.success ? std::nullopt : subscription.message;
  const std::optional<QString> nodesMessage = nodeList.success ? std::nullopt : nodeList.message;
  std::vector<Node> display =
      co_await loadDisplayNodes(s_.feeds, std::move(subscription), std::move(nodeList));
  if (!self) co_return;
  // An empty outcome never wipes nodes already held. The error is set only if a request failed
  // too, and the subscription's message wins: with none there and "x" from the node list, "x" is
  // shown.
  if (!display.empty()) {
    nodes_ = std::move(display);
  } else if (failed) {
    errorMessage_ = subscriptionMessage ? subscriptionMessage
                    : nodesMessage      ? nodesMessage
                                        : QStringLiteral("加载节点失败");
  }
  Q_EMIT changed();
}

QCoro::Task<> LineSelectionController::startTesting() {
  if (testing_) co_return;
  // A snapshot: changing a filter later does not alter which nodes this run tests.
  const std::vector<Node> targets = filteredNodes();
  if (targets.empty()) co_return;

  // Makes every worker of an earlier run stale, since each compares its own number with this one.
  const quint64 run = ++runNumber_;
  // Shared with the workers, so it outlives the member reference that stopTesting() drops.
  auto token = std::make_shared<LineQualityCancelToken>();
  cancelToken_ = token;
  testing_ = true;
  errorMessage_.reset();
  QHash<QString, LineQualityResult> next = results_;
  // Every target is marked at once, also those still waiting in the queue. With 12 targets
  // testingCount() starts at 12, while runningTests_ never passes the five workers.
  for (const Node& node : targets)
    next.insert(node.id, LineQualityResult::pending(node.id).copyWith(true));
  results_ = std::move(next);
  Q_EMIT changed();

  auto queue = std::make_shared<std::deque<Node>>(targets.begin(), targets.end());
  std::vector<QCoro::Task<>> workers;
  workers.reserve(kWorkerCount);
  // QCoro tasks start when called, so each worker runs to its first suspension inside this loop
  // and the tests overlap.
  for (int i = 0; i < kWorkerCount; ++i) workers.push_back(_runWorker(run, token, queue));
  const QPointer<LineSelectionController> self(this);
  // Awaited in turn, so the run ends with its slowest worker; one that has already finished costs
  // no wait.
  for (QCoro::Task<>& worker : workers) co_await std::move(worker);
  // A stopped run must not clear testing_, which a newer run may have set meanwhile.
  if (!self || run != runNumber_) co_return;
  testing_ = false;
  runningTests_ = 0;
  Q_EMIT changed();
}

// The token and the queue are taken by value, so the coroutine frame keeps them alive by itself.
// No co_await lies between the emptiness check and the pop, so workers taking turns on one thread
// cannot get the same node.
QCoro::Task<> LineSelectionController::_runWorker(quint64 run,
                                                  std::shared_ptr<LineQualityCancelToken> token,
                                                  std::shared_ptr<std::deque<Node>> queue) {
  const QPointer<LineSelectionController> self(this);
  while (!token->isCancelled() && !queue->empty()) {
    Node node = std::move(queue->front());
    queue->pop_front();
    if (run != runNumber_) co_return;
    ++runningTests_;
    Q_EMIT changed();
    // Made first, then awaited: GCC 12 mishandles argument temporaries inside co_await.
    QCoro::Task<LineQualityResult> test = s_.tester.testNode(node, token, subscription_);
    const LineQualityResult result = co_await std::move(test);
    // Comes before the run check, because runNumber_ is itself a member.
    if (!self) co_return;
    if (run != runNumber_ || token->isCancelled()) {
      // The stop already reset the count; a newer run's count is not this worker's to change.
      Q_EMIT changed();
      co_return;
    }
    runningTests_ = std::max(runningTests_ - 1, 0);
    // Copied after the await, not before: other workers have stored results in the meantime, and
    // an older copy would overwrite them.
    QHash<QString, LineQualityResult> next = results_;
    next.insert(node.id, result);
    results_ = std::move(next);
    Q_EMIT changed();
  }
}

// Ends the run without waiting for its workers: they find the cancelled token or the new run
// number when they resume, and discard their result. It can be called with no run going. Finished
// results are kept; only entries still marked as testing are changed.
void LineSelectionController::stopTesting(bool silent) {
  if (cancelToken_) cancelToken_->cancel();
  cancelToken_.reset();
  ++runNumber_;
  testing_ = false;
  runningTests_ = 0;
  QHash<QString, LineQualityResult> next = results_;
  for (auto it = next.begin(); it != next.end(); ++it) {
    if (it->testing) *it = it->copyWith(false, kStoppedText);
  }
  results_ = std::move(next);
  if (!silent) Q_EMIT changed();
}

void LineSelectionController::dispose() {
  if (cancelToken_) cancelToken_->cancel();
  // Unlike stopTesting() this leaves the flags and results as they are, since nobody is left to
  // hear of a change.
  disconnect(this, &LineSelectionController::changed, nullptr, nullptr);
}

// Like the other two setters it only stores the value and emits; the filtered list is worked out
// when a listener asks for it.
void LineSelectionController::setRegionFilter(std::optional<QString> region) {
  regionFilter_ = std::move(region);
  Q_EMIT changed();
}

void LineSelectionController::setGradeFilter(std::optional<LineQualityGrade> grade) {
  gradeFilter_ = grade;
  Q_EMIT changed();
}

void LineSelectionController::setCongestionFilter(std::optional<LineCongestionLevel> level) {
  congestionFilter_ = level;
  Q_EMIT changed();
}

bool LineSelectionController::_compareNodes(const Node& a, const Node& b) const {
  const auto rank = [&](const Node& n) {
    const auto it = results_.constFind(n.id);
    if (it == results_.constEnd()) return 2;
    if (it->completed) return 0;
    return it->testing ? 1 : 2;
  };
  const auto latency = [&](const Node& n) {
    const auto it = results_.constFind(n.id);
    // A missing average counts as the largest double, which puts the node last within its rank.
    if (it == results_.constEnd() || !it->completed || !it->avgMs) {
      return std::numeric_limits<double>::max();
    }
    return static_cast<double>(*it->avgMs);
  };
  const int ra = rank(a);
  const int rb = rank(b);
  if (ra != rb) return ra < rb;
  const double la = latency(a);
  const double lb = latency(b);
  if (la != lb) return la < lb;
  return a.name < b.name;
}

std::vector<Node> LineSelectionController::filteredNodes() const {
  std::vector<const Node*> picked;
  for (const Node& node : nodes_) {
    if (regionFilter_ && !regionFilter_->isEmpty()) {
      // With "其他" chosen, a node in "日本" is skipped because that region is named; with "日本"
      // chosen, a node in "香港" is skipped because the two differ.
      if (*regionFilter_ == kOtherRegion ? isNamedRegion(node.region)
                                         : node.region != *regionFilter_) {
        continue;
      }
    }
    const auto it = results_.constFind(node.id);
    // A node with no result matches no grade, so any grade filter hides it. The congestion filter
    // works the same way.
    if (gradeFilter_ && (it == results_.constEnd() || it->grade != *gradeFilter_)) continue;
    if (congestionFilter_ && (it == results_.constEnd() || it->congestion != *congestionFilter_)) {
      continue;
    }
    picked.push_back(&node);
  }
  return sortedNodes(picked);
}

// Ignores the filters. The first entry is the completed node with the lowest average.
std::vector<Node> LineSelectionController::recommendedNodes() const {
  std::vector<const Node*> picked;
  for (const Node& node : nodes_) {
    const auto it = results_.constFind(node.id);
    if (it != results_.constEnd() && it->completed) picked.push_back(&node);
  }
  return sortedNodes(picked);
}

std::vector<Node> LineSelectionController::sortedNodes(
    const std::vector<const Node*>& nodes) const {
  // The order of _compareNodes, with each node's state and latency read once rather than at
  // every comparison (hundreds of nodes change filters within a frame).
  struct Keyed {
    // These keys must follow the same rules as _compareNodes. A completed at 80 ms, B completed
    // without an average, C testing and D untested come out as A, B, C, D.
    int rank;
    double latency;
    const Node* node;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(nodes.size());
  for (const Node* node : nodes) {
    const auto it = results_.constFind(node->id);
    int rank = 2;
    double latency = std::numeric_limits<double>::max();
    if (it != results_.constEnd()) {
      rank = it->completed ? 0 : it->testing ? 1 : 2;
      if (it->completed && it->avgMs) latency = static_cast<double>(*it->avgMs);
    }
    keyed.push_back({rank, latency, node});
  }
  // Stable, so nodes equal in all three keys keep their order from nodes_.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.latency != b.latency) return a.latency < b.latency;
    return a.node->name < b.node->name;
  });
  std::vector<Node> out;
  out.reserve(keyed.size());
  for (const Keyed& k : keyed) out.push_back(*k.node);
  return out;
}

QHash<QString, qint64> LineSelectionController::avgLatencyMap() const {
  QHash<QString, qint64> out;
  for (auto it = results_.constBegin(); it != results_.constEnd(); ++it) {
    if (it->avgMs) out.insert(it.key(), *it->avgMs);
  }
  return out;
}

int LineSelectionController::totalCount() const {
  return static_cast<int>(filteredNodes().size());
}

int LineSelectionController::completedCount() const {
  int n = 0;
  for (const Node& node : filteredNodes()) {
    const auto it = results_.constFind(node.id);
    if (it != results_.constEnd() && it->completed) ++n;
  }
  return n;
}

int LineSelectionController::testingCount() const {
  int n = 0;
  for (const Node& node : filteredNodes()) {
    const auto it = results_.constFind(node.id);
    if (it != results_.constEnd() && it->testing) ++n;
  }
  return n;
}

int LineSelectionController::remainingCount() const {
  // What is left is untested or was stopped: 12 listed, 5 completed and 4 testing give 3.
  return totalCount() - completedCount() - testingCount();
}

double LineSelectionController::progress() const {
  const int total = totalCount();
  return total == 0 ? 0.0 : static_cast<double>(completedCount()) / total;
}

QString LineSelectionController::gradeFilterText() const {
  return gradeFilter_ ? label(*gradeFilter_) : QString();
}

QString LineSelectionController::congestionFilterText() const {
  return congestionFilter_ ? label(*congestionFilter_) : QString();
}

void LineSelectionController::setRegionFilterText(const QString& text) {
  setRegionFilter(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

void LineSelectionController::setGradeFilterText(const QString& text) {
  setGradeFilter(lineQualityGradeFromLabel(text));
}

void LineSelectionController::setCongestionFilterText(const QString& text) {
  setCongestionFilter(lineCongestionLevelFromLabel(text));
}

QVariantList LineSelectionController::nodesVariant(const std::vector<Node>& nodes) const {
  QVariantList out;
  for (const Node& node : nodes) {
    Json j = node.toJson();
    j.erase("shareLink");  // credentials; the screen has no use for them
    const auto it = results_.constFind(node.id);
    // An untested node gets a JSON null here, so the key is present in each entry.
    j["result"] = it != results_.constEnd() ? it->toJson() : Json();
    out.push_back(toVariant(j));
  }
  return out;
}

QVariantList LineSelectionController::filteredNodesVariant() const {
  return nodesVariant(filteredNodes());
}

QVariantList LineSelectionController::recommendedNodesVariant() const {
  return nodesVariant(recommendedNodes());
}

QVariantMap LineSelectionController::avgLatencyMapVariant() const {
  QVariantMap out;
  const QHash<QString, qint64> map = avgLatencyMap();
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) out.insert(it.key(), it.value());
  return out;
}

}  // namespace corvane
