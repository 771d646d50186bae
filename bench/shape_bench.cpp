// Shaping speed: a share link's configuration with 1,000 strategy rules and 200 custom rules,
// from the parsed link to the compact text the tunnel host receives. Goal: under 5 ms.
#include <benchmark/benchmark.h>

#include "core/services/xray_config_shaper.h"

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

void BM_ShapeLinkWithManyRules(benchmark::State& state) {
  const ShapingSettings settings = bigSettings();
  const QString link = QStringLiteral(
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.9:443?type=ws&security=tls"
      "&path=%2Fws%3Fed%3D2048&host=cdn.example.com&sni=cdn.example.com#bench");
  for (auto _ : state) {
    benchmark::DoNotOptimize(XrayConfigShaper::shapeLink(link, settings));
  }
}
BENCHMARK(BM_ShapeLinkWithManyRules)->Unit(benchmark::kMillisecond);

}  // namespace
