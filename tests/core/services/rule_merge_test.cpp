// Joining adjacent bare domain / IP rules must not change where any destination goes.
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/rule_strategy/rule_strategy_service.h"
#include "core/rule_strategy/shadowrocket_parser.h"
#include "core/rule_strategy/xray_rule_converter.h"
#include "core/services/xray_config_shaper.h"
#include "core/time/system_clock.h"
#include "core/v2ray_url/v2ray_url.h"
#include "temp_env.h"

using namespace corvane;
using Json = nlohmann::ordered_json;

namespace {

// A destination as the router sees it: a domain or an IPv4 address, and the geo categories the
// core's data files would put it in (opaque names here).
struct Destination {
  std::string domain;
  std::optional<quint32> ip;
  std::string category;  // matched by geosite:<name> / geoip:<name>
};

std::optional<quint32> parseIpv4(const std::string& text) {
  const QStringList parts = QString::fromStdString(text).split('.');
  if (parts.size() != 4) return std::nullopt;
  quint32 v = 0;
  for (const QString& p : parts) {
    bool ok = false;
    const uint octet = p.toUInt(&ok);
    if (!ok || octet > 255) return std::nullopt;
    v = v << 8 | octet;
  }
  return v;
}

std::string ipText(quint32 v) {
  return std::to_string(v >> 24) + '.' + std::to_string(v >> 16 & 255) + '.' +
         std::to_string(v >> 8 & 255) + '.' + std::to_string(v & 255);
}

struct Cidr {
  quint32 network = 0;
  quint32 mask = 0;
};

std::optional<Cidr> parseCidr(const std::string& text) {
  const auto slash = text.find('/');
  const auto ip = parseIpv4(text.substr(0, slash));
  if (!ip) return std::nullopt;
  const int bits = slash == std::string::npos ? 32 : std::stoi(text.substr(slash + 1));
  const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
  return Cidr{*ip & mask, mask};
}

// First-match routing over a core rule list, with the core's matching of the list forms used:
// `domain:` (the name or any subdomain), `full:`, `keyword:` and a plain value (substring),
// `regexp:`, `geosite:`/`geoip:` as category names, and IPv4 CIDRs. Every item is indexed by
// the position of its rule, so a lookup is the smallest matching position: the first rule
// that matches, without walking 77k rules per destination.
class FirstMatchRouter {
 public:
  explicit FirstMatchRouter(const Json& rules) {
    for (size_t i = 0; i < rules.size(); ++i) {
      const Json& rule = rules[i];
      tags_.push_back(rule.value("outboundTag", std::string()));
      // Only the rules these tests route with: domain or ip lists, nothing else.
      EXPECT_TRUE(rule.contains("domain") != rule.contains("ip")) << rule.dump();
      for (const Json& item : rule.value("domain", Json::array())) addDomain(item, i);
      for (const Json& item : rule.value("ip", Json::array())) addIp(item, i);
    }
  }

  // The outbound of the first matching rule, or "" when none matches.
  std::string route(const Destination& d) const {
    size_t best = kNone;
    auto take = [&best](size_t i) { best = std::min(best, i); };
    auto lookup = [&take](const auto& map, const std::string& key) {
      if (auto it = map.find(key); it != map.end()) take(it->second);
    };
    if (!d.category.empty()) lookup(d.ip ? geoip_ : geosite_, d.category);
    if (d.ip) {
      for (const auto& [cidr, i] : cidrs_) {
        if ((*d.ip & cidr.mask) == cidr.network) take(i);
      }
    } else {
      lookup(full_, d.domain);
      for (size_t dot = 0; dot != std::string::npos;) {
        lookup(suffix_, d.domain.substr(dot));
        dot = d.domain.find('.', dot);
        if (dot != std::string::npos) ++dot;
      }
      for (const auto& [k, i] : substrings_) {
        if (d.domain.find(k) != std::string::npos) take(i);
      }
      const QString domain = QString::fromStdString(d.domain);
      for (const auto& [re, i] : regexps_) {
        if (re.match(domain).hasMatch()) take(i);
      }
    }
    return best == kNone ? std::string() : tags_[best];
  }

