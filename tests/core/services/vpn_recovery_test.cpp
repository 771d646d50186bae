// The health monitor, recovery of the current node and automatic fallback, in virtual time.

#include "vpn_service_fixture.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using State = VpnConnectionState;
constexpr qint64 kTick = VpnConnectionService::kHealthIntervalMs;

class VpnRecoveryTest : public VpnServiceFixture {
 protected:
  const Node hk1_ = node("hk1", "香港 01");
  const Node hk2_ = node("hk2", "香港 02");
  const Node hk3_ = node("hk3", "香港 03");
  std::vector<Node> nodes() const { return {hk1_, hk2_, hk3_, node("jp1", "日本 01")}; }

  // Connected on hk1 through an intent (so the fallback list is remembered); the post-connect
  // check has run.
  void connectHk1() {
    ASSERT_TRUE(run(service_->submitUserConnectIntent(hk1_, nodes())));
    advance(9000);
    console_.clear();
  }
};

TEST_F(VpnRecoveryTest, OneFailedProbeLogsTwoStartDeadPathRecoveryAndTheSpacingHolds) {
  connectHk1();
  checks_.probes = {false};
  advance(kTick);
  EXPECT_EQ(consoleWith("proxy_path_probe_failed_record_only"),
            QStringList{"[AutoRecover] event=proxy_path_probe_failed_record_only currentNodeId=hk1 "
                        "streak=1 threshold=2 connectionSequence=1"});
  EXPECT_TRUE(consoleWith("auto_recover_start").isEmpty());

  checks_.probes = {false};
  QStringList notices;
  QObject::connect(service_.get(), &VpnConnectionService::changed, [&] {
    if (service_->statusNotice() && !notices.contains(*service_->statusNotice())) notices << *service_->statusNotice();
  });
  const int starts = host_.count("startTunnel");
  advance(kTick);
  EXPECT_EQ(consoleWith("event=auto_recover_start"),
            QStringList{"[AutoRecover] event=auto_recover_start reason=proxyPathUnreachable "
                        "currentNodeId=hk1 epoch=1 connectionSequence=1"});
  EXPECT_EQ(host_.count("startTunnel"), starts + 1);
  EXPECT_EQ(service_->state(), State::connected);
  EXPECT_TRUE(notices.contains(QStringLiteral("线路已恢复")));
  EXPECT_TRUE(notices.contains(QStringLiteral("线路波动，正在尝试恢复...")));
  EXPECT_TRUE(notices.contains(QStringLiteral("正在恢复当前线路...")));
  EXPECT_EQ(consoleWith("event=auto_recover_current_node_start"),
            QStringList{"[AutoRecover] event=auto_recover_current_node_start "
                        "reason=proxyPathUnreachable currentNodeId=hk1 attempt=1 epoch=1"});
  EXPECT_EQ(consoleWith("event=auto_recover_current_node_success").size(), 1);
  EXPECT_EQ(gate_.calls.back().source, ConnectSource::autoRuntimeRecovery);
  EXPECT_FALSE(service_->statusNotice()) << "the notice clears after 2 s";

  // The reconnect restarted monitoring and the streak. Two more failures within 45 s of the
  // first recovery do not start another one.
  console_.clear();
  checks_.probes = {false, false};
  advance(2 * kTick);
  EXPECT_EQ(consoleWith("proxy_path_probe_failed_record_only").size(), 1);
  EXPECT_TRUE(consoleWith("auto_recover_start").isEmpty());
}

// Only failures in a row count: a passing probe in between starts the count again.
TEST_F(VpnRecoveryTest, APassingProbeResetsTheFailureStreak) {
  connectHk1();
  checks_.probes = {false, true, false};
  advance(3 * kTick);
  EXPECT_EQ(checks_.probeCount, 3);
  EXPECT_TRUE(consoleWith("auto_recover_start").isEmpty());
  EXPECT_EQ(consoleWith("streak=1").size(), 2);

  checks_.probes = {false};
  advance(kTick);
  EXPECT_EQ(consoleWith("event=auto_recover_start reason=proxyPathUnreachable").size(), 1);
}

