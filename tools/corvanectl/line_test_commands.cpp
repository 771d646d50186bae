/*
 * Runs a line-quality test over the signed-in user's nodes, or summarizes samples given on the
 * command line. The test loads the nodes into a LineSelectionController, whose changed signal
 * drives the progress on standard error, and prints the results as one JSON array on standard
 * output. Ctrl+C travels through g_stopRequested, which a periodic callback polls, so an
 * interrupted run still goes on to print its results. The summary needs no session and uses only
 * LineQualityTestService::summarize.
 */
#include "line_test_commands.h"

#include <QPointer>
#include <QSet>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "account_commands.h"
#include "core/services/line_quality_test_service.h"
#include "core/time/clock.h"
#include "features/line_selection/line_selection_controller.h"

namespace corvane::ctl {
namespace {

using Json = nlohmann::ordered_json;

// Shared by the signal handler, which may only set it, and the periodic callback in runLineTest,
// which clears it and acts on it.
std::atomic<bool> g_stopRequested{false};

void onInterrupt(int) {
  g_stopRequested = true;
}

// None for text that is not a whole number, for a value too large for int, and for zero or below.
std::optional<int> positive(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value <= 0) return std::nullopt;
  return value;
}

struct LineTestOptions {
  std::optional<QString> region;
  std::optional<LineQualityGrade> grade;
  std::optional<LineCongestionLevel> congestion;
  int probes = LineQualityTestService::kDefaultProbeCount;
};

// Progress on standard error: a bar on a terminal, else one line per finished node.
class ProgressReporter {
 public:
  ProgressReporter(CommandIo& io, LineSelectionController& controller, bool terminal)
      : io_(io), controller_(controller), terminal_(terminal) {}

  // Connected to the controller's changed signal, so it may run many times without a newly
  // finished node. The terminal form redraws one line from its start; the other form appends
  // lines.
  void update() {
    if (terminal_) {
      const int total = controller_.totalCount();
      const int done = controller_.completedCount();
      constexpr int kWidth = 30;
      // Integer division rounds down: 7 of 20 nodes give 7 * 30 / 20 = 10 marks and 20 blanks. A
      // total of zero gives an empty bar instead of a division by zero.
      const int filled = total > 0 ? done * kWidth / total : 0;
      io_.err << '\r' << '[' << QString(filled, u'#') << QString(kWidth - filled, u' ') << "] "
              << done << '/' << total;
      io_.err.flush();
      return;
    }
    for (const Node& node : controller_.filteredNodes()) {
      const auto it = controller_.results().constFind(node.id);
      // The whole list is walked on each change, so reported_ is what keeps a finished node from
      // being printed twice.
      if (it == controller_.results().constEnd() || !it->completed || reported_.contains(node.id)) {
        continue;
      }
      reported_.insert(node.id);
      io_.err << node.id << '\t' << node.name << '\t'
              << (it->avgMs ? QString::number(*it->avgMs) + QStringLiteral(" ms")
                            : QStringLiteral("-"))
              << '\t' << label(it->grade) << '\n';
      io_.err.flush();
    }
  }

  // The bar leaves the cursor on its own line; this ends that line before the results are printed.
  void finish() {
    if (terminal_) io_.err << '\n';
  }

 private:
  CommandIo& io_;
  LineSelectionController& controller_;
  bool terminal_;
  QSet<QString> reported_;
};

}  // namespace

