/*
 * Turns a share link into a client configuration for the proxy core. parseV2RayFromURL picks a
 * subclass by scheme, and that subclass's constructor calls populateTransportSettings and then
 * populateTlsSettings to fill the shared streamSetting_. The order matters, because the transport
 * step returns the host that the TLS step may use as server name. fullConfiguration later wraps
 * the subclass's outbound1(), which carries a copy of streamSetting_, in log, inbound and routing
 * sections. getFullConfiguration prunes the unused slots from that tree and writes it as text.
 */
#include "core/v2ray_url/v2ray_url.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/api/json_read.h"
#include "core/v2ray_url/link_codec.h"
#include "core/v2ray_url/trojan_url.h"
#include "core/v2ray_url/vless_url.h"
#include "core/v2ray_url/vmess_url.h"

namespace corvane {
namespace {

using Json = V2RayURL::Json;
using link_codec::listOf;
using link_codec::newObject;
using link_codec::singleEntry;

std::string str(const QString& s) {
  return s.toStdString();
}

// Empty parts are kept and nothing is trimmed: "a,,b" gives ["a","","b"], and an empty text gives
// [""] rather than an empty list.
Json splitToList(const QString& text) {
  Json list = Json::array();
  for (const QString& part : text.split(u',')) list.push_back(str(part));
  return list;
}

bool isBlank(const std::optional<QString>& v) {
  return !v || v->isEmpty();
}

// The streamSettings skeleton: every key present from the start so the output keeps this order.
const Json& streamSettingTemplate() {
  // Built once, on first use, and copied by the V2RayURL constructor. The nulls reserve positions:
  // ordered_json keeps insertion order, so assigning to an existing key later does not move it.
  static const Json kTemplate = [] {
    Json s = newObject(14);
    s["network"] = "tcp";
    s["security"] = "";
    for (const char* key : {"tcpSettings", "kcpSettings", "wsSettings", "httpSettings",
                            "tlsSettings", "quicSettings", "realitySettings", "grpcSettings",
                            "xhttpSettings", "httpupgradeSettings", "dsSettings", "sockopt"}) {
      s[key] = nullptr;
    }
    return s;
  }();
  return kTemplate;
}

Json httpHeaderObfuscation(const std::optional<QString>& host, const std::optional<QString>& path) {
  Json headers = newObject(5);
  // A given host becomes a list, "a.com,b.com" giving ["a.com","b.com"], while an absent one
  // becomes an empty text. _firstHostFromListish copes with both shapes when the server name is
  // read back.
  headers["Host"] = host ? splitToList(*host) : Json("");
  headers["User-Agent"] = {"Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36",
                           "Mozilla/5.0 (iPhone; CPU iPhone OS 10_0_2 like Mac OS X) "
                           "AppleWebKit/601.1"};
  headers["Accept-Encoding"] = {"gzip", "deflate"};
  headers["Connection"] = {"keep-alive"};
  headers["Pragma"] = "no-cache";

  Json request = newObject(4);
  request["path"] = isBlank(path) ? Json::array({"/"}) : splitToList(*path);
  request["headers"] = std::move(headers);
  request["version"] = "1.1";
  request["method"] = "GET";

  Json header = newObject(2);
  header["type"] = "http";
  header["request"] = std::move(request);
  return header;
}

// In-place form of _removeNulls; true when nothing is left of `value`. Works on the fresh
// configuration getFullConfiguration() builds, so the tree is not copied a second time.
bool pruneEmpty(Json& value) {
  // Children are pruned before their parent is judged, so emptiness travels upwards:
  // {"a":null,"b":{"c":[]},"d":1} becomes {"d":1}. On a true result the value may still hold
  // nulled entries, and the caller has to discard it.
  if (value.is_object()) {
    auto& entries = value.get_ref<Json::object_t&>();
    std::size_t empty = 0;
    for (auto& entry : entries) {
      if (pruneEmpty(entry.second)) {
        entry.second = nullptr;  // marks emptied maps and lists too
        ++empty;
      }
    }
    // Also covers a map that had no entries to begin with, since 0 equals 0.
    if (empty == entries.size()) return true;
    if (empty > 0) {
      // Keys are const inside the map, so survivors move into a new one rather than shifting.
      Json::object_t kept;
      // Appending through the underlying vector skips the key search that ordered_map's own
      // emplace makes. The keys come from one map, so they are already unique.
      auto& keptEntries = static_cast<Json::object_t::Container&>(kept);
      keptEntries.reserve(entries.size() - empty);
      for (auto& entry : entries) {
        if (!entry.second.is_null()) keptEntries.emplace_back(entry.first, std::move(entry.second));
      }
      entries = std::move(kept);
    }
    return false;
  }
  if (value.is_array()) {
    auto& elements = value.get_ref<Json::array_t&>();
    std::erase_if(elements, [](Json& element) { return pruneEmpty(element); });
    // A list whose elements all vanish counts as empty itself, so [null,{}] disappears from its
    // parent.
    return elements.empty();
  }
  // Null is the one scalar that goes. An empty text, 0 and false are real values here and stay in
  // the output.
  return value.is_null();
}

}  // namespace

ArgumentError::ArgumentError(const QString& message)
    : std::invalid_argument(message.toStdString()) {}

// security stays an empty text and the settings slots stay null until the subclass constructor
// runs the two populate methods.
V2RayURL::V2RayURL(QString link)
    : streamSetting_(streamSettingTemplate()), link_(std::move(link)) {}

Json V2RayURL::proxyOutbound(const char* protocol, Json settings) const {
  Json mux = newObject(2);
  mux["enabled"] = false;
  mux["concurrency"] = 8;

  Json outbound = newObject(5);
  outbound["tag"] = "proxy";
  outbound["protocol"] = protocol;
  outbound["settings"] = std::move(settings);
  // Copied, not moved: the method is const, and outbound1() may be called repeatedly on one link.
  outbound["streamSettings"] = streamSetting_;
  outbound["mux"] = std::move(mux);
  return outbound;
}

// The name is trimmed, lower-cased and mapped to one spelling before a branch is chosen, so " mKCP
// " ends up as kcp. A branch fills the slot for its transport and leaves the others null for
// pruning.
QString V2RayURL::populateTransportSettings(const TransportParams& p) {
  QString network = p.network.value_or(QString()).trimmed().toLower();
  if (network.isEmpty()) network = QStringLiteral("tcp");
  if (network == u"mkcp") network = QStringLiteral("kcp");
  if (network == u"splithttp") network = QStringLiteral("xhttp");

  Json& s = streamSetting_;
  s["network"] = str(network);
  s["xhttpSettings"] = nullptr;
  s["httpupgradeSettings"] = nullptr;
  const QString host = p.host.value_or(QString());

  if (network == u"tcp") {
    // An absent headerType compares unequal as well, so a link without one gets the plain header.
    // The host is still returned as a server name candidate although no TCP setting holds it.
    if (p.headerType != u"http") {
      s["tcpSettings"] = singleEntry("header", singleEntry("type", "none"));
      return host;
    }
    // With neither host nor path there is nothing to fill a request with, so the type stands alone
    // and no server name can be offered.
    if (isBlank(p.host) && isBlank(p.path)) {
      s["tcpSettings"] = singleEntry("header", singleEntry("type", "http"));
      return QString();
    }
    s["tcpSettings"] = singleEntry("header", httpHeaderObfuscation(p.host, p.path));
    // Reads back the header just stored, so a list such as "a.com,b.com" yields its first entry,
    // a.com, as the server name.
    return _readTcpRequestHostSni(s).value_or(QString());
  }

  if (network == u"kcp") {
    Json kcp = newObject(9);
    kcp["mtu"] = 1350;
    kcp["tti"] = 50;
    kcp["uplinkCapacity"] = 12;
    kcp["downlinkCapacity"] = 100;
    kcp["congestion"] = false;
    kcp["readBufferSize"] = 1;
    kcp["writeBufferSize"] = 1;
    kcp["header"] = singleEntry("type", str(p.headerType.value_or(QStringLiteral("none"))));
    if (!isBlank(p.seed)) kcp["seed"] = str(*p.seed);
    s["kcpSettings"] = std::move(kcp);
    // Empty because no host is written for this transport; the TLS server name then has to come
    // from elsewhere or is left out.
    return QString();
  }

  if (network == u"ws") {
    const auto [path, earlyData] =
        normalizeWebSocketPathAndEarlyData(p.path.value_or(QString()), p.earlyData);
    Json ws = newObject(4);
    ws["path"] = str(path);
    ws["headers"] = singleEntry("Host", str(host));
    // The length is already known to be 1 or more here. Both keys are written together or not at
    // all.
    if (earlyData) {
      ws["maxEarlyData"] = *earlyData;
      ws["earlyDataHeaderName"] = "Sec-WebSocket-Protocol";
    }
    s["wsSettings"] = std::move(ws);
    return host;
  }

  if (network == u"h2" || network == u"http") {
    // Both spellings are written as h2, while the settings themselves go into the httpSettings
    // slot.
    s["network"] = "h2";
    Json h2 = newObject(2);
    h2["host"] = p.host ? splitToList(*p.host) : Json::array();
    // The early-data length is discarded, as these settings have no place for it, but the suffix
    // is still cut: "/p?ed=2048" becomes "/p".
    h2["path"] = str(normalizeWebSocketPathAndEarlyData(p.path.value_or(QString()), {}).first);
    // Must be read before h2 is moved into the stream settings on the next line.
    const QString first = h2["host"].empty() ? QString() : JsonRead::stringValue(h2["host"][0]);
    s["httpSettings"] = std::move(h2);
    return first;
  }

  if (network == u"quic") {
    Json quic = newObject(3);
    quic["security"] = str(p.quicSecurity.value_or(QStringLiteral("none")));
    quic["key"] = str(p.key.value_or(QString()));
    quic["header"] = singleEntry("type", str(p.headerType.value_or(QStringLiteral("none"))));
    s["quicSettings"] = std::move(quic);
    return QString();
  }

  if (network == u"grpc") {
    Json grpc = newObject(3);
    grpc["serviceName"] = str(p.serviceName.value_or(QString()));
    // An absent mode compares unequal, which gives false.
    grpc["multiMode"] = p.grpcMode == u"multi";
    const QString authority = p.authority.value_or(QString()).trimmed();
    if (!authority.isEmpty()) grpc["authority"] = str(authority);
    s["grpcSettings"] = std::move(grpc);
    return host;
  }

  if (network == u"xhttp") {
    Json xhttp = newObject(4);
    xhttp["path"] = str(p.path.value_or(QStringLiteral("/")));
    xhttp["host"] = str(host);
    const QString mode = p.xhttpMode.value_or(QString()).trimmed();
    xhttp["mode"] = mode.isEmpty() ? "auto" : str(mode);
    if (p.xhttpExtra) {
      auto extra = link_codec::parseJson(p.xhttpExtra->toUtf8());
      // Text that does not parse, is not an object or is an empty object is dropped silently; the
      // rest of the link stays usable.
      if (extra && extra->is_object() && !extra->empty()) xhttp["extra"] = std::move(*extra);
    }
    s["xhttpSettings"] = std::move(xhttp);
    return host;
  }

  if (network == u"httpupgrade") {
    Json upgrade = newObject(2);
    upgrade["path"] = str(p.path.value_or(QStringLiteral("/")));
    upgrade["host"] = str(host);
    s["httpupgradeSettings"] = std::move(upgrade);
    return host;
  }

  // A transport this client has no settings for: the core decides what to make of it.
  return QString();
}

void V2RayURL::populateTlsSettings(const TlsParams& p) {
  QString security = p.security.value_or(QString()).trimmed().toLower();
  if (security == u"xtls") security = QStringLiteral("tls");
  // Names other than tls, xtls and reality are written in lower case as they came, but fill
  // neither settings slot below.
  streamSetting_["security"] = security.isEmpty() ? "none" : str(security);

  // Absent turns into null and is pruned later, while a present but empty text is kept as "".
  const auto optional = [](const std::optional<QString>& v) { return v ? Json(str(*v)) : Json(); };
  // One object serves both cases: it moves into the tls or the reality slot, and for other
  // security values it is dropped. Both slots are cleared first, so at most one is filled.
  Json tls = newObject(7);
  tls["allowInsecure"] = p.allowInsecure;
  const QString serverName = p.serverName.value_or(QString()).trimmed();
  if (!serverName.isEmpty()) tls["serverName"] = str(serverName);
  if (!isBlank(p.alpn)) tls["alpn"] = splitToList(*p.alpn);
  tls["fingerprint"] = optional(p.fingerprint);
  tls["publicKey"] = optional(p.publicKey);
  tls["shortId"] = optional(p.shortId);
  tls["spiderX"] = optional(p.spiderX);

  streamSetting_["tlsSettings"] = nullptr;
  streamSetting_["realitySettings"] = nullptr;
  if (security == u"tls") {
    streamSetting_["tlsSettings"] = std::move(tls);
  } else if (security == u"reality") {
    streamSetting_["realitySettings"] = std::move(tls);
  }
}

// An explicit length wins over the one in the path. "/ws?ed=2048" alone gives "/ws" and 2048; with
// an explicit "1024" it gives "/ws" and 1024.
std::pair<QString, std::optional<int>> V2RayURL::normalizeWebSocketPathAndEarlyData(
    const QString& path, const std::optional<QString>& earlyData) {
  std::optional<int> ed;
  const QString edText = earlyData.value_or(QString()).trimmed();
  if (!edText.isEmpty()) {
    bool ok = false;
    const int v = edText.toInt(&ok, 10);
    // Text that is not an integer, or does not fit an int, leaves ed unset, so a suffix in the
    // path can still supply it.
    if (ok) ed = v;
  }

  QString normalized = path.trimmed();
  if (normalized.isEmpty()) normalized = QStringLiteral("/");

  // "/path?ed=2048" is the common way links carry WebSocket early data inside the path.
  static const QRegularExpression kEdSuffix(QStringLiteral("^([\\s\\S]+)\\?ed=([0-9]+)$"));
  const auto match = kEdSuffix.match(normalized);
  if (match.hasMatch()) {
    if (!ed) {
      bool ok = false;
      const int v = match.captured(2).toInt(&ok, 10);
      if (ok) ed = v;
    }
    // The suffix is cut only when a positive length is in effect. "/ws?ed=0" therefore keeps its
    // full path and ends with no early data, as does a number too large for int.
    if (ed && *ed > 0) normalized = match.captured(1);
  }
  if (ed && *ed < 1) ed.reset();
  return {normalized, ed};
}

// A list is judged by its first element alone, so [""] yields an empty text where an empty list
// yields none.
std::optional<QString> V2RayURL::_firstHostFromListish(const Json& value) {
  if (value.is_array() && !value.empty()) return JsonRead::stringValue(value.front());
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    return QString::fromStdString(value.get_ref<const std::string&>());
  }
  return std::nullopt;
}

