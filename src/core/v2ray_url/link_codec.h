#pragma once

// Decoding helpers shared by the share-link parsers. Internal to core/v2ray_url.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "core/v2ray_url/v2ray_url.h"

#include <optional>
#include <vector>

namespace corvane::link_codec {

inline constexpr char kInvalidUrl[] = "url is invalid";

// An empty map with room for `capacity` keys: growing one key at a time copies every key.
inline nlohmann::ordered_json newObject(std::size_t capacity) {
  auto object = nlohmann::ordered_json::object();
  object.get_ref<nlohmann::ordered_json::object_t&>().reserve(capacity);
  return object;
}
// {key: value} and [value] without the copies nlohmann's initializer lists make.
inline nlohmann::ordered_json singleEntry(const char* key, nlohmann::ordered_json value) {
  auto object = newObject(1);
  object.get_ref<nlohmann::ordered_json::object_t&>().emplace(key, std::move(value));
  return object;
}
inline nlohmann::ordered_json listOf(nlohmann::ordered_json value) {
  auto list = nlohmann::ordered_json::array();
  list.get_ref<nlohmann::ordered_json::array_t&>().push_back(std::move(value));
  return list;
}

// Base64 in either alphabet (mixed is fine), padding required. None on any bad character.
std::optional<QByteArray> decodeBase64(QStringView text);
// Pads `text` with "=" to a multiple of four characters.
QString padBase64(QString text);
// Strict UTF-8; none on malformed input.
std::optional<QString> decodeUtf8(const QByteArray& bytes);
// JSON text to a value; none on a syntax error or nesting deeper than any real link needs
// (deep values would make the recursive copy/dump/clean-up steps exhaust the stack).
std::optional<nlohmann::ordered_json> parseJson(const QByteArray& utf8);

// A remark as written in a link: "+" means a blank, then percent-decoding. Throws ArgumentError
// for a malformed escape or bytes that are not UTF-8.
QString decodeRemark(const QString& raw);

// The raw text after the first "#", none when the link has no "#".
std::optional<QString> rawFragment(const QString& link);

// Query parameters of a link, read once. Keys and values percent-decoded ("+" stays "+"); a
// repeated key takes its last value; items without a key are ignored.
class LinkQuery {
 public:
  explicit LinkQuery(const QUrl& uri);

  bool isEmpty() const { return items_.empty(); }
  std::optional<QString> value(QStringView key) const;
  // `key` else `otherKey`.
  std::optional<QString> value(QStringView key, QStringView otherKey) const;
  // Trimmed, none when blank.
  std::optional<QString> trimmed(QStringView key) const;
  // The value still percent-encoded (as QUrl normalised it).
  std::optional<QString> encodedValue(QStringView key) const;

  // allowInsecure, else insecure: "1", "true" or "yes" in any case.
  bool allowInsecure() const;

  // The transport values of a vless:// or trojan:// link. VLESS trims header type, host and
  // path (blank means absent); Trojan passes them as written.
  TransportParams transportParams(bool trimHeaderHostPath) const;

 private:
  struct Item {
    QString key;
    QString value;
    QString encoded;
  };
  const Item* find(QStringView key) const;
  std::vector<Item> items_;
};

// Parses a "<scheme>://..." link with QUrl. A base64 token as the whole authority is a valid URI
// host, but QUrl refuses it when it holds "+" or "=" or is longer than a DNS label; for such a
// bare token (no user-info, no port) the rest of the link is read against a stand-in host and
// `host` is the token itself, lower-cased as a URI host would be. None when the link is no URI.
struct ParsedUri {
  QUrl uri;
  QString host;
};
std::optional<ParsedUri> parseUri(const QString& link, qsizetype prefixLength);

}  // namespace corvane::link_codec
