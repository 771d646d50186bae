#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "core/services/line_quality_test_service.h"
#include "core/utils/subscription_feed_expand.h"

namespace corvane {

class AuthManager;
class ClientApi;

// The line-selection screen's state: loads the member's display nodes, tests them five at a
// time, filters and orders them, and counts progress. One `changed()` after every visible
// change. A run number guards every worker: a stopped or superseded run's workers end without
// touching the state of a newer run. The results map is replaced, never changed in place.
class LineSelectionController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool testing READ testing NOTIFY changed)
  Q_PROPERTY(bool needsLogin READ needsLogin NOTIFY changed)
  Q_PROPERTY(bool member READ member NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
  Q_PROPERTY(QString regionFilter READ regionFilterText WRITE setRegionFilterText NOTIFY changed)
  Q_PROPERTY(QString gradeFilter READ gradeFilterText WRITE setGradeFilterText NOTIFY changed)
  Q_PROPERTY(QString congestionFilter READ congestionFilterText WRITE setCongestionFilterText NOTIFY
                 changed)
  Q_PROPERTY(int runningTests READ runningTests NOTIFY changed)
  Q_PROPERTY(int totalCount READ totalCount NOTIFY changed)
  Q_PROPERTY(int completedCount READ completedCount NOTIFY changed)
  Q_PROPERTY(int testingCount READ testingCount NOTIFY changed)
  Q_PROPERTY(int remainingCount READ remainingCount NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  // Each entry: the node's fields and, under "result", its result (absent when untested).
  Q_PROPERTY(QVariantList filteredNodes READ filteredNodesVariant NOTIFY changed)
  Q_PROPERTY(QVariantList recommendedNodes READ recommendedNodesVariant NOTIFY changed)
  Q_PROPERTY(QVariantMap avgLatencyMap READ avgLatencyMapVariant NOTIFY changed)

 public:
  static constexpr int kWorkerCount = 5;
  // The region filter that keeps every node outside the named regions.
  static inline const QString kOtherRegion = QStringLiteral("其他");

  struct Services {
    AuthManager& auth;
    ClientApi& api;
    LineQualityTestService& tester;
    SubscriptionFeedContext feeds;
  };

  explicit LineSelectionController(Services services, QObject* parent = nullptr);
  ~LineSelectionController() override;

  QCoro::Task<> load();
  QCoro::Task<> startTesting();
  Q_INVOKABLE void stopTesting(bool silent = false);
  void setRegionFilter(std::optional<QString> region);
  void setGradeFilter(std::optional<LineQualityGrade> grade);
  void setCongestionFilter(std::optional<LineCongestionLevel> level);
  // Cancels a running run and releases the listeners.
  Q_INVOKABLE void dispose();

  bool loading() const { return loading_; }
  bool testing() const { return testing_; }
  bool needsLogin() const { return needsLogin_; }
  bool member() const { return member_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  const std::vector<Node>& nodes() const { return nodes_; }
  const SubscriptionLinks& subscription() const { return subscription_; }
  const QHash<QString, LineQualityResult>& results() const { return results_; }
  const std::optional<QString>& regionFilter() const { return regionFilter_; }
  const std::optional<LineQualityGrade>& gradeFilter() const { return gradeFilter_; }
  const std::optional<LineCongestionLevel>& congestionFilter() const { return congestionFilter_; }
  int runningTests() const { return runningTests_; }
  quint64 runNumber() const { return runNumber_; }

  std::vector<Node> filteredNodes() const;
  std::vector<Node> recommendedNodes() const;
  QHash<QString, qint64> avgLatencyMap() const;
  int totalCount() const;
  int completedCount() const;
  int testingCount() const;
  int remainingCount() const;
  double progress() const;

  // True when `a` goes before `b`: completed first, then testing, then the rest; then by
  // average latency; then by name.
  bool _compareNodes(const Node& a, const Node& b) const;

 Q_SIGNALS:
  void changed();

 private:
  QString errorMessageText() const { return errorMessage_.value_or(QString()); }
  QString regionFilterText() const { return regionFilter_.value_or(QString()); }
  QString gradeFilterText() const;
  QString congestionFilterText() const;
  void setRegionFilterText(const QString& text);
  void setGradeFilterText(const QString& text);
  void setCongestionFilterText(const QString& text);
  QVariantList filteredNodesVariant() const;
  QVariantList recommendedNodesVariant() const;
  QVariantMap avgLatencyMapVariant() const;
  QVariantList nodesVariant(const std::vector<Node>& nodes) const;
  // `nodes` in the order of _compareNodes.
  std::vector<Node> sortedNodes(const std::vector<const Node*>& nodes) const;

  QCoro::Task<> _loadNodes(bool verify);
  QCoro::Task<> _runWorker(quint64 run, std::shared_ptr<LineQualityCancelToken> token,
                           std::shared_ptr<std::deque<Node>> queue);
  void clearAccountData();

  Services s_;
  bool loading_ = false;
  bool testing_ = false;
  bool needsLogin_ = false;
  bool member_ = false;
  std::optional<QString> errorMessage_;
  std::vector<Node> nodes_;
  SubscriptionLinks subscription_;
  QHash<QString, LineQualityResult> results_;
  std::optional<QString> regionFilter_;
  std::optional<LineQualityGrade> gradeFilter_;
  std::optional<LineCongestionLevel> congestionFilter_;
  std::shared_ptr<LineQualityCancelToken> cancelToken_;
  int runningTests_ = 0;
  quint64 runNumber_ = 0;
};

}  // namespace corvane
