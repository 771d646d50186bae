/*
 * Measures a node by a series of TCP connects and turns the latencies into statistics, a grade and
 * a congestion level. testNode() first resolves a host and port from the subscription link, the
 * node's own link or its ping address, then probes one at a time with a pause in between. Each way
 * out of it, whether finished, stopped, silent or unresolvable, goes through summarize(), so
 * results have the same shape and are graded by the same limits. The label functions give the
 * grades their text form and read it back.
 */
#include "core/services/line_quality_test_service.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "core/time/clock.h"

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

// Stands in for a missing average or jitter when grading.
constexpr double kMissing = 999999;

template <class T>
Json orNull(const std::optional<T>& value) {
  // A missing value becomes JSON null, so its key stays in the output.
  return value ? Json(*value) : Json();
}

}  // namespace

QString label(LineQualityGrade grade) {
  switch (grade) {
    case LineQualityGrade::excellent:
      return QStringLiteral("excellent");
    case LineQualityGrade::good:
      return QStringLiteral("good");
    case LineQualityGrade::average:
      return QStringLiteral("average");
    case LineQualityGrade::notRecommended:
      break;
  }
  return QStringLiteral("notRecommended");
}

QString label(LineCongestionLevel level) {
  switch (level) {
    case LineCongestionLevel::normal:
      return QStringLiteral("normal");
    case LineCongestionLevel::medium:
      return QStringLiteral("medium");
    case LineCongestionLevel::congested:
      return QStringLiteral("congested");
    case LineCongestionLevel::notRecommended:
      break;
  }
  return QStringLiteral("notRecommended");
}

std::optional<LineQualityGrade> lineQualityGradeFromLabel(const QString& text) {
  for (LineQualityGrade g : {LineQualityGrade::excellent, LineQualityGrade::good,
                             LineQualityGrade::average, LineQualityGrade::notRecommended}) {
    // Compares with label() itself, so reading and writing cannot drift apart; unknown text gives
    // none.
    if (label(g) == text) return g;
  }
  return std::nullopt;
}

std::optional<LineCongestionLevel> lineCongestionLevelFromLabel(const QString& text) {
  for (LineCongestionLevel l : {LineCongestionLevel::normal, LineCongestionLevel::medium,
                                LineCongestionLevel::congested,
                                LineCongestionLevel::notRecommended}) {
    if (label(l) == text) return l;
  }
  return std::nullopt;
}

LineQualityResult LineQualityResult::pending(const QString& nodeId) {
  LineQualityResult r;
  r.nodeId = nodeId;
  return r;
}

LineQualityResult LineQualityResult::copyWith(bool testingNow,
                                              std::optional<QString> newError) const {
  LineQualityResult r = *this;
  r.testing = testingNow;
  // No new error means the old one is kept, so this call cannot clear an error.
  if (newError) r.error = std::move(newError);
  return r;
}

Json LineQualityResult::toJson() const {
  Json j = Json::object();
  j["nodeId"] = nodeId.toStdString();
  j["attempts"] = attempts;
  j["successCount"] = successCount;
  j["lostCount"] = lostCount;
  j["lossPercent"] = lossPercent;
  j["avgMs"] = orNull(avgMs);
  j["minMs"] = orNull(minMs);
  j["maxMs"] = orNull(maxMs);
  j["jitterMs"] = orNull(jitterMs);
  j["stdDevMs"] = orNull(stdDevMs);
  j["spreadMs"] = orNull(spreadMs);
  j["grade"] = label(grade).toStdString();
  j["congestion"] = label(congestion).toStdString();
  j["testing"] = testing;
  j["completed"] = completed;
  j["error"] = error ? Json(error->toStdString()) : Json();
  return j;
}

LineQualityTestService::LineQualityTestService(Clock& clock, Options options)
    : clock_(clock), options_(std::move(options)) {}

