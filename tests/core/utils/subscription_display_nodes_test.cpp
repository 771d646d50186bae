// Display nodes from the subscription and the node list: feed and block decoding, banner and
// marketing filters, identity keys, merging and de-duplication.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "../v2ray_url/link_test_support.h"
#include "core/utils/node_display_region.h"
#include "core/utils/node_subscription_label_filter.h"
#include "core/utils/subscription_display_nodes.h"
#include "core/utils/subscription_feed_expand.h"

namespace corvane {
namespace {

using testing::vmessLink;

// The id in the vmess link that the subscription test builds.
const QString kUuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

QString trojan(const QString& host, const QString& name) {
  // The name goes into the fragment as given, so callers percent-encode it themselves where that
  // matters, as in "Singapore%2001".
  return QStringLiteral("trojan://secret@%1:443?security=tls#%2").arg(host, name);
}

// Sets only these four fields; tags, status and ping endpoint keep their defaults, and tests that
// need them set them afterwards.
Node node(const QString& id, const QString& name, const QString& region = QString(),
          std::optional<QString> link = std::nullopt) {
  Node n;
  n.id = id;
  n.name = name;
  n.region = region;
  n.shareLink = std::move(link);
  return n;
}

// Used in a failure message, to show which nodes came out when their number is wrong.
QStringList names(const std::vector<Node>& nodes) {
  QStringList out;
  for (const Node& n : nodes) out.append(n.name);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Feed bodies and the subscription's base64 block

struct BodyCase {
  // The body as it was received and the lines expected from it, trimmed and without empty ones.
  const char* name;
  QString body;
  QStringList lines;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

class FeedBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(FeedBody, SplitsIntoLines) {
  EXPECT_EQ(_parseSubscriptionBodyToLines(GetParam().body), GetParam().lines);
}

// The default options give the standard alphabet with padding.
QString base64Of(const QByteArray& bytes, QByteArray::Base64Options options = {}) {
  return QString::fromLatin1(bytes.toBase64(options));
}

// Two share lines whose base64 is well over 48 characters.
const QByteArray kTwoLines = "trojan://a@h1.example:443#one\r\n\r\ntrojan://b@h2.example:443#two\n";
// What kTwoLines must turn into: the CRLF endings and the blank line between the two are gone. Its
// 63 bytes make 84 characters of base64.
const QStringList kTwoLinesList{QStringLiteral("trojan://a@h1.example:443#one"),
                                QStringLiteral("trojan://b@h2.example:443#two")};

// A body is taken for base64 only if it is long enough and has no foreign characters; otherwise
// its lines are used as they stand. The limit lies just above 48 characters: 48 times "A" stays
// plain, while 37 bytes, which make 50 characters unpadded, are decoded. A single "!" keeps the
// whole body plain. In the malformed case each of the two invalid bytes becomes one replacement
// character, and the 40 "x" bring the text over the limit.
INSTANTIATE_TEST_SUITE_P(
    Decoding, FeedBody,
    ::testing::Values(
        BodyCase{"Base64", base64Of(kTwoLines), kTwoLinesList},
        BodyCase{"Base64UrlSafeUnpaddedAndWrapped",
                 [] {
                   QString b = base64Of(kTwoLines + "?\?>>", QByteArray::Base64UrlEncoding |
                                                                QByteArray::OmitTrailingEquals);
                   // A line break and blanks inside the base64 must be removed before decoding,
                   // not split it into two lines.
                   b.insert(20, QStringLiteral("\n  "));
                   return b;
                 }(),
                 {kTwoLinesList[0], kTwoLinesList[1], QStringLiteral("?\?>>")}},
        BodyCase{"ByteOrderMark", QChar(0xFEFF) + base64Of(kTwoLines), kTwoLinesList},
        BodyCase{"PlainTextWithBom",
                 QChar(0xFEFF) + QStringLiteral("  trojan://a@h:1#x \r\n\n  vmess://abc  \n"),
                 {QStringLiteral("trojan://a@h:1#x"), QStringLiteral("vmess://abc")}},
        // 48 characters exactly: too short to be taken for base64.
        BodyCase{"FortyEightCharactersArePlain", QString(48, u'A'), {QString(48, u'A')}},
        BodyCase{"FiftyUnpaddedCharactersAreBase64",
                 base64Of(QByteArray(37, 'z'), QByteArray::OmitTrailingEquals),
                 {QString(37, u'z')}},
        BodyCase{"CharacterOutsideTheAlphabetMeansPlain",
                 base64Of(kTwoLines) + u'!',
                 {base64Of(kTwoLines) + u'!'}},
        BodyCase{"MalformedUtf8IsReplaced",
                 base64Of(QByteArray("trojan://a@h:1#\xff\xfe bad name\n") + QByteArray(40, 'x')),
                 {QStringLiteral("trojan://a@h:1#\uFFFD\uFFFD bad name"), QString(40, u'x')}},
        BodyCase{"Blank", QStringLiteral(" \r\n\t "), {}}));

TEST(SubscriptionBase64Block, DecodesOrGivesNothing) {
  // Padded text in the standard alphabet, on one line: the simplest form.
  EXPECT_EQ(_linesFromSubscriptionBase64(base64Of(kTwoLines)), kTwoLinesList);
  // Wrapped at 76 columns as panels do, URL-safe and unpadded.
  QString wrapped =
      base64Of(kTwoLines, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  wrapped.insert(30, QStringLiteral("\r\n"));
  EXPECT_EQ(_linesFromSubscriptionBase64(wrapped), kTwoLinesList);
  // No plain-text fallback for the block, unlike feed bodies.
  EXPECT_TRUE(_linesFromSubscriptionBase64(QStringLiteral("trojan://a@h:1#x")).isEmpty());
  EXPECT_TRUE(_linesFromSubscriptionBase64(QStringLiteral("   ")).isEmpty());
  // A block that wasn't sent is treated like a blank one.
  EXPECT_TRUE(_linesFromSubscriptionBase64(std::nullopt).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Banner and marketing names

struct LabelCase {
  // The two flags are checked separately, because the banner and marketing filters are separate
  // functions and a label may trip one without the other.
  const char* name;
  QString label;
  bool banner;
  bool marketing;
};

void PrintTo(const LabelCase& c, std::ostream* os) {
  *os << c.name;
}

class NoticeLabel : public ::testing::TestWithParam<LabelCase> {};

// Each label is tried twice, as the node's name and as a tag of a node with an ordinary name. Both
// filters must give the same answer either way.
TEST_P(NoticeLabel, AsNameAndAsTag) {
  const LabelCase& c = GetParam();
  EXPECT_EQ(isSubscriptionExpiryOrDaysBannerNode(node("a", c.label)), c.banner);
  EXPECT_EQ(isClientHiddenHighSpeedProfessionalNode(node("a", c.label)), c.marketing);
  Node tagged = node("a", QStringLiteral("香港 01"));
  // The label is the second tag, so a filter that looked at the first tag alone would fail.
  tagged.tags = QStringList{QStringLiteral("IPLC"), c.label};
  EXPECT_EQ(isSubscriptionExpiryOrDaysBannerNode(tagged), c.banner);
  EXPECT_EQ(isClientHiddenHighSpeedProfessionalNode(tagged), c.marketing);
}

// For the banner, the order of the parts counts, not just their presence. "天津 01 剩余流量充足" has a
// digit, 剩余 and 天, yet it is an ordinary name, since neither a digit nor 天 follows 剩余; "剩余 12 天"
// has both after it and is a banner. For marketing, 高速 and 专业 must stand together, although
// blanks, zero-width characters or a byte order mark may come between or inside them; 高速 alone is
// no match.
INSTANTIATE_TEST_SUITE_P(
    Patterns, NoticeLabel,
    ::testing::Values(
        LabelCase{"DaysLeftWord", QStringLiteral(u"剩余流量：12GB 剩余天数 30"), true, false},
        LabelCase{"DaysLeftSpaced", QStringLiteral(u"剩余 天数：5"), true, false},
        LabelCase{"IdeographicSpace", QStringLiteral(u"剩余\u3000天数"), true, false},
        LabelCase{"LeftDigitAndDay", QStringLiteral(u"剩余 12 天"), true, false},
        LabelCase{"LeftDigitWithoutDay", QStringLiteral(u"剩余流量 12GB"), false, false},
        // "剩余" and a digit make a banner only together with "天", and "天" alone none.
        LabelCase{"LeftDigitNoDay", QStringLiteral(u"剩余 12GB"), false, false},
        LabelCase{"LeftDigitDayUnspaced", QStringLiteral(u"剩余5天"), true, false},
        LabelCase{"DayInPlaceName", QStringLiteral(u"天津 01"), false, false},
        LabelCase{"DayInLineName", QStringLiteral(u"天空专线"), false, false},
        LabelCase{"DayAndTrafficLeft", QStringLiteral(u"天津 01 剩余流量充足"), false, false},
        LabelCase{"ShortLeftNDays", QStringLiteral(u"剩 3 天"), true, false},
        LabelCase{"PlanExpiry", QStringLiteral(u"套餐到期：2025-01-01"), true, false},
        LabelCase{"ExpiryColon", QStringLiteral(u"到期: 明天"), true, false},
        LabelCase{"ExpiresInDays", QStringLiteral(u"3 天后到期"), true, false},
        LabelCase{"WillExpireIn", QStringLiteral(u"将于 7 天"), true, false},
        LabelCase{"ExpiryYearMonth", QStringLiteral(u"2026年12月到期"), true, false},
        LabelCase{"DaysLeftEnglish", QStringLiteral("Days left: 3"), true, false},
        LabelCase{"DayRemaining", QStringLiteral("1 DAY REMAINING"), true, false},
        LabelCase{"SubscriptionExpires", QStringLiteral("Subscription expires 2026-01-01"), true,
                  false},
        LabelCase{"PlanExpired", QStringLiteral("plan has expired"), true, false},
        LabelCase{"HighSpeedProfessional", QStringLiteral(u"香港 高速专业线路"), false, true},
        LabelCase{"HighSpeedSpacedProfessional", QStringLiteral(u"香港 高速 专业线路"), false,
                  true},
        LabelCase{"VariantFirstCharacter", QStringLiteral(u"髙速专业 01"), false, true},
        LabelCase{"ZeroWidthSpaceInside", QStringLiteral(u"高\u200B速\u200C专\u200D业"), false,
                  true},
        LabelCase{"ByteOrderMarkInside", QStringLiteral(u"高速\uFEFF专业"), false, true},
        LabelCase{"OrdinaryNode", QStringLiteral(u"香港 IPLC 01"), false, false},
        LabelCase{"HighSpeedAlone", QStringLiteral(u"日本 高速 01"), false, false},
        LabelCase{"Blank", QStringLiteral("  "), false, false}));

// ---------------------------------------------------------------------------------------------
// Nodes from the subscription

TEST(BuildNodesFromSubscription, FillsFromEntriesThenFromTheBlock) {
  // A vmess link that carries its name in "ps". The first entry below has no name of its own, so
  // this one must be used.
  const QString hk = vmessLink(QStringLiteral(R"({"v":"2","ps":"香港 01","add":"hk.example",)"
                                              R"("port":"443","id":"%1","net":"tcp"})")
                                   .arg(kUuid)
                                   .toUtf8());
  SubscriptionLinks sub;
  // Entries give id, name, region and link in that order. Of these six, "dup" repeats an earlier
  // link, "n5" has a blank one and "n6" is a banner, which leaves three nodes.
  sub.links = {
      {QString(), QString(), QString(), QStringLiteral("  ") + hk + QStringLiteral(" ")},
      {QStringLiteral("n2"), QStringLiteral(" 日本 A "), QStringLiteral("jp"),
       trojan(QStringLiteral("jp.example"), QStringLiteral("x"))},
      // The same link again: the first entry keeps it.
      {QStringLiteral("dup"), QStringLiteral("again"), QString(), hk},
      // Neither name nor host: "节点" in "全球".
      {QStringLiteral("n4"), QString(), QString(), QStringLiteral("not-a-link")},
      {QStringLiteral("n5"), QStringLiteral("no link"), QString(), QStringLiteral("  ")},
      {QStringLiteral("n6"), QStringLiteral(u"剩余天数 30"), QString(),
       trojan(QStringLiteral("b.example"), QStringLiteral("b"))},
  };
  sub.subscriptionBase64 =
      base64Of((trojan(QStringLiteral("sg.example"), QStringLiteral("Singapore%2001")) + u'\n' +
                QStringLiteral("ss://aGVsbG8@ss.example:8388#ss\n") +
                trojan(QStringLiteral("jp.example"), QStringLiteral("x")))
                   .toUtf8());

  const std::vector<Node> nodes = buildNodesFromSubscription(sub);
  // Three nodes from the entries and one from the block. The check is fatal because the lines
  // below index up to 3.
  ASSERT_EQ(nodes.size(), 4u) << names(nodes).join(u',').toStdString();

  // Without an id in the entry, the id is derived from the link, after the blanks around it are
  // trimmed; hence it equals the id of the bare link.
  EXPECT_EQ(nodes[0].id, _stableIdFromLink(hk));
  EXPECT_TRUE(nodes[0].id.startsWith(u"lnk:"));
  // The prefix has four characters; 24 hexadecimal digits follow, which is the first half less
  // four bytes of a SHA-256 digest.
  EXPECT_EQ(nodes[0].id.size(), 4 + 24);
  EXPECT_EQ(nodes[0].name, QStringLiteral(u"香港 01"));
  // The entry sent no region, so it is worked out from the name.
  EXPECT_EQ(nodes[0].region, QStringLiteral(u"香港"));
  EXPECT_EQ(nodes[0].shareLink, hk);
  EXPECT_EQ(nodes[0].pingHost, QStringLiteral("hk.example"));
  EXPECT_EQ(nodes[0].pingPort, 443);
  EXPECT_EQ(nodes[0].status, QStringLiteral("active"));
  // Unset, which differs from an empty list.
  EXPECT_FALSE(nodes[0].tags);

  EXPECT_EQ(nodes[1].id, QStringLiteral("n2"));
  // The blanks around the entry's name are trimmed.
  EXPECT_EQ(nodes[1].name, QStringLiteral(u"日本 A"));
  EXPECT_EQ(nodes[1].region, QStringLiteral("jp"));  // the entry's own region, as sent

  EXPECT_EQ(nodes[2].name, QStringLiteral(u"节点"));
  EXPECT_EQ(nodes[2].region, QStringLiteral(u"全球"));
  // A link that can't be parsed still makes a node, but one without a ping endpoint.
  EXPECT_FALSE(nodes[2].pingHost);

  // From the block: the ss:// line and the repeated link give nothing.
  EXPECT_EQ(nodes[3].name, QStringLiteral("Singapore 01"));
  EXPECT_EQ(nodes[3].region, QStringLiteral(u"新加坡"));
  EXPECT_TRUE(nodes[3].id.startsWith(u"lnk:"));
}

TEST(StableIds, DependOnTrimmedTextOnly) {
  const QString link = trojan(QStringLiteral("h.example"), QStringLiteral("a"));
  // Blanks and line ends around a link don't change its id, so the same link keeps it wherever it
  // was read from.
  EXPECT_EQ(_stableIdFromLink(link), _stableIdFromLink(QStringLiteral("  ") + link + u'\n'));
  // The fragment is part of the hashed text: renaming a node in its link gives it a new id.
  EXPECT_NE(_stableIdFromLink(link), _stableIdFromLink(link + u'b'));
  // SHA-256("abc") begins with ba7816bf8f01cfea414140de.
  EXPECT_EQ(_stableIdFromLink(QStringLiteral(" abc ")),
            QStringLiteral("lnk:ba7816bf8f01cfea414140de"));
  // The feed's address and the line are both trimmed before they are hashed.
  EXPECT_EQ(_stableExpandedId(QStringLiteral(" https://f.example/s "), 2, QStringLiteral(" L ")),
            _stableExpandedId(QStringLiteral("https://f.example/s"), 2, QStringLiteral("L")));
  // The line's index is hashed too, so one link at two places of a feed gets two ids. It also
  // means that a line which moves within its feed changes its id.
  EXPECT_NE(_stableExpandedId(QStringLiteral("https://f.example/s"), 2, QStringLiteral("L")),
            _stableExpandedId(QStringLiteral("https://f.example/s"), 3, QStringLiteral("L")));
  // The prefix keeps ids of expanded feed lines apart from the "lnk:" ids.
  EXPECT_TRUE(_stableExpandedId(QStringLiteral("u"), 0, QStringLiteral("l")).startsWith(u"exp:"));
}

TEST(ShareLine, PingEndpointFallsBackToTheParsedServer) {
  // The link names no port, so the endpoint has to come from the parsed server, with 443 as the
  // default. The fragment is percent-encoded UTF-8 for "美国 01".
  const std::optional<Node> n =
      _nodeFromProtocolLine(QStringLiteral("https://f.example/s"), 4,
                            QStringLiteral(" trojan://pw@t.example#%E7%BE%8E%E5%9B%BD%2001 "));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->name, QStringLiteral(u"美国 01"));
  EXPECT_EQ(n->region, QStringLiteral(u"美国"));
  EXPECT_EQ(n->pingHost, QStringLiteral("t.example"));
  EXPECT_EQ(n->pingPort, 443);
  // The id is built from the trimmed line, still percent-encoded, together with the feed's address
  // and the index 4.
  EXPECT_EQ(n->id,
            _stableExpandedId(QStringLiteral("https://f.example/s"), 4,
                              QStringLiteral("trojan://pw@t.example#%E7%BE%8E%E5%9B%BD%2001")));
  EXPECT_FALSE(_nodeFromSingleShareLine(QStringLiteral("no scheme here")));
  EXPECT_FALSE(_nodeFromSingleShareLine(QStringLiteral("ss://aGVsbG8@ss.example:8388#ss")));
}

// ---------------------------------------------------------------------------------------------
// Feed URLs

TEST(RemoteFeedUrl, OnlyHttpWithAHost) {
  struct Case {
    const char* text;
    bool feed;
  };
  // The scheme is compared without regard to case and blanks around the text are ignored. Share
  // links and ftp are no feeds, and neither is a URL whose host is empty, as in the one with three
  // slashes.
  for (const Case& c :
       {Case{"https://feed.example/sub?token=x", true}, Case{"  HTTP://Feed.Example/s  ", true},
        Case{"HTTPS://feed.example", true}, Case{"VMESS://abc", false},
        Case{"Trojan://pw@h:1", false}, Case{"ss://abc@h:1", false},
        Case{"ftp://feed.example/s", false}, Case{"https:///path-only", false},
        Case{"feed.example/s", false}, Case{"", false}}) {
    EXPECT_EQ(isRemoteSubscriptionConfigUrl(QString::fromUtf8(c.text)), c.feed) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Identity keys and merging

TEST(Merge, KeepsFirstOfEachIdentityKey) {
  const QString hk = trojan(QStringLiteral("hk.example"), QStringLiteral("hk"));
  Node fromSub = node(QStringLiteral("s1"), QStringLiteral("香港 订阅"), QString(), hk);
  // The same link as fromSub apart from leading blanks, which must not make it a different node.
  Node fromList =
      node(QStringLiteral("l1"), QStringLiteral("香港 列表"), QString(), QStringLiteral("  ") + hk);
  // A blank link counts as none, so the identity falls back to the node's id, provided that it has
  // a usable ping endpoint.
  Node pingOnly =
      node(QStringLiteral("p1"), QStringLiteral("日本"), QString(), QStringLiteral(" "));
  pingOnly.pingHost = QStringLiteral("jp.example");
  pingOnly.pingPort = 443;
  // Another host under the same id. The key doesn't contain the host, so this is a duplicate of
  // pingOnly.
  Node pingSameIdOtherHost = pingOnly;
  pingSameIdOtherHost.pingHost = QStringLiteral("other.example");
  // A port of 0 or a blank host makes the endpoint unusable. Such a node has no link either, thus
  // no key.
  Node portZero = node(QStringLiteral("p0"), QStringLiteral("韩国"));
  portZero.pingHost = QStringLiteral("kr.example");
  portZero.pingPort = 0;
  Node blankHost = node(QStringLiteral("p2"), QStringLiteral("德国"));
  blankHost.pingHost = QStringLiteral(" ");
  blankHost.pingPort = 443;
  // Has a link and so could be identified; only its name keeps it out of the merged list.
  Node banner = node(QStringLiteral("b"), QStringLiteral(u"剩余天数 3"), QString(),
                     trojan(QStringLiteral("b.example"), QStringLiteral("b")));

  // The key of a node with a link is the trimmed link itself.
  EXPECT_EQ(nodeIdentityKey(fromList), hk);
  EXPECT_EQ(nodeIdentityKey(pingOnly), QStringLiteral("ping:p1"));
  EXPECT_FALSE(nodeIdentityKey(portZero));
  EXPECT_FALSE(nodeIdentityKey(blankHost));

  // Subscription nodes go first and win over list nodes with the same key. Of seven nodes, banner
  // is filtered, portZero and blankHost have no key, and fromList and pingSameIdOtherHost repeat
  // one.
  const std::vector<Node> merged = mergeSubscriptionAndApiNodeLists(
      {fromSub, banner, portZero}, {fromList, pingOnly, pingSameIdOtherHost, blankHost});
  ASSERT_EQ(merged.size(), 2u);
  // The winner is kept whole; no field of the dropped duplicate is mixed into it.
  EXPECT_EQ(merged[0], fromSub);
  EXPECT_EQ(merged[1], pingOnly);
}

// ---------------------------------------------------------------------------------------------
// Visible nodes

TEST(VisibleNodes, RegionFromNameThenOnePerRegionAndName) {
  // The region is replaced by the one from the name before duplicates are sought. "a" and "b" were
  // sent with different regions but both become 美国 with the name "美国 01", so "b" goes. "c" and "d"
  // both become 全球, and their names differ only in case, so "d" goes. "e" is marketing and "f" a
  // banner.
  const std::vector<Node> shown = filterClientVisibleNodes({
      node(QStringLiteral("a"), QStringLiteral("美国 01"), QStringLiteral("日本")),
      node(QStringLiteral("b"), QStringLiteral(" 美国 01 "), QStringLiteral("美国")),
      node(QStringLiteral("c"), QStringLiteral("Premium 01"), QStringLiteral("香港")),
      node(QStringLiteral("d"), QStringLiteral("premium 01"), QStringLiteral("台湾")),
      node(QStringLiteral("e"), QStringLiteral(u"香港 高速专业"), QStringLiteral("香港")),
      node(QStringLiteral("f"), QStringLiteral(u"套餐到期：2025-01-01")),
      node(QStringLiteral("g"), QStringLiteral("HK 01")),
  });
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].id, QStringLiteral("a"));
  EXPECT_EQ(shown[0].region, QStringLiteral(u"美国"));
  EXPECT_EQ(shown[1].id, QStringLiteral("c"));
  EXPECT_EQ(shown[1].region, QStringLiteral(u"全球"));
  EXPECT_EQ(shown[2].id, QStringLiteral("g"));
  EXPECT_EQ(shown[2].region, QStringLiteral(u"香港"));
}

TEST(VisibleNodes, DedupeKeepsFirstAndOrder) {
  // Names are compared trimmed and without regard to case, regions merely trimmed. "3" therefore
  // repeats "1", while "4" differs from it by its capital X.
  const std::vector<Node> kept = dedupeNodesByNameAndRegion({
      node(QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("x")),
      node(QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("x")),
      node(QStringLiteral("3"), QStringLiteral(" a "), QStringLiteral(" x ")),
      node(QStringLiteral("4"), QStringLiteral("A"), QStringLiteral("X")),
  });
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].id, QStringLiteral("1"));
  EXPECT_EQ(kept[1].id, QStringLiteral("2"));
  EXPECT_EQ(kept[2].id, QStringLiteral("4"));  // the region is compared as it is, not lowered
}

TEST(ApplyDisplayRegion, ReplacesOnlyTheRegion) {
  Node n = node(QStringLiteral("i"), QStringLiteral("Tokyo 02"), QStringLiteral("美国"),
                QStringLiteral("trojan://x@h:1"));
  n.tags = QStringList{QStringLiteral("t")};
  n.pingHost = QStringLiteral("h");
  n.pingPort = 1;
  // Copied after all the fields are set, so the comparison covers tags, link and ping endpoint as
  // well as the region.
  Node expected = n;
  expected.region = QStringLiteral(u"日本");
  EXPECT_EQ(applyDisplayRegionFromName(n), expected);
  // Applying it a second time changes nothing, since the region depends on the name alone.
  EXPECT_EQ(applyDisplayRegionFromName(expected), expected);
}

}  // namespace
}  // namespace corvane
