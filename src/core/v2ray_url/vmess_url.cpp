/*
 * Reads VMess links, whose body is a base64-encoded JSON object. The constructor decodes it into
 * rawConfig_, maps its short keys onto the transport and TLS parameters, and lets the base class
 * build the stream settings. The accessors and outbound1() read name, server and user fields from
 * rawConfig_ on demand, so that object has to stay unchanged after construction.
 */
#include "core/v2ray_url/vmess_url.h"

#include "core/api/json_read.h"
#include "core/v2ray_url/link_codec.h"

namespace corvane {
namespace {

using Json = V2RayURL::Json;
using link_codec::listOf;
using link_codec::newObject;
using link_codec::singleEntry;
constexpr QStringView kPrefix = u"vmess://";

// Runs in the constructor's initialiser list, so a bad prefix, encoding or JSON throws before the
// constructor body reads a field. A valid JSON value that is not an object is refused too.
Json decodeBody(const QString& link) {
  if (!link.startsWith(kPrefix)) throw ArgumentError(link_codec::kInvalidUrl);
  const auto bytes = link_codec::decodeBase64(link_codec::padBase64(link.mid(kPrefix.size())));
  if (!bytes) throw ArgumentError(link_codec::kInvalidUrl);
  // Checked separately: the JSON parser would accept some bytes a UTF-8 decoder refuses.
  if (!link_codec::decodeUtf8(*bytes)) throw ArgumentError(link_codec::kInvalidUrl);
  auto json = link_codec::parseJson(*bytes);
  if (!json || !json->is_object()) throw ArgumentError(link_codec::kInvalidUrl);
  return std::move(*json);
}

}  // namespace

VmessURL::VmessURL(const QString& link) : V2RayURL(link), rawConfig_(decodeBody(link)) {
  const auto read = [this](const char* key) {
    return JsonRead::optString(JsonRead::field(rawConfig_, key));
  };

  TransportParams t;
  t.network = read("net");
  t.headerType = read("type");
  t.host = read("host");
  t.path = read("path");
  // The format reuses a few keys: path doubles as mKCP seed, QUIC key and gRPC service name, host
  // as QUIC security, and type as gRPC mode. Setting them together is harmless, because
  // populateTransportSettings reads just those its network needs.
  t.seed = t.path;
  t.quicSecurity = t.host;
  t.key = t.path;
  t.grpcMode = t.headerType;
  t.serviceName = t.path;
  t.authority = read("authority");
  t.earlyData = read("ed");
  const QString transport = t.network.value_or(QString()).toLower();
  if (transport == u"xhttp" || transport == u"splithttp") {
    t.xhttpMode = read("mode");
    const Json& extra = JsonRead::field(rawConfig_, "extra");
    if (extra.is_string()) {
      t.xhttpExtra = JsonRead::stringValue(extra);
    } else if (extra.is_object()) {
      // TransportParams carries extra as JSON text, so an object is written out here and parsed
      // again by the base class. Invalid UTF-8 is replaced instead of throwing.
      t.xhttpExtra =
          QString::fromStdString(extra.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }
  const QString sniHost = populateTransportSettings(t);

  TlsParams tls;
  tls.security = read("tls");
  tls.alpn = read("alpn");
  tls.fingerprint = read("fp");
  // The server name is whatever host the transport returned; for kcp or quic that is empty, and
  // serverName is left out.
  tls.serverName = sniHost;
  populateTlsSettings(tls);
}

QString VmessURL::remark() const {
  return JsonRead::stringValue(JsonRead::field(rawConfig_, "ps"));
}

QString VmessURL::address() const {
  return JsonRead::stringValue(JsonRead::field(rawConfig_, "add"));
}

int VmessURL::port() const {
  bool ok = false;
  const int value =
      JsonRead::stringValue(JsonRead::field(rawConfig_, "port")).trimmed().toInt(&ok, 10);
  // Text that is not a base-10 integer, an empty one included, falls back to 443; " 8443 " is
  // trimmed and gives 8443.
  return ok ? value : 443;
}

Json VmessURL::outbound1() const {
  const Json& scy = JsonRead::field(rawConfig_, "scy");
  Json user = newObject(6);
  user["id"] = JsonRead::stringValue(JsonRead::field(rawConfig_, "id")).toStdString();
  user["alterId"] = JsonRead::intValue(JsonRead::field(rawConfig_, "aid"));
  // A present cipher goes through as the link wrote it.
  user["security"] = JsonRead::optString(scy) ? scy : Json("auto");
  user["level"] = 8;
  // Empty texts are not pruned, so both keys remain in the written configuration.
  user["encryption"] = "";
  user["flow"] = "";

  Json server = newObject(3);
  server["address"] = address().toStdString();
  server["port"] = port();
  server["users"] = listOf(std::move(user));

  return proxyOutbound("vmess", singleEntry("vnext", listOf(std::move(server))));
}

}  // namespace corvane
