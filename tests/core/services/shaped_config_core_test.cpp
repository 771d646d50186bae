/*
 * Shapes share links into full configurations and hands each one to the installed v2ray binary,
 * whose exit code decides the test. Settings with custom DNS, custom rules and strategy rules are
 * combined with links of several protocols, transports and security settings, in global and smart
 * mode. Further tests add rule values the core would refuse, and a very large strategy in two
 * equivalent forms. Without the binary, the tests are skipped.
 */
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/rule_strategy/shadowrocket_parser.h"
#include "core/rule_strategy/xray_rule_converter.h"
#include "core/services/xray_config_shaper.h"
#include "geo_files.h"

using namespace corvane;

namespace {

// The real proxy core is the judge of what we produce: every shaped configuration must pass
// its own configuration check.
class CoreAcceptsShapedConfigTest : public ::testing::TestWithParam<const char*> {
 protected:
  static QString core() { return QStandardPaths::findExecutable("v2ray"); }

  // Runs `v2ray -test -config stdin:` on `config`; returns its exit code and output.
  std::pair<int, QString> check(const QString& config) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the core to the geo files written in SetUp, so that geoip: and geosite: rules resolve
    // against these and not against an installed set.
    env.insert("V2RAY_LOCATION_ASSET", assets_.path());
    p.setProcessEnvironment(env);
    // Puts both output streams into one text, so a failure message shows what the core printed on
    // either of them.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(core(), {"-test", "-config", "stdin:"});
    if (!p.waitForStarted(10000)) return {-1, "did not start"};
    p.write(config.toUtf8());
    // The core reads its configuration up to the end of input, so the channel has to be closed
    // before waiting for it to finish.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
  }

  void SetUp() override {
    if (core().isEmpty()) GTEST_SKIP() << "v2ray is not installed (./dev setup installs it)";
    // The codes have to cover the rules in settingsFor(): "us" and "netflix" for the custom rules,
    // "cn" for the strategy's GEOIP rule. A rule with a code that is not in the files would make
    // the core refuse the configuration.
    ASSERT_TRUE(test::writeGeoFiles(assets_.path(), {"private", "cn", "us"},
                                    {"private", "cn", "category-ads-all", "netflix"}));
  }

  QTemporaryDir assets_;
};

// A vmess link is a JSON object in Base64 behind the scheme.
QString vmess(const char* json) {
  return "vmess://" + QByteArray(json).toBase64();
}

// Built once and kept for the whole run, so references and pointers into the vector stay valid
// between calls. The first entry, plain vmess over TCP, is the link the strategy tests use.
const std::vector<QString>& links() {
  static const std::vector<QString> all{
      vmess(R"({"v":"2","ps":"tcp none","add":"127.0.0.1","port":"10086","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"tcp","type":"none","tls":""})"),
      vmess(R"({"v":"2","ps":"ws tls","add":"127.0.0.1","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"ws","host":"h.example","path":"/ws?ed=2048","tls":"tls"})"),
      vmess(R"({"v":"2","ps":"h2 tls","add":"127.0.0.1","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"h2","host":"h.example","path":"/h2","tls":"tls"})"),
      vmess(R"({"v":"2","ps":"tcp http","add":"127.0.0.1","port":"80","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"tcp","type":"http","host":"a.example,b.example","path":"/x","tls":""})"),
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?type=tcp&security=tls&sni=s.example&allowInsecure=1#vless%20tls",
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:8080?type=ws&security=none&path=%2Fws&host=w.example#vless ws",
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?type=h2&security=tls&path=%2Fh2&host=h.example#vless h2",
      "trojan://secret@127.0.0.1:443#trojan plain",
      "trojan://secret@127.0.0.1:443?type=ws&path=%2Ftr&host=t.example&sni=t.example&allowInsecure=1#trojan ws",
      "trojan://secret@127.0.0.1:443?type=h2&path=%2Fh2&host=t.example&security=tls#trojan h2",
      "trojan://secret@127.0.0.1:443?type=tcp&security=none#trojan none",
  };
  return all;
}

ShapingSettings settingsFor(const char* mode) {
  ShapingSettings s;
  s.proxyMode = mode;
  s.dnsMode = "custom";
  s.customDns = "8.8.8.8, udp://9.9.9.9:53";
  s.customRules = {{"1", "www.Example.com", "direct", true},
                   {"2", "10.0.0.0/8", "block", true},
                   {"3", "geoip:us", "proxy", true},
                   {"4", "geosite:netflix", "proxy", true}};
  s.strategyRules = std::vector<RuleItem>{{"DOMAIN-SUFFIX", "google.com", "proxy"},
                                           {"GEOIP", "CN", "direct"},
                                           {"DOMAIN-KEYWORD", "ads", "block"},
                                           {"IP-CIDR", "192.168.0.0/16", "direct"}};
  return s;
}

