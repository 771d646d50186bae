/*
 * Turns the raw pieces of a share link into checked values: base64, UTF-8, JSON, the remark, the
 * query and the host. Malformed input gives an empty optional, except in decodeRemark, which
 * throws. LinkQuery copies the parameters out of the URL once, and its readers go through find(),
 * so they agree on which repeated key counts.
 */
#include "core/v2ray_url/link_codec.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include "core/api/bounded_json.h"
#include "core/v2ray_url/v2ray_url.h"

namespace corvane::link_codec {
namespace {

// Real links nest two or three levels (an "extra" object); anything near this is an attack.
constexpr int kMaxJsonDepth = 64;

}  // namespace

std::optional<QByteArray> decodeBase64(QStringView text) {
  // Characters outside Latin-1 become '?', which the decoder refuses like any other stray byte.
  QByteArray bytes = text.toLatin1();
  // Qt decodes one alphabet at a time; links come in both, sometimes mixed.
  bytes.replace('-', '+').replace('_', '/');
  auto result = QByteArray::fromBase64Encoding(
      bytes, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!result) return std::nullopt;
  return std::move(result.decoded);
}

// A length of 6 gains two signs, 7 gains one, and 8 or 0 gains none.
QString padBase64(QString text) {
  while (text.size() % 4 != 0) text.append(u'=');
  return text;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
  // back for a next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  // The decoder works only when its result becomes a QString, so this must come before hasError().
  QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

std::optional<nlohmann::ordered_json> parseJson(const QByteArray& utf8) {
  return parseBoundedJson(utf8, JsonLimits{kMaxJsonDepth});
}

QString decodeRemark(const QString& raw) {
  QString text = raw;
  // Blanks are put in before percent-decoding, so an escaped plus survives: "a+b%2Bc" becomes "a
  // b+c".
  text.replace(u'+', u' ');
  if (!text.contains(u'%')) return text;
  static const QRegularExpression kBadEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
  // fromPercentEncoding reports no error for a malformed escape, so it has to be caught here.
  if (text.contains(kBadEscape)) throw ArgumentError(kInvalidUrl);
  auto decoded = decodeUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
  if (!decoded) throw ArgumentError(kInvalidUrl);
  return *decoded;
}

// A link that ends in "#" gives an empty text, which differs from none.
std::optional<QString> rawFragment(const QString& link) {
  const qsizetype hash = link.indexOf(u'#');
  if (hash < 0) return std::nullopt;
  return link.mid(hash + 1);
}

LinkQuery::LinkQuery(const QUrl& uri) {
  if (!uri.hasQuery()) return;
  const QUrlQuery query(uri);
  // Both lists come from the same query in the same order, so index i names the same parameter in
  // each.
  const auto decoded = query.queryItems(QUrl::FullyDecoded);
  const auto encoded = query.queryItems(QUrl::FullyEncoded);
  const auto count = std::min(decoded.size(), encoded.size());
  items_.reserve(count);
  for (qsizetype i = 0; i < count; ++i) {
    if (decoded[i].first.isEmpty()) continue;
    items_.push_back({decoded[i].first, decoded[i].second, encoded[i].second});
  }
}

// Searches from the back, which is how the last of several equal keys wins. The pointer leads into
// items_, which is filled only in the constructor.
const LinkQuery::Item* LinkQuery::find(QStringView key) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

std::optional<QString> LinkQuery::value(QStringView key) const {
  const Item* item = find(key);
  return item ? std::optional<QString>(item->value) : std::nullopt;
}

std::optional<QString> LinkQuery::value(QStringView key, QStringView otherKey) const {
  // A key that is present but empty still wins. With "allowInsecure=&insecure=1" the first value
  // is the empty text, so allowInsecure() returns false.
  if (auto v = value(key)) return v;
  return value(otherKey);
}

std::optional<QString> LinkQuery::trimmed(QStringView key) const {
  const Item* item = find(key);
  if (!item) return std::nullopt;
  QString text = item->value.trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

TransportParams LinkQuery::transportParams(bool trimHeaderHostPath) const {
  auto text = [&](QStringView key) { return trimHeaderHostPath ? trimmed(key) : value(key); };
  TransportParams t;
  t.network = value(u"type", u"network");
  t.headerType = text(u"headerType");
  t.host = text(u"host");
  t.path = text(u"path");
  t.seed = value(u"seed");
  t.quicSecurity = value(u"quicSecurity");
  t.key = value(u"key");
  t.grpcMode = value(u"mode");
  t.serviceName = value(u"serviceName");
  t.authority = value(u"authority");
  t.earlyData = value(u"ed");
  // "mode" always fills grpcMode, and fills xhttpMode too for these two transports. Case is
  // ignored for the comparison only; t.network keeps the text as written.
  const QString transport = t.network.value_or(QString()).toLower();
  if (transport == u"xhttp" || transport == u"splithttp") {
    t.xhttpMode = value(u"mode");
    t.xhttpExtra = value(u"extra");
  }
  return t;
}

std::optional<QString> LinkQuery::encodedValue(QStringView key) const {
  const Item* item = find(key);
  return item ? std::optional<QString>(item->encoded) : std::nullopt;
}

bool LinkQuery::allowInsecure() const {
  const auto raw = value(u"allowInsecure", u"insecure");
  if (!raw) return false;
  const QString text = raw->trimmed().toLower();
  return text == u"1" || text == u"true" || text == u"yes";
}

std::optional<ParsedUri> parseUri(const QString& link, qsizetype prefixLength) {
  QUrl uri(link, QUrl::TolerantMode);
  if (uri.isValid()) {
    QString host = uri.host();
    return ParsedUri{std::move(uri), std::move(host)};
  }
  qsizetype end = prefixLength;
  while (end < link.size() && link[end] != u'/' && link[end] != u'?' && link[end] != u'#') ++end;
  const QString authority = link.mid(prefixLength, end - prefixLength);
  static const QRegularExpression kBase64Host(QStringLiteral("^[A-Za-z0-9+=_-]+$"));
  // "@" and ":" do not match, which rules out user-info and a port. An empty authority fails too.
  if (!kBase64Host.match(authority).hasMatch()) return std::nullopt;
  QUrl standIn(link.left(prefixLength) + QStringLiteral("base64-host.invalid") + link.mid(end),
               QUrl::TolerantMode);
  if (!standIn.isValid()) return std::nullopt;
  return ParsedUri{std::move(standIn), authority.toLower()};
}

}  // namespace corvane::link_codec
