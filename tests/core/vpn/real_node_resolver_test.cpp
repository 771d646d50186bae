// Resolution of display nodes to real share links: the real-link test, the matching entries of
// a node, and the target, regional and global stages, with feed URLs served on 127.0.0.1.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "../v2ray_url/link_test_support.h"
#include "backend_fixture.h"
#include "core/vpn/connect_plan.h"
#include "core/vpn/real_node_resolver.h"

namespace corvane {
namespace {

using test::BackendDouble;
using test::ScriptedReply;
using test::waitFor;
using testing::vmessLink;

const QString kUuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

QString trojan(const QString& host, const QString& password = QStringLiteral("secret"),
               int port = 443) {
  return QStringLiteral("trojan://%1@%2:%3?security=tls#n").arg(password, host).arg(port);
}

QString vmess(const QString& host, const QString& id) {
  return vmessLink(QStringLiteral(R"({"v":"2","ps":"n","add":"%1","port":"443","id":"%2"})")
                       .arg(host, id)
                       .toUtf8());
}

Node node(const QString& id, const QString& name, const QString& region = QString()) {
  Node n;
  n.id = id;
  n.name = name;
  n.region = region;
  return n;
}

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
  SubscriptionFeedContext feeds() { return {&network_, &clock_, nullptr}; }

  std::optional<QString> real(const QString& link) {
    return waitFor(RealNodeResolver::resolveRealV2RayLink(feeds(), link), 30000);
  }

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
    const std::optional<QString> resolved = real(QStringLiteral("  ") + c.link + u'\n');
    EXPECT_EQ(resolved.has_value(), c.real);
    if (c.real) {
      EXPECT_EQ(*resolved, c.link);
    }
    EXPECT_EQ(test::waitFor(RealNodeResolver::isRealV2RayLink(feeds(), c.link), 10000), c.real);
  }
}

TEST_F(RealNodeResolverTest, AFeedIsJudgedByItsFirstParsableLine) {
  BackendDouble& s = server();
  const QString good = trojan(QStringLiteral("good.example"));
  s.on("GET", "/good", ScriptedReply::text(200, ("not a link\n" + good + "\n").toUtf8()));
  s.on("GET", "/port0",
       ScriptedReply::text(
           200,
           (trojan(QStringLiteral("p.example"), QStringLiteral("pw"), 0) + u'\n' + good).toUtf8()));
  EXPECT_EQ(real(s.baseUrl() + QStringLiteral("/good")), good);
  EXPECT_FALSE(real(s.baseUrl() + QStringLiteral("/port0")));
}

TEST_F(RealNodeResolverTest, ParentIdsAndMatchingEntries) {
  EXPECT_EQ(RealNodeResolver::_parentNodeId(QStringLiteral(" alpha:sub:2 ")),
            QStringLiteral("alpha"));
  EXPECT_FALSE(RealNodeResolver::_parentNodeId(QStringLiteral(":sub:2")));
  EXPECT_FALSE(RealNodeResolver::_parentNodeId(QStringLiteral("alpha")));

  const std::vector<SubscriptionLink> entries{
      entry(QStringLiteral("alpha"), QStringLiteral("L1"), QStringLiteral("jp")),
      entry(QStringLiteral(" alpha:sub:2 "), QStringLiteral("L2")),
      entry(QStringLiteral("other"), QStringLiteral("L3"), QStringLiteral(" 香港 ")),
      entry(QStringLiteral("named"), QStringLiteral("L4"), QString(), QStringLiteral("Edge 01")),
  };
  auto links = [&](const Node& n) {
    QStringList out;
    for (const auto& e : RealNodeResolver::_matchingLinks(n, entries)) out.append(e.link);
    return out;
  };
  // By id (own or parent); the place is then not consulted.
  EXPECT_EQ(links(node(QStringLiteral("alpha:sub:2"), QStringLiteral("x"), QStringLiteral("香港"))),
            (QStringList{QStringLiteral("L1"), QStringLiteral("L2")}));
  EXPECT_EQ(links(node(QStringLiteral("alpha"), QStringLiteral("x"))),
            QStringList{QStringLiteral("L1")});
  // By place: the region as the backend sent it, or the name, in any case.
  EXPECT_EQ(links(node(QStringLiteral("zeta"), QStringLiteral("EDGE 01"), QStringLiteral("香港"))),
            (QStringList{QStringLiteral("L3"), QStringLiteral("L4")}));
  EXPECT_EQ(links(node(QStringLiteral(":sub:alpha"), QStringLiteral(""), QStringLiteral("JP"))),
            QStringList{QStringLiteral("L1")});
  EXPECT_TRUE(links(node(QStringLiteral("zeta"), QString(), QString())).isEmpty());
}

