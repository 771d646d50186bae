// Remote subscription feeds over real HTTP on 127.0.0.1: User-Agent order, redirects, the body
// cap, time-outs and deadlines in virtual time, node caps, and the expansion of feed nodes.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "backend_fixture.h"
#include "core/diagnostics/app_diagnostic_log.h"
#include "core/utils/subscription_display_nodes.h"
#include "core/utils/subscription_feed_expand.h"
#include "slow_server.h"

namespace corvane {
namespace {

using test::BackendDouble;
using test::ScriptedReply;
using test::SlowServer;
using test::spinUntil;
using test::startTask;
using test::waitFor;

// Callers pass the name already percent-encoded, since it goes after the # as it stands. Both
// values go in through one two-argument arg() call, which fills the markers in a single pass; with
// two chained calls, a "%20" inside the name could be taken for place marker 20.
QString trojan(const QString& host, const QString& name) {
  return QStringLiteral("trojan://secret@%1:443?security=tls#%2").arg(host, name);
}

// The id doubles as the name, so a node that comes back unexpanded is easy to recognise. The link
// may be a feed address or an ordinary trojan link; tests use both to mix feeds with plain nodes.
Node feedNode(const QString& id, const QString& url) {
  Node n;
  n.id = id;
  n.name = id;
  n.shareLink = url;
  return n;
}

class SubscriptionFeedTest : public test::BackendFixture {
 protected:
  // The context only points at the fixture's network and clock, so it must not outlive the test.
  // The null third member is the log; the test that checks log lines builds its own context
  // instead.
  SubscriptionFeedContext feeds() { return {&network_, &clock_, nullptr}; }

