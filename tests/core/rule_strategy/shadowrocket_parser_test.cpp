/*
 * Tests the parser that turns Shadowrocket configuration text into an ordered list of RuleItem
 * values. One table feeds whole texts to it and compares complete rule lists; another feeds single
 * lines and looks only at whether the line is kept or added to the skip counter. Further tests
 * cover that counter over a mixed text and run the parser on real lists read from the test data
 * directory. Expected items are built by one small helper, so the tables can state types in upper
 * case and actions as direct, proxy or block, whatever case the input used.
 */
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "core/rule_strategy/shadowrocket_parser.h"
#include "rule_printers.h"

namespace {

using corvane::parseShadowrocketRules;
using corvane::RuleItem;

// Only the pattern is a QString, because it may hold any Unicode text, such as 例子.中国. The type and
// action go through fromLatin1, so they must stay within Latin-1.
RuleItem rule(const char* type, const QString& pattern, const char* action,
              bool noResolve = false) {
  // The values are positional and the first three are all QString, so a changed member order in
  // RuleItem could still compile while mixing up the expectations.
  return RuleItem{QString::fromLatin1(type), pattern, QString::fromLatin1(action), noResolve};
}

struct Case {
  // Also the source of the test's name, so it needs at least one letter or digit, and two cases
  // must not differ in punctuation alone.
  const char* what;
  // Plain literals assigned here are decoded by QString as UTF-8, so the non-ASCII cases rely on
  // UTF-8 string literals.
  QString text;
  // Expected result in input order; an empty list means that no line of the text yields a rule.
  std::vector<RuleItem> rules;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. Without it a failure would dump the parameter's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class ShadowrocketParserTest : public ::testing::TestWithParam<Case> {};

TEST_P(ShadowrocketParserTest, Parses) {
  // Vector equality makes the number and order of rules count, not just their presence. The skip
  // counter is left out of the call, which also covers its being optional.
  EXPECT_EQ(parseShadowrocketRules(GetParam().text), GetParam().rules);
}

const Case kCases[] = {
    {"the mixed six-line list keeps three rules",
     "DOMAIN-SUFFIX,example.com,DIRECT\nIP-CIDR,10.0.0.0/8,DIRECT,no-resolve\nGEOIP,CN,DIRECT\n"
     "FINAL,PROXY\nRULE-SET,x,PROXY\n[Rule]",
     {rule("DOMAIN-SUFFIX", "example.com", "direct"), rule("IP-CIDR", "10.0.0.0/8", "direct", true),
      rule("GEOIP", "CN", "direct")}},

    // Policies.
    {"DIRECT in any case",
     "DOMAIN,a.com,DIRECT\nDOMAIN,b.com,direct\nDOMAIN,c.com,Direct",
     {rule("DOMAIN", "a.com", "direct"), rule("DOMAIN", "b.com", "direct"),
      rule("DOMAIN", "c.com", "direct")}},
    {"PROXY",
     "DOMAIN,a.com,PROXY\nDOMAIN,b.com,proxy",
     {rule("DOMAIN", "a.com", "proxy"), rule("DOMAIN", "b.com", "proxy")}},
    {"every REJECT variant blocks",
     "DOMAIN-KEYWORD,ads,REJECT-TINY\nDOMAIN,a.com,REJECT\nDOMAIN,b.com,Reject\n"
     "DOMAIN,c.com,reject-no-drop\nDOMAIN,d.com,REJECT-DICT",
     {rule("DOMAIN-KEYWORD", "ads", "block"), rule("DOMAIN", "a.com", "block"),
      rule("DOMAIN", "b.com", "block"), rule("DOMAIN", "c.com", "block"),
      rule("DOMAIN", "d.com", "block")}},
    {"a proxy group, a near-miss or an empty policy goes through the proxy",
     "DOMAIN,a.com,MyGroup\nDOMAIN,b.com,REJEC\nDOMAIN,c.com,NOREJECT\nDOMAIN,d.com,\n"
     "DOMAIN,e.com,DIRECTLY\nDOMAIN,f.com,🚀 节点选择",
     {rule("DOMAIN", "a.com", "proxy"), rule("DOMAIN", "b.com", "proxy"),
      rule("DOMAIN", "c.com", "proxy"), rule("DOMAIN", "d.com", "proxy"),
      rule("DOMAIN", "e.com", "proxy"), rule("DOMAIN", "f.com", "proxy")}},

    // Types.
    {"every kept type, in any case",
     "domain,a.com,DIRECT\ndomain-suffix,b.com,direct\nDomain-Keyword,c,DIRECT\n"
     "ip-cidr,1.2.3.0/24,DIRECT\ngeoip,CN,DIRECT\ngeosite,cn,DIRECT\nurl-regex,^http://x,REJECT",
     {rule("DOMAIN", "a.com", "direct"), rule("DOMAIN-SUFFIX", "b.com", "direct"),
      rule("DOMAIN-KEYWORD", "c", "direct"), rule("IP-CIDR", "1.2.3.0/24", "direct"),
      rule("GEOIP", "CN", "direct"), rule("GEOSITE", "cn", "direct"),
      rule("URL-REGEX", "^http://x", "block")}},
    {"types we cannot route are skipped",
     "USER-AGENT,MicroMessenger*,DIRECT\nIP-ASN,56040,DIRECT\nRULE-SET,https://x/y.list,PROXY\n"
     "DOMAIN-SET,https://x/y.list,PROXY\nSCRIPT,name,REJECT\nDST-PORT,443,DIRECT\n"
     "FINAL,PROXY,dns-failed\nAND,((DOMAIN,a.com),(DST-PORT,123)),DIRECT\n"
     "NOT,((DST-PORT,123)),DIRECT\nOR,((DST-PORT,1),(DST-PORT,2)),DIRECT\n"
     "PROTOCOL,UDP,REJECT\nIP-CIDR6,2001:db8::/32,DIRECT\nDOMAIN SUFFIX,a.com,DIRECT\n"
     "skip-proxy = 192.168.0.0/16,10.0.0.0/8,localhost\nDOMAİN,a.com,DIRECT",
     {}},

    // Fields.
    {"too few fields or an empty pattern",
     "DOMAIN,a.com\nDOMAIN,,DIRECT\nDOMAIN,   ,DIRECT\nDOMAIN\n,,\nDOMAIN,b.com,DIRECT",
     {rule("DOMAIN", "b.com", "direct")}},
    {"no-resolve in any later field, any case, with blanks",
     "IP-CIDR,1.0.0.0/8,DIRECT,No-Resolve\nIP-CIDR,2.0.0.0/8,DIRECT,extra, no-resolve \n"
     "IP-CIDR,3.0.0.0/8,DIRECT,no-resolved\nIP-CIDR,4.0.0.0/8,no-resolve\n"
     "IP-CIDR,5.0.0.0/8,DIRECT,",
     {rule("IP-CIDR", "1.0.0.0/8", "direct", true), rule("IP-CIDR", "2.0.0.0/8", "direct", true),
      rule("IP-CIDR", "3.0.0.0/8", "direct"), rule("IP-CIDR", "4.0.0.0/8", "proxy"),
      rule("IP-CIDR", "5.0.0.0/8", "direct")}},
    {"fields are trimmed, the pattern keeps inner blanks and non-ASCII text",
     "  DOMAIN-SUFFIX ,  example.com  , DIRECT  \n\tGEOIP\t,\tCN\t,\tREJECT\t\n"
     "DOMAIN-KEYWORD,two words,DIRECT\n\u3000DOMAIN-SUFFIX,例子.中国,DIRECT\u00a0",
     {rule("DOMAIN-SUFFIX", "example.com", "direct"), rule("GEOIP", "CN", "block"),
      rule("DOMAIN-KEYWORD", "two words", "direct"),
      rule("DOMAIN-SUFFIX", QStringLiteral("例子.中国"), "direct")}},

    // Lines.
    {"comments, headers and blank lines",
     "# DOMAIN,a.com,DIRECT\n   # DOMAIN,b.com,DIRECT\n!DOMAIN,c.com,DIRECT\n[General]\n"
     "  [Rule]  \n[DOMAIN,d.com,DIRECT]\n\n   \n\t\nDOMAIN,e.com,DIRECT",
     {rule("DOMAIN", "e.com", "direct")}},
    {"CRLF line ends",
     "DOMAIN,a.com,DIRECT\r\nIP-CIDR,10.0.0.0/8,DIRECT,no-resolve\r\n\r\n",
     {rule("DOMAIN", "a.com", "direct"), rule("IP-CIDR", "10.0.0.0/8", "direct", true)}},
    {"a byte-order mark before the first rule",
     QStringLiteral("\ufeffDOMAIN,a.com,DIRECT\nDOMAIN,b.com,DIRECT"),
     {rule("DOMAIN", "a.com", "direct"), rule("DOMAIN", "b.com", "direct")}},
    {"the last line needs no line feed, order is kept",
     "DOMAIN,z.com,DIRECT\nDOMAIN,a.com,PROXY",
     {rule("DOMAIN", "z.com", "direct"), rule("DOMAIN", "a.com", "proxy")}},
    {"nothing at all", "", {}},
    {"only line feeds", "\n\n\n", {}},
};

// Each case is named after what it checks: "CRLF line ends" runs as Cases/.../CRLF_line_ends.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  // GoogleTest accepts only letters, digits and underscores in a parameter name, so each run of
  // other characters becomes one underscore: "a proxy group, a near-miss" gives
  // a_proxy_group_a_near_miss.
  std::string name;
  for (const char* p = info.param.what; *p; ++p) {
    // The cast is needed because isalnum is undefined for negative values, which a byte above 127
    // gives where char is signed.
    const bool alnum = std::isalnum(static_cast<unsigned char>(*p));
    if (alnum) {
      name += *p;
    } else if (!name.empty() && name.back() != '_') {
      // The condition above keeps a name from starting with an underscore and from holding two in
      // a row, so the comma and blank in "headers, blank" add just one.
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ShadowrocketParserTest, ::testing::ValuesIn(kCases), caseName);

// Lines of a kept type whose value the proxy core accepts are kept; the others are skipped and
// counted, because the core refuses a whole configuration over one of them.
struct ValueCase {
  // A single rule line without a line feed, since the test expects exactly one kept or one skipped
  // rule from it.
  const char* line;
  // Decides both expectations at once. A line of an unsupported type such as FINAL fits neither
  // value, because it gives no rule and is not counted either.
  bool kept;
};

// The cases of this table are only numbered, so the printed line is what identifies a failing one.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.line;
}

class RuleValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RuleValueTest, KeepsWhatTheCoreAcceptsAndCountsTheRest) {
  // Starts at a value no count can have, so a parser that leaves the counter untouched fails for
  // kept and skipped lines alike.
  qsizetype skipped = -1;
  const std::vector<RuleItem> rules =
      parseShadowrocketRules(QString::fromUtf8(GetParam().line), &skipped);
  // Only the number of rules is compared. The "/024" row, for instance, shows that the line is
  // accepted, not what its pattern looks like afterwards.
  EXPECT_EQ(rules.size(), GetParam().kept ? 1u : 0u);
  EXPECT_EQ(skipped, GetParam().kept ? 0 : 1);
}

const ValueCase kValueCases[] = {
    // IP-CIDR: an address, optionally with a prefix length within its family's bits.
    {"IP-CIDR,10.0.0.0/8,DIRECT", true},
    {"IP-CIDR,0.0.0.0/0,DIRECT", true},
    {"IP-CIDR,255.255.255.255/32,DIRECT", true},
    {"IP-CIDR,192.168.1.1,DIRECT", true},
    {"IP-CIDR,1.2.3.0/024,DIRECT", true},
    {"IP-CIDR,2001:b28:f23d::/48,PROXY", true},
    {"IP-CIDR,::/0,DIRECT", true},
    {"IP-CIDR,::1,DIRECT", true},
    {"IP-CIDR,fe80::1:2:3:4/128,DIRECT", true},
    {"IP-CIDR,1:2:3:4:5:6:7::,DIRECT", true},
    {"IP-CIDR,64:ff9b::1.2.3.4/96,DIRECT", true},
    {"IP-CIDR,::ffff:10.0.0.0/104,DIRECT", false},  // the core reads it as IPv4
    {"IP-CIDR,::ffff:10.0.0.0/8,DIRECT", true},
    {"IP-CIDR,example.com,DIRECT", false},
    {"IP-CIDR,10.0.0.0/33,DIRECT", false},
    {"IP-CIDR,2001:db8::/129,DIRECT", false},
    {"IP-CIDR,10.0.0.0/,DIRECT", false},
    {"IP-CIDR,10.0.0.0/-1,DIRECT", false},
    {"IP-CIDR,10.0.0.0/+8,DIRECT", false},
    {"IP-CIDR,10.0.0.0/8/9,DIRECT", false},
    {"IP-CIDR,10.0.0/8,DIRECT", false},
    {"IP-CIDR,10.0.0.0.0/8,DIRECT", false},
    {"IP-CIDR,256.0.0.0/8,DIRECT", false},
    {"IP-CIDR,010.0.0.0/8,DIRECT", false},
    {"IP-CIDR,1.2.3.4 /8,DIRECT", false},
    {"IP-CIDR,2001:db8:::/32,DIRECT", false},
    {"IP-CIDR,1::2::3,DIRECT", false},
    {"IP-CIDR,1:2:3:4:5:6:7:8::,DIRECT", false},
    {"IP-CIDR,12345::/16,DIRECT", false},
    {"IP-CIDR,fe80::1%eth0/64,DIRECT", false},
    {"IP-CIDR,[::1]/128,DIRECT", false},
    {"IP-CIDR,geoip:cn,DIRECT", false},
    // URL-REGEX: the core's syntax (RE2, as Go's regexp).
    {"URL-REGEX,^https?://(www.)?(g|google)\\.cn,REJECT", true},
    {"URL-REGEX,^https?://.+\\.example\\.com/ads/\\d{1,4}$,REJECT", true},
    {"URL-REGEX,(?i)^http://[a-z]+\\.test,REJECT", true},
    {"URL-REGEX,^(?!x).*$,REJECT", false},
    {"URL-REGEX,(?<=a)b,REJECT", false},
    {"URL-REGEX,(a)\\1,REJECT", false},
    {"URL-REGEX,a{1001},REJECT", false},
    {"URL-REGEX,([a-z],REJECT", false},
    {"URL-REGEX,\\C,REJECT", false},
    // GEOIP and GEOSITE: plain list names with optional attributes.
    {"GEOIP,CN,DIRECT", true},
    {"GEOIP,private,DIRECT", true},
    {"GEOIP,!cn,PROXY", true},
    {"GEOSITE,category-ads-all@ads,REJECT", true},
    {"GEOSITE,geolocation-!cn,PROXY", true},
    {"GEOSITE,tld_cn,DIRECT", true},
    {"GEOIP,c n,DIRECT", false},
    {"GEOIP,@cn,DIRECT", false},
    {"GEOSITE,cn@,DIRECT", false},
    {"GEOSITE,cn@@ads,DIRECT", false},
    {"GEOSITE,ext:my.dat:tag,DIRECT", false},
    {"GEOSITE,中国,DIRECT", false},
    // Domains take any text; an empty pattern is never usable.
    {"DOMAIN-KEYWORD,two words,DIRECT", true},
    {"DOMAIN,,DIRECT", false},
};

// With no name function the cases are numbered by position, so inserting a row renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Lines, RuleValueTest, ::testing::ValuesIn(kValueCases));

TEST(ShadowrocketParserSkipped, CountsOnlyRuleLinesWithUnusableValues) {
  qsizetype skipped = -1;
  const auto rules = parseShadowrocketRules(
      QStringLiteral("[Rule]\n# IP-CIDR,bad,DIRECT\nFINAL,PROXY\nUSER-AGENT,x,DIRECT\nIP-CIDR,bad,DIRECT\n"
      "DOMAIN,a.com,DIRECT\nURL-REGEX,(?=x),REJECT\nGEOIP,C N,DIRECT"),
      &skipped);
  EXPECT_EQ(rules, std::vector<RuleItem>{rule("DOMAIN", "a.com", "direct")});
  // The three are the bad IP-CIDR, the lookahead in URL-REGEX and the GEOIP name with a blank. The
  // header, the commented line, FINAL and USER-AGENT add nothing.
  EXPECT_EQ(skipped, 3);
}

QString readRealList(const char* name) {
  // CORVANE_TEST_DATA must be defined by the build as a string literal, because it is joined to
  // the path at compile time.
  QFile f(QStringLiteral(CORVANE_TEST_DATA "/shadowrocket/") + QLatin1String(name));
  // A file that can't be opened gives the same empty text as an empty file, so callers have to
  // check for that before parsing.
  if (!f.open(QIODevice::ReadOnly)) return {};
  // The file is opened without the Text flag, so its line ends reach the parser unchanged.
  return QString::fromUtf8(f.readAll());
}

TEST(ShadowrocketParserRealLists, LazyConfigYieldsItsOneRoutableRule) {
  const QString text = readRealList("lazy.conf");
  // Stops here if the file is absent; otherwise the failure would look like a parser that found no
  // rules.
  ASSERT_FALSE(text.isEmpty()) << "missing " CORVANE_TEST_DATA "/shadowrocket/lazy.conf";
  // The everyday configuration routes through 34 RULE-SETs, a GEOIP and FINAL; its [General]
  // settings carry commas too. Only the GEOIP line is a rule we can route.
  EXPECT_EQ(parseShadowrocketRules(text), std::vector<RuleItem>{rule("GEOIP", "CN", "direct")});
}

TEST(ShadowrocketParserRealLists, LargeListsKeepEveryRuleLine) {
  const QString cnip = readRealList("sr_cnip_ad.conf");
  ASSERT_FALSE(cnip.isEmpty());
  const std::vector<RuleItem> rules = parseShadowrocketRules(cnip);
  // Has to be an ASSERT, since front() and back() below are undefined on an empty vector. The
  // number belongs to this exact data file and changes with it.
  ASSERT_EQ(rules.size(), 41301u);
  // The first rule line carries an inline comment after its policy.
  EXPECT_EQ(rules.front(), rule("DOMAIN-SUFFIX", "ampproject.org", "proxy"));
  EXPECT_EQ(rules.back(), rule("GEOIP", "CN", "direct"));
  // Compares the action exactly, in lower case, as the parser stores it.
  const auto count = [&](const char* action) {
    return std::count_if(rules.begin(), rules.end(),
                         [&](const RuleItem& r) { return r.action == QLatin1String(action); });
  };
  EXPECT_EQ(count("block"), 40910);
  EXPECT_EQ(count("proxy"), 390);
  // The three counts add up to 40910 + 390 + 1 = 41301, the full size, so no rule carries another
  // action.
  EXPECT_EQ(count("direct"), 1);

  const QString top = readRealList("sr_top500_banlist_ad.conf");
  ASSERT_FALSE(top.isEmpty());
  const std::vector<RuleItem> topRules = parseShadowrocketRules(top);
  // Guards the two accesses below in the same way, and together they show that nothing is lost at
  // either end of the larger list.
  ASSERT_EQ(topRules.size(), 77479u);
  EXPECT_EQ(topRules.front(), rule("DOMAIN-SUFFIX", "tedcdn.com", "proxy"));
  EXPECT_EQ(topRules.back(), rule("DOMAIN-SUFFIX", "walletconnect.org", "proxy"));
}

}  // namespace
