// User intents, the fallback order, switching and the post-connect check.

#include "vpn_service_fixture.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using State = VpnConnectionState;

// Drives the VPN service through user taps in virtual time and checks which nodes are asked for,
// started and left connected. A tap passes through the gate, which answers with a plan or none,
// and then the host starts the planned node. Tests script both ends beforehand: gate_.plans and
// gate_.hold shape the gate's answer, outcomes_ makes a node's start fail. They then read
// gate_.calls, started_ and the console lines to see the route taken. Time moves only when a test
// advances it, so the order of hold, tap, release and advance decides which situation is tested.
class VpnIntentsTest : public VpnServiceFixture {
 protected:
  const Node a_ = node("a", "香港 A");
  const Node b_ = node("b", "香港 B");
  const Node c_ = node("c", "香港 C");
  const Node d_ = node("d", "香港 D");
  const Node far_ = node("j", "日本 J");
  std::vector<Node> all() const { return {a_, b_, c_, d_, far_}; }
};

// Reduces nodes to their ids and keeps their order, so a comparison checks the sequence as well as
// the membership.
QStringList ids(const std::vector<Node>& nodes) {
  QStringList out;
  for (const Node& n : nodes) out << n.id;
  return out;
}

TEST_F(VpnIntentsTest, FallbackOrderPutsSameRegionByLatencyFirstAndOtherRegionsLast) {
  const Node t = node("t", "T", "HK"), b = node("b", "B", "HK"), c = node("c", "C", "HK"),
             d = node("d", "D", "HK"), x = node("x", "X", "JP"), y = node("y", "Y", "JP");
  // The 0 for d counts as no measurement, not as the fastest: d comes after c (40) and b (80). The
  // 10 of x does not lift it above the HK nodes, because region is compared before latency; y has
  // no entry and follows x. The node with the empty id is dropped.
  const NodeLatencies latencies{{"b", 80}, {"c", 40}, {"x", 10}, {"d", 0}};
  EXPECT_EQ(ids(VpnConnectionService::_buildFallbackOrder(t, {y, b, x, t, c, d, node("", "E", "HK")},
                                                          latencies)),
            (QStringList{"t", "c", "b", "d", "x", "y"}));
  // A target that is not visible is not put first; without latencies the order is kept.
  EXPECT_EQ(ids(VpnConnectionService::_buildFallbackOrder(node("z", "Z", "JP"), {b, x, y}, std::nullopt)),
            (QStringList{"x", "y", "b"}));
}

TEST_F(VpnIntentsTest, ThreeQuickTapsRunTheFirstAndTheLast) {
  // With the gate held, the run for a stays unfinished while the next two taps arrive; otherwise
  // it could be over before they count as waiting.
  gate_.hold = true;
  auto ta = start(service_->submitUserConnectIntent(a_, all()));
  auto tb = start(service_->submitUserConnectIntent(b_, all()));
  EXPECT_EQ(service_->statusNotice(), QStringLiteral("正在连接，请稍候"));
  auto tc = start(service_->submitUserConnectIntent(c_, all()));
  // Only one intent waits behind the running one. The tap on c takes the place of b, whose task
  // resolves to false at once, before the gate has answered anything.
  ASSERT_TRUE(tb->done) << "B is replaced by C while waiting";
  EXPECT_FALSE(*tb->value);
  EXPECT_FALSE(ta->done);
  gate_.release();
  advance(5000);
  ASSERT_TRUE(ta->done);
  EXPECT_TRUE(*ta->value);
  gate_.release();
  advance(5000);
  ASSERT_TRUE(tc->done);
  EXPECT_TRUE(*tc->value);
  EXPECT_EQ(service_->currentNode()->id, "c");
  // Tap b never reaches the host, while a is still connected in full before c gets its turn.
  EXPECT_EQ(started_, (QStringList{"a", "c"}));
}