// The restarted core comes up whether or not the node's server answers: a dead-path recovery
// counts only when the probe passes afterwards, so a node whose server is gone is left for one
// of the same region.
TEST_F(VpnRecoveryTest, ADeadServerIsLeftForTheSameRegion) {
  connectHk1();
  checks_.probes = {false, false, false, false};
  advance(2 * kTick + 10'000);
  EXPECT_EQ(checks_.probes.size(), 0u);
  ASSERT_TRUE(service_->currentNode());
  EXPECT_EQ(service_->currentNode()->id, "hk2");
  EXPECT_EQ(service_->state(), State::connected);
  EXPECT_EQ(service_->statusNotice(), QStringLiteral("已自动切换到 香港 02"));
  EXPECT_EQ(consoleWith("event=auto_recover_current_node_start").size(), 2);
  EXPECT_EQ(consoleWith("event=auto_recover_current_node_failed").size(), 1);
  EXPECT_EQ(consoleWith("auto_fallback_candidates_built"),
            QStringList{"[AutoRecover] event=auto_fallback_candidates_built "
                        "reason=proxyPathUnreachable currentNodeId=hk1 epoch=1 count=2 "
                        "sameRegionOnly=true"});
  EXPECT_TRUE(consoleWith("event=auto_recover_current_node_success").isEmpty());
}

// The gate gives no plan any more (membership gone, say): the recovery stops the dead tunnel
// and ends disconnected instead of "connecting" for ever.
TEST_F(VpnRecoveryTest, ARecoveryWithoutAPlanEndsDisconnected) {
  connectHk1();
  for (const Node& n : nodes()) gate_.plans[n.id] = std::nullopt;
  gate_.noPlanMessage = QStringLiteral("请先开通会员");
  const int stops = host_.count("stopTunnel");
  host_.report("error", "PROCESS_ERROR", "core exited");
  advance(30'000);
  EXPECT_EQ(service_->state(), State::disconnected);
  EXPECT_FALSE(service_->currentNode());
  EXPECT_FALSE(service_->recoveryRunning());
  EXPECT_EQ(host_.count("stopTunnel"), stops + 1);
  EXPECT_EQ(service_->lastError(), QStringLiteral("core exited"));
  EXPECT_EQ(service_->statusNotice(), QStringLiteral("自动恢复失败，请手动选择线路"));
}

TEST_F(VpnRecoveryTest, ProbeFailuresInTheQuietWindowNeverCount) {
  connectHk1();
  calm_.begin();
  checks_.probeOk = false;
  advance(5 * kTick);
  EXPECT_EQ(checks_.probeCount, 0);
  EXPECT_TRUE(consoleWith("AutoRecover").isEmpty());
}

TEST_F(VpnRecoveryTest, ANetworkOutageWaitsEveryFiveSecondsWithoutRecovering) {
  connectHk1();
  checks_.network = false;
  advance(kTick);
  EXPECT_TRUE(service_->networkUnavailable());
  EXPECT_EQ(service_->statusNotice(), QStringLiteral("网络已断开，等待恢复…"));
  const int before = checks_.networkChecks;
  advance(15'000);
  EXPECT_GE(checks_.networkChecks - before, 3);
  EXPECT_EQ(checks_.probeCount, 0);
  // An error report meanwhile does not start a recovery.
  host_.report("error", "PROCESS_ERROR", QString());
  settle();
  EXPECT_TRUE(consoleWith("auto_recover_start").isEmpty());
}

TEST_F(VpnRecoveryTest, TheNetworkComingBackClearsTheNotice) {
  connectHk1();
  checks_.network = false;
  advance(kTick);
  ASSERT_TRUE(service_->networkUnavailable());
  checks_.network = true;
  advance(5000);
  EXPECT_FALSE(service_->networkUnavailable());
  EXPECT_FALSE(service_->statusNotice());
  EXPECT_EQ(service_->state(), State::connected);
}

TEST_F(VpnRecoveryTest, AnErrorWhileAManualSwitchIsPreparedIsSkipped) {
  connectHk1();
  gate_.hold = true;
  auto task = start(service_->submitUserConnectIntent(hk2_, nodes()));
  console_.clear();
  host_.report("error", "PROCESS_ERROR", QString());
  settle();
  const QStringList skips = consoleWith("auto_recover_skip");
  ASSERT_EQ(skips.size(), 1);
  EXPECT_TRUE(skips[0].startsWith("[AutoRecover] event=auto_recover_skip reason=statusError "
                                  "skip=manualSwitchPending currentNodeId=hk1 nativeSwitchInFlight=false "
                                  "manualOverrideUntil=2026-01-01T"))
      << skips[0].toStdString();
  EXPECT_TRUE(skips[0].endsWith("connectionSequence=2")) << "no cooldown, no last error";
  gate_.release();
  advance(5000);
}

TEST_F(VpnRecoveryTest, RecoveryFailsOverToTheSameRegionAndTheGuardRailsHold) {
  connectHk1();
  // hk1 cannot come back; the fallback goes to hk2 (same region).
  outcomes_["hk1"] = "PROCESS_ERROR";
  host_.report("error", "PROCESS_ERROR", "core exited");
  advance(30'000);
  EXPECT_EQ(service_->currentNode()->id, "hk2");
  EXPECT_EQ(service_->state(), State::connected);
  EXPECT_EQ(service_->statusNotice(), QStringLiteral("已自动切换到 香港 02"));
  EXPECT_FALSE(service_->lastError());
  const QStringList events = [&] {
    QStringList out;
    for (const QString& l : consoleWith("[AutoRecover]")) out << l.section(' ', 1, 1);
    return out;
  }();
  EXPECT_EQ(events, (QStringList{"event=auto_recover_start", "event=auto_recover_current_node_start",
                                 "event=auto_recover_current_node_start",
                                 "event=auto_recover_current_node_failed",
                                 "event=auto_fallback_node_blacklisted",
                                 "event=auto_fallback_candidates_built", "event=auto_fallback_start",
                                 "event=auto_fallback_success"}));
  EXPECT_EQ(consoleWith("auto_fallback_candidates_built"),
            QStringList{"[AutoRecover] event=auto_fallback_candidates_built "
                        "reason=currentNodeRecoveryFailed currentNodeId=hk1 epoch=1 count=3 "
                        "sameRegionOnly=false"});
  EXPECT_TRUE(consoleWith("auto_fallback_success")[0].contains("cooldownUntil=2026-01-01T00:"));
  EXPECT_EQ(gate_.calls.back().source, ConnectSource::autoFallback);

  // Within 300 s a new failure is refused by the cool-down.
  console_.clear();
  outcomes_["hk2"] = "PROCESS_ERROR";
  host_.report("error", "PROCESS_ERROR", QString());
  advance(30'000);
  EXPECT_EQ(consoleWith("auto_fallback_cooldown_skip").size(), 1);
  EXPECT_EQ(service_->lastError(), QStringLiteral("当前网络波动较大，请手动选择线路"));
}

// Each automatic switch starts a 300 s cool-down, so real switches alone are at least 600 s
// apart from the first to the third, and the window has moved on by then. The limit holds the
// line when two switches were counted closer together: the second is counted here straight
// after the first.
TEST_F(VpnRecoveryTest, TheThirdAutomaticSwitchInTenMinutesIsRefused) {
  std::vector<Node> many;
  for (int i = 1; i <= 6; ++i) many.push_back(node(QStringLiteral("hk%1").arg(i), QStringLiteral("香港 0%1").arg(i)));
  ASSERT_TRUE(run(service_->submitUserConnectIntent(many[0], many)));
  outcomes_["hk1"] = "PROCESS_ERROR";
  host_.report("error", "PROCESS_ERROR", QString());
  advance(30'000);
  ASSERT_EQ(service_->currentNode()->id, "hk2");
  ASSERT_EQ(service_->statusNotice(), QStringLiteral("已自动切换到 香港 02"));
  service_->_recordAutoSwitchSuccess();

  // Past the cool-down, inside the window: refused by the limit, the tunnel left as it is.
  advance(VpnConnectionService::kAutoSwitchCooldownMs, 5000);
  console_.clear();
  outcomes_["hk2"] = "PROCESS_ERROR";
  host_.report("error", "PROCESS_ERROR", QString());
  advance(30'000);
  const QStringList limit = consoleWith("auto_fallback_limit_skip");
  ASSERT_EQ(limit.size(), 1);
  EXPECT_TRUE(limit[0].startsWith("[AutoRecover] event=auto_fallback_limit_skip "
                                  "reason=currentNodeRecoveryFailed skip=autoSwitchLimit"))
      << limit[0].toStdString();
  EXPECT_TRUE(consoleWith("auto_fallback_start").isEmpty());
  EXPECT_EQ(service_->lastError(), QStringLiteral("当前网络波动较大，请手动选择线路"));

  // Ten minutes after the window began, a switch is allowed again.
  advance(VpnConnectionService::kAutoSwitchWindowMs - VpnConnectionService::kAutoSwitchCooldownMs,
          10'000);
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, false, many[1]), std::nullopt);
}

TEST_F(VpnRecoveryTest, GuardRailsIgnoreChangesOfTheSystemTime) {
  connectHk1();
  runVoid(service_->cancelPendingSwitch());
  ASSERT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, false), "manualOverride");
  outcomes_["hk1"] = "PROCESS_ERROR";
  host_.report("error", "PROCESS_ERROR", QString());
  advance(VpnConnectionService::kManualOverrideMs + 1000);
  // The recovery above could not fall back (manual protection); hk1 is blacklisted.
  ASSERT_TRUE(service_->_isBlacklisted("hk1"));

  // A clock set an hour ahead ends neither the blacklist nor a cool-down; one set back does
  // not stretch them.
  service_->_recordAutoSwitchSuccess();
  clock_.setWallTime(clock_.nowUtc().addSecs(3600));
  EXPECT_TRUE(service_->_isBlacklisted("hk1"));
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, false, hk1_),
            "autoSwitchCooldown");
  clock_.setWallTime(clock_.nowUtc().addSecs(-7200));
  advance(VpnConnectionService::kBlacklistMs, 10'000);
  EXPECT_FALSE(service_->_isBlacklisted("hk1"));
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, false, hk1_), std::nullopt);
}

TEST_F(VpnRecoveryTest, CandidatesForAHongKongNode) {
  const Node current = node("hk0", "香港 00");
  std::vector<Node> list{current,
                         node("hk3", "香港 C"),
                         node("hk1", "香港 A", QString(), "normal"),
                         node("hk2", "香港 B", QString(), "weird"),
                         node("hk4", "香港 D"),
                         node("hkm", "香港 M", QString(), "Maintenance"),
                         node("sg1", "新加坡 A"),
                         node("jp1", "日本 A", QString(), "slow"),
                         node("tw1", "台湾 A"),
                         node("us1", "美国 A"),
                         node("us2", "美国 B")};
  ASSERT_TRUE(run(service_->submitUserConnectIntent(current, list)));
  // hk4 was good before: it leads its group.
  runVoid(service_->disconnect());
  ASSERT_TRUE(run(service_->connectResolved(plan(node("hk4", "香港 D", QStringLiteral("香港"))))));
  const std::vector<Node> all =
      service_->_buildAutoFallbackCandidates(node("hk0", "香港 00", QStringLiteral("香港")), false);
  QStringList got;
  for (const Node& n : all) got << n.id;
  // Ties by name: "台湾 A" sorts before "新加坡 A".
  EXPECT_EQ(got, (QStringList{"hk4", "hk1", "hk3", "tw1", "sg1", "us1"}));
  const std::vector<Node> same =
      service_->_buildAutoFallbackCandidates(node("hk0", "香港 00", QStringLiteral("香港")), true);
  EXPECT_EQ(same.size(), 3u);
  EXPECT_EQ(VpnConnectionService::_nearbyRegionsFor(QStringLiteral("中国香港")),
            (QStringList{QStringLiteral("新加坡"), QStringLiteral("日本"), QStringLiteral("台湾")}));
  EXPECT_TRUE(VpnConnectionService::_nearbyRegionsFor(QStringLiteral("德国")).isEmpty());
}

TEST_F(VpnRecoveryTest, AFailedFallbackTargetIsBlacklistedForTenMinutes) {
  connectHk1();
  outcomes_["hk1"] = "PROCESS_ERROR";
  outcomes_["hk2"] = "PROCESS_ERROR";
  host_.report("error", "PROCESS_ERROR", QString());
  // In small steps, to know when hk2 failed.
  for (int i = 0; i < 600 && consoleWith("targetNodeId=hk2 until=").isEmpty(); ++i) advance(100);
  const qint64 failedAt = clock_.monotonicMs();
  advance(60'000);
  EXPECT_EQ(service_->currentNode()->id, "hk3");
  EXPECT_EQ(consoleWith("auto_fallback_failed").size(), 1);
  const QStringList listed = consoleWith("targetNodeId=hk2 until=");
  ASSERT_EQ(listed.size(), 1);
  EXPECT_TRUE(service_->_isBlacklisted("hk2"));
  EXPECT_TRUE(service_->_isBlacklisted("hk1"));

  // Times written out, measured from the failure: a shorter blacklist must not pass.
  const Node current = node("hk3", "香港 03", QStringLiteral("香港"));
  for (const auto& [afterMs, skipped] :
       std::vector<std::pair<qint64, bool>>{{301'000, true}, {599'000, true}, {601'000, false}}) {
    SCOPED_TRACE(afterMs);
    advance(failedAt + afterMs - clock_.monotonicMs(), 1000);
    QStringList ids;
    for (const Node& n : service_->_buildAutoFallbackCandidates(current, false)) ids << n.id;
    EXPECT_EQ(!ids.contains("hk2"), skipped) << ids.join(' ').toStdString();
  }
}

TEST_F(VpnRecoveryTest, AUserDisconnectDuringRecoveryStopsItWithoutTouchingTheState) {
  connectHk1();
  gate_.hold = true;
  host_.report("error", "PROCESS_ERROR", QString());
  settle();
  ASSERT_TRUE(service_->autoRecovering());
  runVoid(service_->disconnectFromUser());
  ASSERT_EQ(service_->state(), State::disconnected);
  EXPECT_EQ(consoleWith("reason=userDisconnect").size(), 1);
  const int starts = host_.count("startTunnel");
  gate_.release();
  advance(30'000);
  EXPECT_EQ(service_->state(), State::disconnected);
  EXPECT_EQ(host_.count("startTunnel"), starts);
  EXPECT_FALSE(service_->statusNotice());
  EXPECT_FALSE(service_->autoRecovering());
}

// A tap while the current node is being recovered ends the recovery, whatever the state and
// wherever the recovery waits: the user's gate run or start taking over says nothing about
// the node, which is neither blacklisted nor left for an automatic fallback.
TEST_F(VpnRecoveryTest, ATapDuringARecoveryEndsItWithoutBlamingTheNode) {
  struct Case {
    const char* name;
    bool recoveryInGate;  // else: in its restart of the node, which the host never answers
    QString tapped;
  };
  const Case cases[] = {
      {"in the gate, tap on the recovered node", true, "hk1"},
      {"in the gate, tap on another node", true, "hk2"},
      {"restarting, tap on the recovered node", false, "hk1"},
      {"restarting, tap on another node", false, "hk2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes_.clear();
    connectHk1();
    if (c.recoveryInGate) {
      gate_.hold = true;
    } else {
      outcomes_["hk1"] = "silent";
    }
    host_.report("error", "PROCESS_ERROR", "core exited");
    settle();
    ASSERT_TRUE(service_->autoRecovering());
    ASSERT_EQ(service_->state(), State::connecting);
    outcomes_.clear();
    const Node tapped = c.tapped == "hk1" ? hk1_ : hk2_;
    auto tap = start(service_->submitUserConnectIntent(tapped, nodes()));
    gate_.release();
    advance(10'000);
    ASSERT_TRUE(tap->done);
    EXPECT_TRUE(*tap->value);
    EXPECT_EQ(service_->currentNode()->id, c.tapped);
    EXPECT_EQ(service_->state(), State::connected);
    EXPECT_FALSE(service_->recoveryRunning());
    EXPECT_FALSE(service_->_isBlacklisted("hk1"));
    EXPECT_TRUE(consoleWith("auto_recover_current_node_failed").isEmpty());
    EXPECT_TRUE(consoleWith("auto_fallback_start").isEmpty());
    EXPECT_EQ(consoleWith("reason=manualSwitch").size(), 1);
    // Nothing of the recovery comes back later.
    advance(40'000);
    EXPECT_EQ(service_->currentNode()->id, c.tapped);
    EXPECT_EQ(service_->state(), State::connected);
    runVoid(service_->disconnectFromUser());
  }
}

// A restart refused for a reason of this machine (the local proxy port taken by another
// program) says nothing against the node: the recovery ends with that reason, no node is
// blacklisted, and no other node is tried, as every one would meet the same port.
TEST_F(VpnRecoveryTest, ALocalStartFailureBlamesNoNode) {
  struct Case {
    const char* name;
    bool deadPath;            // else: the core exited
    QString currentOutcome;   // the restart of hk1
    QStringList started;      // after the failure
    QStringList blacklisted;  // of hk1, hk2
    int fallbackStarts;
  };
  const Case cases[] = {
      {"core exited, restart refused", false, "LOCAL_PORT_IN_USE", {"hk1"}, {}, 0},
      {"dead path, restart refused", true, "LOCAL_PORT_IN_USE", {"hk1"}, {}, 0},
      // hk1 fails as a node does (two restarts of three attempts); the fallback's first
      // target then meets the taken port.
      {"fallback target refused",
       false,
       "PROCESS_ERROR",
       {"hk1", "hk1", "hk1", "hk1", "hk1", "hk1", "hk2"},
       {"hk1"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes_.clear();
    connectHk1();
    started_.clear();
    for (const Node& n : nodes()) outcomes_[n.id] = "LOCAL_PORT_IN_USE";
    outcomes_["hk1"] = c.currentOutcome;
    if (c.deadPath) {
      checks_.probes = {false, false};
      advance(2 * kTick);
    } else {
      host_.report("error", "PROCESS_ERROR", "core exited");
    }
    advance(30'000);
    EXPECT_EQ(started_, c.started);
    QStringList blacklisted;
    for (const QString id : {"hk1", "hk2"}) {
      if (service_->_isBlacklisted(id)) blacklisted << id;
    }
    EXPECT_EQ(blacklisted, c.blacklisted);
    EXPECT_EQ(service_->state(), State::disconnected);
    EXPECT_FALSE(service_->recoveryRunning());
    ASSERT_TRUE(service_->lastError());
    EXPECT_TRUE(service_->lastError()->startsWith("LOCAL_PORT_IN_USE"))
        << service_->lastError()->toStdString();
    EXPECT_EQ(consoleWith("auto_fallback_start").size(), c.fallbackStarts);
  }
}

TEST_F(VpnRecoveryTest, SkipReasonsInTheirOrder) {
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, true), "noConnectedNode");
  connectHk1();
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, true), std::nullopt);
  gate_.set(ConnectStatus::needSubscribe, std::nullopt, std::nullopt);
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, true), "needSubscribe");
  gate_.set(ConnectStatus::fetchingLatestNode, std::nullopt, std::nullopt);
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, true), std::nullopt);
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::proxyPathUnreachable, true),
            "membershipOrNodeSyncing");
  gate_.set(ConnectStatus::connected, std::nullopt, std::nullopt);
  calm_.begin();
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::proxyPathUnreachable, true), "syncBurstCalm");
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, false), std::nullopt);
  runVoid(service_->cancelPendingSwitch());
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, false), "manualOverride");
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, true), std::nullopt);
  advance(VpnConnectionService::kManualOverrideMs, 1000);
  EXPECT_EQ(service_->_canAutoRecover(AutoRecoverReason::statusError, false), std::nullopt);
}

}  // namespace
