// Line quality: the summary and its grades as a table, the probe target of a node, and node
// tests against local listening and closed ports, and silent servers, in virtual time.

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "backend_double.h"
#include "closed_port.h"
#include "core/services/line_quality_test_service.h"
#include "drop_server.h"
#include "manual_clock.h"
#include "temp_env.h"

namespace corvane::test {
namespace {

using Grade = LineQualityGrade;
using Congestion = LineCongestionLevel;

// n samples alternating between a and b, starting with a.
std::vector<qint64> alternating(int n, qint64 a, qint64 b) {
  // With an odd n there is one more a than b, which shifts the average: 99 samples of 85 and 95
  // are 50 × 85 + 49 × 95 = 8905, and 8905 / 99 = 89.9, shown as 90. Neighbours differ by |a - b|
  // throughout, and that is the jitter the table expects.
  std::vector<qint64> out;
  for (int i = 0; i < n; ++i) out.push_back(i % 2 == 0 ? a : b);
  return out;
}

std::vector<qint64> constant(int n, qint64 value) { return std::vector<qint64>(n, value); }

TEST(LineQualitySummary, FiguresAndGrades) {
  struct Case {
    const char* name;
    std::vector<qint64> samples;
    int attempts;
    // Empty when there are no samples, so that "nothing measured" cannot be mistaken for 0 ms.
    std::optional<qint64> avg;
    std::optional<double> jitter;
    // A percentage of the attempts. With no attempts it is 0 and not a division by zero; with
    // attempts but no samples it is 100.
    double loss;
    Grade grade;
    Congestion congestion;
  };
  // Many rows sit on either side of a limit. For the grade, 180, 250 and 350 ms are the last
  // averages for excellent, good and average, and the worst figure decides: loss 8 gives average
  // even at 100 ms. Congestion follows loss and jitter but not the average, so 451 ms is still
  // normal; jitter of 30, 40 and 80 ms ends normal, medium and congested. With 59 of 59 both
  // scales say not recommended, with 60 of 60 the figures count. Changing a limit means changing
  // both of its rows.
  const Case cases[] = {
      {"no samples", {}, 100, std::nullopt, std::nullopt, 100, Grade::notRecommended,
       Congestion::notRecommended},
      {"no attempts", {}, 0, std::nullopt, std::nullopt, 0, Grade::notRecommended,
       Congestion::notRecommended},
      {"one sample", {50}, 1, 50, 0, 0, Grade::notRecommended, Congestion::notRecommended},
      {"96 of 100, 120 ms, jitter 15", alternating(96, 113, 128), 100, 121, 15, 4, Grade::good,
       Congestion::medium},
      {"99 of 100, 90 ms, jitter 10", alternating(99, 85, 95), 100, 90, 10, 1, Grade::excellent,
       Congestion::normal},
      {"all, 300 ms, jitter 10", alternating(100, 295, 305), 100, 300, 10, 0, Grade::average,
       Congestion::normal},
      {"all, 400 ms", alternating(100, 395, 405), 100, 400, 10, 0, Grade::notRecommended,
       Congestion::normal},
      {"all lost", {}, 40, std::nullopt, std::nullopt, 100, Grade::notRecommended,
       Congestion::notRecommended},
      {"1.5 rounds up", {1, 2}, 2, 2, 1, 0, Grade::notRecommended, Congestion::notRecommended},
      {"2.5 rounds away from zero", {2, 3}, 2, 3, 1, 0, Grade::notRecommended,
       Congestion::notRecommended},
      {"loss 3, 180 ms, jitter 20", alternating(97, 170, 190), 100, 180, 20, 3, Grade::excellent,
       Congestion::normal},
      {"180 -> 181 ms", constant(100, 181), 100, 181, 0, 0, Grade::good, Congestion::normal},
      {"250 ms", constant(100, 250), 100, 250, 0, 0, Grade::good, Congestion::normal},
      {"251 ms", constant(100, 251), 100, 251, 0, 0, Grade::average, Congestion::normal},
      {"350 ms", constant(100, 350), 100, 350, 0, 0, Grade::average, Congestion::normal},
      {"351 ms", constant(100, 351), 100, 351, 0, 0, Grade::notRecommended, Congestion::normal},
      {"451 ms", constant(100, 451), 100, 451, 0, 0, Grade::notRecommended, Congestion::normal},
      {"loss 5", constant(95, 100), 100, 100, 0, 5, Grade::good, Congestion::medium},
      {"loss 8", constant(92, 100), 100, 100, 0, 8, Grade::average, Congestion::congested},
      {"loss 9", constant(91, 100), 100, 100, 0, 9, Grade::notRecommended,
       Congestion::notRecommended},
      {"jitter 30", alternating(100, 100, 130), 100, 115, 30, 0, Grade::good, Congestion::normal},
      {"jitter 31", alternating(100, 100, 131), 100, 116, 31, 0, Grade::good, Congestion::medium},
      {"jitter 40", alternating(100, 100, 140), 100, 120, 40, 0, Grade::good, Congestion::medium},
      {"jitter 41", alternating(100, 100, 141), 100, 121, 41, 0, Grade::average,
       Congestion::congested},
      {"jitter 80", alternating(100, 100, 180), 100, 140, 80, 0, Grade::average,
       Congestion::congested},
      {"jitter 81", alternating(100, 100, 181), 100, 141, 81, 0, Grade::notRecommended,
       Congestion::notRecommended},
      {"60 of 60", constant(60, 100), 60, 100, 0, 0, Grade::excellent, Congestion::normal},
      {"59 of 59", constant(59, 100), 59, 100, 0, 0, Grade::notRecommended,
       Congestion::notRecommended},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    const LineQualityResult r = LineQualityTestService::summarize(c.samples, "n", c.attempts);
    EXPECT_EQ(r.attempts, c.attempts);
    EXPECT_EQ(r.successCount, static_cast<int>(c.samples.size()));
    // Clamped at zero, so more samples than attempts would not give a negative loss count.
    EXPECT_EQ(r.lostCount, std::max(c.attempts - static_cast<int>(c.samples.size()), 0));
    EXPECT_DOUBLE_EQ(r.lossPercent, c.loss);
    EXPECT_EQ(r.avgMs, c.avg);
    // Must stop the test on a mismatch, because the value is dereferenced just below.
    ASSERT_EQ(r.jitterMs.has_value(), c.jitter.has_value());
    if (c.jitter) {
      EXPECT_DOUBLE_EQ(*r.jitterMs, *c.jitter);
    }
    EXPECT_EQ(label(r.grade), label(c.grade));
    EXPECT_EQ(label(r.congestion), label(c.congestion));
    EXPECT_TRUE(r.completed);
    EXPECT_FALSE(r.testing);
    EXPECT_FALSE(r.error);
  }
}

TEST(LineQualitySummary, SpreadDeviationAndRecord) {
  const LineQualityResult r =
      LineQualityTestService::summarize({2, 4, 4, 4, 5, 5, 7, 9}, "n", 8, QStringLiteral("x"));
  EXPECT_EQ(r.minMs, 2);
  EXPECT_EQ(r.maxMs, 9);
  EXPECT_EQ(r.spreadMs, 7);
  // The mean is 5 and the squared deviations add up to 32; 32 / 8 = 4, whose root is 2. The
  // divisor is the number of samples, not one less, which would give about 2.14.
  EXPECT_DOUBLE_EQ(*r.stdDevMs, 2.0);
  EXPECT_EQ(r.error, QStringLiteral("x"));

  const LineQualityResult one = LineQualityTestService::summarize({70}, "n", 1);
  EXPECT_EQ(one.spreadMs, 0);
  // Dividing by the number of samples also keeps a single sample defined: its deviation is 0. Only
  // an empty list has no deviation at all.
  EXPECT_DOUBLE_EQ(*one.stdDevMs, 0);
  EXPECT_FALSE(LineQualityTestService::summarize({}, "n", 3).stdDevMs);

  // A stopped test with 40 of 40: not recommended on both scales, whatever its figures.
  const LineQualityResult stopped =
      LineQualityTestService::summarize(constant(40, 20), "n", 40, QStringLiteral("已停止测试"));
  // Forty samples are below the 60 at which the table starts to grade. By the figures alone, 20 ms
  // with no loss or jitter, this would be excellent.
  EXPECT_EQ(stopped.grade, Grade::notRecommended);
  EXPECT_EQ(stopped.congestion, Congestion::notRecommended);

  // A pending record already carries middle grades, so completed is what tells it from a measured
  // one.
  const LineQualityResult pending = LineQualityResult::pending("p");
  EXPECT_EQ(pending.grade, Grade::average);
  EXPECT_EQ(pending.congestion, Congestion::medium);
  EXPECT_FALSE(pending.completed);
  // Returns a changed copy; the JSON check below still sees testing as false in the original.
  const LineQualityResult flagged = pending.copyWith(true);
  EXPECT_TRUE(flagged.testing);
  EXPECT_FALSE(flagged.error);
  EXPECT_EQ(flagged.copyWith(false, QStringLiteral("e")).error, QStringLiteral("e"));
  // Compared as text, which fixes the order of the keys as well as the values. Figures not
  // measured yet appear as null instead of being left out, and the loss is written as a
  // floating-point 0.0.
  EXPECT_EQ(QString::fromStdString(pending.toJson().dump()),
            R"({"nodeId":"p","attempts":0,"successCount":0,"lostCount":0,"lossPercent":0.0,)"
            R"("avgMs":null,"minMs":null,"maxMs":null,"jitterMs":null,"stdDevMs":null,)"
            R"("spreadMs":null,"grade":"average","congestion":"medium","testing":false,)"
            R"("completed":false,"error":null})");
}

Node node(const QString& id, std::optional<QString> shareLink = std::nullopt,
          std::optional<QString> pingHost = std::nullopt, std::optional<qint64> pingPort = {}) {
  Node n;
  n.id = id;
  n.name = id;
  n.shareLink = shareLink;
  n.pingHost = pingHost;
  n.pingPort = pingPort;
  return n;
}

SubscriptionLinks subscription(std::vector<std::pair<QString, QString>> entries) {
  SubscriptionLinks s;
  // The entries keep the order given, and an id may be any string, including the "alpha:sub:3"
  // form.
  for (auto& [id, link] : entries) s.links.push_back(SubscriptionLink{id, "", "", link});
  return s;
}

TEST(LineProbeTargets, EntryThenShareLinkThenPingEndpoint) {
  // Each link has its own host and port, so the resolved target shows which source was used.
  const QString a = QStringLiteral("trojan://pw@a.example:1001#a");
  const QString parent = QStringLiteral("trojan://pw@parent.example:1002#p");
  const QString child = QStringLiteral("trojan://pw@child.example:1003#c");
  struct Case {
    const char* name;
    Node node;
    SubscriptionLinks subscription;
    std::optional<LineProbeTarget> target;
  };
  // The sources are tried in order: subscription entry, share link, ping endpoint. Within the
  // subscription an exact id wins, then "alpha:sub:3" may use "alpha", and "alpha" may use one of
  // its children. A blank or unparsable link passes the turn to the next source, spaces around a
  // link or host are trimmed, and a ping host with port 0 gives no target.
  const Case cases[] = {
      {"own entry before share link", node("a", "trojan://pw@own.example:9#x"),
       subscription({{"a", a}}), LineProbeTarget{"a.example", 1001}},
      {"sub id uses its own entry", node("alpha:sub:3"),
       subscription({{"alpha", parent}, {"alpha:sub:3", child}}),
       LineProbeTarget{"child.example", 1003}},
      {"sub id falls back to its parent", node("alpha:sub:3"), subscription({{"alpha", parent}}),
       LineProbeTarget{"parent.example", 1002}},
      {"parent id takes a child entry", node("alpha"), subscription({{"alpha:sub:1", child}}),
       LineProbeTarget{"child.example", 1003}},
      {"blank entry: share link", node("a", " trojan://pw@own.example:9#x "),
       subscription({{"a", "  "}}), LineProbeTarget{"own.example", 9}},
      {"unusable links: ping endpoint", node("a", "nonsense", " ping.example ", 7),
       subscription({{"a", "also nonsense"}}), LineProbeTarget{"ping.example", 7}},
      {"ping host without port", node("a", std::nullopt, "ping.example", 0), {}, std::nullopt},
      {"nothing", node("a"), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LineQualityTestService::resolveProbeTarget(c.node, c.subscription), c.target);
  }
}

class LineQualityNodeTest : public ::testing::Test {
 protected:
  // Runs `task` to its end, moving the clock over every wait of at most `largestStep` ms (the
  // pauses between probes; with 4000, the probes' time-outs too).
  LineQualityResult run(QCoro::Task<LineQualityResult> task, qint64 largestStep = 30) {
    auto running = startTask(std::move(task));
    while (!running->done) {
      // Sockets work in real time and timers in virtual time. While a probe is connecting, its
      // 4000 ms time-out is the next timer; with a step of 30 the condition refuses it and the
      // event loop runs on until the socket answers. Then the 30 ms pause is next and the clock
      // may jump. A negative value means that no timer is set.
      EXPECT_TRUE(spinUntil([&] {
        const qint64 due = clock_.msUntilNextTimer();
        return running->done || (due >= 0 && due <= largestStep);
      }));
      // The task may have ended while spinning, and then there may be no timer left to move to.
      if (!running->done) clock_.advance(clock_.msUntilNextTimer());
    }
    return *running->value;
  }