 private:
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

  static void keepFirst(std::unordered_map<std::string, size_t>& map, std::string key, size_t i) {
    map.try_emplace(std::move(key), i);
  }

  void addDomain(const Json& item, size_t i) {
    const std::string v = item.get<std::string>();
    auto after = [&v](const char* prefix) -> std::optional<std::string> {
      const std::string p(prefix);
      if (v.rfind(p, 0) != 0) return std::nullopt;
      return v.substr(p.size());
    };
    if (auto s = after("domain:")) {
      keepFirst(suffix_, *s, i);
    } else if (auto s = after("full:")) {
      keepFirst(full_, *s, i);
    } else if (auto s = after("keyword:")) {
      substrings_.emplace_back(*s, i);
    } else if (auto s = after("regexp:")) {
      QRegularExpression re(QString::fromStdString(*s));
      ASSERT_TRUE(re.isValid()) << v;
      regexps_.emplace_back(std::move(re), i);
    } else if (auto s = after("geosite:")) {
      keepFirst(geosite_, *s, i);
    } else {
      substrings_.emplace_back(v, i);
    }
  }

  void addIp(const Json& item, size_t i) {
    const std::string v = item.get<std::string>();
    if (v.rfind("geoip:", 0) == 0) {
      keepFirst(geoip_, v.substr(6), i);
    } else if (auto cidr = parseCidr(v)) {
      cidrs_.emplace_back(*cidr, i);
    }
  }

