// The connect gate against a backend double over real HTTP, with the real session layer and
// ClientApi, and the clock moved by hand for the provisioning polls.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client_api_fixture.h"
#include "core/vpn/client_vpn_connect_gate.h"

namespace corvane::test {
namespace {

using Json = nlohmann::ordered_json;

const QString& kMe = kMePath;
const QString& kNodes = kNodesPath;
const QString& kSubscription = kSubscriptionPath;
const QString& kBootstrap = kBootstrapPath;

Json envelope(Json data) { return successEnvelope(std::move(data)); }

// The host is the only part that differs between links, so comparing the whole link also shows
// which node it belongs to: id "a" gives host a.example.
std::string trojan(const std::string& host) {
  return "trojan://secret@" + host + ":443?security=tls#n";
}

Json nodeJson(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}, {"region", "JP"}};
}

// A subscription with one real link per id in `ids`.
Json subscriptionJson(const std::vector<std::string>& ids, int expectedMin = 10,
                      int availableNodeCount = 0, bool provisionNotReady = false,
                      std::optional<int> linkCount = std::nullopt) {
  // Json::array() is needed for the case with no ids: a default Json is null and would be sent as
  // null instead of an empty list.
  Json links = Json::array();
  for (const std::string& id : ids) {
    links.push_back({{"nodeId", id}, {"name", "n"}, {"region", "JP"}, {"link", trojan(id + ".example")}});
  }
  Json s{{"links", links},
         {"expectedMin", expectedMin},
         {"availableNodeCount", availableNodeCount},
         {"provisionNotReady", provisionNotReady}};
  // The count is stated apart from the list, and the key is left out when no count is given. A
  // test can therefore announce 4 or 10 links while sending a single one.
  if (linkCount) s["linkCount"] = *linkCount;
  return envelope(s);
}

// Writes the same flag to the account and to the membership record, so a test about their
// disagreement has to overwrite them. The link list is empty here, which leaves the subscription
// answer as the source of any link a plan carries.
Json bootstrapJson(bool member, const std::vector<std::string>& nodeIds) {
  Json nodes = Json::array();
  for (const std::string& id : nodeIds) nodes.push_back(nodeJson(id, "東京 " + id));
  return envelope({{"user", {{"email", "a@x"}, {"hasActiveSubscription", member}}},
                   {"membership", {{"hasActiveSubscription", member}}},
                   {"nodes", nodes},
                   {"subscription", {{"links", Json::array()}}}});
}

// A refusal without a data part. The tests send it with status 403, and its message matters:
// depending on the path, the gate shows it or puts its own text in place.
Json failure(const std::string& message) { return Json{{"success", false}, {"message", message}}; }

Node node(const QString& id, const QString& name = QStringLiteral("東京")) {
  Node n;
  n.id = id;
  n.name = name;
  n.region = QStringLiteral("JP");
  return n;
}

// Holds a gate wired to the fixture's session layer, API client, clock and notifiers. Tests script
// the backend, sign in, then use run() for a whole operation, or start() and drive() when they
// need to step in while it is under way.
class ConnectGateTest : public ClientApiFixture {
 protected:
  // Called by the test framework once per test, and again by the table tests for each case.
  // buildClientApi() has to come first because the gate is handed *manager_ and *api_.
  void SetUp() override {
    buildClientApi();
    gate_ = std::make_unique<ClientVpnConnectGate>(ClientVpnConnectGate::Services{
        *manager_, flags_, *api_, clock_, notifiers_.subscriptionStatusRefreshNotifier(),
        SubscriptionFeedContext{&network_, &clock_, nullptr}});
  }

  // Bootstrap says member with nodes a and b; the subscription has a real link for a.
  void memberBackend() {
    backend_->on("GET", kBootstrap, ScriptedReply::json(bootstrapJson(true, {"a", "b"})));
    backend_->on("GET", kSubscription, ScriptedReply::json(subscriptionJson({"a"})));
  }

  // Only starts the operation. The candidate list is always the single node b, whichever node is
  // asked for, so a plan can fall to b when a has no link.
  std::shared_ptr<RunningTask<std::optional<ConnectPlan>>> start(const QString& id,
                                                                  bool allowPolling = true) {
    return startTask(gate_->prepareConnectWithCandidates({node(QStringLiteral("b"))}, node(id),
                                                         ConnectSource::serverNodeTap,
                                                         allowPolling));
  }

