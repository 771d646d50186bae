/*
 * Reads a trojan link into stream settings and builds the outbound entry from it. The constructor
 * checks the link and fills the settings inherited from V2RayURL; the other methods read the
 * stored URL, host, flow and fragment. A link that cannot be parsed throws, so no half-built
 * object remains.
 */
#include "core/v2ray_url/trojan_url.h"

#include "core/v2ray_url/link_codec.h"

namespace corvane {
namespace {

using Json = V2RayURL::Json;
using link_codec::listOf;
using link_codec::newObject;
using link_codec::singleEntry;
constexpr QStringView kPrefix = u"trojan://";

}  // namespace

TrojanURL::TrojanURL(const QString& link) : V2RayURL(link) {
  if (!link.startsWith(kPrefix)) throw ArgumentError(link_codec::kInvalidUrl);
  auto parsed = link_codec::parseUri(link, kPrefix.size());
  if (!parsed) throw ArgumentError(link_codec::kInvalidUrl);
  uri_ = std::move(parsed->uri);
  host_ = std::move(parsed->host);
  rawFragment_ = link_codec::rawFragment(link);
  const link_codec::LinkQuery q(uri_);

  // Also true when the query holds only items without a key. The transport step is skipped and
  // flow_ stays empty.
  if (q.isEmpty()) {
    // A bare "trojan://password@host:port" means plain TLS over TCP.
    streamSetting_["security"] = "tls";
    Json tls = newObject(2);
    tls["allowInsecure"] = false;
    tls["fingerprint"] = "randomized";
    streamSetting_["tlsSettings"] = std::move(tls);
    return;
  }

  const TransportParams t = q.transportParams(/*trimHeaderHostPath=*/false);
  // Must run before the TLS part, because the host it returns is the fallback server name.
  const QString transportHost = populateTransportSettings(t);

  TlsParams tls;
  tls.allowInsecure = q.allowInsecure();
  tls.alpn = q.value(u"alpn");
  tls.fingerprint = QStringLiteral("randomized");
  // The fallback applies only when "sni" is absent; an empty "sni=" stays empty.
  tls.serverName = q.value(u"sni").value_or(transportHost);
  tls.security = q.value(u"security").value_or(QStringLiteral("tls"));
  populateTlsSettings(tls);

  flow_ = q.value(u"flow").value_or(QString());
}

// The name is decoded on each call, so a malformed escape throws here and not in the constructor.
QString TrojanURL::remark() const {
  return link_codec::decodeRemark(rawFragment_.value_or(QString()));
}

QString TrojanURL::address() const {
  return host_;
}

int TrojanURL::port() const {
  return uri_.port(443);
}

Json TrojanURL::outbound1() const {
  // Room for exactly the seven keys set below.
  Json server = newObject(7);
  server["address"] = address().toStdString();
  server["method"] = "chacha20-poly1305";
  server["ota"] = false;
  server["password"] = uri_.userInfo(QUrl::FullyEncoded).toStdString();
  server["port"] = port();
  server["level"] = 8;
  server["flow"] = flow_.toStdString();

  return proxyOutbound("trojan", singleEntry("servers", listOf(std::move(server))));
}

}  // namespace corvane
