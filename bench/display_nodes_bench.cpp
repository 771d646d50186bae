// The display-node pipeline that the home, servers and line-selection screens run on every load:
// nodes from the subscription, merging with the node list, visibility filters and region
// detection. No remote feeds (their cost is the network's).

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include <vector>

#include "core/api/client_api_models.h"
#include "core/utils/subscription_display_nodes.h"

namespace {

using namespace corvane;

const char* const kNames[] = {
    "香港 IPLC %1",      "HK-BGP-%1",
    "日本 东京 %1",      "JP-Tokyo-%1",
    "🇺🇸 美国 洛杉矶 %1", "US-LA-%1",
    "Singapore %1",      "新加坡 SG%1 原生IP",
    "台湾 家宽 %1",      "Taiwan HiNet %1",
    "韩国 首尔 %1",      "KR-Seoul-%1",
    "英国 伦敦 %1",      "Germany Frankfurt %1",
    "Tokyo %1",          "Premium %1",
    "印度尼西亚 %1",     "Turkey Istanbul %1",
    "阿根廷 %1 | 0.5x",  "Canada Toronto %1",
};

QString nameAt(int i) {
  return QString::fromUtf8(kNames[i % std::size(kNames)]).arg(i);
}

QString trojanAt(int i) {
  return QStringLiteral(
             "trojan://secret-%1@node-%1.example:443?security=tls&sni=node-%1.example#n%1")
      .arg(i);
}

// 500 subscription entries and 500 node-list nodes, a tenth of the list repeating subscription
// servers, plus a few banners, as a large panel hands them out.
struct Lists {
  ApiResponse<SubscriptionLinks> subscription;
  ApiResponse<NodeList> nodes;
};

Lists makeLists() {
  SubscriptionLinks sub;
  for (int i = 0; i < 500; ++i) {
    sub.links.push_back({QStringLiteral("s%1").arg(i), nameAt(i), QString(), trojanAt(i)});
  }
  sub.links.push_back({QStringLiteral("b1"), QStringLiteral("剩余流量：128 GB 剩余天数 30"),
                       QString(), trojanAt(9000)});
  NodeList list;
  for (int i = 0; i < 500; ++i) {
    Node n;
    n.id = QStringLiteral("n%1").arg(i);
    n.name = nameAt(i + 500);
    n.region = QStringLiteral("香港");
    n.shareLink = trojanAt(i % 10 == 0 ? i : i + 500);
    n.pingHost = QStringLiteral("node-%1.example").arg(i);
    n.pingPort = 443;
    list.nodes.push_back(std::move(n));
  }
  return {ApiResponse<SubscriptionLinks>::ok(std::move(sub)),
          ApiResponse<NodeList>::ok(std::move(list))};
}

void BM_DisplayNodePipeline1000(benchmark::State& state) {
  int argc = 1;
  char name[] = "bench";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const Lists lists = makeLists();
  std::size_t shown = 0;
  for (auto _ : state) {
    // Without feeds the pipeline never waits, so the task is done when it returns.
    std::vector<Node> nodes = QCoro::waitFor(loadDisplayNodes({}, lists.subscription, lists.nodes));
    shown = nodes.size();
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["shown"] = double(shown);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DisplayNodePipeline1000)->Unit(benchmark::kMillisecond);

}  // namespace