TEST_F(VpnIntentsTest, ASecondTapOnTheConnectingNodeSharesItsOutcome) {
  gate_.hold = true;
  auto first = start(service_->submitUserConnectIntent(a_, all()));
  auto again = start(service_->submitUserConnectIntent(a_, all()));
  EXPECT_EQ(service_->statusNotice(), QStringLiteral("正在连接，请稍候"));
  gate_.release();
  advance(5000);
  ASSERT_TRUE(first->done && again->done);
  EXPECT_TRUE(*first->value);
  EXPECT_TRUE(*again->value);
  // Both tasks resolve from one gate call, so the repeated tap joined the running attempt instead
  // of queueing a second one.
  EXPECT_EQ(gate_.calls.size(), 1u);
}

TEST_F(VpnIntentsTest, BannerOnlyCandidatesLeaveNothingToConnect) {
  // The name reads as a notice of the days left, not as a server. Such entries are filtered out by
  // name, and with nothing left the run ends before the gate is asked.
  const Node banner = node("x", QStringLiteral("剩余天数：3天"));
  EXPECT_FALSE(run(service_->submitUserConnectIntent(banner, {banner})));
  EXPECT_EQ(service_->lastError(), QStringLiteral("没有可连接的节点（已排除到期提示类条目）"));
  EXPECT_TRUE(gate_.calls.empty());
}

TEST_F(VpnIntentsTest, FallsBackThroughTheOrderUntilOneConnects) {
  outcomes_["a"] = "PROCESS_ERROR";
  QStringList notices;
  // Each notice is soon replaced by the next, so distinct ones are collected on every change;
  // reading the notice after the run would miss the one about a.
  QObject::connect(service_.get(), &VpnConnectionService::changed, [&] {
    if (service_->statusNotice() && !notices.contains(*service_->statusNotice())) {
      notices << *service_->statusNotice();
    }
  });
  // The latencies turn the walk into a, c, b, d, j: the chosen node, then c (30) before b (60),
  // then d without a measurement, and the Japanese node last.
  EXPECT_TRUE(run(service_->submitUserConnectIntent(a_, all(), NodeLatencies{{"c", 30}, {"b", 60}})));
  EXPECT_EQ(service_->currentNode()->id, "c");
  // A node that fails gets three starts before the walk moves on. The gate is asked once per node,
  // not per start, hence two calls for four starts.
  EXPECT_EQ(started_, (QStringList{"a", "a", "a", "c"}));
  EXPECT_TRUE(notices.contains(QStringLiteral("香港 A 不可用，尝试下一节点")));
  ASSERT_EQ(gate_.calls.size(), 2u);
  EXPECT_TRUE(gate_.calls[0].allowPolling);
  EXPECT_FALSE(gate_.calls[1].allowPolling) << "only the first pass polls";
  // The second request no longer offers a, whereas the remembered list below keeps the whole order
  // including the failed node.
  EXPECT_EQ(gate_.calls[1].candidateIds, (QStringList{"c", "b", "d", "j"}));
  EXPECT_EQ(gate_.calls[0].source, ConnectSource::fallback);
  EXPECT_EQ(ids(service_->rememberedFallbackList()), (QStringList{"a", "c", "b", "d", "j"}));
}

TEST_F(VpnIntentsTest, AGateWithoutAPlanEndsTheRun) {
  // An entry holding nullopt makes the gate answer without a plan. That differs from a failed
  // start: the walk stops here and does not go on to b.
  gate_.plans["a"] = std::nullopt;
  EXPECT_FALSE(run(service_->submitUserConnectIntent(a_, all())));
  EXPECT_EQ(gate_.calls.size(), 1u);
  EXPECT_EQ(service_->lastError(), QStringLiteral("节点正在同步，请稍候"));
  EXPECT_TRUE(started_.isEmpty());
}

