#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

class QNetworkAccessManager;
class QNetworkProxy;
class QSslCertificate;

namespace corvane {

class Clock;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Aborts the requests it is attached to; they fail with the kind "cancelled".
class HttpCancelToken : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void cancel();
  bool isCancelled() const { return cancelled_; }

 Q_SIGNALS:
  void cancelled();

 private:
  bool cancelled_ = false;
};

// One request as the steps of a client see it. Headers given here replace the client's own of
// the same name; the time-outs given here replace the client's for this request only.
struct HttpRequest {
  QByteArray method = "GET";
  QString path;  // appended to the client's base URL
  QUrlQuery query;
  HttpHeaders headers;
  std::optional<nlohmann::ordered_json> body;
  // Values steps keep on the request between attempts ("retry" of the transport retry).
  QVariantMap extra;
  std::optional<qint64> connectTimeoutMs;
  std::optional<qint64> sendTimeoutMs;
  std::optional<qint64> receiveTimeoutMs;
  // The overall limit of one attempt, from its start to the last byte of the answer.
  std::optional<qint64> attemptDeadlineMs;
  std::shared_ptr<HttpCancelToken> cancelToken;

  QByteArray header(const QByteArray& name) const;
  void setHeader(const QByteArray& name, const QByteArray& value);
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  // Decoded JSON (through parseBoundedJson) when the server marks the body as JSON (null when
  // that body is empty); otherwise, or when it does not decode within the limits, the body as
  // a text.
  nlohmann::ordered_json body;

  QByteArray header(const QByteArray& name) const;
};

enum class HttpFailureKind {
  ConnectTimeout,
  SendTimeout,
  ReceiveTimeout,
  CertificateRejected,
  ErrorStatus,
  Cancelled,
  ConnectionError,
  Other,
};

QString toString(HttpFailureKind kind);

// A request that failed: its kind, the request, and the response when the server answered.
// Its text form (what()) names kind, method, path and status only; headers and bodies, which
// may carry tokens, never appear in it.
class HttpFailure : public std::exception {
 public:
  HttpFailure(HttpFailureKind kind, HttpRequest request,
              std::optional<HttpResponse> response = std::nullopt, QString detail = QString());

  HttpFailureKind kind() const { return kind_; }
  const HttpRequest& request() const { return request_; }
  const std::optional<HttpResponse>& response() const { return response_; }
  // A short technical note ("No BFF candidates", "timed out after 4000 ms", ...).
  const QString& detail() const { return detail_; }
  // The response status, 0 when there is none.
  int status() const { return response_ ? response_->status : 0; }
  // The address the failed attempt went to (empty when none was tried).
  const QUrl& url() const { return url_; }
  void setUrl(const QUrl& url) { url_ = url; }

  const char* what() const noexcept override { return what_.c_str(); }

 private:
  HttpFailureKind kind_;
  HttpRequest request_;
  std::optional<HttpResponse> response_;
  QString detail_;
  QUrl url_;
  std::string what_;
};

struct HttpClientOptions {
  // Every answer of the backend is small; a body larger than this (announced or counted as it
  // arrives) ends the attempt as a connection failure, so nothing can grow the process without
  // bound. Clients that fetch larger documents raise it for themselves.
  static constexpr qint64 kDefaultMaxBodyBytes = 4 * 1024 * 1024;

  QString baseUrl;
  std::optional<qint64> connectTimeoutMs = 15000;
  std::optional<qint64> sendTimeoutMs;  // none: sending is not timed
  std::optional<qint64> receiveTimeoutMs = 15000;
  // The overall limit of one attempt: the phase time-outs restart on every byte, so a server
  // that answers one byte at a time would otherwise hold the attempt for ever. None: the sum of
  // the phase time-outs above (no limit when none is set).
  std::optional<qint64> attemptDeadlineMs;
  HttpHeaders headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  qint64 maxBodyBytes = kDefaultMaxBodyBytes;
};

