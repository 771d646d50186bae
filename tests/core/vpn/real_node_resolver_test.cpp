// Resolution of display nodes to real share links: the real-link test, the matching entries of
// a node, and the target, regional and global stages, with feed URLs served on 127.0.0.1.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "../v2ray_url/link_test_support.h"
#include "backend_fixture.h"
#include "core/utils/subscription_display_nodes.h"
#include "core/vpn/connect_plan.h"
#include "core/vpn/real_node_resolver.h"

namespace corvane {
namespace {

using test::BackendDouble;
using test::ScriptedReply;
using test::waitFor;
using testing::vmessLink;

// Builds small node lists and subscriptions by hand and checks which node and which link the
// resolver settles on. The helpers make links, nodes and entries, and the fixture waits for the
// asynchronous calls, so a test sees a plain optional that is empty when nothing usable was found.
// The first tests take the steps alone: whether a link is real, which entries belong to a node, in
// what order nodes are tried. The later ones send a wanted node through all stages with resolve().
// The last test stands apart and pins the texts of ConnectSource.
const QString kUuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

QString trojan(const QString& host, const QString& password = QStringLiteral("secret"),
               int port = 443) {
  return QStringLiteral("trojan://%1@%2:%3?security=tls#n").arg(password, host).arg(port);
}

// The values go into the JSON text unescaped, so they must not contain quotes or backslashes. An
// empty id gives a link that has a host but is still a placeholder, which the stage tests use for
// entries that cannot connect.
QString vmess(const QString& host, const QString& id) {
  return vmessLink(QStringLiteral(R"({"v":"2","ps":"n","add":"%1","port":"443","id":"%2"})")
                       .arg(host, id)
                       .toUtf8());
}

// An empty region stands for a backend that sent none. Fields not set here, such as the tags, keep
// their defaults.
Node node(const QString& id, const QString& name, const QString& region = QString()) {
  Node n;
  n.id = id;
  n.name = name;
  n.region = region;
  return n;
}

// The parameters are not in the order of the struct: the link comes second here and last in
// SubscriptionLink. As all four are strings, a mix-up would still compile.
SubscriptionLink entry(const QString& nodeId, const QString& link,
                       const QString& region = QString(), const QString& name = QString()) {
  return SubscriptionLink{nodeId, name, region, link};
}

SubscriptionLinks subscriptionOf(std::vector<SubscriptionLink> links) {
  SubscriptionLinks s;
  s.links = std::move(links);
  return s;
}

class RealNodeResolverTest : public test::BackendFixture {
 protected:
  // The context points at the fixture's own network and clock, so it must not outlive the test.
  // The third pointer stays null.
  SubscriptionFeedContext feeds() { return {&network_, &clock_, nullptr}; }

  std::optional<QString> real(const QString& link) {
    return waitFor(RealNodeResolver::resolveRealV2RayLink(feeds(), link), 30000);
  }

