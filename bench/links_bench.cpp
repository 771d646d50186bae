// Share link to proxy-core configuration text, the work done once per connect attempt and once
// per node when a subscription is validated.

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include "core/v2ray_url/v2ray_url.h"

namespace {

QString vmessWsTls() {
  const QByteArray json =
      R"({"v":"2","ps":"香港 01","add":"hk1.example.com","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","scy":"auto","net":"ws","type":"none","host":"cdn.example.com","path":"/ray?ed=2048","tls":"tls","sni":"","alpn":"h2,http/1.1","fp":"chrome"})";
  // Base64 is plain ASCII, so the Latin-1 conversion loses nothing, though the JSON itself holds
  // UTF-8.
  return QStringLiteral("vmess://") +
         QString::fromLatin1(json.toBase64(QByteArray::OmitTrailingEquals));
}

const QString kVlessReality = QStringLiteral(
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.7:443?encryption=none"
    "&flow=xtls-rprx-vision&security=reality&sni=www.example.com&fp=chrome"
    "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&type=tcp"
    "&headerType=none#%E6%97%A5%E6%9C%AC%2002");

const QString kTrojan = QStringLiteral(
    "trojan://f8c1d9e2-password@jp2.example.com:443?security=tls&sni=jp2.example.com"
    "&type=ws&host=jp2.example.com&path=%2Ftrojan&allowInsecure=0#%E6%97%A5%E6%9C%AC%2003");

// Each iteration parses anew and then builds the text, so the figure covers both steps and no
// parsed object carries over. The link must be one the parser accepts, because the result is
// dereferenced directly.
void linkToConfig(benchmark::State& state, const QString& link) {
  for (auto _ : state) {
    const auto url = corvane::parseV2RayFromURL(link);
    QString text = url->getFullConfiguration();
    benchmark::DoNotOptimize(text);
  }
}

void BM_VmessWsTls(benchmark::State& state) {
  // The link is built once, as the argument, before the timed loop begins, so its Base64 encoding
  // is not measured. The temporary lives until the call returns.
  linkToConfig(state, vmessWsTls());
}
void BM_VlessReality(benchmark::State& state) {
  linkToConfig(state, kVlessReality);
}
void BM_TrojanWsTls(benchmark::State& state) {
  linkToConfig(state, kTrojan);
}

// Parsing alone, for the node catalogue that only reads remark/address/port.
void BM_VlessRealityParseOnly(benchmark::State& state) {
  // Uses the same link as BM_VlessReality, so the difference between the two is the cost of
  // building the configuration. Reading the port gives the optimizer barrier a value that depends
  // on the parse.
  for (auto _ : state) {
    const auto url = corvane::parseV2RayFromURL(kVlessReality);
    benchmark::DoNotOptimize(url->port());
  }
}

}  // namespace

BENCHMARK(BM_VmessWsTls);
BENCHMARK(BM_VlessReality);
BENCHMARK(BM_TrojanWsTls);
BENCHMARK(BM_VlessRealityParseOnly);