  // Drives `task` to its end: waits for the gate's short poll sleeps (anything due within
  // 200 ms) and moves the clock by them; request time-outs, which are longer, never fire.
  template <class T>
  void drive(const std::shared_ptr<RunningTask<T>>& task, qint64 limitMs = 200'000) {
    // The limit is in hand-moved time, not real time. The default of 200 s leaves room for the
    // full 90 s of polling.
    const qint64 end = clock_.monotonicMs() + limitMs;
    while (!task->done && clock_.monotonicMs() < end) {
      // Spins in real time, because HTTP answers arrive without the clock moving. While a request
      // is open the next timer is its long time-out, so the condition stays false until the answer
      // leads to a short sleep or to the end.
      ASSERT_TRUE(spinUntil([&] {
        const qint64 due = clock_.msUntilNextTimer();
        return task->done || (due >= 0 && due <= ClientVpnConnectGate::kPollSliceMs);
      }));
      // The wait also ends when the task is done, and then the next timer may be missing or a long
      // time-out. Advancing by that value would be wrong, hence the check.
      if (!task->done) clock_.advance(clock_.msUntilNextTimer());
    }
    ASSERT_TRUE(task->done);
    ASSERT_FALSE(task->error);
  }

  // An ASSERT in drive() leaves only drive(), so this code still runs after a failure there; the
  // value is therefore checked before it is read. No plan and no value both come back as nullopt.
  std::optional<ConnectPlan> run(const QString& id, bool allowPolling = true) {
    auto task = start(id, allowPolling);
    drive(task);
    return task->value ? *task->value : std::nullopt;
  }

  // The notifier's value serves as a counter of the signals raised so far.
  int raised() { return notifiers_.subscriptionStatusRefreshNotifier().value(); }

  std::unique_ptr<ClientVpnConnectGate> gate_;
};

TEST(ConnectGateUnits, CandidatesAndMergedDetails) {
  // The asked node comes first, blank ids are dropped and a repeated id keeps its first place: b,
  // blank, a, c, b, empty with a asked for becomes a, b, c.
  const std::vector<Node> normalized = ClientVpnConnectGate::_normalizeCandidates(
      {node("b"), node(" "), node("a"), node("c"), node("b"), node("")}, node("a"));
  std::vector<QString> ids;
  for (const Node& n : normalized) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<QString>{"a", "b", "c"}));
  // Blank ids are not dropped down to nothing: with a blank candidate and a blank asked node, one
  // entry remains.
  EXPECT_EQ(ClientVpnConnectGate::_normalizeCandidates({node(" ")}, node("")).size(), 1u);

  // Candidates keep their order, a snapshot node with the same id replaces the details, and nodes
  // known only to the snapshot go to the end. So a turns from "old" to "fresh", b stays "cand" and
  // c is added third.
  const std::vector<Node> merged = ClientVpnConnectGate::_mergeCandidateDetails(
      {node("a", "old"), node("b", "cand")}, {node("c", "snap"), node("a", "fresh")});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].name, "fresh");
  EXPECT_EQ(merged[1].name, "cand");
  EXPECT_EQ(merged[2].id, "c");

  ClientSessionBootstrap b;
  b.links = {"l1", "l2"};
  b.expectedMin = 3;
  b.linkCount = 2;
  b.availableNodeCount = 5;
  b.provisionNotReady = true;
  const SubscriptionLinks s = ClientVpnConnectGate::_subscriptionFromBootstrap(b);
  ASSERT_EQ(s.links.size(), 2u);
  // A bootstrap link is a bare string, so only the link itself is filled in and the other three
  // fields stay empty.
  EXPECT_EQ(s.links[1], (SubscriptionLink{"", "", "", "l2"}));
  EXPECT_EQ(s.expectedMin, 3);
  EXPECT_EQ(s.availableNodeCount, 5);
  EXPECT_TRUE(s.provisionNotReady);

  EXPECT_EQ(ClientVpnConnectGate::emptySubscription().expectedMin, 10);
  EXPECT_EQ(defaultMessage(ConnectStatus::idle), "");
  EXPECT_EQ(defaultMessage(ConnectStatus::accountSyncRequired),
            "账号或设备状态异常，请检查网络后重试");
}