// The one configurable HTTP client behind every client kind: a base URL, JSON headers,
// time-outs measured on the project clock (per phase, and one overall deadline per attempt whose
// expiry counts as a time-out of the phase it cut short), a handler for certificates that fail
// validation, and an ordered list of steps (authorisation, transport retry) that every request
// passes. Redirects are never followed (the bearer token must not travel to wherever a 3xx points):
// a 3xx is an error status like any other non-2xx. Bodies are capped at `maxBodyBytes`.
//
// The client must outlive the requests it runs.
class HttpClient {
 public:
  using Next = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;
  // A step sees the request on its way out and the outcome on its way back; `next` runs the
  // remaining steps and the transport. `client.send` re-issues a request through all steps.
  using Step =
      std::function<QCoro::Task<HttpResponse>(HttpClient& client, HttpRequest request, Next next)>;
  // Decides about a server certificate that failed normal validation; true accepts it.
  using BadCertificateHandler = std::function<bool(const QSslCertificate& certificate)>;

  HttpClient(QNetworkAccessManager& network, Clock& clock, HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpClientOptions& options() { return options_; }
  const HttpClientOptions& options() const { return options_; }
  Clock& clock() const { return clock_; }

  void addStep(Step step) { steps_.push_back(std::move(step)); }
  std::size_t stepCount() const { return steps_.size(); }
  void setBadCertificateHandler(BadCertificateHandler handler) {
    badCertificate_ = std::move(handler);
  }
  // Routes this client through its own proxy (the shared network manager keeps its own).
  void setProxy(const QNetworkProxy& proxy);

  // Through every step. Throws HttpFailure.
  QCoro::Task<HttpResponse> send(HttpRequest request);
  QCoro::Task<HttpResponse> get(const QString& path, const QUrlQuery& query = QUrlQuery(),
                                const HttpHeaders& headers = HttpHeaders());
  QCoro::Task<HttpResponse> post(const QString& path,
                                 std::optional<nlohmann::ordered_json> body = std::nullopt,
                                 const HttpHeaders& headers = HttpHeaders());

  // One attempt on the wire, without the steps. Throws HttpFailure.
  QCoro::Task<HttpResponse> fetch(HttpRequest request);

  QUrl urlFor(const HttpRequest& request) const;

 private:
  QCoro::Task<HttpResponse> runFrom(std::size_t index, HttpRequest request);

  QNetworkAccessManager* network_;
  std::unique_ptr<QNetworkAccessManager> ownNetwork_;
  Clock& clock_;
  HttpClientOptions options_;
  std::vector<Step> steps_;
  BadCertificateHandler badCertificate_;
};

// What every client is built from: the network manager, the clock and the certificate pins.
struct HttpClientContext {
  QNetworkAccessManager* network = nullptr;
  Clock* clock = nullptr;
  QStringList certPins;
};

// The per-attempt time-out of a failover candidate: 4 s for the first, 8 s for the others.
qint64 perAttemptTimeoutMs(int candidateIndex);

// Connect, receive and (when `withSend`) send time-outs and the attempt deadline set to the
// candidate's per-attempt time-out: the whole attempt ends within it.
void applyPerAttemptTimeouts(HttpClientOptions& options, int candidateIndex, bool withSend);

// A client on `baseUrl` with JSON headers, connect and receive time-outs of 15 s, statuses
// 200 to 299 as success and the certificate pins applied.
std::unique_ptr<HttpClient> createHttpClient(const HttpClientContext& context,
                                             const QString& baseUrl);

// The transport retry: a connect, send or receive time-out or a connection error is retried
// on the same client after 500 ms and again after 1000 ms; when all fail, the first failure
// is reported. Other failures pass untouched.
HttpClient::Step _tokenRetryInterceptor(Clock& clock);

// Failure kinds that the transport retry repeats.
bool isTransportFailure(HttpFailureKind kind);

}  // namespace corvane
