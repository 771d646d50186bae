#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "core/api/client_api_models.h"
#include "core/utils/node_latency_io.h"

namespace corvane {

class Clock;

enum class LineQualityGrade { excellent, good, average, notRecommended };
enum class LineCongestionLevel { normal, medium, congested, notRecommended };

// The value's name ("notRecommended").
QString label(LineQualityGrade grade);
QString label(LineCongestionLevel level);
std::optional<LineQualityGrade> lineQualityGradeFromLabel(const QString& text);
std::optional<LineCongestionLevel> lineCongestionLevelFromLabel(const QString& text);

// What the probes of one node came to.
struct LineQualityResult {
  QString nodeId;
  int attempts = 0;
  int successCount = 0;
  int lostCount = 0;
  double lossPercent = 0;
  std::optional<qint64> avgMs;
  std::optional<qint64> minMs;
  std::optional<qint64> maxMs;
  std::optional<double> jitterMs;
  std::optional<double> stdDevMs;
  std::optional<qint64> spreadMs;
  LineQualityGrade grade = LineQualityGrade::average;
  LineCongestionLevel congestion = LineCongestionLevel::medium;
  bool testing = false;
  bool completed = false;
  std::optional<QString> error;

  static LineQualityResult pending(const QString& nodeId);
  // `testing` replaced, and `error` when one is given.
  LineQualityResult copyWith(bool testing, std::optional<QString> error = std::nullopt) const;
  // Every field in table order, absent values as null, enumerations by name.
  nlohmann::ordered_json toJson() const;

  bool operator==(const LineQualityResult&) const = default;
};

// Where a node is probed.
struct LineProbeTarget {
  QString host;
  int port = 0;

  bool operator==(const LineProbeTarget&) const = default;
};

// Shared by every node test of one run; cancelling stops them before their next probe.
class LineQualityCancelToken {
 public:
  bool isCancelled() const { return cancelled_; }
  void cancel() { cancelled_ = true; }

 private:
  bool cancelled_ = false;
};

// Probes a node with repeated TCP connects and grades the samples.
class LineQualityTestService {
 public:
  static constexpr int kDefaultProbeCount = 100;
  static constexpr qint64 kProbeTimeoutMs = 4000;
  static constexpr qint64 kProbePauseMs = 30;
  // After this many first probes that all time out, the node's test ends ("连接超时") with the
  // figures of those probes; a node that answers at all keeps every probe.
  static constexpr int kSilentProbesToGiveUp = 3;

  struct Options {
    // Probes per node (corvanectl lowers it for quick runs).
    int probeCount = kDefaultProbeCount;
    // Tests count the sockets the probes open.
    TcpSocketFactory makeSocket;
  };

  explicit LineQualityTestService(Clock& clock) : LineQualityTestService(clock, Options{}) {}
  LineQualityTestService(Clock& clock, Options options);

  int probeCount() const { return options_.probeCount; }

  QCoro::Task<LineQualityResult> testNode(Node node, std::shared_ptr<LineQualityCancelToken> token,
                                          SubscriptionLinks subscription);

  static std::optional<LineProbeTarget> resolveProbeTarget(const Node& node,
                                                           const SubscriptionLinks& subscription);
  static LineQualityResult summarize(const std::vector<qint64>& samples, const QString& nodeId,
                                     int attempts, std::optional<QString> error = std::nullopt);

  static std::optional<SubscriptionLink> _findSubscriptionLink(
      const Node& node, const SubscriptionLinks& subscription);

 private:
  Clock& clock_;
  Options options_;
};

}  // namespace corvane