// One operation without polling, from the backend's answers to the gate's end state.
TEST_F(ConnectGateTest, SingleOperationOutcomes) {
  // The script takes the backend as an argument because each case runs against one built after
  // this table.
  struct Case {
    const char* name;
    std::function<void(BackendDouble&)> script;
    bool signedIn;
    std::optional<QString> planNode;  // none: no plan
    ConnectStatus status;
    QString message;
  };
  const std::vector<Case> cases = {
      {"not signed in", [](BackendDouble&) {}, false, std::nullopt,
       ConnectStatus::accountSyncRequired, "请先登录"},
      {"member by bootstrap, own link", [](BackendDouble& b) {
         b.on("GET", kBootstrap, ScriptedReply::json(bootstrapJson(true, {"a", "b"})));
         b.on("GET", kSubscription, ScriptedReply::json(subscriptionJson({"a"})));
       }, true, "a", ConnectStatus::connecting, "正在连接..."},
      {"not a member", [](BackendDouble& b) {
         b.on("GET", kBootstrap, ScriptedReply::json(bootstrapJson(false, {"a"})));
       }, true, std::nullopt, ConnectStatus::needSubscribe, "请先开通会员"},
      {"no bootstrap: account, then the fresh lists", [](BackendDouble& b) {
         // With the bootstrap failing, membership comes from the account and the nodes from the
         // list. Only b is listed and only b has a link, so the plan goes to b although a was
         // asked for.
         b.on("GET", kBootstrap, ScriptedReply::json(500, Json::object()));
         b.on("GET", kMe, ScriptedReply::json(envelope({{"email", "a@x"}, {"hasActiveSubscription", true}})));
         b.on("GET", kNodes, ScriptedReply::json(envelope({{"items", Json::array({nodeJson("b", "東京 b")})}, {"total", 1}})));
         b.on("GET", kSubscription, ScriptedReply::json(subscriptionJson({"b"})));
       }, true, "b", ConnectStatus::connecting, "正在连接..."},
      {"session refused by the backend, no grace", [](BackendDouble& b) {
         // The backend's own message is not shown here; the gate puts its account sync text in its
         // place. The same refusal during polling does show the backend's message.
         b.on("GET", kBootstrap, ScriptedReply::json(403, failure("登录已过期")));
       }, true, std::nullopt, ConnectStatus::accountSyncRequired, "账号状态同步中，请稍后重试"},
      {"links still provisioning", [](BackendDouble& b) {
         b.on("GET", kBootstrap, ScriptedReply::json(bootstrapJson(true, {"a"})));
         // A usable link for a is present, yet the not-ready flag outweighs it. As polling is off,
         // the operation ends as failed with the syncing text.
         b.on("GET", kSubscription, ScriptedReply::json(subscriptionJson({"a"}, 10, 0, true)));
       }, true, std::nullopt, ConnectStatus::failed, "节点正在同步，请稍候"},
      {"12 announced, 4 links of 10: wait", [](BackendDouble& b) {
         b.on("GET", kBootstrap, ScriptedReply::json(bootstrapJson(true, {"a"})));
         // The stated count of 4 is what falls short of 10; the list itself holds one link, and it
         // is for the asked node.
         b.on("GET", kSubscription, ScriptedReply::json(subscriptionJson({"a"}, 10, 12, false, 4)));
       }, true, std::nullopt, ConnectStatus::failed, "节点正在同步，请稍候"},
      {"12 announced, 10 links: resolve", [](BackendDouble& b) {
         b.on("GET", kBootstrap, ScriptedReply::json(bootstrapJson(true, {"a"})));
         // The boundary: exactly 10 links against a minimum of 10 is enough.
         b.on("GET", kSubscription, ScriptedReply::json(subscriptionJson({"a"}, 10, 12, false, 10)));
       }, true, "a", ConnectStatus::connecting, "正在连接..."},
      {"3 announced: resolve at once", [](BackendDouble& b) {
         b.on("GET", kBootstrap, ScriptedReply::json(bootstrapJson(true, {"a"})));
         // Only 3 nodes are announced, fewer than the minimum of 10, so 1 link out of 10 is no
         // reason to wait.
         b.on("GET", kSubscription, ScriptedReply::json(subscriptionJson({"a"}, 10, 3, false, 1)));
       }, true, "a", ConnectStatus::connecting, "正在连接..."},
      {"member but no real link anywhere", [](BackendDouble& b) {
         b.on("GET", kBootstrap, ScriptedReply::json(bootstrapJson(true, {"a"})));
         b.on("GET", kSubscription, ScriptedReply::json(subscriptionJson({})));
       }, true, std::nullopt, ConnectStatus::failed, "节点正在同步，请稍候"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework does not run SetUp() between table rows, so the loop drops the old servers and
    // builds a new client and gate itself.
    servers_.clear();
    SetUp();
    c.script(*backend_);
    if (c.signedIn) signIn();
    const std::optional<ConnectPlan> plan = run(QStringLiteral("a"), /*allowPolling=*/false);
    EXPECT_EQ(plan.has_value(), c.planNode.has_value());
    // Both sides are checked before they are read, so a wrong presence is reported by the line
    // above instead of reading an empty optional.
    if (plan && c.planNode) {
      EXPECT_EQ(plan->node.id, *c.planNode);
      EXPECT_EQ(plan->link, QString::fromStdString(trojan(c.planNode->toStdString() + ".example")));
    }
    EXPECT_EQ(gate_->status(), c.status);
    EXPECT_EQ(gate_->message(), c.message);
    // The gate keeps the node that was asked for, even when the plan went to b or there is no
    // plan.
    EXPECT_EQ(gate_->nodeId(), QStringLiteral("a"));
  }
}

// The bootstrap states the membership twice: on the account and in its own record. The
// record's flag, where it has one, is the account's too (the bootstrap's account is read with
// the record laid over it); the account's own flag counts only where the record is silent. A
// member either way connects, on the first look and in a poll alike.
TEST_F(ConnectGateTest, TheMembershipRecordDecidesOverTheAccountFlag) {
  struct Case {
    const char* name;
    bool account;
    std::optional<bool> record;  // none: the record does not state it
    bool inPoll;  // the flags come with a poll, after a first look that found no links yet
    ConnectStatus status;
  };
  const std::vector<Case> cases = {
      {"account active, record inactive", true, false, false, ConnectStatus::needSubscribe},
      {"account inactive, record active", false, true, false, ConnectStatus::connecting},
      {"account active, record silent", true, std::nullopt, false, ConnectStatus::connecting},
      {"both inactive", false, false, false, ConnectStatus::needSubscribe},
      {"poll: account active, record inactive", true, false, true, ConnectStatus::needSubscribe},
      {"poll: account inactive, record active", false, true, true, ConnectStatus::connecting},
      {"poll: account active, record silent", true, std::nullopt, true, ConnectStatus::connecting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    servers_.clear();
    SetUp();
    Json flagged = bootstrapJson(true, {"a"});
    flagged["data"]["user"]["hasActiveSubscription"] = c.account;
    // An empty object, not a missing one, makes the record silent: it exists but does not state
    // the flag.
    flagged["data"]["membership"] = Json::object();
    if (c.record) flagged["data"]["membership"]["hasActiveSubscription"] = *c.record;
    if (c.inPoll) {
      // The first bootstrap is a plain member so that the operation gets as far as polling; the
      // flags under test come with the second.
      backend_->onSequence(
          "GET", kBootstrap,
          {ScriptedReply::json(bootstrapJson(true, {"a"})), ScriptedReply::json(flagged)});
      // The second answer has a link for a in every poll case, so needSubscribe can only come from
      // the membership flags.
      backend_->onSequence("GET", kSubscription,
                           {ScriptedReply::json(subscriptionJson({}, 10, 0, true)),
                            ScriptedReply::json(subscriptionJson({"a"}))});
    } else {
      backend_->on("GET", kBootstrap, ScriptedReply::json(flagged));
      backend_->on("GET", kSubscription, ScriptedReply::json(subscriptionJson({"a"})));
    }
    signIn();
    // Polling is off for the first-look cases, so the first snapshot has to decide.
    const std::optional<ConnectPlan> plan = run(QStringLiteral("a"), /*allowPolling=*/c.inPoll);
    EXPECT_EQ(plan.has_value(), c.status == ConnectStatus::connecting);
    EXPECT_EQ(gate_->status(), c.status);
    // Two requests show that the poll's bootstrap was read and settled the outcome at once, with
    // no further poll.
    EXPECT_EQ(backend_->requestCount(kBootstrap), c.inPoll ? 2 : 1);
  }
}

TEST_F(ConnectGateTest, RefusedSessionMarksTheSoftBlock) {
  backend_->on("GET", kBootstrap, ScriptedReply::json(403, failure("请先登录")));
  signIn();
  EXPECT_FALSE(run(QStringLiteral("a")));
  EXPECT_EQ(flags_.reason(), AuthSoftBlockReason::authUnknown);

  // Replaces the refusal on the same client and gate without a new sign-in: the next successful
  // look has to clear the soft block by itself.
  memberBackend();
  EXPECT_TRUE(run(QStringLiteral("a")));
  EXPECT_EQ(flags_.reason(), AuthSoftBlockReason::none);
}

TEST_F(ConnectGateTest, PollsEveryFiveSecondsUntilTheLinksArrive) {
  backend_->on("GET", kBootstrap, ScriptedReply::json(bootstrapJson(true, {"a"})));
  backend_->onSequence("GET", kSubscription,
                       {ScriptedReply::json(subscriptionJson({}, 10, 0, true)),
                        ScriptedReply::json(subscriptionJson({}, 10, 0, true)),
                        ScriptedReply::json(subscriptionJson({}, 10, 0, true)),
                        ScriptedReply::json(subscriptionJson({"a"}))});
  signIn();
  std::vector<ConnectStatus> seen;
  QObject::connect(gate_.get(), &ClientVpnConnectGate::changed,
                   [&] { seen.push_back(gate_->status()); });
  // Taken after signing in, so the times below count from the start of the operation.
  const qint64 t0 = clock_.monotonicMs();

  const std::optional<ConnectPlan> plan = run(QStringLiteral("a"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->node.id, "a");
  EXPECT_EQ(gate_->status(), ConnectStatus::connecting);
  // The sum is exact because only drive() moves the clock: waiting for an HTTP answer takes no
  // time on it.
  EXPECT_EQ(clock_.monotonicMs() - t0, 15'000);  // three 5 s waits
  std::vector<qint64> asked;
  for (const RecordedRequest& r : backend_->requests()) {
    if (r.path == kSubscription) asked.push_back(r.atMs - t0);
  }
  EXPECT_EQ(asked, (std::vector<qint64>{0, 5'000, 10'000, 15'000}));
  // The three not-ready answers match three fetchingLatestNode entries, so the gate notifies again
  // even when the status stays the same.
  EXPECT_EQ(seen, (std::vector<ConnectStatus>{
                      ConnectStatus::verifyingMembership, ConnectStatus::fetchingLatestNode,
                      ConnectStatus::fetchingLatestNode, ConnectStatus::fetchingLatestNode,
                      ConnectStatus::connecting}));
  // Four member snapshots 5 s apart: one signal each.
  EXPECT_EQ(raised(), 4);
}

TEST_F(ConnectGateTest, PollingGivesUpAfterNinetySeconds) {
  backend_->on("GET", kBootstrap, ScriptedReply::json(bootstrapJson(true, {"a"})));
  backend_->on("GET", kSubscription, ScriptedReply::json(subscriptionJson({}, 10, 0, true)));
  signIn();
  const qint64 t0 = clock_.monotonicMs();
  EXPECT_FALSE(run(QStringLiteral("a")));
  EXPECT_EQ(gate_->status(), ConnectStatus::failed);
  EXPECT_EQ(gate_->message(), "节点下发异常，请稍后重试");
  // The waits add up to the limit: 18 polls of 5 s make 90 s, and the poll due at the 90 s mark is
  // still sent.
  EXPECT_EQ(clock_.monotonicMs() - t0, 90'000);
  EXPECT_EQ(backend_->requestCount(kSubscription), 19);  // the first look and 18 polls
}

TEST_F(ConnectGateTest, ExpiredLoginDuringPollingEndsWithItsMessage) {
  // Locally a member: the first snapshot comes from the node list and the subscription.
  backend_->onSequence("GET", kMe,
                       {ScriptedReply::json(envelope({{"email", "a@x"}, {"hasActiveSubscription", true}})),
                        ScriptedReply::json(403, failure("登录已过期"))});
  backend_->on("GET", kNodes, ScriptedReply::json(envelope({{"items", Json::array()}, {"total", 0}})));
  backend_->on("GET", kSubscription, ScriptedReply::json(subscriptionJson({}, 10, 0, true)));
  backend_->on("GET", kBootstrap, ScriptedReply::json(500, Json::object()));
  signIn();
  // Uses up the first account answer and makes the client a member locally. The next account
  // request, which follows the poll's failed bootstrap, then gets the 403.
  ASSERT_TRUE(wait(api_->getMe()).success);

  EXPECT_FALSE(run(QStringLiteral("a")));
  EXPECT_EQ(gate_->status(), ConnectStatus::accountSyncRequired);
  EXPECT_EQ(gate_->message(), "登录已过期");
  EXPECT_EQ(backend_->requestCount(kBootstrap), 1);  // only the poll asks for it
}

TEST_F(ConnectGateTest, CancellingOrStartingAnotherStopsTheOldOperation) {
  backend_->on("GET", kBootstrap, ScriptedReply::json(bootstrapJson(true, {"a", "b"})));
  backend_->on("GET", kSubscription, ScriptedReply::json(subscriptionJson({}, 10, 0, true)));
  signIn();

  auto first = start(QStringLiteral("a"));
  // The clock stands still here, so this waits in real time for the first look to end and the 5 s
  // wait to begin.
  ASSERT_TRUE(spinUntil([&] { return gate_->status() == ConnectStatus::fetchingLatestNode; }));
  clock_.advance(1'000);  // inside the 5 s wait
  const int requestsBefore = backend_->requestCount();
  gate_->cancelActivePoll();
  EXPECT_EQ(gate_->status(), ConnectStatus::idle);
  EXPECT_FALSE(gate_->nodeId());
  // The state is reset at once by the cancel, but the task itself sleeps in short slices and
  // notices only when the current one ends, so the clock has to move one slice on.
  clock_.advance(200);
  ASSERT_TRUE(spinUntil([&] { return first->done; }));
  EXPECT_FALSE(*first->value);
  // Ten seconds would cover two more polls; the request count must not move.
  clock_.advance(10'000);
  EXPECT_EQ(backend_->requestCount(), requestsBefore);
  EXPECT_EQ(gate_->status(), ConnectStatus::idle);

  // A second operation while the first polls: the first ends silently, the second decides.
  auto older = start(QStringLiteral("a"));
  ASSERT_TRUE(spinUntil([&] { return gate_->status() == ConnectStatus::fetchingLatestNode; }));
  // Changed while the older operation sleeps, so the links for b are there when the newer one
  // asks.
  backend_->on("GET", kSubscription, ScriptedReply::json(subscriptionJson({"b"})));
  auto newer = start(QStringLiteral("b"));
  drive(newer);
  ASSERT_TRUE(*newer->value);
  EXPECT_EQ((*newer->value)->node.id, "b");
  // The older task may still be asleep in a slice, so it needs the clock moved as well. Its end
  // must leave the status and node of the newer operation alone.
  drive(older);
  EXPECT_FALSE(*older->value);
  EXPECT_EQ(gate_->status(), ConnectStatus::connecting);
  EXPECT_EQ(gate_->nodeId(), QStringLiteral("b"));
}

TEST_F(ConnectGateTest, MembershipSignalAtMostOncePerThreeSeconds) {
  memberBackend();
  signIn();
  EXPECT_TRUE(run(QStringLiteral("a")));
  EXPECT_TRUE(run(QStringLiteral("a")));
  EXPECT_EQ(raised(), 1);
  // The window runs from the last signal that was raised, at 0 ms. The attempt at 2,999 ms is held
  // back and does not restart it, so the one at 3,000 ms raises again.
  clock_.advance(2'999);
  EXPECT_TRUE(run(QStringLiteral("a")));
  EXPECT_EQ(raised(), 1);
  clock_.advance(1);
  EXPECT_TRUE(run(QStringLiteral("a")));
  EXPECT_EQ(raised(), 2);
}

TEST_F(ConnectGateTest, MarksSetStatusAndMessage) {
  int notified = 0;
  QObject::connect(gate_.get(), &ClientVpnConnectGate::changed, [&] { ++notified; });
  gate_->markFailed(QStringLiteral("坏了"));
  EXPECT_EQ(gate_->message(), "坏了");
  gate_->markConnected();
  EXPECT_EQ(gate_->message(), "已连接");
  gate_->markAccountSyncRequired(QStringLiteral("同步"));
  EXPECT_EQ(gate_->status(), ConnectStatus::accountSyncRequired);
  gate_->markDisconnecting();
  EXPECT_EQ(gate_->message(), "正在断开...");
  gate_->markIdle();
  EXPECT_EQ(gate_->message(), "");
  // One notification for each of the five marks.
  EXPECT_EQ(notified, 5);
}

}  // namespace
}  // namespace corvane::test