int runLineTest(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "line-test";
  LineTestOptions options;
  for (int i = 0; i < args.size(); ++i) {
    const QString& flag = args.at(i);
    // Options come in flag and value pairs, so an argument with nothing after it is refused before
    // its name is looked at.
    if (i + 1 >= args.size()) return fail(io, kCmd, QStringLiteral("unexpected argument ") + flag);
    const QString value = args.at(++i).trimmed();
    if (flag == u"--region") {
      options.region = value;
    } else if (flag == u"--grade") {
      options.grade = lineQualityGradeFromLabel(value);
      if (!options.grade) return fail(io, kCmd, QStringLiteral("unknown grade ") + value);
    } else if (flag == u"--congestion") {
      options.congestion = lineCongestionLevelFromLabel(value);
      if (!options.congestion) return fail(io, kCmd, QStringLiteral("unknown congestion ") + value);
    } else if (flag == u"--probes") {
      const std::optional<int> n = positive(value);
      if (!n || *n > LineQualityTestService::kDefaultProbeCount) {
        return fail(io, kCmd, QStringLiteral("--probes takes 1 to 100"));
      }
      options.probes = *n;
    } else {
      return fail(io, kCmd, QStringLiteral("unexpected argument ") + flag);
    }
  }

  return withSignedInServices(io, kCmd, [&](SignedInServices s) -> QCoro::Task<int> {
    LineQualityTestService tester(s.clock, {options.probes, {}});
    LineSelectionController controller(LineSelectionController::Services{
        s.auth, s.api, tester, SubscriptionFeedContext{&s.network, &s.clock, nullptr}});
    co_await controller.load();
    if (controller.needsLogin()) {
      io.err << "corvanectl " << kCmd << ": 请先登录\n";
      co_return kExitFailure;
    }
    if (!controller.member()) {
      io.err << "corvanectl " << kCmd << ": 请先开通会员\n";
      co_return kExitFailure;
    }
    // An empty list counts as a failure only when the controller has an error message; a plain
    // empty list exits with kExitOk and writes no JSON.
    if (controller.nodes().empty()) {
      io.err << "corvanectl " << kCmd << ": "
             << controller.errorMessage().value_or(QStringLiteral("暂无节点")) << '\n';
      co_return controller.errorMessage() ? kExitFailure : kExitOk;
    }
    // Grades exist only after a run: the region picks what is tested, grade and congestion
    // pick what is printed.
    controller.setRegionFilter(options.region);

    ProgressReporter progress(io, controller, isTerminal(stderr));
    QObject::connect(&controller, &LineSelectionController::changed, [&] { progress.update(); });
    // Cleared before the handler is installed, so the run does not start with a stop request
    // already set.
    g_stopRequested = false;
    auto previous = std::signal(SIGINT, onInterrupt);
    QObject watcher;
    // The controller is stopped from the event loop, not from the signal handler, where such a
    // call would not be allowed. exchange(false) uses up the request, so one Ctrl+C stops at most
    // once, and one that arrives while no test is running has no effect.
    s.clock.periodic(100, &watcher, [&] {
      if (g_stopRequested.exchange(false) && controller.testing()) controller.stopTesting();
    });
    co_await controller.startTesting();
    // From here Ctrl+C does again what it did before the test, since nothing would act on the flag
    // any more.
    std::signal(SIGINT, previous);
    progress.finish();

    controller.setGradeFilter(options.grade);
    controller.setCongestionFilter(options.congestion);
    Json out = Json::array();
    for (const Node& node : controller.filteredNodes()) {
      const auto it = controller.results().constFind(node.id);
      // A node without a stored result is left out, so the array can be shorter than the filtered
      // list.
      if (it != controller.results().constEnd()) out.push_back(it->toJson());
    }
    io.out << compact(out) << '\n';
    co_return kExitOk;
  });
}

int runLineSummary(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "line-summary";
  QStringList positional;
  QString nodeId;
  std::optional<QString> error;
  for (int i = 0; i < args.size(); ++i) {
    const QString& arg = args.at(i);
    // error.emplace() runs only for --error, so error stays unset without that flag, while an
    // empty value still sets it. A flag in last place has no value and lands among the
    // positionals, where the count or the sample check refuses it.
    if ((arg == u"--node-id" || arg == u"--error") && i + 1 < args.size()) {
      (arg == u"--node-id" ? nodeId : error.emplace()) = args.at(++i);
    } else {
      positional << arg;
    }
  }
  if (positional.size() != 2) {
    return fail(io, kCmd,
                QStringLiteral("expected ATTEMPTS SAMPLES (see corvanectl line-summary --help)"));
  }
  bool ok = false;
  const int attempts = positional[0].toInt(&ok);
  if (!ok || attempts < 0) return fail(io, kCmd, QStringLiteral("ATTEMPTS is no count"));
  std::vector<qint64> samples;
  // Blank SAMPLES means no samples at all. Otherwise each part must be a number: "12, 30" gives 12
  // and 30, while "12,,30" fails on its empty middle part.
  if (!positional[1].trimmed().isEmpty()) {
    for (const QString& part : positional[1].split(u',')) {
      const qint64 value = part.trimmed().toLongLong(&ok);
      if (!ok || value < 0) {
        return fail(io, kCmd, QStringLiteral("not a sample in milliseconds: ") + part);
      }
      samples.push_back(value);
    }
  }
  io.out << compact(LineQualityTestService::summarize(samples, nodeId, attempts, error).toJson())
         << '\n';
  return kExitOk;
}

}  // namespace corvane::ctl