  // The wanted node is passed apart from the candidates and need not be among them. Leaving out
  // the latencies means that nothing was measured. The source is the same for each call, as these
  // tests vary other inputs.
  std::optional<ConnectPlan> resolve(const std::vector<Node>& candidates, const Node& wanted,
                                     const SubscriptionLinks& subscription,
                                     std::optional<NodeLatencies> latencies = std::nullopt) {
    return waitFor(
        RealNodeResolver::resolveWithCandidates(feeds(), candidates, latencies, wanted,
                                                ConnectSource::serverNodeTap, subscription),
        30000);
  }
};

TEST_F(RealNodeResolverTest, RealLinksAndPlaceholders) {
  struct Case {
    const char* name;
    QString link;
    bool real;
  };
  // Each vmess, vless and trojan placeholder spoils one part of a link that is otherwise real: the
  // user id, the host, the password or the port. The shadowsocks row has a host and a port and is
  // still not accepted.
  const Case cases[] = {
      {"vmess", vmess(QStringLiteral("v.example"), kUuid), true},
      {"vmess without user id", vmess(QStringLiteral("v.example"), QStringLiteral(" ")), false},
      {"vmess without host", vmess(QString(), kUuid), false},
      {"vless", QStringLiteral("vless://%1@l.example:443?security=tls#n").arg(kUuid), true},
      {"vless without host", QStringLiteral("vless://%1@:443#n").arg(kUuid), false},
      {"trojan", trojan(QStringLiteral("t.example")), true},
      {"trojan with blank password", trojan(QStringLiteral("t.example"), QString()), false},
      {"trojan on port 0", trojan(QStringLiteral("t.example"), QStringLiteral("pw"), 0), false},
      {"shadowsocks", QStringLiteral("ss://aGVsbG8@ss.example:8388#ss"), false},
      {"no link at all", QStringLiteral("placeholder"), false},
      {"blank", QStringLiteral("  "), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The blanks in front and the newline behind must be trimmed, since the result is compared
    // with the bare link below.
    const std::optional<QString> resolved = real(QStringLiteral("  ") + c.link + u'\n');
    EXPECT_EQ(resolved.has_value(), c.real);
    if (c.real) {
      EXPECT_EQ(*resolved, c.link);
    }
    // The yes-or-no test has to agree with the resolving call for the same link.
    EXPECT_EQ(test::waitFor(RealNodeResolver::isRealV2RayLink(feeds(), c.link), 10000), c.real);
  }
}

TEST_F(RealNodeResolverTest, AFeedIsJudgedByItsFirstParsableLine) {
  BackendDouble& s = server();
  const QString good = trojan(QStringLiteral("good.example"));
  // The first line does not parse as a link and is skipped, so the second line decides.
  s.on("GET", "/good", ScriptedReply::text(200, ("not a link\n" + good + "\n").toUtf8()));
  // Here the first line does parse, but its port is 0. That settles the answer: the good link on
  // the next line is not tried.
  s.on("GET", "/port0",
       ScriptedReply::text(
           200,
           (trojan(QStringLiteral("p.example"), QStringLiteral("pw"), 0) + u'\n' + good).toUtf8()));
  EXPECT_EQ(real(s.baseUrl() + QStringLiteral("/good")), good);
  EXPECT_FALSE(real(s.baseUrl() + QStringLiteral("/port0")));
}

TEST_F(RealNodeResolverTest, ParentIdsAndMatchingEntries) {
  // The parent id is the text ahead of the ":sub:2" part, without the outer blanks. An id with
  // nothing ahead of it, or without such a part, has no parent.
  EXPECT_EQ(RealNodeResolver::_parentNodeId(QStringLiteral(" alpha:sub:2 ")),
            QStringLiteral("alpha"));
  EXPECT_FALSE(RealNodeResolver::_parentNodeId(QStringLiteral(":sub:2")));
  EXPECT_FALSE(RealNodeResolver::_parentNodeId(QStringLiteral("alpha")));

  // The padded id of L2 must still match. L3 and L4 are there as bait: they share a region or a
  // name with nodes asked for below, but not an id.
  const std::vector<SubscriptionLink> entries{
      entry(QStringLiteral("alpha"), QStringLiteral("L1"), QStringLiteral("jp")),
      entry(QStringLiteral(" alpha:sub:2 "), QStringLiteral("L2")),
      entry(QStringLiteral("other"), QStringLiteral("L3"), QStringLiteral(" 香港 ")),
      entry(QStringLiteral("named"), QStringLiteral("L4"), QString(), QStringLiteral("Edge 01")),
  };
  // Reduces the matches to their link texts, so that one comparison covers both the choice and the
  // order.
  auto links = [&](const Node& n) {
    QStringList out;
    for (const auto& e : RealNodeResolver::_matchingLinks(n, entries)) out.append(e.link);
    return out;
  };
  // By id (own or parent); the place is then not consulted.
  EXPECT_EQ(links(node(QStringLiteral("alpha:sub:2"), QStringLiteral("x"), QStringLiteral("香港"))),
            (QStringList{QStringLiteral("L1"), QStringLiteral("L2")}));
  // The match runs from child to parent and not back: the node alpha does not get L2, the entry of
  // its child.
  EXPECT_EQ(links(node(QStringLiteral("alpha"), QStringLiteral("x"))),
            QStringList{QStringLiteral("L1")});
  // Never by place: another node's entry of the same region or name is that node's server.
  EXPECT_TRUE(links(node(QStringLiteral("zeta"), QStringLiteral("EDGE 01"), QStringLiteral("香港")))
                  .isEmpty());
  // This id has no parent part and equals no entry's id. The region JP equals that of L1 apart
  // from letter case, and that must not count.
  EXPECT_TRUE(links(node(QStringLiteral(":sub:alpha"), QStringLiteral(""), QStringLiteral("JP")))
                  .isEmpty());
  // An empty name and region must not match the entries whose name or region is empty as well,
  // such as L2.
  EXPECT_TRUE(links(node(QStringLiteral("zeta"), QString(), QString())).isEmpty());
}

TEST_F(RealNodeResolverTest, GlobalCandidatesByLatencyUnmeasuredLast) {
  // B is listed twice and may appear once in the result. With 80 for B, 120 for A and nothing for
  // C, the order is B, A, C.
  const std::vector<Node> visible{node(QStringLiteral("A"), QStringLiteral("a")),
                                  node(QStringLiteral("B"), QStringLiteral("b")),
                                  node(QStringLiteral("C"), QStringLiteral("c")),
                                  node(QStringLiteral("B"), QStringLiteral("b again"))};
  QStringList order;
  for (const Node& n : RealNodeResolver::_orderedGlobalCandidates(
           visible, NodeLatencies{{QStringLiteral("A"), 120}, {QStringLiteral("B"), 80}})) {
    order.append(n.id);
  }
  EXPECT_EQ(order, (QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")}));
  // Duplicates are dropped without latencies too: four nodes go in and three come out.
  EXPECT_EQ(RealNodeResolver::_orderedGlobalCandidates(visible, std::nullopt).size(), 3u);
}

TEST_F(RealNodeResolverTest, Stages) {
  const QString alphaPlaceholder = vmess(QStringLiteral("a.example"), QString());
  const QString betaReal = trojan(QStringLiteral("beta.example"));
  const QString hkSpare = trojan(QStringLiteral("spare.example"));
  const QString jpReal = trojan(QStringLiteral("jp.example"));
  const QString usReal = trojan(QStringLiteral("us.example"));
  // The entries cover the ways a stage can fail or succeed: a placeholder for alpha, a real link
  // whose node is not visible (spare), real links for beta and us-1, and a blank link as the one
  // entry for 德国. The nodes gamma and delta have no entry under their own ids.
  const SubscriptionLinks sub = subscriptionOf({
      entry(QStringLiteral("alpha"), alphaPlaceholder, QStringLiteral("香港")),
      entry(QStringLiteral("spare"), hkSpare, QStringLiteral("香港")),
      entry(QStringLiteral("beta"), betaReal, QStringLiteral("香港")),
      entry(QStringLiteral("jp-1"), jpReal, QStringLiteral("日本")),
      entry(QStringLiteral("us-1"), usReal, QStringLiteral("ignored"), QStringLiteral("US fast")),
      entry(QStringLiteral("empty"), QStringLiteral("  "), QStringLiteral("德国")),
  });
  // The region field disagrees with the name and with the region of alpha's entry. The plan
  // expected below is beta, not us-1.
  const Node alpha =
      node(QStringLiteral("alpha"), QStringLiteral("香港 01"), QStringLiteral("美国"));
  // Without a region field, the region has to come from the name; the end of the test expects 香港
  // for it.
  const Node beta = node(QStringLiteral("beta"), QStringLiteral("HK 02"));
  const Node gamma =
      node(QStringLiteral("gamma"), QStringLiteral("日本 03"), QStringLiteral("韩国"));
  const Node delta = node(QStringLiteral("delta"), QStringLiteral("德国 01"));
  const Node us = node(QStringLiteral("us-1"), QStringLiteral("US fast"));
  const std::vector<Node> candidates{alpha, beta, gamma, delta, us};

  struct Case {
    const char* name;
    Node wanted;
    QString planNode;  // empty: no plan
    QString planLink;
    // The default lets a row leave the latencies out, which means unmeasured.
    std::optional<NodeLatencies> latencies = std::nullopt;
  };
  // It has the id of beta and so a real entry. The name, which speaks of remaining days, is
  // therefore what must rule it out.
  Node banner = node(QStringLiteral("beta"), QStringLiteral(u"HK 剩余天数 30"));
  Node marketingTag = beta;
  // A zero-width space splits the word. The node differs from beta in this tag alone, and beta
  // does get a plan, so the tag must be recognised in spite of the hidden character.
  marketingTag.tags = QStringList{QStringLiteral(u"高\u200B速专业")};
  // Its id is in neither the candidates nor the entries, so its region is what is left to go by.
  Node outsider =
      node(QStringLiteral("omega"), QStringLiteral("Not listed"), QStringLiteral("香港"));
  // Neither this node nor jp-1 is a candidate. The entry of the parent still counts as its own, so
  // the plan keeps the child's id.
  Node parentOnly = node(QStringLiteral("jp-1:sub:7"), QStringLiteral("Somewhere"));
  // The two rows for delta differ in the latencies alone. With 40 for us-1 and 90 for beta the
  // plan is us-1, although beta stands earlier in the list; with none measured the list order
  // gives beta.
  const Case cases[] = {
      // The own entry is a placeholder; "spare" shares the region but the id match already
      // found an entry, so the regional stage names beta with beta's own link.
      {"placeholder goes regional", alpha, QStringLiteral("beta"), betaReal},
      {"own real entry", beta, QStringLiteral("beta"), betaReal},
      // No entry of its own: gamma's backend region (韩国) has no other node, so the first
      // visible node with a real entry, named as itself.
      {"no own entry: a substitute under its own name", gamma, QStringLiteral("beta"), betaReal},
      {"parent id", parentOnly, QStringLiteral("jp-1:sub:7"), jpReal},
      // Germany has only a blank entry: the fastest visible node with a real entry.
      {"global by latency", delta, QStringLiteral("us-1"), usReal,
       NodeLatencies{{QStringLiteral("us-1"), 40}, {QStringLiteral("beta"), 90}}},
      // Unmeasured: list order; alpha's own entry is a placeholder, so beta.
      {"global unmeasured in list order", delta, QStringLiteral("beta"), betaReal},
      // Not listed: its own region (香港) gives beta, whose own entry is in 香港.
      {"wanted not among the candidates: a node of its region", outsider, QStringLiteral("beta"),
       betaReal},
      {"banner", banner, QString(), QString()},
      {"marketing tag", marketingTag, QString(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ConnectPlan> plan = resolve(candidates, c.wanted, sub, c.latencies);
    if (c.planNode.isEmpty()) {
      EXPECT_FALSE(plan);
      continue;
    }
    // The plan is dereferenced next, so a missing one has to end the test here.
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->node.id, c.planNode);
    EXPECT_EQ(plan->link, c.planLink);
  }
  // The plan's node carries its name-derived region.
  EXPECT_EQ(resolve(candidates, beta, sub)->node.region, QStringLiteral(u"香港"));
  // With no entries at all, no stage can find a link, even for a node that resolved a moment ago.
  EXPECT_FALSE(resolve(candidates, beta, subscriptionOf({})));
}

// Whatever stage finds a link, the plan names the node whose own entry holds it: the screens,
// the tray and the fallback bookkeeping must never show one node while the tunnel goes to
// another's server.
TEST_F(RealNodeResolverTest, APlanNamesTheNodeWhoseEntryGaveTheLink) {
  const QString jp1 = trojan(QStringLiteral("jp1.example"));
  const QString bare = trojan(QStringLiteral("bare.example"));
  // The entry of jp-01 carries the name of jp-02. If names were matched, the link would pass as
  // jp-02's own and the plan would show the wrong node.
  const SubscriptionLinks sub = subscriptionOf({
      entry(QStringLiteral("jp-01"), jp1, QStringLiteral("日本"), QStringLiteral("日本 02")),
      entry(QString(), bare, QStringLiteral("新加坡")),
  });
  const Node jp1Node = node(QStringLiteral("jp-01"), QStringLiteral("日本 01"));
  const Node jp2Node = node(QStringLiteral("jp-02"), QStringLiteral("日本 02"));
  // The id is computed from the link itself, which is what ties this node to the entry that has no
  // node id.
  const Node bareNode = node(_stableIdFromLink(bare), QStringLiteral("新加坡 01"));
  struct Case {
    const char* name;
    Node wanted;
    QString planNode;
    QString planLink;
  };
  const Case cases[] = {
      // Same region and even the same name as jp-01's entry: still jp-01's server.
      {"no entry of its own", jp2Node, QStringLiteral("jp-01"), jp1},
      {"its own entry", jp1Node, QStringLiteral("jp-01"), jp1},
      // An entry without a node id belongs to the node named after its link.
      {"entry without a node id", bareNode, bareNode.id, bare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The node without an entry comes first among the candidates, so a plan that took the first
    // node unchecked would fail.
    const std::optional<ConnectPlan> plan = resolve({jp2Node, jp1Node, bareNode}, c.wanted, sub);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->node.id, c.planNode);
    EXPECT_EQ(plan->link, c.planLink);
  }
}

// Regions for the regional stage: the backend's when it sent one (in any spelling), else the
// name's; nodes without a region ("全球") share none, so they are left to the global stage.
TEST_F(RealNodeResolverTest, TheRegionalStageStaysInTheRegion) {
  const QString usLink = trojan(QStringLiteral("us.example"));
  const QString jpLink = trojan(QStringLiteral("jp.example"));
  // The wanted node of each row gets this link, so its own entry is found but cannot be used and
  // the later stages have to run.
  const QString placeholder = vmess(QStringLiteral("x.example"), QString());
  struct Case {
    const char* name;
    std::vector<Node> candidates;
    std::vector<SubscriptionLink> entries;
    std::optional<NodeLatencies> latencies;
    QString planNode;
  };
  const NodeLatencies jpFaster{{QStringLiteral("us-01"), 90}, {QStringLiteral("jp-01"), 30}};
  // In the first three rows us-01 has a real link, stands ahead of jp-01 and nothing is measured,
  // so a global search would pick us-01. Getting jp-01 shows that the region decided. In the last
  // row no node has a region: list order would again give us-01, and jp-01 wins by 30 against 90.
  const Case cases[] = {
      {"names without a region word: the backend's region",
       {node("jp-02", "node-02", "日本"), node("us-01", "node-us", "美国"),
        node("jp-01", "node-01", "日本")},
       {entry("jp-02", placeholder), entry("us-01", usLink), entry("jp-01", jpLink)},
       std::nullopt,
       "jp-01"},
      {"the backend's region in another spelling",
       {node("jp-02", "node-02", "JP"), node("us-01", "node-us", "美国"),
        node("jp-01", "node-01", "日本")},
       {entry("jp-02", placeholder), entry("us-01", usLink), entry("jp-01", jpLink)},
       std::nullopt,
       "jp-01"},
      {"the region of the node's own entry",
       {node("jp-02", "node-02"), node("us-01", "node-us"), node("jp-01", "node-01")},
       {entry("jp-02", placeholder, "日本"), entry("us-01", usLink, "美国"),
        entry("jp-01", jpLink, "日本")},
       std::nullopt,
       "jp-01"},
      {"no region anywhere: the fastest node, not the first unplaced one",
       {node("x", "node-x", "全球"), node("us-01", "node-us"), node("jp-01", "node-01")},
       {entry("x", placeholder), entry("us-01", usLink), entry("jp-01", jpLink)},
       jpFaster,
       "jp-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wanted node is the first candidate in each row, so the rows must keep it there.
    const std::optional<ConnectPlan> plan =
        resolve(c.candidates, c.candidates.front(), subscriptionOf(c.entries), c.latencies);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->node.id, c.planNode);
  }
}

TEST_F(RealNodeResolverTest, AFeedEntryResolvesToItsFirstLine) {
  BackendDouble& s = server();
  const QString line = trojan(QStringLiteral("from-feed.example"));
  // The whole body is Base64, unlike the plain-text feeds above, and has to be decoded before its
  // line can be read.
  s.on("GET", "/sub", ScriptedReply::text(200, QByteArray(line.toUtf8()).toBase64()));
  const Node wanted = node(QStringLiteral("f"), QStringLiteral("Feed"));
  const std::optional<ConnectPlan> plan =
      resolve({wanted}, wanted,
              subscriptionOf({entry(QStringLiteral("f"), s.baseUrl() + QStringLiteral("/sub"))}));
  ASSERT_TRUE(plan);
  // The plan carries the link read from the feed, not the address of the feed.
  EXPECT_EQ(plan->link, line);
}

TEST(ConnectSourceTest, LabelsAreTheValueNames) {
  // The list is written by hand and nothing checks that it is complete, so a new ConnectSource
  // value has to be added here to be covered.
  const std::pair<ConnectSource, const char*> values[] = {
      {ConnectSource::homeButton, "homeButton"},
      {ConnectSource::serverNodeTap, "serverNodeTap"},
      {ConnectSource::bestNodeAuto, "bestNodeAuto"},
      {ConnectSource::fallback, "fallback"},
      {ConnectSource::switchNode, "switchNode"},
      {ConnectSource::autoRuntimeRecovery, "autoRuntimeRecovery"},
      {ConnectSource::autoTunnelRecovery, "autoTunnelRecovery"},
      {ConnectSource::autoFallback, "autoFallback"},
  };
  // label() gives the bare name, and toString() puts "ConnectSource." in front of it.
  for (const auto& [source, name] : values) {
    EXPECT_EQ(label(source), QLatin1String(name));
    EXPECT_EQ(toString(source), QStringLiteral("ConnectSource.") + QLatin1String(name));
  }
}

}  // namespace
}  // namespace corvane