// The gate may hand back a plan for a node the walk did not ask for (it also reads the
// backend's whole list). Only nodes of the walk are started, the node asked for leaves the
// list whatever the plan named, and the walk ends.
TEST_F(VpnIntentsTest, TheWalkStartsOnlyItsOwnNodesAndDropsTheOneItAskedFor) {
  const Node outside = node("x", "香港 X");
  struct Case {
    const char* name;
    std::map<QString, std::optional<ConnectPlan>> plans;
    std::map<QString, QString> outcomes;
    bool connected;
    QStringList started;
    QStringList asked;
  };
  // In the third case the gate answers the request for a with c. After three failed starts of c,
  // both a and c are gone, so only b and d are still asked for. Keeping c would ask for it again,
  // and keeping a would repeat the same request.
  const Case cases[] = {
      {"a plan outside the walk that would fail",
       {{"a", plan(outside)}},
       {{"x", "PROCESS_ERROR"}},
       false,
       {},
       {"a"}},
      {"a plan outside the walk that would connect", {{"a", plan(outside)}}, {}, false, {}, {"a"}},
      {"a substitute inside the walk fails: both leave",
       {{"a", plan(c_)}},
       {{"c", "PROCESS_ERROR"}, {"b", "PROCESS_ERROR"}, {"d", "PROCESS_ERROR"}},
       false,
       {"c", "c", "c", "b", "b", "b", "d", "d", "d"},
       {"a", "b", "d"}},
  };
  // All cases run on the same service and doubles, so plans, calls, outcomes and starts are set
  // afresh each round, and the disconnect at the end keeps a round from beginning on a tunnel left
  // by the previous one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gate_.plans = c.plans;
    gate_.calls.clear();
    outcomes_ = c.outcomes;
    started_.clear();
    // The cases with the outside plan walk a alone, so dropping a must leave nothing to try. The
    // count test comes first because at() throws for a missing key.
    const std::vector<Node> walk = c.plans.count("a") && c.plans.at("a")->node.id == "x"
                                       ? std::vector<Node>{a_}
                                       : std::vector<Node>{a_, b_, c_, d_};
    EXPECT_EQ(run(service_->submitUserConnectIntent(a_, walk), 120'000), c.connected);
    EXPECT_EQ(started_, c.started);
    QStringList asked;
    for (const auto& call : gate_.calls) asked << call.wantedId;
    EXPECT_EQ(asked, c.asked);
    runVoid(service_->disconnect());
  }
}

// A start refused for a reason of this machine (the local port taken by another program):
// no retry, no other node, and the reason stays.
TEST_F(VpnIntentsTest, APortTakenByAnotherProgramEndsTheWalkAtOnce) {
  // Every node would fail the same way, so a walk that wrongly moved on would show up as further
  // ids in started_.
  for (const Node& n : all()) outcomes_[n.id] = "LOCAL_PORT_IN_USE";
  EXPECT_FALSE(run(service_->submitUserConnectIntent(a_, all())));
  // One start instead of the usual three: this kind of failure is not retried even on the same
  // node.
  EXPECT_EQ(started_, QStringList{"a"});
  EXPECT_EQ(gate_.calls.size(), 1u);
  ASSERT_TRUE(service_->lastError());
  EXPECT_TRUE(service_->lastError()->startsWith("LOCAL_PORT_IN_USE"));
}

std::vector<Node> manyNodes(int count, const QString& region) {
  std::vector<Node> out;
  for (int i = 0; i < count; ++i) {
    Node n;
    n.id = QStringLiteral("n%1").arg(i);
    // Numbers are padded to three digits, as in "香港 005", while ids stay unpadded, as in "n5".
    // Only id and name are set, so the region has to be found from the name.
    n.name = QStringLiteral("%1 %2").arg(region).arg(i, 3, 10, QLatin1Char('0'));
    out.push_back(n);
  }
  return out;
}

// A user's connect walks the chosen node and a few others (its region first, then the nearby
// regions, then one from elsewhere), however many nodes are listed.
TEST_F(VpnIntentsTest, AWalkOverManyFailingNodesIsBounded) {
  std::vector<Node> nodes = manyNodes(300, QStringLiteral("香港"));
  // The prefix keeps ids unique; without it the Japanese nodes would share n0 to n2 with the Hong
  // Kong ones and also their scripted outcomes.
  for (const Node& n : manyNodes(3, QStringLiteral("日本")))
    nodes.push_back(node("jp" + n.id, n.name));
  for (const Node& n : manyNodes(2, QStringLiteral("美国")))
    nodes.push_back(node("us" + n.id, n.name));
  for (const Node& n : nodes) outcomes_[n.id] = "PROCESS_ERROR";
  EXPECT_FALSE(run(service_->submitUserConnectIntent(nodes[5], nodes), 120'000));
  QStringList asked;
  for (const auto& call : gate_.calls) asked << call.wantedId;
  // Seven of 305 nodes are asked for: the chosen n5, three more from Hong Kong, two from Japan and
  // one from the United States. The nodes jpn2 and usn1 are already beyond the bound.
  EXPECT_EQ(asked, (QStringList{"n5", "n0", "n1", "n2", "jpn0", "jpn1", "usn0"}));
  EXPECT_EQ(started_.size(), 7 * VpnConnectionService::kConnectAttempts);
  EXPECT_EQ(service_->lastError(),
            QStringLiteral("无法启动 xray 进程，请检查节点链接或 xray 版本"));
  // Automatic fallback still chooses from the whole order.
  EXPECT_EQ(service_->rememberedFallbackList().size(), nodes.size());
}

// A newer tap ends a long walk: the node being tried gets no further retry, no further node is
// tried, and the newer choice runs next; also when the tap came while the gate was asked.
TEST_F(VpnIntentsTest, ANewerTapEndsARunningWalk) {
  const std::vector<Node> nodes = manyNodes(300, QStringLiteral("香港"));
  for (const Node& n : nodes) outcomes_[n.id] = "PROCESS_ERROR";
  // The newer tap arrives at two different moments: while n0 is in its failing starts, or while
  // its gate request is still unanswered. The walk has to notice it at both.
  for (const bool inGate : {false, true}) {
    SCOPED_TRACE(inGate ? "asking the gate" : "starting a node");
    started_.clear();
    gate_.calls.clear();
    gate_.hold = inGate;
    auto first = start(service_->submitUserConnectIntent(nodes[0], nodes));
    advance(300);
    auto newer = start(service_->submitUserConnectIntent(a_, all()));
    gate_.release();
    advance(3000);
    ASSERT_TRUE(first->done);
    EXPECT_FALSE(*first->value);
    ASSERT_TRUE(newer->done);
    EXPECT_TRUE(*newer->value);
    EXPECT_EQ(service_->currentNode()->id, "a");
    EXPECT_EQ(started_.last(), "a");
    // At most one start of n0 and the one of a. A retry of n0 or a start of n1 would exceed this.
    EXPECT_LE(started_.size(), 2) << started_.join(' ').toStdString();
    EXPECT_EQ(gate_.calls.size(), 2u);
    // The walk that was cut short must not leave its failure behind for the newer choice, which
    // succeeded.
    EXPECT_FALSE(service_->lastError());
    runVoid(service_->disconnect());
  }
}

// The exit sequence has begun: no connect of any kind and no recovery starts a core after its
// final disconnect.
TEST_F(VpnIntentsTest, NothingConnectsOnceTheExitSequenceRuns) {
  EXPECT_TRUE(run(service_->submitUserConnectIntent(a_, all())));
  // Taken after the first connect, so the comparison further down counts only starts made once
  // connects are refused.
  const int starts = host_.count("startTunnel");
  service_->refuseConnectsForExit();
  // On a connected tunnel this report would normally begin a recovery; the ten seconds that follow
  // give one time to appear.
  host_.report("error", "PROCESS_ERROR", "core exited");
  advance(10'000);
  EXPECT_FALSE(service_->recoveryRunning());
  EXPECT_FALSE(run(service_->submitUserConnectIntent(b_, all())));
  // This entry takes a ready plan and does not ask the gate, so it needs its own refusal. The
  // intent for b is turned down before the gate as well, which leaves the call count at 1.
  EXPECT_FALSE(run(service_->connectResolved(plan(c_))));
  EXPECT_EQ(host_.count("startTunnel"), starts);
  EXPECT_EQ(gate_.calls.size(), 1u);
}

TEST_F(VpnIntentsTest, TheLastFailedNodeGivesWayToTheLastGoodOne) {
  // One-node lists set up the history: b becomes the last good node, and a then fails with no
  // other node to fall back to, so it is recorded as the last failed one.
  EXPECT_TRUE(run(service_->submitUserConnectIntent(b_, {b_})));
  runVoid(service_->disconnectFromUser());
  outcomes_["a"] = "PROCESS_ERROR";
  EXPECT_FALSE(run(service_->submitUserConnectIntent(a_, {a_})));
  ASSERT_EQ(service_->lastFailedNode()->id, "a");
  started_.clear();
  EXPECT_TRUE(run(service_->submitUserConnectIntent(a_, all())));
  // Although a was tapped, b is the only node started; a does not even get a first attempt before
  // the replacement.
  EXPECT_EQ(started_, QStringList{"b"});
}

TEST_F(VpnIntentsTest, ChoosingAnotherNodeWhileConnectedSwitches) {
  EXPECT_TRUE(run(service_->submitUserConnectIntent(a_, all())));
  gate_.hold = true;
  auto task = start(service_->submitUserConnectIntent(b_, all()));
  EXPECT_EQ(service_->switchJobStatus(), SwitchJobStatus::preparingTarget);
  EXPECT_EQ(service_->pendingNodeId(), "b");
  EXPECT_EQ(service_->switchMessage(), QStringLiteral("正在准备..."));
  EXPECT_TRUE(service_->hasPendingSwitch());
  // A tap while connected goes to the gate as a node tap; a connect from the disconnected state
  // uses the fallback source instead.
  EXPECT_EQ(gate_.calls.back().source, ConnectSource::serverNodeTap);
  gate_.release();
  advance(5000);
  ASSERT_TRUE(task->done);
  EXPECT_TRUE(*task->value);
  EXPECT_EQ(service_->currentNode()->id, "b");
  EXPECT_EQ(service_->switchJobStatus(), SwitchJobStatus::idle);
  EXPECT_FALSE(service_->switchMessage());
  // The manual choice protects itself and is logged.
  EXPECT_EQ(consoleWith("reason=manualSwitch").size(), 1);
}

TEST_F(VpnIntentsTest, AFailedSwitchIsShownOnItsNode) {
  EXPECT_TRUE(run(service_->submitUserConnectIntent(a_, all())));
  // The switch fails while the target is being prepared, before the running tunnel is touched,
  // which is why a remains the current node.
  gate_.plans["b"] = std::nullopt;
  EXPECT_FALSE(run(service_->submitUserConnectIntent(b_, all())));
  EXPECT_EQ(service_->switchJobStatus(), SwitchJobStatus::failed);
  EXPECT_EQ(service_->failedSwitchNodeId(), "b");
  EXPECT_EQ(service_->switchMessage(), QStringLiteral("节点正在同步，请稍候"));
  EXPECT_EQ(service_->currentNode()->id, "a") << "the tunnel on A stays";
}

TEST_F(VpnIntentsTest, ASwitchDuringRecoveryIsQueuedAsWaiting) {
  EXPECT_TRUE(run(service_->submitUserConnectIntent(a_, all())));
  // A recovery that hangs in the gate.
  gate_.hold = true;
  host_.report("error", "PROCESS_ERROR", QString());
  settle();
  ASSERT_TRUE(service_->autoRecovering());
  gate_.hold = false;
  // A plan is handed over directly, so the hanging gate plays no part in this switch. The result
  // is false although the choice is not lost: it stays queued until the recovery is out of the
  // way.
  EXPECT_FALSE(run(service_->switchResolved(plan(b_), service_->coordinator().submitIntent(b_, std::nullopt))));
  EXPECT_EQ(service_->switchJobStatus(), SwitchJobStatus::queued);
  EXPECT_EQ(service_->switchMessage(), QStringLiteral("等待切换"));
  EXPECT_EQ(service_->queuedNodeId(), "b");
  EXPECT_EQ(consoleWith("[switchNode]"),
            QStringList{"[switchNode] pending_intent_replaced reason=recovery_or_cold_restart nodeId=b"});
  // Lets the recovery still waiting in the gate run out before the test ends.
  gate_.release();
  advance(5000);
}

TEST_F(VpnIntentsTest, CancellingAPendingSwitchProtectsTheChoice) {
  EXPECT_TRUE(run(service_->submitUserConnectIntent(a_, all())));
  gate_.hold = true;
  auto task = start(service_->submitUserConnectIntent(b_, all()));
  runVoid(service_->cancelPendingSwitch());
  EXPECT_EQ(service_->switchJobStatus(), SwitchJobStatus::cancelled);
  EXPECT_FALSE(service_->switchMessage());
  EXPECT_EQ(gate_.status(), ConnectStatus::idle);
  // The gate answers only after the cancel. The late plan for b must be ignored, so the task ends
  // false and a stays connected.
  gate_.release();
  advance(5000);
  ASSERT_TRUE(task->done);
  EXPECT_FALSE(*task->value);
  EXPECT_EQ(service_->currentNode()->id, "a");
  EXPECT_EQ(consoleWith("reason=cancelPendingSwitch").size(), 1);
  EXPECT_TRUE(consoleWith("reason=cancelPendingSwitch")[0].contains("manualOverrideUntil=2026-01-01T00:"));
}

TEST_F(VpnIntentsTest, PostConnectCheckFlagsAPathThatCarriesNothing) {
  checks_.exitAnswer = std::nullopt;
  EXPECT_TRUE(run(service_->submitUserConnectIntent(a_, all())));
  advance(7000);
  EXPECT_EQ(checks_.exitChecks, 0) << "the check waits 8 s";
  advance(1200);
  // Five checks fit into this 1.2 s step, so a missing answer is retried without the four-second
  // pause that follows an answer lacking a country text.
  EXPECT_EQ(checks_.exitChecks, 5);
  EXPECT_EQ(consoleWith("post_connect_check_result"),
            QStringList{"[vpn] post_connect_check_result node=a reachable=false"});
  EXPECT_EQ(service_->statusNotice(), QStringLiteral("当前线路波动，已暂停自动切换"));
  EXPECT_EQ(service_->lastError(), QStringLiteral("当前网络波动较大，请手动选择线路"));
  // The failed check is reported but starts no recovery: the notice asks the user to choose, and
  // the only trace in the recovery log is this skip.
  EXPECT_EQ(consoleWith("skip=qualityProbeNotAutoTrigger"),
            QStringList{"[AutoRecover] event=auto_recover_skip reason=postConnectReachability "
                        "currentNodeId=a skip=qualityProbeNotAutoTrigger fallbackCount=4 "
                        "connectionSequence=1"});
}

TEST_F(VpnIntentsTest, PostConnectCheckWaitsBetweenAnswersWithoutACountryText) {
  // An answer did arrive, but its country is a number, so it does not count as reachable yet.
  // Checks then fall at about 8, 12 and 16 s, and the third, with "JP", succeeds.
  checks_.exitAnswer = nlohmann::ordered_json::object({{"country", 7}});
  EXPECT_TRUE(run(service_->submitUserConnectIntent(a_, all())));
  advance(7000);
  advance(1200);
  EXPECT_EQ(checks_.exitChecks, 1);
  advance(4000);
  EXPECT_EQ(checks_.exitChecks, 2);
  checks_.exitAnswer = nlohmann::ordered_json::object({{"country", "JP"}});
  advance(4000);
  EXPECT_EQ(consoleWith("post_connect_check_result"),
            QStringList{"[vpn] post_connect_check_result node=a reachable=true"});
  EXPECT_FALSE(service_->statusNotice());
}

TEST_F(VpnIntentsTest, TheQuietWindowSkipsThePostConnectCheck) {
  calm_.begin();
  EXPECT_TRUE(run(service_->submitUserConnectIntent(a_, all())));
  // Well past the 8 s at which the check would otherwise run, so the zero shows that it was
  // skipped rather than merely not due.
  advance(20'000);
  EXPECT_EQ(checks_.exitChecks, 0);
  EXPECT_TRUE(consoleWith("post_connect_check_result").isEmpty());
}

TEST_F(VpnIntentsTest, AUserDisconnectResolvesWaitingIntentsAndStopsTheChain) {
  gate_.hold = true;
  auto ta = start(service_->submitUserConnectIntent(a_, all()));
  auto tb = start(service_->submitUserConnectIntent(b_, all()));
  // Started without waiting for its end, so that the next lines can show both intents, the running
  // a and the waiting b, resolved while the gate still holds its answer.
  auto stop = startVoid(service_->disconnectFromUser());
  EXPECT_TRUE(ta->done && tb->done);
  EXPECT_FALSE(*ta->value);
  EXPECT_FALSE(*tb->value);
  gate_.release();
  advance(5000);
  // The gate's answer comes after the disconnect and must not start a core any more.
  EXPECT_TRUE(started_.isEmpty());
  EXPECT_EQ(service_->state(), State::disconnected);
}

}  // namespace