  ManualClock clock_;
};

TEST_F(LineQualityNodeTest, ProbesLocalPortsWithPausesInVirtualTime) {
  QTcpServer listening;
  ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
  acceptAndDrop(listening);
  ClosedPort closed;
  ASSERT_NE(closed.port(), 0);

  // The factory is called once per probe, so this counts the probes really made.
  int sockets = 0;
  LineQualityTestService service(clock_, {100, [&] {
                                            ++sockets;
                                            return std::make_unique<QTcpSocket>();
                                          }});
  const auto token = std::make_shared<LineQualityCancelToken>();

  const qint64 t0 = clock_.monotonicMs();
  const LineQualityResult up = run(service.testNode(
      node("up", std::nullopt, "127.0.0.1", listening.serverPort()), token, {}));
  EXPECT_EQ(sockets, 100);
  // 2970 ms, made of pauses only: connecting takes real time, during which the virtual clock
  // stands still.
  EXPECT_EQ(clock_.monotonicMs() - t0, 99 * 30);  // no pause after the last probe
  EXPECT_EQ(up.attempts, 100);
  // A loopback connect takes less than a millisecond: it counts as 1 ms, not as a loss.
  EXPECT_EQ(up.successCount, 100);
  EXPECT_EQ(up.avgMs, 1);
  EXPECT_EQ(up.grade, Grade::excellent);
  EXPECT_FALSE(up.error);

  const LineQualityResult down =
      run(service.testNode(node("down", std::nullopt, "127.0.0.1", closed.port()), token, {}));
  // A refused connection is a quick reply and not silence, so the node is not given up after three
  // probes and all 100 are made.
  EXPECT_EQ(down.attempts, 100);
  EXPECT_EQ(down.successCount, 0);
  EXPECT_EQ(down.grade, Grade::notRecommended);

  // The service holds a reference to this counter, which the two earlier runs have already raised.
  sockets = 0;
  const LineQualityResult none = run(service.testNode(node("none"), token, {}));
  EXPECT_EQ(sockets, 0);
  // With no target no socket is opened, yet the planned number of attempts is still reported,
  // along with an error.
  EXPECT_EQ(none.attempts, 100);
  EXPECT_EQ(none.error, QStringLiteral("无法解析测试目标"));
  EXPECT_EQ(none.grade, Grade::notRecommended);
  EXPECT_EQ(none.congestion, Congestion::notRecommended);
}

// A socket whose connection attempt is never answered.
class SilentSocket : public QTcpSocket {
 public:
  void connectToHost(const QString&, quint16, OpenMode = ReadWrite,
                     NetworkLayerProtocol = AnyIPProtocol) override {
    // Neither connected nor an error is ever signalled, so the probe can end only through the
    // service's own time-out.
    setSocketState(ConnectingState);
  }
};

TEST_F(LineQualityNodeTest, SilentServerTimesOutAfterFourSecondsAndCancelStops) {
  LineQualityTestService service(clock_, {3, [] { return std::make_unique<SilentSocket>(); }});
  const qint64 t0 = clock_.monotonicMs();
  // The larger step lets run() jump over the time-outs as well. The null token means that this
  // test cannot be cancelled.
  const LineQualityResult r = run(
      service.testNode(node("s", std::nullopt, "127.0.0.1", 9), nullptr, {}), /*largestStep=*/4000);
  // Three time-outs and the two pauses between them: 12 060 ms.
  EXPECT_EQ(clock_.monotonicMs() - t0, 3 * 4000 + 2 * 30);
  EXPECT_EQ(r.attempts, 3);
  EXPECT_EQ(r.successCount, 0);

  // Cancelled during the second probe: two probes made, the stop noted.
  int opened = 0;
  LineQualityTestService counted(clock_, {3, [&] {
                                           ++opened;
                                           return std::make_unique<SilentSocket>();
                                         }});
  const auto token = std::make_shared<LineQualityCancelToken>();
  auto running = startTask(counted.testNode(node("s", std::nullopt, "127.0.0.1", 9), token, {}));
  // Steps from timer to timer: 4000 ms ends the first probe, 30 ms ends the pause, and then the
  // second socket is opened. The wait for a timer is needed because the task resumes through the
  // event loop.
  while (opened < 2) {
    ASSERT_TRUE(spinUntil([&] { return clock_.msUntilNextTimer() >= 0; }));
    clock_.advance(clock_.msUntilNextTimer());
  }
  token->cancel();
  // The second socket may be open before its time-out is set. Waiting for the full 4000 ms makes
  // sure that the clock moves only once the probe is really under way.
  ASSERT_TRUE(spinUntil([&] { return clock_.msUntilNextTimer() == 4000; }));
  // Cancelling does not cut short the probe under way. It still runs to its time-out, and the task
  // then ends with no further advance, so no pause follows.
  clock_.advance(4000);
  ASSERT_TRUE(spinUntil([&] { return running->done; }));
  EXPECT_EQ(opened, 2);
  // The summary covers the probes made, not the three planned.
  EXPECT_EQ(running->value->attempts, 2);
  EXPECT_EQ(running->value->error, QStringLiteral("已停止测试"));
}

// A node whose first three probes all time out is given up with "连接超时" and the figures of
// those probes; one that answered (or refused) even once keeps every probe.
TEST_F(LineQualityNodeTest, ANodeSilentForItsFirstThreeProbesIsGivenUp) {
  QTcpServer listening;
  ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
  acceptAndDrop(listening);
  struct Case {
    const char* name;
    QString answering;  // per probe: 's' silent, 'a' answered; the last repeats
    int attempts;
    int successes;
    std::optional<QString> error;
    // A negative value means that the elapsed time is not checked.
    qint64 elapsedMs;
  };
  // "ssa" is silent twice and then answers probes three to eight, so 6 of 8 succeed. "as" succeeds
  // once and is silent seven times, yet keeps all eight probes, because only silence from the very
  // start counts. "s" stops after three probes, at 12 060 ms.
  const Case cases[] = {
      {"never answers", "s", 3, 0, QStringLiteral("连接超时"), 3 * 4000 + 2 * 30},
      {"answers on the third probe", "ssa", 8, 6, std::nullopt, -1},
      {"answers first, then falls silent", "as", 8, 1, std::nullopt, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int opened = 0;
    bool silent = false;  // the probe under way
    // The return type is spelled out because the two returns have different pointer types, which a
    // lambda could not deduce.
    LineQualityTestService service(clock_, {8, [&]() -> std::unique_ptr<QTcpSocket> {
                                              // The index stops at the last letter: for "ssa" the
                                              // sixth probe asks for index 5 and gets 2, an
                                              // answering socket.
                                              const QChar kind = c.answering.at(
                                                  std::min<int>(opened++, c.answering.size() - 1));
                                              silent = kind == u's';
                                              if (silent) return std::make_unique<SilentSocket>();
                                              return std::make_unique<QTcpSocket>();
                                            }});
    const qint64 t0 = clock_.monotonicMs();
    auto running = startTask(service.testNode(
        node("n", std::nullopt, "127.0.0.1", listening.serverPort()), nullptr, {}));
    // Time moves past a probe's time-out only for a silent socket; an answering one connects
    // first (in real time), leaving the pause before the next probe.
    while (!running->done) {
      ASSERT_TRUE(spinUntil([&] {
        const qint64 due = clock_.msUntilNextTimer();
        // For an answering socket a pending time-out is refused, since jumping to it would turn a
        // good connection into a loss. For a silent one any timer will do, because nothing else
        // can end the probe.
        return running->done ||
               (due >= 0 && (silent || due <= LineQualityTestService::kProbePauseMs));
      }));
      if (!running->done) clock_.advance(clock_.msUntilNextTimer());
    }
    const LineQualityResult r = *running->value;
    EXPECT_EQ(r.attempts, c.attempts);
    // No socket is opened beyond the reported attempts, so giving up really stops the probing.
    EXPECT_EQ(opened, c.attempts);
    EXPECT_EQ(r.successCount, c.successes);
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(r.completed);
    if (c.elapsedMs >= 0) {
      EXPECT_EQ(clock_.monotonicMs() - t0, c.elapsedMs);
    }
  }
}

}  // namespace
}  // namespace corvane::test