TEST_F(RealNodeResolverTest, GlobalCandidatesByLatencyUnmeasuredLast) {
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
  EXPECT_EQ(RealNodeResolver::_orderedGlobalCandidates(visible, std::nullopt).size(), 3u);
}

TEST_F(RealNodeResolverTest, Stages) {
  const QString alphaPlaceholder = vmess(QStringLiteral("a.example"), QString());
  const QString betaReal = trojan(QStringLiteral("beta.example"));
  const QString hkSpare = trojan(QStringLiteral("spare.example"));
  const QString jpReal = trojan(QStringLiteral("jp.example"));
  const QString usReal = trojan(QStringLiteral("us.example"));
  const SubscriptionLinks sub = subscriptionOf({
      entry(QStringLiteral("alpha"), alphaPlaceholder, QStringLiteral("香港")),
      entry(QStringLiteral("spare"), hkSpare, QStringLiteral("香港")),
      entry(QStringLiteral("beta"), betaReal, QStringLiteral("香港")),
      entry(QStringLiteral("jp-1"), jpReal, QStringLiteral("日本")),
      entry(QStringLiteral("us-1"), usReal, QStringLiteral("ignored"), QStringLiteral("US fast")),
      entry(QStringLiteral("empty"), QStringLiteral("  "), QStringLiteral("德国")),
  });
  const Node alpha =
      node(QStringLiteral("alpha"), QStringLiteral("香港 01"), QStringLiteral("美国"));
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
    std::optional<NodeLatencies> latencies = std::nullopt;
  };
  Node banner = node(QStringLiteral("beta"), QStringLiteral(u"HK 剩余天数 30"));
  Node marketingTag = beta;
  marketingTag.tags = QStringList{QStringLiteral(u"高\u200B速专业")};
  Node outsider =
      node(QStringLiteral("omega"), QStringLiteral("Not listed"), QStringLiteral("香港"));
  Node parentOnly = node(QStringLiteral("jp-1:sub:7"), QStringLiteral("Somewhere"));
  const Case cases[] = {
      // The own entry is a placeholder; "spare" shares the region but the id match already
      // found an entry, so the regional stage names beta with beta's own link.
      {"placeholder goes regional", alpha, QStringLiteral("beta"), betaReal},
      {"own real entry", beta, QStringLiteral("beta"), betaReal},
      // No entry of its own: an entry of the same (backend) region, named after gamma.
      {"place match in the target stage", gamma, QStringLiteral("gamma"), jpReal},
      {"parent id", parentOnly, QStringLiteral("jp-1:sub:7"), jpReal},
      // Germany has only a blank entry: the fastest visible node with a real entry.
      {"global by latency", delta, QStringLiteral("us-1"), usReal,
       NodeLatencies{{QStringLiteral("us-1"), 40}, {QStringLiteral("beta"), 90}}},
      // Unmeasured: list order; alpha's own entry is a placeholder, so beta.
      {"global unmeasured in list order", delta, QStringLiteral("beta"), betaReal},
      {"wanted not among the candidates keeps its own id and region", outsider,
       QStringLiteral("omega"), hkSpare},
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
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->node.id, c.planNode);
    EXPECT_EQ(plan->link, c.planLink);
  }
  // The found target carries its name-derived region.
  EXPECT_EQ(resolve(candidates, gamma, sub)->node.region, QStringLiteral(u"日本"));
  EXPECT_FALSE(resolve(candidates, beta, subscriptionOf({})));
}

TEST_F(RealNodeResolverTest, AFeedEntryResolvesToItsFirstLine) {
  BackendDouble& s = server();
  const QString line = trojan(QStringLiteral("from-feed.example"));
  s.on("GET", "/sub", ScriptedReply::text(200, QByteArray(line.toUtf8()).toBase64()));
  const Node wanted = node(QStringLiteral("f"), QStringLiteral("Feed"));
  const std::optional<ConnectPlan> plan =
      resolve({wanted}, wanted,
              subscriptionOf({entry(QStringLiteral("f"), s.baseUrl() + QStringLiteral("/sub"))}));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->link, line);
}

TEST(ConnectSourceTest, LabelsAreTheValueNames) {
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
  for (const auto& [source, name] : values) {
    EXPECT_EQ(label(source), QLatin1String(name));
    EXPECT_EQ(toString(source), QStringLiteral("ConnectSource.") + QLatin1String(name));
  }
}

}  // namespace
}  // namespace corvane
