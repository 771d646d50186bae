// The line-selection controller against a backend double (the member's nodes) and local ports
// as the nodes' servers (listening and closed), in virtual time.

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client_api_fixture.h"
#include "features/line_selection/line_selection_controller.h"
#include "closed_port.h"
#include "drop_server.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Drives the line-selection controller through loading, testing, filtering, stopping and disposal.
// The fixture scripts a member with eight nodes, and the usual order is to script the replies,
// sign in, load, then start a run. Probes open real local sockets, but the pauses between them
// pass on a manual clock, so a run makes progress only while a test drives that clock. Each socket
// is counted as it is made and again when its attempt ends, which lets the tests check how many
// probes overlap.
const QString& kMe = kMePath;
const QString& kNodes = kNodesPath;
const QString& kSubscription = kSubscriptionPath;

Json envelope(Json data) { return successEnvelope(std::move(data)); }

class LineSelectionControllerTest : public ClientApiFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listening_.listen(QHostAddress::LocalHost));
    acceptAndDrop(listening_);
    ASSERT_NE(closed_.port(), 0);

    buildClientApi();
    // Three probes per node, which is why finished results below have 3 attempts. The socket
    // factory refers back to this fixture for its counters.
    tester_ = std::make_unique<LineQualityTestService>(
        clock_, LineQualityTestService::Options{3, [this] { return countedSocket(); }});
    // The controller is given the tester by dereferencing its pointer. As controller_ is declared
    // after tester_, it is destroyed first and does not outlive the service.
    controller_ = std::make_unique<LineSelectionController>(LineSelectionController::Services{
        *manager_, *api_, *tester_, SubscriptionFeedContext{&network_, &clock_, nullptr}});
  }

  // A probe's socket, counted from its making until its attempt is over (connected and
  // aborted, refused, or gone). Not until its deletion: the probe releases it with
  // deleteLater, which a manual clock's pause does not wait for.
  std::unique_ptr<QAbstractSocket> countedSocket() {
    auto socket = std::make_unique<QTcpSocket>();
    // The new socket is counted before the comparison, so the peak includes it.
    maxLive_ = std::max(maxLive_, ++live_);
    // Shared by both connections below, since each holds its own copy of the lambda. A socket that
    // disconnects and is later deleted reports its end twice, and without the flag live_ would
    // drop by two.
    auto over = std::make_shared<bool>(false);
    const auto end = [this, over] {
      if (*over) return;
      *over = true;
      --live_;
    };
    QObject::connect(socket.get(), &QAbstractSocket::stateChanged,
                     [end](QAbstractSocket::SocketState state) {
                       if (state == QAbstractSocket::UnconnectedState) end();
                     });
    // Covers a socket that is deleted without ever reporting a return to the unconnected state.
    QObject::connect(socket.get(), &QObject::destroyed, end);
    return socket;
  }

  // Six 香港 nodes and a Brazil node on the listening port, a 日本 node on the closed one.
  void memberWithNodes() {
    // Must run before load(), which reads these replies. The ids differ from the names, and the
    // region filters work on names such as "香港 01", so "Brazil 01" ends up under "其他".
    Json links = Json::array();
    auto add = [&](const std::string& id, const std::string& name, quint16 port) {
      links.push_back({{"nodeId", id},
                       {"name", name},
                       {"link", "trojan://pw@127.0.0.1:" + std::to_string(port) + "#" + id}});
    };
    for (int i = 1; i <= 6; ++i) add("hk" + std::to_string(i), "香港 0" + std::to_string(i), listening_.serverPort());
    add("br", "Brazil 01", listening_.serverPort());
    add("jp", "日本 01", closed_.port());
    backend_->on("GET", kMe, ScriptedReply::json(envelope({{"email", "a@x"}, {"hasActiveSubscription", true}})));
    backend_->on("GET", kSubscription, ScriptedReply::json(envelope({{"links", links}})));
    backend_->on("GET", kNodes, ScriptedReply::json(envelope({{"items", Json::array()}, {"total", 0}})));
  }

  void load() { wait(controller_->load()); }

  // Moves the clock over the pauses between probes until `until` holds.
  void driveUntil(const std::function<bool()>& until) {
    // Each round waits in real time for the sockets until the goal is met or the next timer is no
    // further off than a probe pause, then jumps exactly to that timer. A timer further away is
    // not jumped to, so a connection still under way is not overtaken by it. A negative due time
    // counts as no timer to wait for.
    while (!until()) {
      ASSERT_TRUE(spinUntil([&] {
        const qint64 due = clock_.msUntilNextTimer();
        return until() || (due >= 0 && due <= LineQualityTestService::kProbePauseMs);
      }));
      // Asked again because the wait may have ended through the goal itself, and moving the clock
      // then would carry the run past the state the test wants to look at.
      if (!until()) clock_.advance(clock_.msUntilNextTimer());
    }
  }

  // Returns while the run is still going. The controller is passed as a parameter and not
  // captured, because the lambda is a temporary: its captures would be gone once the coroutine
  // resumes, while parameters live in the coroutine's frame. The bool merely gives the task a
  // value to return.
  std::shared_ptr<RunningTask<bool>> startRun() {
    return startTask([](LineSelectionController& c) -> QCoro::Task<bool> {
      co_await c.startTesting();
      co_return true;
    }(*controller_));
  }

  void runAll() {
    auto run = startRun();
    driveUntil([&] { return run->done; });
  }

  std::vector<QString> ids(const std::vector<Node>& nodes) {
    std::vector<QString> out;
    for (const Node& n : nodes) out.push_back(n.id);
    return out;
  }

  // An id without a result yields a shared blank one, so a check on it fails as an expectation and
  // does not read past the end of the map.
  const LineQualityResult& result(const QString& id) {
    static const LineQualityResult none;
    const auto it = controller_->results().constFind(id);
    return it == controller_->results().constEnd() ? none : *it;
  }

  QTcpServer listening_;
  ClosedPort closed_;
  std::unique_ptr<LineQualityTestService> tester_;
  std::unique_ptr<LineSelectionController> controller_;
  int live_ = 0;
  int maxLive_ = 0;
};

