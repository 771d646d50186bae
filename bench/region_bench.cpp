// Region detection per node name, done for every displayed node on every load of the node
// lists (home, servers, line selection).

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include "core/utils/node_display_region.h"
#include "core/utils/region_flag.h"

namespace {

// Names as panels and feeds write them: Chinese and English, codes with numbers, tags,
// emoji flags, marketing words, and names with no country at all.
const QStringList kNames{
    QStringLiteral("香港 01"),
    QStringLiteral("🇭🇰 香港 IPLC 02 | 1.5x"),
    QStringLiteral("HK-BGP-03"),
    QStringLiteral("JP-Tokyo-02"),
    QStringLiteral("日本 东京 04 [NF]"),
    QStringLiteral("🇺🇸 美国 洛杉矶 01"),
    QStringLiteral("US-LA-Premium"),
    QStringLiteral("Singapore 01"),
    QStringLiteral("新加坡 SG02 原生IP"),
    QStringLiteral("台湾 家宽 01"),
    QStringLiteral("Taiwan HiNet 02"),
    QStringLiteral("韩国 首尔 01"),
    QStringLiteral("KR-Seoul-02"),
    QStringLiteral("英国 伦敦 01"),
    QStringLiteral("UK-London-02"),
    QStringLiteral("Germany Frankfurt 01"),
    QStringLiteral("德国 01"),
    QStringLiteral("中国香港 01"),
    QStringLiteral("澳门 01"),
    QStringLiteral("Tokyo 03"),
    QStringLiteral("自动选择"),
    QStringLiteral("剩余流量：128.5 GB"),
    QStringLiteral("套餐到期：2026-12-31"),
    QStringLiteral("Premium 01"),
    QStringLiteral("印度尼西亚 雅加达 01"),
    QStringLiteral("Turkey Istanbul 01"),
    QStringLiteral("阿根廷 01 | 0.5x"),
    QStringLiteral("Malaysia KL 01"),
    QStringLiteral("🇻🇳 越南 河内 01"),
    QStringLiteral("Canada Toronto 01"),
    QStringLiteral("Australia Sydney 02"),
    QStringLiteral("Netherlands Amsterdam 01"),
};

// One name per iteration, cycling through the mix.
template <typename Fn>
void perName(benchmark::State& state, Fn fn) {
  qsizetype i = 0;
  for (auto _ : state) {
    auto result = fn(kNames[i]);
    benchmark::DoNotOptimize(result);
    if (++i == kNames.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ResolveRegionCountryCodes(benchmark::State& state) {
  perName(state, [](const QString& name) { return corvane::resolveRegionCountryCodes(name); });
}
BENCHMARK(BM_ResolveRegionCountryCodes);

void BM_GuessNodeDisplayRegion(benchmark::State& state) {
  perName(state, [](const QString& name) { return corvane::guessNodeDisplayRegion(name); });
}
BENCHMARK(BM_GuessNodeDisplayRegion);

}  // namespace