std::optional<SubscriptionLink> LineQualityTestService::_findSubscriptionLink(
    const Node& node, const SubscriptionLinks& subscription) {
  const auto find = [&](auto&& pred) -> std::optional<SubscriptionLink> {
    const auto it = std::find_if(subscription.links.begin(), subscription.links.end(), pred);
    if (it == subscription.links.end()) return std::nullopt;
    return *it;
  };
  const QString sub = QStringLiteral(":sub:");
  // The order is exact id, then parent, then child. Node "a:sub:2" without a link of its own takes
  // the one of "a"; node "a" without one takes the first link whose id starts with "a:sub:".
  if (auto own = find([&](const SubscriptionLink& l) { return l.nodeId == node.id; })) return own;
  const qsizetype at = node.id.indexOf(sub);
  if (at >= 0) {
    const QString parent = node.id.left(at);
    if (auto p = find([&](const SubscriptionLink& l) { return l.nodeId == parent; })) return p;
  }
  return find([&](const SubscriptionLink& l) { return l.nodeId.startsWith(node.id + sub); });
}

std::optional<LineProbeTarget> LineQualityTestService::resolveProbeTarget(
    const Node& node, const SubscriptionLinks& subscription) {
  // Kept in order of preference: a link that yields no host and port is passed over for the next,
  // and the ping address is used only when none of them does.
  QStringList candidates;
  if (const auto entry = _findSubscriptionLink(node, subscription)) {
    const QString link = entry->link.trimmed();
    if (!link.isEmpty()) candidates << link;
  }
  const QString own = node.shareLink.value_or(QString()).trimmed();
  if (!own.isEmpty()) candidates << own;
  for (const QString& link : candidates) {
    if (const auto endpoint = parseHostPortFromShareLink(link)) {
      return LineProbeTarget{endpoint->first, endpoint->second};
    }
  }
  const QString host = node.pingHost.value_or(QString()).trimmed();
  const qint64 port = node.pingPort.value_or(0);
  // Checked while still 64 bits wide, so the narrowing to int below cannot turn an oversized value
  // into a valid-looking port.
  if (!host.isEmpty() && port > 0 && port <= 65535) {
    return LineProbeTarget{host, static_cast<int>(port)};
  }
  return std::nullopt;
}

QCoro::Task<LineQualityResult> LineQualityTestService::testNode(
    Node node, std::shared_ptr<LineQualityCancelToken> token, SubscriptionLinks subscription) {
  const std::optional<LineProbeTarget> resolved = resolveProbeTarget(node, subscription);
  std::vector<qint64> samples;
  if (!resolved) {
    // The full probe count with no samples gives 100 % loss for a positive count, so an
    // unresolvable node is graded notRecommended.
    co_return summarize(samples, node.id, options_.probeCount, QStringLiteral("无法解析测试目标"));
  }
  const QString host = resolved->host;
  const int port = resolved->port;
  int made = 0;
  // The first probes, as long as every one of them ran into the time-out.
  int silent = 0;
  for (int i = 0; i < options_.probeCount; ++i) {
    if (token && token->isCancelled()) break;
    if (i > 0) {
      co_await clock_.sleep(kProbePauseMs);
      // Tested again because the stop may come during the pause. A probe already running is waited
      // for, not cut short.
      if (token && token->isCancelled()) break;
    }
    const qint64 startedMs = clock_.monotonicMs();
    QCoro::Task<std::optional<int>> probe = measureTcpLatencyMs(
        host, port, std::chrono::milliseconds(kProbeTimeoutMs), clock_, options_.makeSocket);
    const std::optional<int> ms = co_await std::move(probe);
    ++made;
    // A connect faster than the stopwatch's millisecond still answered: it counts as 1 ms
    // rather than as a loss (a server on the local network would otherwise never grade).
    if (ms && *ms >= 0) samples.push_back(std::max<qint64>(*ms, 1));
    // A refusal answers too; only a probe that waited out its time-out heard nothing.
    const bool timedOut = !ms && clock_.monotonicMs() - startedMs >= kProbeTimeoutMs;
    // Grows only while each probe so far has timed out. After two time-outs and an answer, a
    // fourth probe that times out finds silent at 2 but made - 1 at 3, so the count stays at 2 and
    // the give-up limit is never reached later.
    if (timedOut && silent == made - 1) ++silent;
    // A node that never answers would hold its worker for 100 time-outs (about 400 s).
    if (silent == kSilentProbesToGiveUp) {
      co_return summarize(samples, node.id, made, QStringLiteral("连接超时"));
    }
  }
  if (token && token->isCancelled()) {
    // Passes the probes made, not the planned number, so those never sent do not count as lost.
    co_return summarize(samples, node.id, made, QStringLiteral("已停止测试"));
  }
  co_return summarize(samples, node.id, made);
}

