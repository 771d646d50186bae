/*
 * Asks outside endpoints whether the network and the local proxy path work, and what the exit
 * looks like from outside. Each check builds a URL from the configured hosts and hands it to
 * get(), which makes a client for that one request and turns the result into an Outcome. A failed
 * request becomes status 0 there, so the checks themselves only compare statuses and read bodies.
 * The endpoints are asked one after another, and the first usable answer ends the check.
 */
#include "core/services/connection_checks.h"

#include <QNetworkProxy>
#include <QRegularExpression>
#include <QUrl>

#include "core/api/bounded_json.h"
#include "core/api/http_client.h"
#include "core/storage/app_preferences.h"

namespace corvane {
namespace {

// A stored " host:8443 " gives "host:8443"; a missing or blank setting gives the fallback, so
// clearing a setting restores the default.
QString hostSetting(AppPreferences& preferences, const char* key, const QString& fallback) {
  const QString value =
      preferences.store().value(QStringLiteral("connection_checks/") + QLatin1String(key)).toString();
  return value.trimmed().isEmpty() ? fallback : value.trimmed();
}

// A JSON string is returned without its quotes and null becomes empty text, so a missing body
// cannot pass for content; other JSON is serialised.
QString bodyText(const nlohmann::ordered_json& body) {
  if (body.is_string()) return QString::fromStdString(body.get<std::string>());
  if (body.is_null()) return QString();
  return QString::fromStdString(body.dump());
}

// The answer as an object: decoded JSON, or a text body that decodes to an object.
std::optional<nlohmann::ordered_json> asObject(const nlohmann::ordered_json& body) {
  if (body.is_object()) return body;
  if (!body.is_string()) return std::nullopt;
  const auto parsed = parseBoundedJson(body.get<std::string>());
  if (parsed && parsed->is_object()) return *parsed;
  return std::nullopt;
}

}  // namespace

ConnectionCheckHosts ConnectionCheckHosts::fromPreferences(AppPreferences& preferences) {
  ConnectionCheckHosts h;
  // `h` starts with the built-in hosts, so each field serves as its own fallback.
  h.ipInfo = hostSetting(preferences, "ip_info_host", h.ipInfo);
  h.ipGeo = hostSetting(preferences, "ip_geo_host", h.ipGeo);
  h.cdnTrace = hostSetting(preferences, "cdn_trace_host", h.cdnTrace);
  h.connectivityTest = hostSetting(preferences, "connectivity_test_host", h.connectivityTest);
  h.captivePortal = hostSetting(preferences, "captive_portal_host", h.captivePortal);
  return h;
}

ConnectionCheckHosts ConnectionCheckHosts::allAt(const QString& host) {
  return ConnectionCheckHosts{host, host, host, host, host};
}

std::optional<QString> countryFromCdnTrace(const QString& text) {
  // \w+ ends at the line break: "loc=DE" followed by "tls=on" on the next line gives "DE".
  static const QRegularExpression loc(QStringLiteral("loc=(\\w+)"));
  const QRegularExpressionMatch m = loc.match(text);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1);
}

HttpConnectionChecks::HttpConnectionChecks(QNetworkAccessManager& direct, Clock& clock,
                                           ConnectionCheckHosts hosts,
                                           QList<QSslCertificate> extraTrusted, quint16 proxyPort)
    : direct_(direct),
      clock_(clock),
      hosts_(std::move(hosts)),
      extraTrusted_(std::move(extraTrusted)),
      proxyPort_(proxyPort) {}