TEST_F(LineSelectionControllerTest, RunGradesAndOrdersWithFiveProbesAtMost) {
  memberWithNodes();
  signIn();
  int notifications = 0;
  QObject::connect(controller_.get(), &LineSelectionController::changed, [&] { ++notifications; });
  load();
  ASSERT_TRUE(controller_->member());
  ASSERT_EQ(controller_->nodes().size(), 8u);
  EXPECT_GT(notifications, 0);

  runAll();
  // Exactly 5, not just at most: eight nodes are enough to keep all the workers busy at once.
  EXPECT_EQ(maxLive_, 5);
  EXPECT_EQ(live_, 0);
  EXPECT_FALSE(controller_->testing());
  EXPECT_EQ(controller_->runningTests(), 0);
  // The closed port counts as completed too, since completion means that its probes were made, not
  // that they succeeded.
  EXPECT_EQ(controller_->completedCount(), 8);
  EXPECT_DOUBLE_EQ(controller_->progress(), 1.0);
  EXPECT_EQ(result("hk1").grade, LineQualityGrade::notRecommended);  // 3 probes: under 60
  EXPECT_EQ(result("hk1").successCount, 3);
  EXPECT_EQ(result("jp").successCount, 0);
  // Completed with an average first (ties by name), the closed port last.
  EXPECT_EQ(ids(controller_->filteredNodes()),
            (std::vector<QString>{"br", "hk1", "hk2", "hk3", "hk4", "hk5", "hk6", "jp"}));
  // Seven of eight: jp has no successful probe and so no average to enter.
  EXPECT_EQ(controller_->avgLatencyMap().size(), 7);
  EXPECT_EQ(ids(controller_->recommendedNodes()).size(), 8u);
}

TEST_F(LineSelectionControllerTest, FiltersAndARegionRunKeepOtherResults) {
  memberWithNodes();
  signIn();
  load();
  controller_->setRegionFilter(QStringLiteral("其他"));
  EXPECT_EQ(ids(controller_->filteredNodes()), (std::vector<QString>{"br"}));
  // The run covers just the nodes that pass the filter, here br alone.
  runAll();
  EXPECT_TRUE(result("br").completed);

  controller_->setRegionFilter(QStringLiteral("日本"));
  runAll();
  EXPECT_TRUE(result("jp").completed);
  EXPECT_TRUE(result("br").completed);  // from the earlier run
  EXPECT_FALSE(controller_->results().contains("hk1"));

  controller_->setRegionFilter(std::nullopt);
  EXPECT_EQ(controller_->totalCount(), 8);
  // br and jp are done, and 8 - 2 leaves 6 remaining. With the filter cleared the counts span all
  // the nodes, not those of the last run.
  EXPECT_EQ(controller_->completedCount(), 2);
  EXPECT_EQ(controller_->remainingCount(), 6);
  controller_->setGradeFilter(LineQualityGrade::notRecommended);
  // The six untested 香港 nodes have no result and so match no grade, not even the lowest.
  EXPECT_EQ(ids(controller_->filteredNodes()), (std::vector<QString>{"br", "jp"}));
  controller_->setGradeFilter(std::nullopt);
  // The grade filter was cleared first, so the empty list below is due to the congestion level
  // alone.
  controller_->setCongestionFilter(LineCongestionLevel::normal);
  EXPECT_TRUE(controller_->filteredNodes().empty());
}

