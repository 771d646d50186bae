#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace corvane {

// A share link (or a value inside one) that cannot be used. what() is UTF-8 and never contains
// the link's credentials, except where the scheme text itself is quoted.
class ArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
  explicit ArgumentError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

// Values a link supplies for its transport; absent ones take the per-network defaults.
struct TransportParams {
  std::optional<QString> network;  // "tcp" when absent or blank
  std::optional<QString> headerType;
  std::optional<QString> host;
  std::optional<QString> path;
  std::optional<QString> seed;          // mKCP
  std::optional<QString> quicSecurity;  // QUIC
  std::optional<QString> key;           // QUIC
  std::optional<QString> grpcMode;
  std::optional<QString> serviceName;  // gRPC
  std::optional<QString> authority;    // gRPC
  std::optional<QString> earlyData;    // WebSocket
  std::optional<QString> xhttpMode;
  std::optional<QString> xhttpExtra;  // JSON object text
};

struct TlsParams {
  bool allowInsecure = false;
  std::optional<QString> alpn;  // comma-separated
  std::optional<QString> fingerprint;
  std::optional<QString> serverName;
  std::optional<QString> security;  // "tls", "xtls", "reality", anything else means none
  std::optional<QString> publicKey;
  std::optional<QString> shortId;
  std::optional<QString> spiderX;
};

// A parsed share link: the node's display name, server and port, and the complete proxy-core
// client configuration with one proxy outbound. Parsing is pure; the constructors of the
// subclasses throw ArgumentError for links they cannot read.
class V2RayURL {
 public:
  using Json = nlohmann::ordered_json;

  virtual ~V2RayURL() = default;
  V2RayURL(const V2RayURL&) = delete;
  V2RayURL& operator=(const V2RayURL&) = delete;

  // Throws ArgumentError when the name is not validly percent-encoded.
  virtual QString remark() const = 0;
  virtual QString address() const = 0;
  virtual int port() const = 0;
  // The proxy outbound: tag, protocol, settings, streamSettings, mux.
  virtual Json outbound1() const = 0;

  // The whole client configuration (log, inbounds, outbounds, routing), nulls still in.
  Json fullConfiguration() const;
  // fullConfiguration() without empty values, as JSON text indented by two spaces.
  QString getFullConfiguration() const;

  // The link exactly as given. It carries credentials: never log it.
  const QString& link() const { return link_; }
  // The outbound's streamSettings, built by the constructor.
  const Json& streamSetting() const { return streamSetting_; }

  // Splits a "?ed=<digits>" suffix off a WebSocket/HTTP-2 path. Returns the path ("/" when
  // blank) and the early-data length when it is 1 or more.
  static std::pair<QString, std::optional<int>> normalizeWebSocketPathAndEarlyData(
      const QString& path, const std::optional<QString>& earlyData);
  // First element of a non-empty list (as text), or a non-empty text itself; else none.
  static std::optional<QString> _firstHostFromListish(const Json& value);
  // The first Host of an HTTP-disguised TCP header, when streamSettings has one.
  static std::optional<QString> _readTcpRequestHostSni(const Json& streamSettings);
  // Recursively drops nulls, empty maps and empty lists; returns null when nothing is left.
  static Json _removeNulls(const Json& value);

 protected:
  explicit V2RayURL(QString link);

  // Writes network and its settings into streamSetting_; returns the host to fall back on for
  // the TLS server name ("" when the transport has none).
  QString populateTransportSettings(const TransportParams& params);
  // Writes security and tlsSettings/realitySettings into streamSetting_.
  void populateTlsSettings(const TlsParams& params);

  // The proxy outbound around `settings`: tag, protocol, settings, streamSettings, mux.
  Json proxyOutbound(const char* protocol, Json settings) const;

  Json streamSetting_;

 private:
  QString link_;
};

// Picks the parser by scheme ("vmess", "vless", "trojan", any case). Throws ArgumentError with
// "不支持的链接格式: <scheme>" for other schemes and "url is invalid" for unreadable links.
std::unique_ptr<V2RayURL> parseV2RayFromURL(const QString& link);

}  // namespace corvane
