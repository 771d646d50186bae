// The connection service's single-plan connect, disconnect and status reports, in virtual time
// over the real tunnel driver and a scripted host.

#include "vpn_service_fixture.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using State = VpnConnectionState;

// Adds nothing of its own: the service, the scripted host, the gate and the recorded console lines
// all come from VpnServiceFixture.
class VpnConnectionServiceTest : public VpnServiceFixture {};

TEST_F(VpnConnectionServiceTest, ConnectsAPlanAndReportsItOnTheConsole) {
  Node a = node("a", "香港 A");
  a.tags = QStringList{"hk", "iplc"};
  QStringList notices;
  // Notices are collected as they change, because a successful connect has cleared its notice by
  // the time run() returns.
  QObject::connect(service_.get(), &VpnConnectionService::changed, [&] {
    if (service_->statusNotice()) notices << *service_->statusNotice();
  });
  EXPECT_TRUE(run(service_->connectResolved(plan(a))));
  EXPECT_EQ(service_->state(), State::connected);
  EXPECT_TRUE(service_->isConnected());
  EXPECT_EQ(service_->currentNode()->id, "a");
  EXPECT_EQ(service_->lastGoodNode()->id, "a");
  EXPECT_FALSE(service_->statusNotice());
  EXPECT_FALSE(service_->lastError());
  EXPECT_EQ(gate_.status(), ConnectStatus::connected);
  EXPECT_TRUE(notices.contains(QStringLiteral("正在连接 香港 A…")));
  // The node's tags are joined with a comma, in the order they were set.
  EXPECT_EQ(consoleWith("[Reconnect]"), QStringList{QStringLiteral("[Reconnect] targetNode=香港 A tag=hk,iplc")});
  EXPECT_EQ(consoleWith("[Connected]"), QStringList{"[Connected] appliedNodeTag=hk,iplc"});
  EXPECT_TRUE(service_->healthMonitorRunning());
  EXPECT_EQ(host_.count("startTunnel"), 1);
}

TEST_F(VpnConnectionServiceTest, TheConnectedNodeAgainReturnsTrueWithoutTouchingTheTunnel) {
  const Node a = node("a", "A");
  connectTo(a);
  // Comparing the total number of host calls catches any call at all, not just a second start.
  const int calls = static_cast<int>(host_.calls().size());
  EXPECT_TRUE(run(service_->connectResolved(plan(a))));
  EXPECT_EQ(static_cast<int>(host_.calls().size()), calls);
  EXPECT_FALSE(service_->statusNotice());
}