LineQualityResult LineQualityTestService::summarize(const std::vector<qint64>& samples,
                                                    const QString& nodeId, int attempts,
                                                    std::optional<QString> error) {
  // For samples 10, 20, 12 out of 4 attempts: 1 lost, loss 25 %, mean 14, spread 10, jitter (10 +
  // 8) / 2 = 9, deviation sqrt(56 / 3), about 4.3.
  LineQualityResult r;
  r.nodeId = nodeId;
  r.attempts = attempts;
  const int n = static_cast<int>(samples.size());
  r.successCount = n;
  r.lostCount = std::max(attempts - n, 0);
  // Zero attempts, as after a stop before the first probe, would divide by zero; the loss is then
  // 0 and the success count decides the grade.
  r.lossPercent = attempts > 0 ? static_cast<double>(r.lostCount) / attempts * 100.0 : 0.0;
  if (n > 0) {
    const double sum = std::accumulate(samples.begin(), samples.end(), 0.0);
    const double mean = sum / n;
    r.avgMs = std::llround(mean);
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    r.minMs = *lo;
    r.maxMs = *hi;
    r.spreadMs = *hi - *lo;
    double jitter = 0;
    // Jitter is the mean step between neighbouring samples, so their order matters; sorting them
    // beforehand would change it.
    for (int i = 1; i < n; ++i) jitter += std::abs(static_cast<double>(samples[i] - samples[i - 1]));
    r.jitterMs = n >= 2 ? jitter / (n - 1) : 0.0;
    double squares = 0;
    for (qint64 s : samples) squares += (s - mean) * (s - mean);
    r.stdDevMs = std::sqrt(squares / n);
  }

  const double avg = r.avgMs ? static_cast<double>(*r.avgMs) : kMissing;
  const double jitter = r.jitterMs.value_or(kMissing);
  const double loss = r.lossPercent;
  // Checked first, and the success count overrides the rest: a run stopped after 59 perfect probes
  // is still notRecommended.
  if (loss > 8 || avg > 450 || jitter > 80 || r.successCount < 60) {
    r.grade = LineQualityGrade::notRecommended;
  } else if (loss <= 3 && avg <= 180 && jitter <= 20) {
    r.grade = LineQualityGrade::excellent;
  } else if (loss <= 5 && avg <= 250 && jitter <= 40) {
    // Loss 4, average 200 and jitter 15 miss the excellent limits but land here.
    r.grade = LineQualityGrade::good;
  } else if (avg > 350) {
    // Catches averages from 351 to 450, which passed the first test but are too slow for the two
    // grades above.
    r.grade = LineQualityGrade::notRecommended;
  } else {
    r.grade = LineQualityGrade::average;
  }
  // Latency plays no part in this scale: 100 answers out of 100 with average 500 and jitter 5 are
  // graded notRecommended, yet their congestion is normal.
  if (loss > 8 || jitter > 80 || r.successCount < 60) {
    r.congestion = LineCongestionLevel::notRecommended;
  } else if (loss <= 3 && jitter <= 30) {
    r.congestion = LineCongestionLevel::normal;
  } else if (loss <= 5 && jitter <= 40) {
    // Loss 2 with jitter 35 ends here; loss 6 with the same jitter falls through to congested.
    r.congestion = LineCongestionLevel::medium;
  } else {
    r.congestion = LineCongestionLevel::congested;
  }
  r.testing = false;
  // Set for stopped and failed runs too; the error text is what tells them from a full one.
  r.completed = true;
  r.error = std::move(error);
  return r;
}

}  // namespace corvane
