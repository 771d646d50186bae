// Rule-list import speed: parsing a 100,000-line Shadowrocket list against the floor of merely
// walking the same text as trimmed lines. Goals: the parse under 100 ms and within 10x of the
// floor. And a whole import of the real 77k-line list from its file, as the settings screen
// runs it (read, parse, check, write the rule file and the index). Goal: under 150 ms.
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringView>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/rule_strategy/rule_strategy_service.h"
#include "core/rule_strategy/shadowrocket_parser.h"
#include "core/time/system_clock.h"

#ifndef CORVANE_TEST_DATA
#define CORVANE_TEST_DATA ""
#endif

namespace {

constexpr int kLines = 100'000;

// The real sr_cnip_ad.conf (comments, sections, mixed-case policies), its lines repeated in
// order until the list is 100,000 lines long. CORVANE_TEST_DATA in the environment overrides
// the built-in location.
const QString& hundredThousandLines() {
  static const QString text = [] {
    const QString dir = qEnvironmentVariable("CORVANE_TEST_DATA", CORVANE_TEST_DATA);
    QFile f(dir + QStringLiteral("/shadowrocket/sr_cnip_ad.conf"));
    if (!f.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
      std::exit(1);
    }
    const QString source = QString::fromUtf8(f.readAll());
    const QList<QStringView> lines = QStringView(source).split(u'\n');
    QString out;
    out.reserve(source.size() * (kLines / lines.size() + 1));
    for (int i = 0; i < kLines; ++i) {
      out += lines[i % lines.size()];
      out += u'\n';
    }
    return out;
  }();
  return text;
}

// The floor: the lines of the text, each trimmed, as views into it.
std::vector<QStringView> splitTrimmedLines(QStringView text) {
  std::vector<QStringView> lines;
  qsizetype pos = 0;
  while (pos < text.size()) {
    qsizetype end = text.indexOf(u'\n', pos);
    if (end < 0) end = text.size();
    lines.push_back(text.sliced(pos, end - pos).trimmed());
    pos = end + 1;
  }
  return lines;
}

void BM_SplitTrimmedLines(benchmark::State& state) {
  const QString& text = hundredThousandLines();
  size_t count = 0;
  for (auto _ : state) {
    std::vector<QStringView> lines = splitTrimmedLines(text);
    count = lines.size();
    benchmark::DoNotOptimize(lines.data());
    benchmark::ClobberMemory();
  }
  state.counters["lines"] = static_cast<double>(count);
}
BENCHMARK(BM_SplitTrimmedLines)->Unit(benchmark::kMillisecond);

void BM_ParseShadowrocketRules(benchmark::State& state) {
  const QString& text = hundredThousandLines();
  size_t count = 0;
  for (auto _ : state) {
    std::vector<corvane::RuleItem> rules = corvane::parseShadowrocketRules(text);
    count = rules.size();
    benchmark::DoNotOptimize(rules.data());
    benchmark::ClobberMemory();
  }
  state.counters["rules"] = static_cast<double>(count);
}
BENCHMARK(BM_ParseShadowrocketRules)->Unit(benchmark::kMillisecond);

void BM_ImportLargeList(benchmark::State& state) {
  const QString dir = qEnvironmentVariable("CORVANE_TEST_DATA", CORVANE_TEST_DATA);
  const QString list = dir + QStringLiteral("/shadowrocket/sr_top500_banlist_ad.conf");
  QTemporaryDir docs;
  corvane::SystemClock clock;
  corvane::RuleStrategyService store(clock, nullptr, docs.path());
  qint64 rules = 0;
  for (auto _ : state) {
    const auto s = QCoro::waitFor(store.importFromFile(list));
    if (!s) {
      state.SkipWithError("import failed");
      break;
    }
    rules = s->ruleCount;
    state.PauseTiming();
    QCoro::waitFor(store.deleteStrategy(s->id));  // keeps the directory as small as at the start
    state.ResumeTiming();
  }
  state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK(BM_ImportLargeList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