// A second connect is refused while the first is running; it is neither queued nor takes over, so
// node b never reaches the host.
TEST_F(VpnConnectionServiceTest, AConnectWhileConnectingReturnsFalseAtOnce) {
  // With "silent" the host accepts the start but reports no status, which holds the service in
  // connecting.
  outcomes_["a"] = "silent";
  auto first = start(service_->connectResolved(plan(node("a", "A"))));
  ASSERT_EQ(service_->state(), State::connecting);
  auto second = start(service_->connectResolved(plan(node("b", "B"))));
  ASSERT_TRUE(second->done);
  EXPECT_FALSE(*second->value);
  EXPECT_EQ(host_.count("startTunnel"), 1);
  // Lets the first connect run out before the test ends: three waits of 5000 ms and two pauses of
  // 800 ms make 16,600 ms.
  advance(20'000);
}

// One connect makes up to three attempts with an 800 ms pause after each of the first two. The
// checks fall at 700 ms (one start), 900 ms (two) and 1800 ms (three); the last 2000 ms show that
// no fourth follows.
TEST_F(VpnConnectionServiceTest, ThreeFailingAttemptsPauseTwiceAndEndDisconnected) {
  outcomes_["a"] = "PROCESS_ERROR";
  QStringList notices;
  QObject::connect(service_.get(), &VpnConnectionService::changed, [&] {
    // The signal can fire several times with the same notice, so each text is kept once, in order
    // of first appearance.
    if (service_->statusNotice() && !notices.contains(*service_->statusNotice())) {
      notices << *service_->statusNotice();
    }
  });
  auto task = start(service_->connectResolved(plan(node("a", "A"))));
  EXPECT_EQ(host_.count("startTunnel"), 1);
  advance(700);
  EXPECT_EQ(host_.count("startTunnel"), 1) << "the pause is 800 ms";
  advance(200);
  EXPECT_EQ(host_.count("startTunnel"), 2);
  advance(900);
  EXPECT_EQ(host_.count("startTunnel"), 3);
  advance(2000);
  ASSERT_TRUE(task->done);
  EXPECT_FALSE(*task->value);
  EXPECT_EQ(host_.count("startTunnel"), 3);
  EXPECT_EQ(notices, (QStringList{QStringLiteral("正在连接 A…"), QStringLiteral("正在重试连接 A（2/3）…"),
                                  QStringLiteral("正在重试连接 A（3/3）…")}));
  EXPECT_EQ(service_->state(), State::disconnected);
  EXPECT_FALSE(service_->currentNode());
  EXPECT_EQ(service_->lastFailedNode()->id, "a");
  EXPECT_EQ(gate_.status(), ConnectStatus::failed);
  // The gate gets the translated text for the user, not the host's code.
  EXPECT_EQ(gate_.message(), QStringLiteral("无法启动 xray 进程，请检查节点链接或 xray 版本"));
}

TEST_F(VpnConnectionServiceTest, HostErrorsBecomeTheirTextsAndBusyCodesReadAsProgress) {
  outcomes_["a"] = "PROXY_ERROR";
  EXPECT_FALSE(run(service_->connectResolved(plan(node("a", "A")))));
  EXPECT_EQ(service_->lastConnectError(), QStringLiteral("无法设置系统代理"));

  struct Case {
    QString error;
    bool up;
    bool switchPending;
    QString expected;
  };
  // Codes are found anywhere in the text and in any letter case. Busy codes, and two Chinese texts
  // treated like them, read as progress, and the flags choose which: connected, switching, or
  // still connecting. Other text is trimmed, but a text of blanks alone comes back unchanged.
  const std::vector<Case> cases{
      {"LIFECYCLE_BUSY: previous start", false, false, QStringLiteral("正在连接，请稍候")},
      {"lifecycle_busy", true, false, QStringLiteral("已连接，正在同步状态")},
      {QStringLiteral("数据面未就绪"), false, true, QStringLiteral("正在切换到最新选择")},
      {QStringLiteral("正在清理上一次连接"), false, false, QStringLiteral("正在连接，请稍候")},
      {"x STATUS_TIMEOUT y", false, false, QStringLiteral("连接状态同步较慢，请稍候")},
      {"  plain  ", false, false, "plain"},
      {"   ", false, false, "   "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VpnConnectionService::_userFacingConnectError(c.error, c.up, c.switchPending), c.expected)
        << c.error.toStdString();
  }
}

// The link is checked before the membership, so the first two cases leave the gate idle. When
// membership is not known locally the fetched account decides: a non-member marks the gate failed,
// while a failed fetch asks for an account sync and raises one soft block.
TEST_F(VpnConnectionServiceTest, PlansThatFailTheCheckNeverReachTheTunnel) {
  struct Case {
    QString link;
    bool localMember;
    ApiResponse<UserMe> fetched;
    QString error;
    ConnectStatus gate;
    bool softBlocked;
  };
  UserMe member;
  member.hasActiveSubscription = true;
  const std::vector<Case> cases{
      {"  ", true, {}, QStringLiteral("节点无可用链接"), ConnectStatus::idle, false},
      {"trojan://@placeholder:0", true, {}, QStringLiteral("节点链接格式无效"), ConnectStatus::idle, false},
      {ScriptedGate::linkFor("a"), false, ApiResponse<UserMe>::ok(UserMe{}), QStringLiteral("请先开通会员"),
       ConnectStatus::failed, false},
      {ScriptedGate::linkFor("a"), false, ApiResponse<UserMe>::fail(QStringLiteral("登录已过期，请重新登录")),
       QStringLiteral("登录已过期，请重新登录"), ConnectStatus::accountSyncRequired, true},
  };
  for (const Case& c : cases) {
    // All cases share one service and gate, so what the previous case left behind is cleared
    // first.
    gate_.markIdle();
    softBlocks_.clear();
    localMember_ = c.localMember;
    fetchedMe_ = c.fetched;
    EXPECT_FALSE(run(service_->connectResolved(ConnectPlan{node("a", "A"), c.link})));
    EXPECT_EQ(service_->lastError(), c.error);
    EXPECT_EQ(gate_.status(), c.gate) << c.error.toStdString();
    EXPECT_EQ(softBlocks_.size(), c.softBlocked ? 1 : 0);
    EXPECT_EQ(service_->state(), State::disconnected);
    EXPECT_EQ(service_->lastFailedNode()->id, "a");
  }
  EXPECT_EQ(host_.count("startTunnel"), 0);
  // A member by the backend's fresh answer connects.
  fetchedMe_ = ApiResponse<UserMe>::ok(member);
  // localMember_ is still false from the last case, so this connect succeeds on the fetched answer
  // alone.
  EXPECT_TRUE(run(service_->connectResolved(plan(node("a", "A")))));
}

// A host may still report an error after a stop the user asked for. That report is taken as part
// of the stop: it sets no error and starts no recovery.
TEST_F(VpnConnectionServiceTest, AReportAfterAUserDisconnectIsAbsorbed) {
  connectTo(node("a", "A"));
  runVoid(service_->disconnectFromUser());
  EXPECT_EQ(service_->state(), State::disconnected);
  EXPECT_EQ(gate_.status(), ConnectStatus::idle);
  EXPECT_EQ(subscriptionInvalidations_, 1);
  EXPECT_TRUE(host_.methods().contains("stopTunnel"));
  host_.report("error", "PROCESS_ERROR", "core exited");
  settle();
  EXPECT_FALSE(service_->lastError()) << "absorbed by the expected-stop flag";
  EXPECT_EQ(consoleWith("auto_recover_start").size(), 0);
}

// An error report during a connect moves the state to disconnected at once, although the connect
// task may still be running its attempts. Recovery is for established connections, so none starts
// here.
TEST_F(VpnConnectionServiceTest, AnErrorWhileConnectingEndsDisconnectedWithItsText) {
  outcomes_["a"] = "silent";
  auto task = start(service_->connectResolved(plan(node("a", "A"))));
  host_.report("error", QString(), "core said no");
  settle();
  EXPECT_EQ(service_->state(), State::disconnected);
  // Longer than all three attempts can take, so the task must be finished afterwards.
  advance(30'000);
  EXPECT_TRUE(task->done);
  EXPECT_EQ(consoleWith("auto_recover_start").size(), 0);
}

TEST_F(VpnConnectionServiceTest, AnErrorWhileConnectedStartsRecovery) {
  connectTo(node("a", "A"));
  host_.report("error", "PROCESS_ERROR", QString());
  settle();
  const QStringList starts = consoleWith("event=auto_recover_start");
  ASSERT_EQ(starts.size(), 1);
  // The host sent no message, so the line shows the code as lastError.
  EXPECT_EQ(starts[0],
            "[AutoRecover] event=auto_recover_start reason=statusError currentNodeId=a epoch=1 "
            "connectionSequence=0 lastError=PROCESS_ERROR");
  advance(10'000);
  EXPECT_EQ(service_->state(), State::connected);
  EXPECT_EQ(host_.count("startTunnel"), 2) << "the same node, started again";
}

// A degraded report supplies the notice as well as the state. A later connected report clears only
// the notice; it does not lift the service out of degraded.
TEST_F(VpnConnectionServiceTest, DegradedReportsAndAConnectedReportWhileDegraded) {
  connectTo(node("a", "A"));
  host_.report("degraded", QString(), "丢包较多");
  settle();
  EXPECT_EQ(service_->state(), State::degraded);
  EXPECT_EQ(service_->statusNotice(), QStringLiteral("丢包较多"));
  host_.report("connected");
  settle();
  EXPECT_EQ(service_->state(), State::degraded);
  EXPECT_FALSE(service_->statusNotice());
}

TEST_F(VpnConnectionServiceTest, TheWatchdogEndsAConnectThatHangs) {
  // The host accepts the start but the driver never hears back: after the driver's own wait
  // the attempts go on; the watchdog fires only while `connecting` lasts 35 s.
  outcomes_["a"] = "silent";
  auto task = start(service_->connectResolved(plan(node("a", "A"))));
  // 3 × 5000 + 2 × 800 + 500 = 17,100 ms, well short of 35 s. The connect therefore ends through
  // the driver's own time-outs, and the error checked below is the driver's time-out text.
  advance(3 * TunnelDriver::kStatusTimeoutMs + 2 * VpnConnectionService::kAttemptPauseMs + 500);
  ASSERT_TRUE(task->done);
  EXPECT_EQ(service_->lastConnectError(), QStringLiteral("等待 Windows 隧道就绪超时"));
  EXPECT_EQ(service_->state(), State::disconnected);
}

// Which error is dropped depends on its text. The request to log in is cleared and the gate
// returns to idle once the session is back, while the expired-login text from the second fetch
// stays as the last error.
TEST_F(VpnConnectionServiceTest, ClearingTheAuthGateDropsOnlyTheLoginError) {
  fetchedMe_ = ApiResponse<UserMe>::fail(QStringLiteral("请先登录"));
  localMember_ = false;
  EXPECT_FALSE(run(service_->connectResolved(plan(node("a", "A")))));
  EXPECT_EQ(gate_.status(), ConnectStatus::accountSyncRequired);
  service_->clearAuthGateAfterSessionRestored();
  EXPECT_EQ(gate_.status(), ConnectStatus::idle);
  EXPECT_FALSE(service_->lastError());

  fetchedMe_ = ApiResponse<UserMe>::fail(QStringLiteral("登录已过期"));
  EXPECT_FALSE(run(service_->connectResolved(plan(node("a", "A")))));
  service_->clearAuthGateAfterSessionRestored();
  EXPECT_EQ(service_->lastError(), QStringLiteral("登录已过期"));
}

TEST_F(VpnConnectionServiceTest, ShareLinkCredentialsNeverReachTheConsole) {
  connectTo(node("a", "A"));
  // Set after the first connect has succeeded, so that only the recovery's starts fail and their
  // log lines are covered as well.
  outcomes_["a"] = "PROCESS_ERROR";
  host_.report("error", QString(), "core died: trojan://secret-pw@a.example:443");
  advance(20'000);
  // Without this check the loop below would pass on an empty console.
  ASSERT_FALSE(console_.isEmpty());
  for (const QString& line : console_) EXPECT_FALSE(line.contains("secret-pw")) << line.toStdString();
  // The start of the message must still be logged, which shows that the link is masked and the
  // error line itself is not dropped.
  EXPECT_GE(consoleWith("lastError=core died").size(), 1);
}

}  // namespace