  // An empty optional means that no User-Agent got a usable body, which differs from a body that
  // is merely unexpected text.
  std::optional<QString> fetch(const QString& url) {
    return waitFor(_fetchSubscriptionBody(feeds(), url), 30000);
  }
  // Lists one entry per request received, in order of arrival, so a comparison with
  // kFeedUserAgents checks the order and the number of tries at once.
  std::vector<QByteArray> userAgents(const BackendDouble& s) {
    std::vector<QByteArray> out;
    for (const auto& r : s.requests()) out.push_back(r.header("User-Agent"));
    return out;
  }
};

TEST_F(SubscriptionFeedTest, TriesTheUserAgentsInOrderUntilABodyComes) {
  BackendDouble& s = server();
  // Each reply answers one try: the 500 fails, the 200 holding only white space counts as no body,
  // and the JSON ends the search. The fourth reply must stay unused, which the request count of 3
  // proves.
  s.onSequence("GET", "/feed",
               {ScriptedReply::text(500, "down"), ScriptedReply::text(200, " \r\n "),
                ScriptedReply::json(200, {{"ok", true}}), ScriptedReply::text(200, "late")});
  // A JSON answer comes back as text.
  EXPECT_EQ(fetch(s.baseUrl() + QStringLiteral("/feed?token=abc")),
            QStringLiteral(R"({"ok":true})"));
  // Stops the test here on a wrong count, because the lines below index into the recorded
  // requests.
  ASSERT_EQ(s.requestCount(), 3);
  EXPECT_EQ(userAgents(s),
            (std::vector<QByteArray>{kFeedUserAgents[0], kFeedUserAgents[1], kFeedUserAgents[2]}));
  EXPECT_EQ(s.requests()[0].header("Accept"), "*/*");
  EXPECT_TRUE(s.requests()[0].header("Authorization").isEmpty());
  EXPECT_EQ(s.requests()[0].query.queryItemValue(QStringLiteral("token")), QStringLiteral("abc"));
}

TEST_F(SubscriptionFeedTest, AllFourFailingGivesNothing) {
  BackendDouble& s = server();
  // The error page holds something that looks like a link, so the test also shows that the status
  // decides and not the body.
  s.on("GET", "/feed", ScriptedReply::text(404, "trojan://x@h:1#not-a-feed"));
  EXPECT_FALSE(fetch(s.baseUrl() + QStringLiteral("/feed")));
  EXPECT_EQ(userAgents(s), (std::vector<QByteArray>{kFeedUserAgents[0], kFeedUserAgents[1],
                                                    kFeedUserAgents[2], kFeedUserAgents[3]}));
}

// A redirect status that names no target is a failed download: its body is no feed.
TEST_F(SubscriptionFeedTest, ARedirectStatusWithoutLocationIsAFailedDownload) {
  BackendDouble& s = server();
  // The body is a well-formed link on purpose. If the status were ignored, the download would
  // succeed and the expansion below would turn the node into x.example.
  s.on("GET", "/feed",
       ScriptedReply::text(300, trojan(QStringLiteral("x.example"), QStringLiteral("x")).toUtf8()));
  // A Location of blanks only must count as none, instead of being resolved against the address of
  // the request.
  s.on("GET", "/blank-location",
       ScriptedReply::text(302, "trojan://secret@y.example:443#y").withHeader("Location", "  "));
  EXPECT_FALSE(fetch(s.baseUrl() + QStringLiteral("/feed")));
  EXPECT_EQ(s.requestCount(QStringLiteral("/feed")), 4);
  EXPECT_FALSE(fetch(s.baseUrl() + QStringLiteral("/blank-location")));

  // A failed download leaves the feed node in the list unchanged, so the result equals the input
  // in every compared field.
  const std::vector<Node> input{
      feedNode(QStringLiteral("f"), s.baseUrl() + QStringLiteral("/feed"))};
  EXPECT_EQ(waitFor(expandSubscriptionFeedNodes(feeds(), input), 30000), input);
}

TEST_F(SubscriptionFeedTest, FollowsFiveRedirectsAcrossOriginsButNotSix) {
  BackendDouble& first = server();
  BackendDouble& cdn = server();
  cdn.on("GET", "/final", ScriptedReply::text(200, "body"));
  // Registers /hop0 to /hop5, each pointing to the next. The /hop5 route is set again below so
  // that it leaves for the second server; it has to come after the loop, which would otherwise
  // overwrite it.
  for (int i = 0; i < 6; ++i) {
    first.on("GET", QStringLiteral("/hop%1").arg(i),
             ScriptedReply::redirect(QStringLiteral("/hop%1").arg(i + 1).toUtf8()));
  }
  // hop1 -> ... -> hop5 -> cdn: five hops.
  first.on("GET", QStringLiteral("/hop5"),
           ScriptedReply::redirect((cdn.baseUrl() + QStringLiteral("/final")).toUtf8()));
  EXPECT_EQ(fetch(first.baseUrl() + QStringLiteral("/hop1")), QStringLiteral("body"));
  // The User-Agent of the try has to survive the change of origin, since a feed host may choose
  // its answer by it.
  EXPECT_EQ(cdn.requests().back().header("User-Agent"), QByteArray(kFeedUserAgents[0]));

  // From hop0 it takes six: every User-Agent gives up at the sixth.
  first.clearRequests();
  // The successful run above left a request for /final here, which would spoil the count of zero
  // below.
  cdn.clearRequests();
  EXPECT_FALSE(fetch(first.baseUrl() + QStringLiteral("/hop0")));
  EXPECT_EQ(cdn.requestCount(), 0);
  // One try asks for /hop0 to /hop5, six requests with five redirects followed, and stops at the
  // sixth redirect, the one to the other server. Four User-Agents make 24 requests.
  EXPECT_EQ(first.requestCount(), 4 * 6);
}

TEST_F(SubscriptionFeedTest, ARedirectToAnotherSchemeIsRefused) {
  BackendDouble& s = server();
  // The target is a local file, so following it would read from the disk of the machine. The
  // download has to end without a body.
  s.on("GET", "/feed", ScriptedReply::redirect("file:///etc/passwd"));
  EXPECT_FALSE(fetch(s.baseUrl() + QStringLiteral("/feed")));
}

TEST_F(SubscriptionFeedTest, BodiesOverEightMebibytesAreRefused) {
  BackendDouble& s = server();
  const QByteArray fits(1024 * 1024, 'a');
  // One byte over the cap is the smallest body that must be refused.
  const QByteArray tooLarge(kMaxSubscriptionFeedBytes + 1, 'a');
  s.on("GET", "/fits", ScriptedReply::text(200, fits));
  s.on("GET", "/large", ScriptedReply::text(200, tooLarge));
  // Without an announced length the size can't be judged from the headers, so the cap has to hold
  // while the bytes arrive.
  s.on("GET", "/large-unannounced", ScriptedReply::text(200, tooLarge).withoutLength());
  EXPECT_EQ(fetch(s.baseUrl() + QStringLiteral("/fits"))->size(), fits.size());
  EXPECT_FALSE(fetch(s.baseUrl() + QStringLiteral("/large")));
  EXPECT_FALSE(fetch(s.baseUrl() + QStringLiteral("/large-unannounced")));
}

// A silent feed: each try ends after 25 s without an answer, and the whole download within its
// 40 s deadline, so the second try gets what is left and the others none.
TEST_F(SubscriptionFeedTest, ASilentFeedTimesOutPerTryAndWithinTheDownloadDeadline) {
  BackendDouble& s = server();
  s.on("GET", "/feed", ScriptedReply::silence());
  // Started without waiting, because the test has to move the virtual clock while the download is
  // still pending.
  auto task = startTask(_fetchSubscriptionBody(feeds(), s.baseUrl() + QStringLiteral("/feed")));
  // The clock may move only after the request has arrived; otherwise time could pass before the
  // try has begun and the sums below would be off.
  ASSERT_TRUE(spinUntil([&] { return s.requestCount() == 1; }));
  clock_.advance(kFeedReceiveTimeoutMs - 1);
  // The condition is never true, so this just runs the event loop for a while. A second try that
  // came one millisecond too early would show up in the count below.
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(s.requestCount(), 1);
  clock_.advance(1);
  ASSERT_TRUE(spinUntil([&] { return s.requestCount() == 2; }));
  // Of the 40 s, 25 s are gone, so the second try has 15 s left, less than its own 25 s limit. The
  // download's deadline therefore ends it, and no third request follows.
  clock_.advance(kFeedDownloadDeadlineMs - kFeedReceiveTimeoutMs);
  ASSERT_TRUE(spinUntil([&] { return task->done; }));
  // The outer value is the task's result and the inner optional is the body, which is missing
  // here.
  EXPECT_FALSE(*task->value);
  EXPECT_EQ(s.requestCount(), 2);
  EXPECT_EQ(clock_.monotonicMs(), kFeedDownloadDeadlineMs);
}

// A feed that answers 200 and then one byte a second restarts every idle timer; the download's
// deadline still ends it, and the expansion's deadline ends the feeds after it. A feed that runs
// out of time keeps its node; the nodes around it are kept and expanded as usual.
TEST_F(SubscriptionFeedTest, TricklingFeedsRunOutOfTimeAndTheRestIsExpanded) {
  BackendDouble& s = server();
  // The same link text serves as the feed's body and as input for the expected id, so the two must
  // stay identical.
  const QString us = trojan(QStringLiteral("us.example"), QStringLiteral("US%2001"));
  s.on("GET", "/good", ScriptedReply::text(200, us.toUtf8()));
  // The server shares the virtual clock, so its bytes come out only as the test advances time, one
  // per 1000 ms.
  SlowServer slow(SlowServer::Mode::trickle, &clock_, 1000, "text/plain");
  ASSERT_TRUE(slow.start());
  const Node trickling = feedNode(QStringLiteral("slow"), slow.baseUrl() + QStringLiteral("/feed"));
  const Node trickling2 =
      feedNode(QStringLiteral("slow2"), slow.baseUrl() + QStringLiteral("/other"));
  const Node good = feedNode(QStringLiteral("good"), s.baseUrl() + QStringLiteral("/good"));
  const Node plain =
      feedNode(QStringLiteral("plain"), trojan(QStringLiteral("hk.example"), QStringLiteral("hk")));

  // One input list with the outcome expected after the deadlines have taken effect. The name
  // labels the failures of that case.
  struct Case {
    const char* name;
    std::vector<Node> input;
    QStringList ids;    // of the result
    int goodRequests;   // the good feed is downloaded only while time is left
    qint64 deadlineMs;  // virtual time by which the expansion has ended
  };
  // In the first case the slow feed uses up only its own download deadline, so the good feed is
  // still fetched and its node gets an expanded id. In the second, two slow feeds use up the
  // expansion's deadline, so the good feed is never requested and keeps its own id.
  const std::vector<Case> cases = {
      {"one trickling feed",
       {trickling, good, plain},
       {"slow", _stableExpandedId(good.shareLink.value(), 0, us), "plain"},
       1,
       kFeedDownloadDeadlineMs},
      {"two trickling feeds use up the expansion",
       {trickling, trickling2, good, plain},
       {"slow", "slow2", "good", "plain"},
       0,
       kFeedExpansionDeadlineMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same server, so requests of the first would be counted in the second.
    s.clearRequests();
    auto task = startTask(expandSubscriptionFeedNodes(feeds(), c.input));
    // Moves the clock in steps until the task is done and returns the virtual time passed. The
    // limit of 200000 turns a hanging expansion into a failure instead of an endless loop.
    const qint64 moved = test::advanceUntil(
        clock_, [&] { return task->done; }, 200000);
    ASSERT_TRUE(task->done) << "still expanding after " << moved << " virtual ms";
    QStringList ids;
    for (const Node& n : *task->value) ids << n.id;
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(s.requestCount(QStringLiteral("/good")), c.goodRequests);
    EXPECT_LE(moved, c.deadlineMs + 2000);  // some steps of slack for the good feed
  }
  // Shows that the slow feeds really sent data and were cut off by a deadline; a server that never
  // answered would pass the id checks too.
  EXPECT_GT(slow.bytesTrickled(), 10);
}

// Feeds, the subscription's base64 block and the display list are capped: nodes past the caps
// are dropped and logged, the ones before them kept in order.
TEST_F(SubscriptionFeedTest, NodeListsAreCappedPerFeedAndInTotal) {
  // Makes links with distinct hosts, so none is lost as a duplicate. For prefix "a" and 7 the name
  // becomes "a%207", which reads "a 7" once decoded: the chained arg() calls fill %1 and then %2,
  // and leave %20 alone because a lower marker is filled each time.
  auto lines = [](const QString& prefix, int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) {
      out << trojan(QStringLiteral("%1%2.example").arg(prefix).arg(i),
                    QStringLiteral("%1%20%2").arg(prefix).arg(i));
    }
    return out;
  };
  // The surplus of 500 is the number expected as skippedLines in the log.
  const int over = kMaxNodesPerFeed + 500;
  BackendDouble& s = server();
  for (const char* name : {"a", "b", "c"}) {
    s.on("GET", QStringLiteral("/%1").arg(name),
         ScriptedReply::text(200, lines(name, over).join(u'\n').toUtf8()));
  }
  AppDiagnosticLog log(*prefs_, clock_, AppDiagnosticLog::Options{env_.path("log"), QString()});
  SubscriptionFeedContext context{&network_, &clock_, &log};
  // The token in the first address is there for the check that the log never contains it.
  const std::vector<Node> input{
      feedNode(QStringLiteral("fa"), s.baseUrl() + QStringLiteral("/a?token=secret")),
      feedNode(QStringLiteral("fb"), s.baseUrl() + QStringLiteral("/b")),
      feedNode(QStringLiteral("fc"), s.baseUrl() + QStringLiteral("/c")),
  };
  const std::vector<Node> out = waitFor(expandSubscriptionFeedNodes(context, input), 60000);
  ASSERT_EQ(out.size(), std::size_t(kMaxNodesTotal));
  EXPECT_EQ(out.front().name, QStringLiteral("a 0"));
  // The last node kept from the first feed sits right before the first of the second, so the cut
  // falls at the end of a feed and the order is preserved.
  EXPECT_EQ(out[kMaxNodesPerFeed - 1].name, QStringLiteral("a %1").arg(kMaxNodesPerFeed - 1));
  EXPECT_EQ(out[kMaxNodesPerFeed].name, QStringLiteral("b 0"));
  EXPECT_EQ(s.requestCount(QStringLiteral("/c")), 0) << "a full list downloads no more feeds";
  const QString logged = log.exportRingCopy().join(u'\n');
  EXPECT_TRUE(logged.contains(QStringLiteral("[subscription_feed_expand] feed_nodes_capped "
                                             "host=127.0.0.1 kept=%1 skippedLines=500")
                                  .arg(kMaxNodesPerFeed)))
      << logged.toStdString();
  EXPECT_TRUE(
      logged.contains(QStringLiteral("node_list_capped kept=%1 dropped=1").arg(kMaxNodesTotal)))
      << logged.toStdString();
  EXPECT_FALSE(logged.contains(QStringLiteral("secret"))) << "feed URLs are logged by host only";

  // The subscription's base64 block is one more feed; the merged display list has the total cap.
  SubscriptionLinks sub;
  // The links are encoded as one base64 block, the form in which a subscription carries its nodes
  // inline.
  sub.subscriptionBase64 =
      QString::fromLatin1(lines(QStringLiteral("d"), over).join(u'\n').toUtf8().toBase64());
  const std::vector<Node> fromBlock = buildNodesFromSubscription(sub);
  ASSERT_EQ(fromBlock.size(), std::size_t(kMaxNodesPerFeed));
  EXPECT_EQ(fromBlock.back().name, QStringLiteral("d %1").arg(kMaxNodesPerFeed - 1));
  // The block's nodes and the expanded ones have different hosts, so the total cap and not the
  // removal of duplicates brings the merged list down to this size.
  EXPECT_EQ(displayNodesFrom(fromBlock, out).size(), std::size_t(kMaxNodesTotal));
}

TEST_F(SubscriptionFeedTest, ExpandsFeedNodesInPlace) {
  BackendDouble& s = server();
  const QString sg = trojan(QStringLiteral("sg.example"), QStringLiteral("Singapore%2001"));
  const QString jp = trojan(QStringLiteral("jp.example"), QStringLiteral("Tokyo%2002"));
  // Of the five lines only sg yields a node: the ss link is not supported, the x.example line is
  // left out, jp repeats the link of the plain node, and the last line repeats sg.
  const QString feedBody = QStringLiteral("ss://aGVsbG8@ss.example:8388#ss\n") + sg + u'\n' +
                           trojan(QStringLiteral("x.example"),
                                  QStringLiteral("%E5%89%A9%E4%BD%99%E5%A4%A9%E6%95%B0%2030")) +
                           u'\n' + jp + u'\n' + sg;
  // This feed is served as base64 while /only-bad is plain text; both forms are read.
  s.on("GET", "/feed", ScriptedReply::text(200, feedBody.toUtf8().toBase64()));
  s.on("GET", "/only-bad", ScriptedReply::text(200, "ss://aGVsbG8@ss.example:8388#ss\nnothing"));
  s.on("GET", "/gone", ScriptedReply::text(404, ""));

  const QString feedUrl = s.baseUrl() + QStringLiteral("/feed");
  Node banner =
      feedNode(QStringLiteral("banner"), trojan(QStringLiteral("b.example"), QStringLiteral("b")));
  // The name is replaced after the node is built, so the label under test is only in the node and
  // not in its link.
  banner.name = QStringLiteral(u"剩余天数 3");
  Node marketing =
      feedNode(QStringLiteral("ad"), trojan(QStringLiteral("m.example"), QStringLiteral("m")));
  marketing.name = QStringLiteral(u"高速专业");
  // The leading space must not hide that the link equals the feed's jp line. The node itself comes
  // back with the space still in place.
  Node plain = feedNode(QStringLiteral("plain"), QStringLiteral(" ") + jp);
  const std::vector<Node> input{
      plain,
      feedNode(QStringLiteral("f1"), QStringLiteral("  ") + feedUrl),
      feedNode(QStringLiteral("f2"), s.baseUrl() + QStringLiteral("/only-bad")),
      feedNode(QStringLiteral("f3"), s.baseUrl() + QStringLiteral("/gone")),
      banner,
      marketing,
      feedNode(QStringLiteral("nokey"), QString()),
  };
  const std::vector<Node> out = waitFor(expandSubscriptionFeedNodes(feeds(), input), 60000);

  QStringList ids;
  for (const Node& n : out) ids.append(n.id);
  // Seven nodes go in and five come out: f1 becomes one node, f2 and f3 stay because they gave
  // nothing usable, and the nodes "ad" and "nokey" are dropped.
  ASSERT_EQ(out.size(), 5u) << ids.join(u',').toStdString();
  EXPECT_EQ(out[0], plain);  // its link is taken before the feed's copy of it
  // The id is built from the trimmed address, although the node's link had leading spaces. Index 1
  // matches the zero-based line of sg in the feed, where the ss line takes 0.
  EXPECT_EQ(out[1].id, _stableExpandedId(feedUrl, 1, sg));
  EXPECT_EQ(out[1].name, QStringLiteral("Singapore 01"));
  EXPECT_EQ(out[1].region, QStringLiteral(u"新加坡"));
  EXPECT_EQ(out[1].pingHost, QStringLiteral("sg.example"));
  EXPECT_EQ(out[2].id, QStringLiteral("f2"));
  EXPECT_EQ(out[3].id, QStringLiteral("f3"));
  EXPECT_EQ(out[4], banner);  // banners of the input are not this step's business
}

TEST_F(SubscriptionFeedTest, FirstParsableLineOfAFeed) {
  BackendDouble& s = server();
  const QString good = trojan(QStringLiteral("t.example"), QStringLiteral("t"));
  // The first two lines can't be used, the third is wanted without its surrounding blanks, and the
  // fourth is valid too but must not be chosen.
  s.on("GET", "/feed",
       ScriptedReply::text(200, ("garbage\nss://aGVsbG8@ss.example:8388#ss\n  " + good + "  \n" +
                                 trojan(QStringLiteral("u.example"), QStringLiteral("u")))
                                    .toUtf8()));
  s.on("GET", "/none", ScriptedReply::text(200, "vmess://%%%\nnothing here"));
  // Accepts either a feed address or a link, so the calls below cover both with blanks around
  // them.
  auto resolve = [&](const QString& text) {
    return waitFor(resolveFirstV2RayLinkFromSubscriptionUrl(feeds(), text), 30000);
  };
  EXPECT_EQ(resolve(QStringLiteral(" ") + s.baseUrl() + QStringLiteral("/feed ")), good);
  EXPECT_FALSE(resolve(s.baseUrl() + QStringLiteral("/none")));
  EXPECT_EQ(resolve(QStringLiteral("  ") + good), good);
  // An unsupported link gives nothing even when it is passed directly, just as it is skipped
  // inside a feed.
  EXPECT_FALSE(resolve(QStringLiteral("ss://aGVsbG8@ss.example:8388#ss")));
  EXPECT_FALSE(resolve(QStringLiteral("   ")));
}

TEST_F(SubscriptionFeedTest, DisplayNodePipeline) {
  BackendDouble& s = server();
  const QString hk = trojan(QStringLiteral("hk.example"), QStringLiteral("hk"));
  const QString us = trojan(QStringLiteral("us.example"), QStringLiteral("US%2001"));
  s.on("GET", "/feed", ScriptedReply::text(200, us.toUtf8()));

  SubscriptionLinks sub;
  sub.links = {{QStringLiteral("s-hk"), QStringLiteral(u"香港 01"), QStringLiteral("香港"), hk}};
  NodeList list;
  // The first list node has the same link as the subscription's entry but another id and name, so
  // the result tells which of the two records was kept. The second is a feed that must be expanded
  // on the way.
  list.nodes = {feedNode(QStringLiteral("l-hk"), hk),
                feedNode(QStringLiteral("l-feed"), s.baseUrl() + QStringLiteral("/feed"))};
  list.nodes[0].name = QStringLiteral(u"香港 列表");

  const std::vector<Node> shown =
      waitFor(loadDisplayNodes(feeds(), ApiResponse<SubscriptionLinks>::ok(sub),
                               ApiResponse<NodeList>::ok(list)),
              30000);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].id, QStringLiteral("s-hk"));  // the subscription's record wins
  EXPECT_EQ(shown[1].name, QStringLiteral("US 01"));
  EXPECT_EQ(shown[1].region, QStringLiteral(u"美国"));

  // A failed subscription answer contributes nothing; the node list still shows.
  const std::vector<Node> listOnly =
      waitFor(loadDisplayNodes(feeds(), ApiResponse<SubscriptionLinks>::fail(QStringLiteral("x")),
                               ApiResponse<NodeList>::ok(list)),
              30000);
  ASSERT_EQ(listOnly.size(), 2u);
  // With no subscription entry to compete with, the list's own record for the same link appears.
  EXPECT_EQ(listOnly[0].id, QStringLiteral("l-hk"));
}

}  // namespace
}  // namespace corvane
