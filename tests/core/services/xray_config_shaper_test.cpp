/*
 * Checks the shaping of an Xray configuration one step at a time, and then the whole way from a
 * share link to the finished text. The step functions change a Json object in place or turn one
 * rule into an optional Json, where none means the rule is left out. The larger tables compare
 * dump() output against expected text that is parsed first, so spacing does not matter but key
 * order does. The tests share no mutable state, so each can run alone.
 */
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/rule_strategy/xray_rule_converter.h"
#include "core/services/xray_config_shaper.h"
#include "geo_files.h"

using namespace corvane;
using namespace corvane::XrayConfigShaper;

namespace {

Json parse(const char* text) { return Json::parse(text); }

// ---- local HTTP inbound -------------------------------------------------------------------

TEST(HttpInboundTest, InsertedFirstUnlessAnHttpInboundOn10809OrWithoutPortExists) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const char* http =
      R"({"listen":"127.0.0.1","port":10809,"protocol":"http","settings":{},"tag":"http-in",)"
      R"("sniffing":{"enabled":true,"destOverride":["http","tls"],"routeOnly":true}})";
  // The table keeps bare c_str() pointers into these two strings, so both have to live until the
  // loop is over.
  const std::string withSocks = std::string("[") + http + R"(,{"tag":"in_proxy"}])";
  const std::string alone = std::string("[") + http + "]";
  // The new inbound goes in front of what is there, and a value that is not a list gives way to a
  // fresh one. An HTTP inbound without a port is enough to leave the list as it is.
  const std::vector<Case> cases{
      {"socks only", R"({"inbounds":[{"tag":"in_proxy"}]})", withSocks.c_str()},
      {"no inbounds", R"({})", alone.c_str()},
      {"inbounds not a list", R"({"inbounds":{"a":1}})", alone.c_str()},
      {"http without port", R"({"inbounds":[{"protocol":"http"}]})", R"([{"protocol":"http"}])"},
      {"http on 10809", R"({"inbounds":[{"protocol":"http","port":10809}]})",
       R"([{"protocol":"http","port":10809}])"},
  };
  for (const Case& c : cases) {
    Json config = parse(c.in);
    _ensureHttpInbound10809(config);
    EXPECT_EQ(config["inbounds"].dump(), Json::parse(c.out).dump()) << c.name;
  }
  // An HTTP inbound on another port does not count.
  Json other = parse(R"({"inbounds":[{"protocol":"http","port":8080}]})");
  _ensureHttpInbound10809(other);
  EXPECT_EQ(other["inbounds"].size(), 2u);
  EXPECT_EQ(other["inbounds"][0]["port"], 10809);
}

// ---- DNS ------------------------------------------------------------------------------------