  std::vector<std::string> tags_;
  std::unordered_map<std::string, size_t> suffix_, full_, geosite_, geoip_;
  std::vector<std::pair<std::string, size_t>> substrings_;
  std::vector<std::pair<QRegularExpression, size_t>> regexps_;
  std::vector<std::pair<Cidr, size_t>> cidrs_;
};

Json domainRule(std::vector<std::string> items, const char* tag) {
  return Json{{"type", "field"}, {"domain", items}, {"outboundTag", tag}};
}
Json ipRule(std::vector<std::string> items, const char* tag) {
  return Json{{"type", "field"}, {"ip", items}, {"outboundTag", tag}};
}

TEST(MergeAdjacentListRulesTest, JoinsOnlyBareListsOfOneKindAndOutbound) {
  Json withPort = domainRule({"domain:p.example"}, "proxy");
  withPort["port"] = "443";
  const Json input = Json::array({
      domainRule({"domain:a.example"}, "proxy"),
      domainRule({"keyword:b", "full:c.example"}, "proxy"),  // joins: same kind and outbound
      ipRule({"10.0.0.0/8"}, "proxy"),                       // other kind: new rule
      ipRule({"geoip:cn"}, "proxy"),
      ipRule({"192.168.0.0/16"}, "direct"),  // other outbound: new rule
      withPort,                              // another condition: alone
      domainRule({"domain:q.example"}, "proxy"),
      domainRule({"regexp:^r\\."}, "proxy"),
      domainRule({"domain:s.example"}, "block"),
  });
  const Json expected = Json::array({
      domainRule({"domain:a.example", "keyword:b", "full:c.example"}, "proxy"),
      ipRule({"10.0.0.0/8", "geoip:cn"}, "proxy"),
      ipRule({"192.168.0.0/16"}, "direct"),
      withPort,
      domainRule({"domain:q.example", "regexp:^r\\."}, "proxy"),
      domainRule({"domain:s.example"}, "block"),
  });
  EXPECT_EQ(XrayConfigShaper::_mergeAdjacentListRules(input), expected);
  EXPECT_EQ(XrayConfigShaper::_mergeAdjacentListRules(Json::array()), Json::array());
}

TEST(MergeAdjacentListRulesTest, MixedFormsRouteAsBefore) {
  // Every list form, with the same outbound coming back after an interruption, so a join
  // across the interruption would send some destination elsewhere.
  const Json perItem = Json::array({
      domainRule({"full:exact.example"}, "direct"),
      domainRule({"domain:exact.example"}, "block"),
      domainRule({"keyword:track"}, "block"),
      domainRule({"regexp:^ads[0-9]+\\."}, "block"),
      domainRule({"geosite:netflix"}, "proxy"),
      domainRule({"tracker"}, "direct"),
      domainRule({"domain:tracker.example"}, "block"),
      ipRule({"10.1.0.0/16"}, "direct"),
      ipRule({"10.0.0.0/8"}, "block"),
      ipRule({"geoip:cn"}, "direct"),
      ipRule({"10.2.3.4"}, "direct"),
  });
  const Json merged = XrayConfigShaper::_mergeAdjacentListRules(perItem);
  EXPECT_EQ(merged.size(), 8u) << merged.dump();
  const FirstMatchRouter before(perItem), after(merged);
  const std::vector<std::pair<Destination, std::string>> cases{
      {{"exact.example"}, "direct"},
      {{"www.exact.example"}, "block"},
      {{"notexact.example"}, ""},
      {{"mytracking.example"}, "block"},
      {{"ads12.example"}, "block"},
      {{"x.ads12.example"}, ""},
      {{"nflx.example", std::nullopt, "netflix"}, "proxy"},
      {{"tracker.example"}, "block"},  // "track" comes first
      {{"10.1.2.3", parseIpv4("10.1.2.3")}, "direct"},
      {{"10.2.3.4", parseIpv4("10.2.3.4")}, "block"},
      {{"1.2.4.8", parseIpv4("1.2.4.8"), "cn"}, "direct"},
      {{"11.0.0.1", parseIpv4("11.0.0.1")}, ""},
  };
  for (const auto& [d, tag] : cases) {
    EXPECT_EQ(before.route(d), tag) << d.domain;
    EXPECT_EQ(after.route(d), tag) << d.domain;
  }
}

// The real 77k-line list: a few thousand destinations drawn from its rules and around them
// (subdomains, look-alikes without a label boundary, other endings, addresses at and just past
// the edges of each range) take the same outbound through both forms.
TEST(MergeAdjacentListRulesTest, RealListRoutesAsBefore) {
  QFile f(QStringLiteral(CORVANE_TEST_DATA "/shadowrocket/sr_top500_banlist_ad.conf"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
  const QString text = QString::fromUtf8(f.readAll());
  const std::vector<RuleItem> items = parseShadowrocketRules(text);
  ASSERT_GT(items.size(), 70000u);

  Json perItem = Json::array();
  for (const RuleItem& item : items) {
    if (auto r = ruleItemToXray(item)) perItem.push_back(std::move(*r));
  }
  const Json merged = XrayConfigShaper::_mergeAdjacentListRules(perItem);
  EXPECT_LT(merged.size(), perItem.size() / 100);

  std::vector<Destination> sample;
  for (size_t n = 0; n < items.size(); ++n) {
    const RuleItem& item = items[n];
    const std::string p = item.pattern.trimmed().toLower().toStdString();
    if (item.type == QLatin1String("IP-CIDR")) {
      const auto cidr = parseCidr(p);
      if (!cidr) continue;
      const quint32 last = cidr->network | ~cidr->mask;
      for (quint32 ip :
           {cidr->network, cidr->network - 1, last, last + 1, cidr->network + (~cidr->mask >> 1)}) {
        sample.push_back({ipText(ip), ip});
      }
    } else if (item.type == QLatin1String("DOMAIN-KEYWORD")) {
      sample.push_back({"a" + p + "z.example"});
      sample.push_back({p.substr(1)});
    } else if (n % 60 == 0) {
      sample.push_back({p});
      sample.push_back({"www." + p});
      sample.push_back({"x" + p});
      sample.push_back({p + ".invalid"});
      sample.push_back({p.substr(p.find('.') + 1)});
    }
  }
  ASSERT_GT(sample.size(), 2000u);

  const FirstMatchRouter before(perItem), after(merged);
  std::unordered_map<std::string, int> outcomes;
  for (const Destination& d : sample) {
    const std::string tag = before.route(d);
    ++outcomes[tag];
    EXPECT_EQ(after.route(d), tag) << d.domain;
  }
  // The sample reaches every outbound of the list and also falls through.
  EXPECT_GT(outcomes["proxy"], 100);
  EXPECT_GT(outcomes["block"], 100);
  EXPECT_GT(outcomes[""], 100);
}

// The shaper joins while it converts; it must give exactly the rules that converting one rule
// per line and then merging gives, for a mixed list and for the real one.
TEST(MergeAdjacentListRulesTest, ShaperJoinsAsTheMergeDoes) {
  QFile f(QStringLiteral(CORVANE_TEST_DATA "/shadowrocket/sr_top500_banlist_ad.conf"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
  const std::vector<RuleItem> mixed{
      {"DOMAIN-SUFFIX", "a.example", "direct", false},
      {"domain", "b.example", "direct", false},  // older files: lower-case type
      {"FINAL", "x", "direct", false},           // skipped, does not split the run
      {"DOMAIN-KEYWORD", "ads", "direct", false},
      {"IP-CIDR", "10.0.0.0/8", "direct", false},
      {"IP-CIDR", "10.0.0.0/33", "direct", false},  // refused by the core, skipped
      {"GEOIP", "CN", "direct", false},
      {"GEOSITE", "Netflix", "proxy", false},
      {"URL-REGEX", "^ads(?=x)", "block", false},  // look-ahead: skipped
      {"URL-REGEX", "^ads[0-9]+", "block", false},
      {"DOMAIN", "c.example", "whatever", false},
      {"DOMAIN", "d.example", "proxy", false},
  };
  for (const auto& items : {mixed, parseShadowrocketRules(QString::fromUtf8(f.readAll()))}) {
    Json perItem = Json::array();
    for (const RuleItem& item : items) {
      if (auto r = ruleItemToXray(item)) perItem.push_back(std::move(*r));
    }
    ShapingSettings settings;
    settings.proxyMode = QStringLiteral("global");
    settings.strategyRules = items;
    Json config = Json::parse(R"({"outbounds":[{"protocol":"freedom"}]})");
    XrayConfigShaper::shape(config, settings);
    const Json& rules = config["routing"]["rules"];
    ASSERT_GE(rules.size(), 3u);
    // Two DNS rules first and the catch-all last, as in every configuration.
    const Json joined(rules.begin() + 2, rules.end() - 1);
    EXPECT_EQ(joined, XrayConfigShaper::_mergeAdjacentListRules(perItem));
  }
}

}  // namespace

namespace {

// The configuration text as the JSON form of the shaped configuration dumps it.
std::string shapedByJson(const QString& link, const ShapingSettings& settings) {
  Json config = Json::parse(parseV2RayFromURL(link)->getFullConfiguration().toStdString());
  XrayConfigShaper::shape(config, settings);
  return config.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// With a strategy, the shaper writes the joined lists straight into the text; the text must be
// the very one dumping the JSON form gives, byte for byte, values that need escaping included.
TEST(MergeAdjacentListRulesTest, ShapedTextIsTheJsonFormsText) {
  QFile f(QStringLiteral(CORVANE_TEST_DATA "/shadowrocket/sr_top500_banlist_ad.conf"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
  const std::vector<RuleItem> odd{
      {"DOMAIN-SUFFIX", "a.example", "direct", false},
      {"DOMAIN", QStringLiteral("quote\"back\\slash.example"), "direct", false},
      {"DOMAIN-KEYWORD", QStringLiteral("tab\there\x01-ctl"), "direct", false},
      {"DOMAIN-SUFFIX", QStringLiteral("例子.中国"), "block", false},
      {"IP-CIDR", "10.0.0.0/8", "block", false},
      {"GEOIP", "CN", "block", false},
      {"URL-REGEX", "^ads[0-9]+", "proxy", false},
      {"FINAL", "x", "direct", false},
  };
  const std::vector<CustomRule> custom{{"1", "192.168.1.0/24", "direct", true},
                                       {"2", "www.custom.example:443", "block", true}};
  const QString links[] = {
      QStringLiteral("trojan://pw@t.example:443#T"),
      QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.9:443?type=ws"
                     "&security=tls&path=%2Fws&host=cdn.example.com&sni=cdn.example.com#V"),
  };
  for (const auto& items : {odd, parseShadowrocketRules(QString::fromUtf8(f.readAll()))}) {
    for (const char* mode : {"global", "smart"}) {
      for (const QString& link : links) {
        ShapingSettings settings;
        settings.proxyMode = QString::fromLatin1(mode);
        settings.dnsMode = QStringLiteral("custom");
        settings.customDns = QStringLiteral("8.8.8.8, udp://9.9.9.9:53");
        settings.customRules = custom;
        settings.strategyRules = items;
        const std::string text = XrayConfigShaper::shapeLink(link, settings).toStdString();
        ASSERT_EQ(text, shapedByJson(link, settings)) << mode << ' ' << link.toStdString();
      }
    }
  }
}

}  // namespace

namespace {

// The road of a connect: the real list imported into the store, its rule file read back and
// joined by the store, gives the same configuration text as the rules parsed in memory, and so
// the JSON form's text, byte for byte.
TEST(MergeAdjacentListRulesTest, StoredFileRoadGivesTheSameText) {
  QFile f(QStringLiteral(CORVANE_TEST_DATA "/shadowrocket/sr_top500_banlist_ad.conf"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
  const QString list = QString::fromUtf8(f.readAll());
  QTemporaryDir docs;
  SystemClock clock;
  RuleStrategyService store(clock, nullptr, docs.path());
  ASSERT_TRUE(test::waitFor(store.importFromText("real", QStringLiteral("real.conf"), list)));
  const auto joined = test::waitFor(store.activeStrategyRulesJoined());
  ASSERT_TRUE(joined);
  const std::vector<RuleItem> parsed = parseShadowrocketRules(list);
  const auto convertible = std::count_if(parsed.begin(), parsed.end(),
                                         [](const RuleItem& r) { return ruleItemToXray(r); });
  EXPECT_EQ(joined->valueCount(), static_cast<size_t>(convertible));
  EXPECT_LT(joined->ruleCount(), 100u);

  const QString link = QStringLiteral(
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.9:443?type=ws&security=tls"
      "&path=%2Fws&host=cdn.example.com&sni=cdn.example.com#V");
  for (const char* mode : {"global", "smart"}) {
    ShapingSettings inMemory;
    inMemory.proxyMode = QString::fromLatin1(mode);
    inMemory.customRules = {{"1", "192.168.1.0/24", "direct", true}};
    inMemory.strategyRules = parsed;
    ShapingSettings stored = inMemory;
    stored.strategyRules.reset();
    stored.joinedStrategy = joined;
    const std::string text = XrayConfigShaper::shapeLink(link, stored).toStdString();
    EXPECT_EQ(text, XrayConfigShaper::shapeLink(link, inMemory).toStdString()) << mode;
    EXPECT_EQ(text, shapedByJson(link, inMemory)) << mode;
    EXPECT_EQ(text, shapedByJson(link, stored)) << mode;
    const auto pieces = XrayConfigShaper::shapeConfigurationText(*parseV2RayFromURL(link), stored);
    EXPECT_EQ(pieces.toUtf8(), text) << mode;
    EXPECT_EQ(pieces.strategy, joined) << "the joined text is shared, not copied";
  }
}

}  // namespace