TEST_P(CoreAcceptsShapedConfigTest, EveryTransportAndSecurity) {
  for (const QString& link : links()) {
    const QString config = XrayConfigShaper::shapeLink(link, settingsFor(GetParam()));
    const auto [code, output] = check(config);
    // The index is the distance of link from the start of the vector, counted from 0. It works
    // because link refers to the element itself, not to a copy.
    EXPECT_EQ(code, 0) << GetParam() << " mode, link #" << (&link - links().data()) << ":\n"
                       << output.toStdString();
  }
}

// A strategy stored before import checked values, holding rules the core would refuse (and with
// them the whole configuration): they are dropped, the rest still routes.
TEST_P(CoreAcceptsShapedConfigTest, StrategyWithValuesTheCoreRefuses) {
  ShapingSettings s = settingsFor(GetParam());
  // One of these values is valid and has to survive: the google pattern. The others fail in
  // different ways, such as a host name as network, a prefix of 33 where IPv4 ends at 32, a
  // lookahead, which Go's regular expressions lack, and a repeat count above their limit of 1000.
  s.strategyRules->insert(s.strategyRules->end(),
                          {{"IP-CIDR", "example.com", "direct"},
                           {"IP-CIDR", "10.0.0.0/33", "direct"},
                           {"IP-CIDR", "::ffff:10.0.0.0/104", "direct"},
                           {"URL-REGEX", "^(?!x).*$", "block"},
                           {"URL-REGEX", "a{1001}", "block"},
                           {"URL-REGEX", "\\C", "block"},
                           {"URL-REGEX", "^https?://(www.)?(g|google)\\.cn", "block"},
                           {"GEOSITE", "ext:x.dat:y", "direct"}});
  const QString config = XrayConfigShaper::shapeLink(links().front(), s);
  // The compared text stops before the backslash, because JSON writes it doubled.
  EXPECT_TRUE(config.contains("regexp:^https?://(www.)?(g|google)")) << config.toStdString();
  const auto [code, output] = check(config);
  EXPECT_EQ(code, 0) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, CoreAcceptsShapedConfigTest, ::testing::Values("global", "smart"));

// The real 77k-line strategy, shaped with its rules joined and as one rule per item: the core
// takes both forms. One mode is enough (the core takes a minute for both in a debug build).
class CoreAcceptsLargeStrategyTest : public CoreAcceptsShapedConfigTest {};

TEST_P(CoreAcceptsLargeStrategyTest, JoinedAndOneRulePerItem) {
  QFile f(QStringLiteral(CORVANE_TEST_DATA "/shadowrocket/sr_top500_banlist_ad.conf"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
  ShapingSettings s = settingsFor(GetParam());
  s.strategyRules = parseShadowrocketRules(QString::fromUtf8(f.readAll()));
  const QString joined = XrayConfigShaper::shapeLink(links().front(), s);

  // The same configuration with the strategy's rules one per item, in place of the joined ones.
  nlohmann::ordered_json config = nlohmann::ordered_json::parse(joined.toStdString());
  // A reference into config, so assigning to it further down changes the document that is dumped.
  nlohmann::ordered_json& rules = config["routing"]["rules"];
  const size_t joinedCount = rules.size();
  nlohmann::ordered_json perItem = nlohmann::ordered_json::array();
  ShapingSettings bare = s;
  bare.strategyRules.reset();
  // The same settings without a strategy give the number of rules that do not come from it.
  const size_t before = nlohmann::ordered_json::parse(
      XrayConfigShaper::shapeLink(links().front(), bare).toStdString())["routing"]["rules"].size();
  // Relies on the order of the rules: after the strategy come the custom rules, one each, and one
  // final rule. With 4 custom rules, before = 10 and joinedCount = 40, the strategy fills 5 up to
  // but not including 35, and the last 5 rules are copied unchanged. A change of that order in the
  // shaper has to be followed here.
  const size_t strategyStart = before - s.customRules.size() - 1;
  const size_t strategyEnd = strategyStart + (joinedCount - before);
  for (size_t i = 0; i < strategyStart; ++i) perItem.push_back(rules[i]);
  for (const RuleItem& item : *s.strategyRules) {
    // Items without a counterpart in the core's rules give no value and are left out.
    if (auto r = ruleItemToXray(item)) perItem.push_back(std::move(*r));
  }
  for (size_t i = strategyEnd; i < joinedCount; ++i) perItem.push_back(rules[i]);
  // These two limits make sure the forms really differ in size; if joining stopped working, the
  // core would be given nearly the same configuration twice.
  ASSERT_GT(perItem.size(), 70000u);
  ASSERT_LT(joinedCount, 1000u);
  rules = std::move(perItem);

  for (const QString& text : {joined, QString::fromStdString(config.dump())}) {
    // Checks the joined text exactly as shaped, then the rebuilt one; the ordered JSON type keeps
    // the keys in place, so the rules are what differs.
    const auto [code, output] = check(text);
    EXPECT_EQ(code, 0) << GetParam() << " mode:\n" << output.left(2000).toStdString();
  }
}

// The parent's tests are not run again for this class; it runs only its own, once.
INSTANTIATE_TEST_SUITE_P(Smart, CoreAcceptsLargeStrategyTest, ::testing::Values("smart"));

}  // namespace
