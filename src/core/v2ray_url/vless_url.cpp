/*
 * Reads VLESS links in two forms: a plain URL, or one whose authority is a single base64 token.
 * The constructor parses the URL, tries the token form when the host looks like one, and then
 * fills the stream settings through the base class, transport before TLS. From there decoded_
 * decides where the address, port and user id come from. outbound1() builds its result from the
 * stored members, and the display name is decoded only when remark() is called.
 */
#include "core/v2ray_url/vless_url.h"

#include "core/v2ray_url/link_codec.h"

namespace corvane {
namespace {

using Json = V2RayURL::Json;
using link_codec::LinkQuery;
using link_codec::listOf;
using link_codec::newObject;
using link_codec::singleEntry;
constexpr QStringView kPrefix = u"vless://";

// Some panels export the whole authority as one base64 token: "[method:]uuid@host:port".
// Anything that does not decode to that shape simply is not this form.
std::optional<DecodedAuthority> decodeAuthority(const QString& link) {
  // Isolates the token by cutting at the first '?' and then at the first '#', so neither the
  // parameters nor the name reaches the base64 decoder.
  QString token = link.mid(kPrefix.size());
  token.truncate(token.indexOf(u'?') < 0 ? token.size() : token.indexOf(u'?'));
  token.truncate(token.indexOf(u'#') < 0 ? token.size() : token.indexOf(u'#'));
  const auto bytes = link_codec::decodeBase64(link_codec::padBase64(token));
  if (!bytes) return std::nullopt;
  const auto text = link_codec::decodeUtf8(*bytes);
  if (!text) return std::nullopt;

  const qsizetype at = text->lastIndexOf(u'@');
  const QString credentials = at < 0 ? QString() : text->left(at);
  const QString server = at < 0 ? *text : text->mid(at + 1);

  DecodedAuthority decoded;
  const qsizetype colon = credentials.indexOf(u':');
  if (colon < 0) {
    decoded.userId = credentials;
  } else {
    decoded.method = credentials.left(colon);
    decoded.userId = credentials.mid(colon + 1);
  }
  const qsizetype portColon = server.lastIndexOf(u':');
  decoded.host = portColon < 0 ? server : server.left(portColon);
  // Without a colon, or with a port that is not a number, the struct's default of 443 stands.
  if (portColon >= 0) {
    bool ok = false;
    const int port = server.mid(portColon + 1).toInt(&ok, 10);
    if (ok) decoded.port = port;
  }
  // Rejects text that happened to decode but lacks a user or host. A text without '@' has no user
  // and ends here too.
  if (decoded.userId.isEmpty() || decoded.host.isEmpty()) return std::nullopt;
  return decoded;
}

}  // namespace

VlessURL::VlessURL(const QString& link) : V2RayURL(link) {
  if (!link.startsWith(kPrefix)) throw ArgumentError(link_codec::kInvalidUrl);
  auto parsed = link_codec::parseUri(link, kPrefix.size());
  if (!parsed) throw ArgumentError(link_codec::kInvalidUrl);
  uri_ = std::move(parsed->uri);
  host_ = std::move(parsed->host);
  const LinkQuery q(uri_);

  // A real server name normally has a dot and follows a user id, so a long dotless host without
  // one suggests a token. If decoding fails, decoded_ stays empty and the link is handled as a
  // plain URL. Decoding starts from the link text because base64 is case-sensitive and QUrl
  // lower-cases hosts.
  if (uri_.userInfo().isEmpty() && !host_.isEmpty() && !host_.contains(u'.') &&
      host_.size() >= 20) {
    decoded_ = decodeAuthority(link);
  }

  const TransportParams t = q.transportParams(/*trimHeaderHostPath=*/true);

  QString security;
  QString serverName;
  if (decoded_) {
    // These exports spell the security as a tls=1/tls=reality switch next to the pbk.
    const QString publicKey = q.value(u"pbk").value_or(QString());
    const QString tlsSwitch = q.value(u"tls", u"security").value_or(QString()).toLower();
    // The public key separates the two meanings of tls=1: with a pbk it selects reality, without
    // one plain tls. Other values leave the choice to the security parameter.
    if (!publicKey.isEmpty() && (tlsSwitch == u"1" || tlsSwitch == u"reality")) {
      security = QStringLiteral("reality");
    } else if (tlsSwitch == u"1" || tlsSwitch == u"tls" || tlsSwitch == u"xtls") {
      security = QStringLiteral("tls");
    } else {
      security = q.value(u"security").value_or(QString());
    }
    serverName = q.value(u"sni", u"peer").value_or(QString());
  } else {
    security = q.value(u"security").value_or(QString());
    serverName = q.value(u"sni").value_or(QString());
  }

  // Has to run before the TLS step, since the transport's host stands in when the link names no
  // server.
  const QString transportHost = populateTransportSettings(t);
  if (serverName.isEmpty()) serverName = transportHost;

  TlsParams tls;
  tls.allowInsecure = q.allowInsecure();
  tls.alpn = q.value(u"alpn");
  tls.fingerprint = q.value(u"fp");
  tls.serverName = serverName;
  tls.security = security;
  // These three become an empty text when absent, unlike fp, which stays unset. Empty texts
  // survive pruning, so the keys appear in the chosen TLS or reality block.
  tls.publicKey = q.value(u"pbk").value_or(QString());
  tls.shortId = q.value(u"sid").value_or(QString());
  tls.spiderX = q.value(u"spx").value_or(QString());
  populateTlsSettings(tls);

  // The plain form keeps percent escapes in the user id as they are.
  userId_ = decoded_ ? decoded_->userId : uri_.userInfo(QUrl::FullyEncoded);
  encryption_ = q.value(u"encryption").value_or(QStringLiteral("none"));

  // An explicit flow wins; the method of a decoded authority is consulted only without one. For
  // "auto" the final security is read back from streamSetting_, so this must follow
  // populateTlsSettings.
  if (auto flow = q.value(u"flow"); flow && !flow->isEmpty()) {
    flow_ = *flow;
  } else if (decoded_ && decoded_->method) {
    const QString& method = *decoded_->method;
    if (method == u"auto") {
      // Vision does not run over Reality in these exports' convention.
      const bool reality = streamSetting_["security"] == "reality";
      flow_ = reality ? QString() : QStringLiteral("xtls-rprx-vision");
    } else {
      flow_ = method;
    }
  }

  // The name is stored undecoded, so a badly encoded one makes remark() fail and not the
  // construction of the link.
  rawFragment_ = link_codec::rawFragment(link);
  encodedRemarks_ = q.encodedValue(u"remarks");
}

// The fragment takes precedence; the remarks parameter is used when the fragment is absent or
// decodes to nothing.
QString VlessURL::remark() const {
  const QString name = link_codec::decodeRemark(rawFragment_.value_or(QString()));
  if (!name.isEmpty()) return name;
  return link_codec::decodeRemark(encodedRemarks_.value_or(QString()));
}

QString VlessURL::address() const {
  return decoded_ ? decoded_->host : host_;
}

int VlessURL::port() const {
  if (decoded_) return decoded_->port;
  return uri_.port(443);
}

Json VlessURL::outbound1() const {
  Json user = newObject(6);
  user["id"] = userId_.toStdString();
  user["alterId"] = nullptr;  // VLESS has none; kept as a slot so the user shape matches VMess
  user["security"] = "auto";
  user["level"] = 8;
  user["encryption"] = encryption_.toStdString();
  user["flow"] = flow_.toStdString();

  Json server = newObject(3);
  server["address"] = address().toStdString();
  server["port"] = port();
  server["users"] = listOf(std::move(user));

  return proxyOutbound("vless", singleEntry("vnext", listOf(std::move(server))));
}

}  // namespace corvane
