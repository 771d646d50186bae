#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

class QNetworkAccessManager;

namespace corvane {

class AppPreferences;
class Clock;

// Hosts of the outside endpoints the connection checks ask. Paths, schemes and how answers are
// read are fixed; only where they live is a setting ("connection_checks/<field>" in the
// preference store), so a deployment (or a test) can point them elsewhere. A host may carry a
// port ("host:8443").
struct ConnectionCheckHosts {
  // IP information answering JSON with `country` at https://<host>/json.
  QString ipInfo = QStringLiteral("ipinfo.io");
  // IP geolocation at http://<host>/json?fields=status,country.
  QString ipGeo = QStringLiteral("ip-api.com");
  // CDN trace (text with a "loc=" line) at https://<host>/cdn-cgi/trace.
  QString cdnTrace = QStringLiteral("www.cloudflare.com");
  // The OS vendor's connectivity test, https://<host>/connecttest.txt.
  QString connectivityTest = QStringLiteral("www.msftconnecttest.com");
  // The CDN's captive-portal check, https://<host>/generate_204.
  QString captivePortal = QStringLiteral("cp.cloudflare.com");

  static ConnectionCheckHosts fromPreferences(AppPreferences& preferences);
  // Every host replaced by `host` (with its port, when given).
  static ConnectionCheckHosts allAt(const QString& host);
};

// The outside checks of a running connection. Failures are never errors: they answer false or
// nothing.
class ConnectionChecks {
 public:
  virtual ~ConnectionChecks() = default;
  // Direct (no proxy): the connectivity test, else the captive-portal check, answers at all.
  virtual QCoro::Task<bool> isLocalNetworkAvailable() = 0;
  // Through the local proxy: the CDN trace answers 200 with a body.
  virtual QCoro::Task<bool> quickProxyPathReachable() = 0;
  // Through the local proxy, one round of the exit check: the first IP service's object, else
  // the second's when its `status` is "success", else {"country": <loc>} from the CDN trace;
  // none when all three fail.
  virtual QCoro::Task<std::optional<nlohmann::ordered_json>> exitAnswerThroughProxy() = 0;
};

// The checks over HTTP(S). Certificates that fail normal validation are accepted only when
// they are one of `extraTrusted` (a private test CA for local endpoints, say), and only for
// these checks.
class HttpConnectionChecks final : public ConnectionChecks {
 public:
  static constexpr quint16 kLocalProxyPort = 10809;

  HttpConnectionChecks(QNetworkAccessManager& direct, Clock& clock, ConnectionCheckHosts hosts,
                       QList<QSslCertificate> extraTrusted = {},
                       quint16 proxyPort = kLocalProxyPort);

  QCoro::Task<bool> isLocalNetworkAvailable() override;
  QCoro::Task<bool> quickProxyPathReachable() override;
  QCoro::Task<std::optional<nlohmann::ordered_json>> exitAnswerThroughProxy() override;

  const ConnectionCheckHosts& hosts() const { return hosts_; }

 private:
  struct Outcome {
    int status = 0;  // 0: no answer
    nlohmann::ordered_json body;
  };
  // One GET; statuses up to `acceptBelow` count as answers, anything else as none.
  QCoro::Task<Outcome> get(QString url, bool viaProxy, qint64 timeoutMs, int acceptBelow);

  QNetworkAccessManager& direct_;
  Clock& clock_;
  ConnectionCheckHosts hosts_;
  QList<QSslCertificate> extraTrusted_;
  quint16 proxyPort_;
};

// The country code of the first "loc=" line of a CDN trace, if any.
std::optional<QString> countryFromCdnTrace(const QString& text);

}  // namespace corvane
