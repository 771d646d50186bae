// Line quality: the summary of one node's 100 samples, and a whole run of 100 nodes with 10
// probes each against local listening ports, five nodes at a time as the line-selection screen
// runs them (real clock: the 30 ms pauses between probes are part of the wall time).

#include <QCoreApplication>
#include <QTcpServer>

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <random>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/services/line_quality_test_service.h"
#include "core/time/system_clock.h"

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

namespace {

using corvane::LineQualityCancelToken;
using corvane::LineQualityResult;
using corvane::LineQualityTestService;
using corvane::Node;

void BM_Summarize100Samples(benchmark::State& state) {
  // The fixed seed repeats the same samples from run to run with a given standard library, so
  // timings stay comparable. Both bounds of the distribution are inclusive.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> latency(40, 400);
  std::vector<qint64> samples;
  for (int i = 0; i < 100; ++i) samples.push_back(latency(random));
  for (auto _ : state) {
    LineQualityResult r = LineQualityTestService::summarize(samples, QStringLiteral("n"), 100);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Summarize100Samples);

// The high-water mark of the whole process since it began, which never falls when memory is
// released. On Windows it is a constant 0, so both memory counters read 0 there.
double peakRssMiB() {
#ifdef Q_OS_WIN
  return 0;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kB on Linux
#endif
}

// The queue needs no lock: the workers share one thread, and nothing suspends between the empty
// check and the pop, so no two of them take the same node. The node is copied out before the pop
// destroys the original. Results arrive in order of completion, not of the queue.
QCoro::Task<> worker(LineQualityTestService& service, std::deque<Node>& queue,
                     std::shared_ptr<LineQualityCancelToken> token,
                     std::vector<LineQualityResult>& results) {
  while (!queue.empty()) {
    Node node = queue.front();
    queue.pop_front();
    results.push_back(co_await service.testNode(node, token, {}));
  }
}

QCoro::Task<> runAll(LineQualityTestService& service, std::vector<Node> nodes,
                     std::vector<LineQualityResult>& results) {
  // A fresh copy for each run, since the workers drain it. It lives in this coroutine's frame, to
  // which the workers hold references, so all of them must be awaited before the frame ends.
  std::deque<Node> queue(nodes.begin(), nodes.end());
  auto token = std::make_shared<LineQualityCancelToken>();
  std::vector<QCoro::Task<>> workers;
  // A QCoro task starts running when it is called, so all five are under way before the first is
  // awaited below. Awaiting them in turn therefore does not put them in sequence.
  for (int i = 0; i < 5; ++i) workers.push_back(worker(service, queue, token, results));
  for (QCoro::Task<>& w : workers) co_await std::move(w);
}

void BM_Run100Nodes10Probes(benchmark::State& state) {
  std::vector<std::unique_ptr<QTcpServer>> servers;
  std::vector<Node> nodes;
  for (int i = 0; i < 100; ++i) {
    auto server = std::make_unique<QTcpServer>();
    // Without a port argument the system picks a free one, which can be read only after listening
    // has succeeded.
    if (!server->listen(QHostAddress::LocalHost)) {
      state.SkipWithError("cannot listen");
      return;
    }
    Node n;
    n.id = QStringLiteral("n%1").arg(i);
    n.name = n.id;
    n.pingHost = QStringLiteral("127.0.0.1");
    n.pingPort = server->serverPort();
    nodes.push_back(n);
    servers.push_back(std::move(server));
  }
  corvane::SystemClock clock;
  LineQualityTestService service(clock, {10, {}});
  const double rssBefore = peakRssMiB();
  std::size_t completed = 0;
  for (auto _ : state) {
    std::vector<LineQualityResult> results;
    QCoro::waitFor(runAll(service, nodes, results));
    completed = results.size();
  }
  state.counters["nodes"] = static_cast<double>(completed);
  state.counters["peak_rss_MiB"] = peakRssMiB();
  // Growth of the peak, not of current use: it stays 0 if the run remains below a peak reached
  // earlier in the process.
  state.counters["peak_rss_growth_MiB"] = peakRssMiB() - rssBefore;
}
BENCHMARK(BM_Run100Nodes10Probes)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Must exist before the benchmarks run: waitFor and the sockets depend on its event loop.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
