// Shaping speed: a share link's configuration with 1,000 strategy rules and 200 custom rules,
// from the parsed link to the compact text the tunnel host receives. Goal: under 5 ms.
// And the real 77k-line strategy (sr_top500_banlist_ad.conf), parsed once, shaped each time.
// Goal: under 50 ms.
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "core/rule_strategy/shadowrocket_parser.h"
#include "core/services/xray_config_shaper.h"

#ifndef CORVANE_TEST_DATA
#define CORVANE_TEST_DATA ""
#endif

namespace {

using namespace corvane;

ShapingSettings bigSettings() {
  static const char* kTypes[] = {"DOMAIN-SUFFIX", "DOMAIN", "DOMAIN-KEYWORD", "IP-CIDR",
                                 "GEOIP",         "GEOSITE", "URL-REGEX",     "FINAL"};
  ShapingSettings s;
  s.proxyMode = QStringLiteral("smart");
  s.dnsMode = QStringLiteral("custom");
  s.customDns = QStringLiteral("8.8.8.8, udp://9.9.9.9:53, https://dns.example/dns-query");
  std::vector<RuleItem> strategy;
  for (int i = 0; i < 1000; ++i) {
    RuleItem r;
    r.type = QString::fromLatin1(kTypes[i % 8]);
    r.pattern = r.type == QLatin1String("IP-CIDR") ? QStringLiteral("10.%1.0.0/16").arg(i % 256)
                                                   : QStringLiteral("site%1.example.com").arg(i);
    r.action = i % 3 ? QStringLiteral("direct") : QStringLiteral("block");
    strategy.push_back(std::move(r));
  }
  s.strategyRules = std::move(strategy);
  for (int i = 0; i < 200; ++i) {
    const QString pattern = i % 4 == 0   ? QStringLiteral("192.168.%1.0/24").arg(i)
                            : i % 4 == 1 ? QStringLiteral("geosite:tag%1").arg(i)
                            : i % 4 == 2 ? QStringLiteral("www.Custom%1.example.org:443").arg(i)
                                         : QStringLiteral("10.1.1.%1").arg(i);
    s.customRules.push_back({QString::number(i), pattern, QStringLiteral("proxy"), i % 10 != 0});
  }
  return s;
}

const QString kLink = QStringLiteral(
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.9:443?type=ws&security=tls"
    "&path=%2Fws%3Fed%3D2048&host=cdn.example.com&sni=cdn.example.com#bench");

void BM_ShapeLinkWithManyRules(benchmark::State& state) {
  const ShapingSettings settings = bigSettings();
  for (auto _ : state) {
    benchmark::DoNotOptimize(XrayConfigShaper::shapeLink(kLink, settings));
  }
}
BENCHMARK(BM_ShapeLinkWithManyRules)->Unit(benchmark::kMillisecond);

void BM_ShapeLargeStrategy(benchmark::State& state) {
  const QString dir = qEnvironmentVariable("CORVANE_TEST_DATA", CORVANE_TEST_DATA);
  QFile f(dir + QStringLiteral("/shadowrocket/sr_top500_banlist_ad.conf"));
  if (!f.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
    std::exit(1);
  }
  ShapingSettings settings;
  settings.proxyMode = QStringLiteral("smart");
  settings.strategyRules = parseShadowrocketRules(QString::fromUtf8(f.readAll()));
  qsizetype bytes = 0;
  for (auto _ : state) {
    const QString text = XrayConfigShaper::shapeLink(kLink, settings);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["rules"] = static_cast<double>(settings.strategyRules->size());
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ShapeLargeStrategy)->Unit(benchmark::kMillisecond);

}  // namespace