QCoro::Task<HttpConnectionChecks::Outcome> HttpConnectionChecks::get(QString url, bool viaProxy,
                                                                     qint64 timeoutMs,
                                                                     int acceptBelow) {
  HttpClientOptions options;
  // The complete URL is the base, which is why the request passed to fetch() below is left empty.
  options.baseUrl = url;
  options.connectTimeoutMs = timeoutMs;
  options.receiveTimeoutMs = timeoutMs;
  options.headers = {{"Accept", "*/*"}};
  options.maxBodyBytes = 256 * 1024;
  HttpClient client(direct_, clock_, options);
  if (viaProxy) {
    client.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort_));
  } else {
    // Set explicitly because Qt's default proxy type would follow an application-wide proxy, and
    // the direct check must not go through one.
    client.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  }
  // Copied so that the handler owns its list and does not reach back into this object. An empty
  // list accepts no certificate.
  const QList<QSslCertificate> trusted = extraTrusted_;
  client.setBadCertificateHandler(
      [trusted](const QSslCertificate& peer) { return trusted.contains(peer); });
  Outcome out;
  try {
    auto fetch = client.fetch(HttpRequest{});
    const HttpResponse r = co_await std::move(fetch);
    out.status = r.status;
    out.body = r.body;
  } catch (const HttpFailure& f) {
    // The limit itself is excluded: with 500, a 404 is kept as an answer while a 500 leaves the
    // status at 0. With 300, a 404 counts as no answer too.
    if (f.kind() == HttpFailureKind::ErrorStatus && f.response() && f.status() < acceptBelow) {
      out.status = f.status();
      out.body = f.response()->body;
    }
  } catch (...) {
  }
  co_return out;
}

QCoro::Task<bool> HttpConnectionChecks::isLocalNetworkAvailable() {
  const QStringList urls{QStringLiteral("https://%1/connecttest.txt").arg(hosts_.connectivityTest),
                         QStringLiteral("https://%1/generate_204").arg(hosts_.captivePortal)};
  for (const QString& url : urls) {
    auto request = get(url, false, 5000, 500);
    const Outcome o = co_await std::move(request);
    // Any kept status will do, even a 404: a server was reached, and that is all this check asks.
    if (o.status > 0) co_return true;
  }
  co_return false;
}

QCoro::Task<bool> HttpConnectionChecks::quickProxyPathReachable() {
  auto request = get(QStringLiteral("https://%1/cdn-cgi/trace").arg(hosts_.cdnTrace), true, 6000, 500);
  const Outcome o = co_await std::move(request);
  // get() lets error statuses below 500 through, so 200 is required here; a 403 from the far end
  // does not pass.
  co_return o.status == 200 && !bodyText(o.body).trimmed().isEmpty();
}

QCoro::Task<std::optional<nlohmann::ordered_json>> HttpConnectionChecks::exitAnswerThroughProxy() {
  // Each request is a named task: GCC 12 mishandles temporaries alive across a co_await.
  auto infoRequest = get(QStringLiteral("https://%1/json").arg(hosts_.ipInfo), true, 10000, 300);
  const Outcome info = co_await std::move(infoRequest);
  // A null body, or below it one that is no JSON object, such as an array or plain text, does not
  // end the check but moves on to the next service.
  if (info.status == 200 && !info.body.is_null()) {
    if (auto object = asObject(info.body)) co_return object;
  }
  auto geoRequest =
      get(QStringLiteral("http://%1/json?fields=status,country").arg(hosts_.ipGeo), true, 10000, 300);
  const Outcome geo = co_await std::move(geoRequest);
  if (geo.status == 200) {
    // A missing `status` reads as null, which differs from "success", so such an answer is passed
    // over as well.
    if (auto object = asObject(geo.body); object && object->value("status", nlohmann::ordered_json()) ==
                                                       nlohmann::ordered_json("success")) {
      co_return object;
    }
  }
  auto traceRequest =
      get(QStringLiteral("https://%1/cdn-cgi/trace").arg(hosts_.cdnTrace), true, 10000, 300);
  const Outcome trace = co_await std::move(traceRequest);
  if (trace.status == 200) {
    // A trace with "loc=NL" becomes {"country": "NL"}, giving callers an object here as from the
    // two services before.
    if (const auto country = countryFromCdnTrace(bodyText(trace.body))) {
      co_return nlohmann::ordered_json{{"country", country->toStdString()}};
    }
  }
  co_return std::nullopt;
}

}  // namespace corvane
