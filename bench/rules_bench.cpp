// Rule-list import speed: parsing a 100,000-line Shadowrocket list against the floor of merely
// walking the same text as trimmed lines. Goals: the parse under 100 ms and within 10x of the
// floor.
#include <QFile>
#include <QString>
#include <QStringView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/rule_strategy/shadowrocket_parser.h"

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

}  // namespace