TEST(DnsShapingTest, CustomDnsAndIpv4OnlyStack) {
  struct Case {
    const char* name;
    const char* dnsMode;
    const char* customDns;
    const char* existingDns;  // nullptr: none
    const char* expected;
  };
  const char* defaults =
      R"({"servers":["tcp://8.8.8.8:53","tcp://1.1.1.1:53"],"queryStrategy":"UseIPv4"})";
  const std::vector<Case> cases{
      {"custom servers", "custom", "8.8.8.8, 1.1.1.1", nullptr,
       R"({"servers":["tcp://8.8.8.8:53","tcp://1.1.1.1:53"],"queryStrategy":"UseIPv4"})"},
      {"system mode ignores the text", "system", "9.9.9.9", nullptr, defaults},
      {"only commas and blanks", "custom", " , ,, ", nullptr, defaults},
      {"udp in any case becomes tcp, https stays", "custom",
       "UDP://9.9.9.9:53,https://dns.example/dns-query,tcp://1.0.0.1:53", nullptr,
       R"({"servers":["tcp://9.9.9.9:53","https://dns.example/dns-query","tcp://1.0.0.1:53"],)"
       R"("queryStrategy":"UseIPv4"})"},
      {"bare udp:// prefix is kept as is", "custom", "udp://", nullptr,
       R"({"servers":["udp://"],"queryStrategy":"UseIPv4"})"},
      {"custom replaces an earlier dns", "custom", "1.1.1.1",
       R"({"servers":["x"],"hosts":{"a":"b"}})",
       R"({"servers":["tcp://1.1.1.1:53"],"queryStrategy":"UseIPv4"})"},
      {"existing dns keeps its keys", "system", "", R"({"hosts":{"a":"b"},"servers":[]})",
       R"({"hosts":{"a":"b"},"servers":["tcp://8.8.8.8:53","tcp://1.1.1.1:53"],)"
       R"("queryStrategy":"UseIPv4"})"},
      {"non-object dns is replaced", "system", "", R"("bogus")", defaults},
      {"non-text entries use their text form", "system", "", R"({"servers":[" ",5,{"a":1}]})",
       R"({"servers":["tcp://5:53","tcp://{\"a\":1}:53"],"queryStrategy":"UseIPv4"})"},
      {"servers that normalise to nothing fall back", "system", "",
       R"({"servers":[" ",""]})", defaults},
  };
  for (const Case& c : cases) {
    Json config = Json::object();
    if (c.existingDns) config["dns"] = Json::parse(c.existingDns);
    _applyCustomDns(config, c.dnsMode, c.customDns);
    _ensureXrayIpv4OnlyStack(config);
    EXPECT_EQ(config["dns"].dump(), Json::parse(c.expected).dump()) << c.name;
  }
}

// ---- rules ---------------------------------------------------------------------------------

TEST(CustomRuleTest, PatternsBecomeTheRightMatchers) {
  struct Case {
    CustomRule rule;
    const char* expected;  // nullptr: skipped
  };
  const std::vector<Case> cases{
      {{"1", "www.Example.COM:8443", "direct", true},
       R"({"type":"field","domain":["domain:Example.COM"],"outboundTag":"direct"})"},
      {{"2", "10.0.0.0/8", "block", true},
       R"({"type":"field","ip":["10.0.0.0/8"],"outboundTag":"block"})"},
      {{"3", "192.168.1.1", "proxy", true},
       R"({"type":"field","ip":["192.168.1.1"],"outboundTag":"proxy"})"},
      {{"4", "300.1.1.1", "direct", true},
       R"({"type":"field","domain":["domain:300.1.1.1"],"outboundTag":"direct"})"},
      {{"5", "geoip:cn", "direct", true},
       R"({"type":"field","ip":["geoip:cn"],"outboundTag":"direct"})"},
      {{"6", "geosite:netflix", "weird", true},
       R"({"type":"field","domain":["geosite:netflix"],"outboundTag":"proxy"})"},
      // Prefixes are case-sensitive; the host before ":" has no dot, so nothing is left.
      {{"7", "GEOIP:cn", "direct", true}, nullptr},
      {{"8", "localhost", "direct", true}, nullptr},
      {{"9", "*.example.com", "direct", true}, nullptr},
      {{"10", "a..b", "direct", true}, nullptr},
      {{"11", "example.com", "direct", false}, nullptr},
      {{"12", "   ", "direct", true}, nullptr},
      // Anything with "/" is taken as CIDR-like and passed on unchanged.
      {{"13", "https://a.example.com", "block", true},
       R"({"type":"field","ip":["https://a.example.com"],"outboundTag":"block"})"},
  };
  for (const Case& c : cases) {
    const auto out = customRuleToXray(c.rule);
    if (!c.expected) {
      EXPECT_FALSE(out.has_value()) << c.rule.pattern.toStdString();
    } else {
      ASSERT_TRUE(out.has_value()) << c.rule.pattern.toStdString();
      EXPECT_EQ(out->dump(), Json::parse(c.expected).dump()) << c.rule.pattern.toStdString();
    }
  }
}

TEST(StrategyRuleTest, EveryTypeMapsToItsMatcher) {
  struct Case {
    RuleItem item;
    const char* expected;
  };
  // Types match in any letter case and values are trimmed; geoip and geosite values are also
  // lowered. DOMAIN and DOMAIN-SUFFIX both give domain:, which in Xray covers subdomains as well.
  // FINAL and RULE-SET have a non-empty value here, so it is the type that gets them skipped.
  // Among the refused values, /33 is beyond the 32 bits of an IPv4 address, and the lookahead
  // (?!x) does not exist in Go's regular expressions, which Xray uses.
  const std::vector<Case> cases{
      {{"DOMAIN", "a.com", "direct"},
       R"({"type":"field","domain":["domain:a.com"],"outboundTag":"direct"})"},
      {{"domain-suffix", " b.com ", "block"},
       R"({"type":"field","domain":["domain:b.com"],"outboundTag":"block"})"},
      {{"DOMAIN-KEYWORD", "ads", "proxy"},
       R"({"type":"field","domain":["keyword:ads"],"outboundTag":"proxy"})"},
      {{"URL-REGEX", "^https?://x", "block"},
       R"({"type":"field","domain":["regexp:^https?://x"],"outboundTag":"block"})"},
      {{"IP-CIDR", "10.0.0.0/8", "direct"},
       R"({"type":"field","ip":["10.0.0.0/8"],"outboundTag":"direct"})"},
      {{"GEOIP", "CN", "direct"},
       R"({"type":"field","ip":["geoip:cn"],"outboundTag":"direct"})"},
      {{"GEOSITE", "Netflix", "other"},
       R"({"type":"field","domain":["geosite:netflix"],"outboundTag":"proxy"})"},
      {{"FINAL", "x", "proxy"}, nullptr},
      {{"RULE-SET", "x", "proxy"}, nullptr},
      {{"DOMAIN", "  ", "direct"}, nullptr},
      {{"ip-cidr", " 2001:db8::/32 ", "direct"},
       R"({"type":"field","ip":["2001:db8::/32"],"outboundTag":"direct"})"},
      {{"GEOSITE", "Category-Ads-All@ads", "block"},
       R"({"type":"field","domain":["geosite:category-ads-all@ads"],"outboundTag":"block"})"},
      // Strategies stored before values were checked at import: the core would refuse these,
      // and with them the whole configuration.
      {{"IP-CIDR", "example.com", "direct"}, nullptr},
      {{"IP-CIDR", "10.0.0.0/33", "direct"}, nullptr},
      {{"URL-REGEX", "^(?!x).*$", "block"}, nullptr},
      {{"GEOIP", "c n", "direct"}, nullptr},
      {{"GEOSITE", "ext:my.dat:tag", "direct"}, nullptr},
  };
  for (const Case& c : cases) {
    const auto out = ruleItemToXray(c.item);
    if (!c.expected) {
      EXPECT_FALSE(out.has_value()) << c.item.type.toStdString();
    } else {
      ASSERT_TRUE(out.has_value()) << c.item.type.toStdString();
      EXPECT_EQ(out->dump(), Json::parse(c.expected).dump()) << c.item.type.toStdString();
    }
  }
}

TEST(ProxyModeTest, GlobalWithNothingElseHasExactlyThreeRules) {
  Json config = parse(R"({"outbounds":[{"tag":"x","protocol":"vmess"}]})");
  // With no custom rules and no strategy, what remains is the fixed frame: port 53 over udp and
  // tcp to dns-out, then the rule that takes the rest. Xray uses the first rule that matches, so
  // the DNS pair has to stand before the catch-all.
  _applyProxyModeAndRules(config, "global", {}, std::nullopt);
  EXPECT_EQ(config["routing"].dump(),
            R"({"domainStrategy":"IPIfNonMatch","rules":[)"
            R"({"type":"field","inboundTag":["socks-in"],"network":"udp","port":53,"outboundTag":"dns-out"},)"
            R"({"type":"field","inboundTag":["socks-in"],"network":"tcp","port":53,"outboundTag":"dns-out"},)"
            R"({"type":"field","network":"tcp,udp","outboundTag":"proxy"}]})");
  // The only outbound was tagged x and is now proxy, the tag the last rule points at. direct,
  // block and dns-out are appended even though these three rules use only dns-out.
  EXPECT_EQ(config["outbounds"].dump(),
            R"([{"tag":"proxy","protocol":"vmess"},)"
            R"({"protocol":"freedom","tag":"direct","settings":{"domainStrategy":"UseIPv4"}},)"
            R"({"protocol":"blackhole","tag":"block","settings":{}},)"
            R"({"protocol":"dns","tag":"dns-out"}])");
}

TEST(ProxyModeTest, SmartRulesComeFirstThenStrategyThenCustomThenTheFinalRule) {
  Json config = parse(
      R"({"outbounds":[{"tag":"proxy"},{"tag":"direct","protocol":"freedom","settings":5}]})");
  const RuleItem s1{"DOMAIN-SUFFIX", "s.com", "direct"};
  const RuleItem s2{"FINAL", "x"};
  // Of the two custom rules only the enabled one may show up, and of the two strategy items only
  // s1, since FINAL turns into no rule.
  std::vector<CustomRule> custom{{"1", "c.com", "block", true}, {"2", "d.com", "direct", false}};
  _applyProxyModeAndRules(config, "smart", custom, std::vector<RuleItem>{s1, s2});

  std::vector<std::string> summary;
  for (const Json& r : config["routing"]["rules"]) {
    // network is tried last, so it stands for rules that have neither domain, ip nor protocol.
    // dump() keeps the quotes, hence "udp" with quotes in the expected lines.
    std::string matcher = r.contains("domain")     ? r["domain"].dump()
                          : r.contains("ip")       ? r["ip"].dump()
                          : r.contains("protocol") ? r["protocol"].dump()
                                                   : r["network"].dump();
    summary.push_back(matcher + "->" + r["outboundTag"].get<std::string>());
  }
  // Nine entries: two for DNS, four built in for smart mode, one from the strategy, one custom and
  // the final one. Because the first match wins, the built-in rules take precedence over the
  // user's own: a domain already in geosite:cn does not get as far as a custom rule.
  const std::vector<std::string> expected{
      R"("udp"->dns-out)",
      R"("tcp"->dns-out)",
      R"(["geosite:category-ads-all"]->block)",
      R"(["bittorrent"]->block)",
      R"(["geosite:private","geosite:cn"]->direct)",
      R"(["geoip:private","geoip:cn"]->direct)",
      R"(["domain:s.com"]->direct)",
      R"(["domain:c.com"]->block)",
      R"("tcp,udp"->proxy)",
  };
  EXPECT_EQ(summary, expected);
  // A "direct" freedom outbound with unusable settings gets the IPv4 strategy.
  EXPECT_EQ(config["outbounds"][1]["settings"].dump(), R"({"domainStrategy":"UseIPv4"})");
  EXPECT_EQ(config["outbounds"].size(), 4u);
}

TEST(ProxyModeTest, MissingOutboundsStillGetRouting) {
  for (const char* in : {R"({})", R"({"outbounds":[]})", R"({"outbounds":"x"})"}) {
    Json config = parse(in);
    // Null stands for an absent key, and then only the rules are checked. An empty or wrongly
    // typed outbounds must come through unchanged.
    const Json before = config.contains("outbounds") ? config["outbounds"] : Json();
    _applyProxyModeAndRules(config, "global", {}, std::nullopt);
    EXPECT_EQ(config["routing"]["rules"].size(), 3u) << in;
    if (!before.is_null()) {
      EXPECT_EQ(config["outbounds"], before) << in;
    }
  }
}

TEST(PatternFunctionsTest, CidrHostAndDomainChecks) {
  struct Cidr {
    const char* text;
    bool cidr;
  };
  // A slash alone is enough, so a/b passes without a look at its parts. Without a slash it takes
  // exactly four numbers, each no higher than 255.
  for (const Cidr& c : {Cidr{"10.0.0.0/8", true}, Cidr{"a/b", true}, Cidr{"1.2.3.4", true},
                        Cidr{"0.0.0.0", true}, Cidr{"1.2.3.256", false}, Cidr{"1.2.3", false},
                        Cidr{"1.2.3.4.5", false}, Cidr{"a.b.c.d", false}, Cidr{"", false}}) {
    EXPECT_EQ(_looksLikeCidr(c.text), c.cidr) << c.text;
  }
  struct Host {
    const char* in;
    const char* host;
  };
  for (const Host& h : {Host{" https://www.A.com:443 ", "A.com"}, Host{"http://b.com/x", "b.com"},
                        Host{"HTTP://c.com", "HTTP"}, Host{"WWW.d.com", "d.com"},
                        Host{"/x", ""}, Host{"", ""}}) {
    EXPECT_EQ(_extractHostFromPattern(h.in), h.host) << h.in;
  }
  struct Domain {
    const char* host;
    bool ok;
  };
  // a.co and a.c differ by one letter, and abcd is as long as a.co but has no dot. A wildcard, a
  // leading dot and a trailing dot are refused too.
  for (const Domain& d : {Domain{"a.co", true}, Domain{"a.c", false}, Domain{"abcd", false},
                          Domain{"*.a.com", false}, Domain{".a.com", false},
                          Domain{"a.com.", false}}) {
    EXPECT_EQ(_isValidDomainForRule(d.host), d.ok) << d.host;
  }
}

// ---- the whole road from a link ----------------------------------------------------------

const char* kVlessRealityLink =
    "vless://11111111-2222-3333-4444-555555555555@203.0.113.5:443?security=reality&pbk=PUBKEY"
    "&sid=ab&sni=www.example.com&type=tcp&flow=xtls-rprx-vision#R";

TEST(ShapeLinkTest, ResultHasTheDocumentedTopLevelOrder) {
  const QString text = shapeLink(kVlessRealityLink, ShapingSettings{});
  const Json config = Json::parse(text.toStdString());
  std::vector<std::string> keys;
  // Iteration follows the order in the text, so this checks the order in which the shaper wrote
  // the keys.
  for (auto it = config.begin(); it != config.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"log", "inbounds", "outbounds", "routing", "dns"}));
  EXPECT_FALSE(text.contains('\n')) << "compact JSON";
  EXPECT_EQ(config["inbounds"][0]["tag"], "http-in");
  EXPECT_EQ(config["inbounds"][1]["tag"], "in_proxy");
  std::vector<std::string> tags;
  // blackhole and block are both expected: rules refer to outbounds by tag, so one tagged
  // blackhole does not serve rules that send to block.
  for (const Json& o : config["outbounds"]) tags.push_back(o["tag"]);
  EXPECT_EQ(tags, (std::vector<std::string>{"proxy", "direct", "blackhole", "block", "dns-out"}));
  EXPECT_EQ(config["outbounds"][1]["settings"].dump(), R"({"domainStrategy":"UseIPv4"})");
  // Two DNS rules, four for smart mode and the final one; default settings add neither strategy
  // nor custom rules.
  EXPECT_EQ(config["routing"]["rules"].size(), 7u) << "smart mode by default";
}

TEST(ShapeLinkTest, BadLinksRaise) {
  EXPECT_THROW(shapeLink("ss://abc", ShapingSettings{}), std::exception);
  EXPECT_THROW(shapeLink("vmess://!!!", ShapingSettings{}), std::exception);
}

}  // namespace
