// Shaping speed: a share link's configuration with 1,000 strategy rules and 200 custom rules,
// from the parsed link to the compact text the tunnel host receives. Goal: under 5 ms.
// And the real 77k-line strategy (sr_top500_banlist_ad.conf), parsed once, shaped each time.
// Goal: under 50 ms.
//
// A connect with that strategy stored as the client stores it, from the rule file to the
// configuration text, as the tunnel driver does it: the first connect reads and joins the file
// (goal under 40 ms), later connects take the joined rules the store kept (goal under 5 ms).
// Before the benchmarks, one first connect in a fresh process is measured for time and memory:
// the growth of the peak resident size while it runs (goal under 25 MB).
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "core/rule_strategy/rule_strategy_service.h"
#include "core/rule_strategy/shadowrocket_parser.h"
#include "core/services/xray_config_shaper.h"
#include "core/time/system_clock.h"
#include "core/v2ray_url/v2ray_url.h"

#ifndef CORVANE_TEST_DATA
#define CORVANE_TEST_DATA ""
#endif

namespace {

using namespace corvane;

ShapingSettings bigSettings() {
  static const char* kTypes[] = {"DOMAIN-SUFFIX", "DOMAIN",  "DOMAIN-KEYWORD", "IP-CIDR",
                                 "GEOIP",         "GEOSITE", "URL-REGEX",      "FINAL"};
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

// The real list imported into a store of its own, as the client stores it.
struct StoredStrategy {
  QTemporaryDir docs;
  SystemClock clock;
  RuleStrategyService store{clock, nullptr, docs.path()};
  QString id;

  StoredStrategy() {
    const QString dir = qEnvironmentVariable("CORVANE_TEST_DATA", CORVANE_TEST_DATA);
    const auto s = QCoro::waitFor(
        store.importFromFile(dir + QStringLiteral("/shadowrocket/sr_top500_banlist_ad.conf")));
    if (!s) {
      std::fprintf(stderr, "cannot import the list\n");
      std::exit(1);
    }
    id = s->id;
  }

  // What the tunnel driver does between reading the settings and sending the start.
  QString connect(ShapingSettings& settings) {
    settings.joinedStrategy = QCoro::waitFor(store.activeStrategyRulesJoined());
    return XrayConfigShaper::shapeConfiguration(*parseV2RayFromURL(kLink), settings);
  }
};

void BM_ConnectStoredStrategyFirst(benchmark::State& state) {
  StoredStrategy stored;
  ShapingSettings settings;
  settings.proxyMode = QStringLiteral("smart");
  qsizetype chars = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Activating the strategy again drops what the store kept: the next connect reads the file.
    QCoro::waitFor(stored.store.setActiveStrategyId(stored.id));
    settings.joinedStrategy.reset();
    state.ResumeTiming();
    const QString text = stored.connect(settings);
    chars = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_ConnectStoredStrategyFirst)->Unit(benchmark::kMillisecond);

void BM_ConnectStoredStrategyLater(benchmark::State& state) {
  StoredStrategy stored;
  ShapingSettings settings;
  settings.proxyMode = QStringLiteral("smart");
  stored.connect(settings);
  for (auto _ : state) {
    settings.joinedStrategy.reset();
    benchmark::DoNotOptimize(stored.connect(settings));
  }
}
BENCHMARK(BM_ConnectStoredStrategyLater)->Unit(benchmark::kMillisecond);

// kB of a line of /proc/self/status ("VmRSS:", "VmHWM:").
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

// One first connect in a process that has done nothing heavy yet: its time, and the growth of
// the peak resident size while it runs. Large blocks are given back to the system when freed
// (a fixed mmap threshold), so memory the import freed cannot hide the connect's own; that
// also makes every block of the connect fresh memory, as in a client that just started.
void reportColdFirstConnect() {
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  StoredStrategy stored;
  malloc_trim(0);
  ShapingSettings settings;
  settings.proxyMode = QStringLiteral("smart");
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // the peak resident size starts again from the current one
  }
  const long before = statusKb("VmRSS:");
  const auto wall = std::chrono::steady_clock::now();
  const std::clock_t cpu = std::clock();
  const QString text = stored.connect(settings);
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
  const long peak = statusKb("VmHWM:");
  const long after = statusKb("VmRSS:");
  std::printf(
      "stored 77k strategy, one cold first connect in a fresh process: %.1f ms wall, %.1f ms CPU; "
      "peak resident +%.1f MB while it ran (goal < 25), +%.1f MB kept after it (the joined "
      "rules and the %.1f MB configuration text)\n",
      wallMs, cpuMs, (peak - before) / 1024.0, (after - before) / 1024.0,
      static_cast<double>(text.size()) * 2 / 1e6);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The cold connect runs in a child of its own, so its allocator settings and its memory do
  // not touch the benchmarks.
  const pid_t child = fork();
  if (child == 0) {
    QCoreApplication app(argc, argv);
    reportColdFirstConnect();
    _exit(0);
  }
  if (child > 0) waitpid(child, nullptr, 0);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