std::optional<QString> V2RayURL::_readTcpRequestHostSni(const Json& streamSettings) {
  const Json* node = &streamSettings;
  for (const char* key : {"tcpSettings", "header", "request", "headers"}) {
    node = &JsonRead::field(*node, key);
    // Stops at the first level that is not an object, which is the normal outcome for other
    // transports and for a TCP header without a request.
    if (!node->is_object()) return std::nullopt;
  }
  return _firstHostFromListish(JsonRead::field(*node, "Host"));
}

Json V2RayURL::_removeNulls(const Json& value) {
  Json copy = value;
  // On true the copy can still contain nulled entries, so a fresh null is returned in its place.
  if (pruneEmpty(copy)) return Json();
  return copy;
}

Json V2RayURL::fullConfiguration() const {
  Json inboundSettings = newObject(2);
  inboundSettings["auth"] = "noauth";
  inboundSettings["udp"] = true;

  Json inbound = newObject(6);
  inbound["tag"] = "in_proxy";
  inbound["port"] = 1080;
  inbound["protocol"] = "socks";
  // The SOCKS inbound asks for no authentication, so it listens on the loopback address, out of
  // reach of other machines.
  inbound["listen"] = "127.0.0.1";
  inbound["settings"] = std::move(inboundSettings);
  inbound["sniffing"] = singleEntry("enabled", false);

  const auto plainOutbound = [](const char* tag, const char* protocol) {
    Json o = newObject(3);
    o["tag"] = tag;
    o["protocol"] = protocol;
    o["settings"] = Json::object();
    return o;
  };
  // The proxy has to stay first: with no routing rules, the core sends traffic to the first
  // outbound in the list.
  Json outbounds = listOf(outbound1());
  outbounds.push_back(plainOutbound("direct", "freedom"));
  outbounds.push_back(plainOutbound("blackhole", "blackhole"));

  Json routing = newObject(2);
  routing["domainStrategy"] = "IPIfNonMatch";
  routing["rules"] = Json::array();

  Json config = newObject(4);
  config["log"] = singleEntry("loglevel", "error");
  config["inbounds"] = listOf(std::move(inbound));
  config["outbounds"] = std::move(outbounds);
  config["routing"] = std::move(routing);
  return config;
}

QString V2RayURL::getFullConfiguration() const {
  Json config = fullConfiguration();
  // The result can be ignored, because fixed values such as the log level keep the tree from
  // becoming empty.
  pruneEmpty(config);
  // The replace handler substitutes invalid UTF-8 bytes; the default one would throw while writing
  // a value taken from the link.
  return QString::fromStdString(config.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::unique_ptr<V2RayURL> parseV2RayFromURL(const QString& link) {
  const qsizetype sep = link.indexOf(QStringLiteral("://"));
  // Without "://" the whole text counts as the scheme, so "hello" ends in the exception below with
  // "hello" quoted.
  const QString scheme = (sep < 0 ? link : link.left(sep)).toLower();
  if (scheme == u"vmess") return std::make_unique<VmessURL>(link);
  if (scheme == u"vless") return std::make_unique<VlessURL>(link);
  if (scheme == u"trojan") return std::make_unique<TrojanURL>(link);
  throw ArgumentError(QStringLiteral("不支持的链接格式: ") + scheme);
}

}  // namespace corvane