TEST_F(LineSelectionControllerTest, StopKeepsFinishedResultsAndARestartWins) {
  memberWithNodes();
  signIn();
  load();
  auto first = startRun();
  driveUntil([&] { return controller_->completedCount() >= 1; });
  controller_->stopTesting();
  // Checked without driving the clock in between: stopping takes effect in the call itself,
  // although the run's coroutine has not finished yet.
  EXPECT_FALSE(controller_->testing());
  EXPECT_EQ(controller_->testingCount(), 0);
  int stopped = 0;
  for (const LineQualityResult& r : controller_->results()) {
    if (r.completed) {
      EXPECT_FALSE(r.error);
    } else {
      EXPECT_EQ(r.error, QStringLiteral("已停止测试"));
      ++stopped;
    }
  }
  // A lower bound, as more than one of the five nodes under test may finish in the same step of
  // the clock.
  EXPECT_GE(stopped, 3);
  const int completedAtStop = controller_->completedCount();
  EXPECT_LE(maxLive_, 5);

  // At once again: the old workers end at their next check and store nothing. A probe is
  // never cut short, so the stopped run's probes still under way finish beside the new run's
  // five.
  maxLive_ = live_;
  auto second = startRun();
  // Both runs are awaited, because the first one's workers also need the clock to move before they
  // reach their check and end.
  driveUntil([&] { return first->done && second->done; });
  EXPECT_EQ(controller_->completedCount(), 8);
  EXPECT_GE(controller_->completedCount(), completedAtStop);
  // No stop message may survive: the second run has replaced the interrupted results with full
  // ones of 3 attempts.
  for (const LineQualityResult& r : controller_->results()) {
    EXPECT_FALSE(r.error) << r.nodeId.toStdString();
    EXPECT_EQ(r.attempts, 3) << r.nodeId.toStdString();
  }
  EXPECT_LE(maxLive_, 2 * LineSelectionController::kWorkerCount);
}

TEST_F(LineSelectionControllerTest, SignedOutOrNotAMemberEmptiesTheLists) {
  load();
  EXPECT_TRUE(controller_->needsLogin());
  EXPECT_FALSE(controller_->member());

  memberWithNodes();
  signIn();
  load();
  runAll();
  ASSERT_FALSE(controller_->results().isEmpty());
  // Takes the place of the earlier reply for this path. The session stays valid while the
  // subscription is gone, so the next load clears nodes and results without asking for a login.
  backend_->on("GET", kMe,
               ScriptedReply::json(envelope({{"email", "a@x"}, {"hasActiveSubscription", false}})));
  load();
  EXPECT_FALSE(controller_->needsLogin());
  EXPECT_FALSE(controller_->member());
  EXPECT_TRUE(controller_->nodes().empty());
  EXPECT_TRUE(controller_->results().isEmpty());
}

TEST_F(LineSelectionControllerTest, FailedNodeListKeepsTheNodesAndSaysWhy) {
  memberWithNodes();
  signIn();
  load();
  ASSERT_EQ(controller_->nodes().size(), 8u);
  // The account reply still says member, so this is a failed read and not a lost membership, and
  // the old nodes stay. Both lists fail with different messages to show that the subscription's is
  // the one reported.
  backend_->on("GET", kSubscription, ScriptedReply::json(400, {{"message", "订阅坏了"}}));
  backend_->on("GET", kNodes, ScriptedReply::json(400, {{"message", "节点坏了"}}));
  load();
  EXPECT_EQ(controller_->nodes().size(), 8u);
  EXPECT_EQ(controller_->errorMessage(), QStringLiteral("订阅坏了"));
}

TEST_F(LineSelectionControllerTest, DisposeCancelsTheRun) {
  memberWithNodes();
  signIn();
  load();
  auto run = startRun();
  // With five tests under way no node has finished yet, so the count of 0 below shows that nothing
  // was stored after disposal.
  driveUntil([&] { return controller_->runningTests() == 5; });
  controller_->dispose();
  // The run must still reach its end here, since its coroutine refers to the controller that the
  // fixture is about to destroy.
  driveUntil([&] { return run->done; });
  EXPECT_EQ(controller_->completedCount(), 0);
}

}  // namespace
}  // namespace corvane::test
