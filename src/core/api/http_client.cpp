/*
 * Runs HTTP requests over Qt's network stack as coroutines, each ending in a 2xx response or a
 * thrown HttpFailure. A request passes through the installed steps in order, and a step hands it
 * on by calling its continuation; past the last step, fetch() makes one network attempt. Before it
 * waits, fetch() wires timers, size cap, cancellation and certificate check to the reply. These
 * handlers record their reason in a shared AttemptState before aborting, and the code after the
 * wait reads that state to choose the failure kind. The retry step enters the chain again from the
 * start and carries its count in the request itself.
 */
#include "core/api/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

#include <qcoro/qcoronetworkreply.h>

#include "core/api/bounded_json.h"
#include "core/api/cert_pinning.h"
#include "core/time/clock.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// Parameters are cut off first, so "application/problem+json; charset=utf-8" is compared as
// "application/problem+json" and matches by its suffix. An empty header gives false.
bool isJsonMediaType(const QByteArray& contentType) {
  const QByteArray type = contentType.split(';').first().trimmed().toLower();
  return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

Json decodeBody(const QByteArray& raw, const QByteArray& contentType) {
  if (isJsonMediaType(contentType)) {
    // With a JSON type a blank body becomes null; without this check it would end as a blank text.
    if (raw.trimmed().isEmpty()) return Json();
    // Through the bounded parse: a body nested too deep stays a text, which no reader treats
    // as a map.
    if (std::optional<Json> parsed = parseBoundedJson(raw)) return std::move(*parsed);
  }
  // Through QString so that broken UTF-8 becomes replacement characters, not a text that
  // later refuses to be written out.
  return Json(QString::fromUtf8(raw).toStdString());
}

QByteArray findHeader(const HttpHeaders& headers, const QByteArray& name) {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  // A null array, not merely an empty one: fetch() uses isNull() to tell a missing header from one
  // that is set to an empty value.
  return {};
}

// The wait an attempt is in. It moves from Connect to Receive, with Send between them only when
// there is both a body and a send limit.
enum class Phase { Connect, Send, Receive };

HttpFailureKind timeoutKind(Phase phase) {
  switch (phase) {
    case Phase::Connect:
      return HttpFailureKind::ConnectTimeout;
    case Phase::Send:
      return HttpFailureKind::SendTimeout;
    case Phase::Receive:
      break;
  }
  return HttpFailureKind::ReceiveTimeout;
}

// What one attempt learns while it runs; shared with the reply's signal handlers.
struct AttemptState {
  Phase phase = Phase::Connect;
  // Set before the abort, because an aborted reply by itself only shows OperationCanceledError and
  // would pass for a cancellation.
  std::optional<HttpFailureKind> timedOut;
  qint64 timedOutAfterMs = 0;
  bool cancelled = false;
  bool certificateRejected = false;
  bool bodyTooLarge = false;
};

// Releases the reply when the attempt ends, unless its manager has already taken it down.
struct ReplyOwner {
  // Becomes null when the reply is destroyed during the wait; fetch() reports that as Cancelled.
  QPointer<QNetworkReply> reply;
  ~ReplyOwner() {
    // Deferred because the attempt can end while the reply is still emitting a signal, where
    // deleting the sender at once is not allowed.
    if (reply) reply->deleteLater();
  }
};

}  // namespace

// Works once: later calls emit nothing. The flag is set before the signal, so a handler that asks
// isCancelled() already gets true.
void HttpCancelToken::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  Q_EMIT cancelled();
}

QByteArray HttpRequest::header(const QByteArray& name) const {
  return findHeader(headers, name);
}

// Replaces the first entry that matches in any letter case and keeps its spelling and position, so
// setting a name again adds no second entry.
void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
  for (auto& [key, v] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) {
      v = value;
      return;
    }
  }
  headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray& name) const {
  return findHeader(headers, name);
}

QString toString(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::ConnectTimeout:
      return QStringLiteral("connect timeout");
    case HttpFailureKind::SendTimeout:
      return QStringLiteral("send timeout");
    case HttpFailureKind::ReceiveTimeout:
      return QStringLiteral("receive timeout");
    case HttpFailureKind::CertificateRejected:
      return QStringLiteral("certificate rejected");
    case HttpFailureKind::ErrorStatus:
      return QStringLiteral("error status");
    case HttpFailureKind::Cancelled:
      return QStringLiteral("cancelled");
    case HttpFailureKind::ConnectionError:
      return QStringLiteral("connection error");
    case HttpFailureKind::Other:
      break;
  }
  return QStringLiteral("other");
}

HttpFailure::HttpFailure(HttpFailureKind kind, HttpRequest request,
                         std::optional<HttpResponse> response, QString detail)
    : kind_(kind),
      request_(std::move(request)),
      response_(std::move(response)),
      detail_(std::move(detail)) {
  // Built from the members because the parameters have been moved from. A 404 reads "HTTP failure
  // (error status): GET /me, status 404"; the query is left out.
  QString text = QStringLiteral("HTTP failure (%1)").arg(toString(kind_));
  if (!request_.path.isEmpty()) {
    text += QStringLiteral(": %1 %2").arg(QString::fromLatin1(request_.method), request_.path);
  }
  if (response_) text += QStringLiteral(", status %1").arg(response_->status);
  if (!detail_.isEmpty()) text += QStringLiteral(", ") + detail_;
  what_ = text.toStdString();
}

HttpClient::HttpClient(QNetworkAccessManager& network, Clock& clock, HttpClientOptions options)
    : network_(&network), clock_(clock), options_(std::move(options)) {}

HttpClient::~HttpClient() = default;

// Gives this client a manager of its own, so the proxy does not affect other users of the one
// passed in. A second call destroys the previous own manager together with the replies still
// running on it.
void HttpClient::setProxy(const QNetworkProxy& proxy) {
  ownNetwork_ = std::make_unique<QNetworkAccessManager>();
  ownNetwork_->setProxy(proxy);
  network_ = ownNetwork_.get();
}

// Base and path are simply joined, so the slash between them must come from one of the two. A
// non-empty query replaces one written in the path; an empty query leaves that one alone.
QUrl HttpClient::urlFor(const HttpRequest& request) const {
  QUrl url(options_.baseUrl + request.path);
  if (!request.query.isEmpty()) url.setQuery(request.query);
  return url;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
  return runFrom(0, std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::get(const QString& path, const QUrlQuery& query,
                                          const HttpHeaders& headers) {
  HttpRequest r;
  r.method = "GET";
  r.path = path;
  r.query = query;
  r.headers = headers;
  return send(std::move(r));
}

QCoro::Task<HttpResponse> HttpClient::post(const QString& path,
                                           std::optional<nlohmann::ordered_json> body,
                                           const HttpHeaders& headers) {
  HttpRequest r;
  r.method = "POST";
  r.path = path;
  r.body = std::move(body);
  r.headers = headers;
  return send(std::move(r));
}

// With two steps, index 0 and 1 run them and index 2 reaches fetch(). The continuation holds only
// the client and an index, so a step may call it more than once, but the client must outlive the
// call.
QCoro::Task<HttpResponse> HttpClient::runFrom(std::size_t index, HttpRequest request) {
  if (index >= steps_.size()) return fetch(std::move(request));
  Next next = [this, index](HttpRequest r) { return runFrom(index + 1, std::move(r)); };
  return steps_[index](*this, std::move(request), std::move(next));
}

QCoro::Task<HttpResponse> HttpClient::fetch(HttpRequest request) {
  // Everything the attempt needs from the client is taken now; after the wait only this frame
  // is touched.
  const std::optional<qint64> connectMs =
      request.connectTimeoutMs ? request.connectTimeoutMs : options_.connectTimeoutMs;
  // For each limit the request's own value wins over the client's option. With neither set, that
  // phase has no limit of its own.
  const std::optional<qint64> sendMs =
      request.sendTimeoutMs ? request.sendTimeoutMs : options_.sendTimeoutMs;
  const std::optional<qint64> receiveMs =
      request.receiveTimeoutMs ? request.receiveTimeoutMs : options_.receiveTimeoutMs;
  std::optional<qint64> deadlineMs =
      request.attemptDeadlineMs ? request.attemptDeadlineMs : options_.attemptDeadlineMs;
  // Without an explicit deadline the phase limits are added up: connect 4000 and receive 8000 with
  // no send limit give 12000 ms. With no limits at all the attempt is not timed.
  if (!deadlineMs && (connectMs || sendMs || receiveMs)) {
    deadlineMs = connectMs.value_or(0) + sendMs.value_or(0) + receiveMs.value_or(0);
  }
  const BadCertificateHandler certificateCheck = badCertificate_;
  const qint64 maxBodyBytes = options_.maxBodyBytes;

  // There is no wait between this check and the connection to the token further down, so a cancel
  // on this thread cannot fall between the two.
  if (request.cancelToken && request.cancelToken->isCancelled()) {
    throw HttpFailure(HttpFailureKind::Cancelled, std::move(request));
  }
  const QUrl url = urlFor(request);
  const QString scheme = url.scheme().toLower();
  // QNetworkAccessManager also serves schemes such as file and data; only http and https with a
  // host may pass.
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    throw HttpFailure(HttpFailureKind::Other, std::move(request), std::nullopt,
                      QStringLiteral("invalid URL"));
  }

  QNetworkRequest wire(url);
  // Never follow a redirect: the request carries the bearer token and device identifier, and a
  // 3xx to another origin would hand them over. The 3xx comes back as an error status.
  wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                    QNetworkRequest::ManualRedirectPolicy);
  // A default header is left out when the request names it in any letter case, even with an empty
  // but non-null value.
  for (const auto& [name, value] : options_.headers) {
    if (request.header(name).isNull()) wire.setRawHeader(name, value);
  }
  for (const auto& [name, value] : request.headers) wire.setRawHeader(name, value);
  QByteArray payload;
  if (request.body) {
    // Compact output. The replace handler turns broken UTF-8 inside a string into replacement
    // characters, where the default handler would throw.
    payload = QByteArray::fromStdString(
        request.body->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // False only when no body was given, since even a JSON null is written as "null".
  const bool hasBody = !payload.isEmpty();

  QNetworkReply* reply = request.method == "GET" && !hasBody
                             ? network_->get(wire)
                             : network_->sendCustomRequest(wire, request.method, payload);
  const ReplyOwner owner{reply};
  auto state = std::make_shared<AttemptState>();

  // The time-outs run on the project clock and end the attempt by aborting the reply.
  ClockTimer* timer = clock_.createTimer(reply).release();
  timer->setSingleShot(true);
  // Starts a phase with a fresh limit. The timer is stopped first, so the previous limit cannot
  // strike in a phase that has none.
  auto enter = [state, timer](Phase phase, std::optional<qint64> ms) {
    state->phase = phase;
    timer->stop();
    if (ms) timer->start(*ms);
  };
  // Acts only on the first call, so further upload progress does not restart the send limit.
  // Without a body or a send limit it goes straight to Receive.
  auto leaveConnect = [state, enter, hasBody, sendMs, receiveMs] {
    if (state->phase != Phase::Connect) return;
    if (hasBody && sendMs) {
      enter(Phase::Send, sendMs);
    } else {
      enter(Phase::Receive, receiveMs);
    }
  };
  // Restarts the limit at every sign of life, so it bounds the gap between events and not the
  // whole download: with 8000 ms, a chunk every 5000 ms never trips it.
  auto receiving = [enter, receiveMs] { enter(Phase::Receive, receiveMs); };
  QObject::connect(timer, &ClockTimer::timeout, reply, [state, timer, reply] {
    if (reply->isFinished()) return;
    // Recorded before abort(), which makes the reply emit finished() and can resume the waiting
    // coroutine.
    state->timedOut = timeoutKind(state->phase);
    state->timedOutAfterMs = timer->intervalMs();
    reply->abort();
  });
  // For https the connect limit thus covers the TLS handshake too. Plain http never emits this
  // signal and leaves the phase on the first bytes sent or on a receive signal.
  QObject::connect(reply, &QNetworkReply::encrypted, reply, leaveConnect);
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                   [leaveConnect](qint64 sent, qint64) {
                     if (sent > 0) leaveConnect();
                   });
  QObject::connect(reply, &QNetworkReply::requestSent, reply, receiving);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, receiving);
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, receiving);
  QObject::connect(reply, &QNetworkReply::finished, timer, &ClockTimer::stop);

  // The overall deadline never restarts: bytes that keep trickling in do not hold the attempt.
  ClockTimer* deadline = clock_.createTimer(reply).release();
  deadline->setSingleShot(true);
  QObject::connect(deadline, &ClockTimer::timeout, reply, [state, deadline, reply] {
    if (reply->isFinished()) return;
    // The deadline is reported as a time-out of the phase it strikes in, but with its own length
    // in the message.
    state->timedOut = timeoutKind(state->phase);
    state->timedOutAfterMs = deadline->intervalMs();
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, deadline, &ClockTimer::stop);

  // The body cap: the announced length as soon as the headers are in, then the bytes as they
  // arrive. Passing it ends the attempt at once.
  auto capBody = [state, reply, maxBodyBytes](qint64 bytes) {
    // A body of exactly the cap is accepted. The flag makes the attempt fail even when the reply
    // has already finished and there is nothing left to abort.
    if (bytes <= maxBodyBytes || state->bodyTooLarge) return;
    state->bodyTooLarge = true;
    if (!reply->isFinished()) reply->abort();
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, capBody] {
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known) capBody(length);
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [capBody](qint64 received, qint64 total) {
                     capBody(received);
                     // The total is -1 while the length is unknown, which stays below the cap.
                     capBody(total);
                   });
  // Nothing is read before the wait ends, so the bytes available are the whole body buffered so
  // far.
  QObject::connect(reply, &QNetworkReply::readyRead, reply,
                   [reply, capBody] { capBody(reply->bytesAvailable()); });

  // Only a certificate that fails the platform's validation gets here.
  QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                   [state, reply, certificateCheck](const QList<QSslError>& errors) {
                     QSslCertificate peer = reply->sslConfiguration().peerCertificate();
                     if (peer.isNull() && !errors.isEmpty()) peer = errors.first().certificate();
                     // Without a handler or a certificate to show it, the validation error stands.
                     if (certificateCheck && !peer.isNull() && certificateCheck(peer)) {
                       reply->ignoreSslErrors(errors);
                     } else {
                       // Qt then fails the handshake itself; the flag only lets the code after the
                       // wait report CertificateRejected instead of ConnectionError.
                       state->certificateRejected = true;
                     }
                   });
  if (request.cancelToken) {
    // The reply is the context object, so the connection ends with it even when the token lives on
    // or serves several requests.
    QObject::connect(request.cancelToken.get(), &HttpCancelToken::cancelled, reply, [state, reply] {
      if (reply->isFinished()) return;
      state->cancelled = true;
      reply->abort();
    });
  }
  enter(Phase::Connect, connectMs);
  if (deadlineMs) deadline->start(*deadlineMs);

  co_await reply;

  // Moves the request into the failure, so it can be used only once per attempt; every use below
  // is thrown at once.
  auto failure = [&request, &url](HttpFailureKind kind, std::optional<HttpResponse> response,
                                  QString detail) {
    HttpFailure f(kind, std::move(request), std::move(response), std::move(detail));
    f.setUrl(url);
    return f;
  };
  // Comes first because the raw reply pointer used below dangles once the reply has been
  // destroyed.
  if (state->cancelled || !owner.reply) {
    throw failure(HttpFailureKind::Cancelled, std::nullopt, QString());
  }
  timer->stop();
  deadline->stop();
  // This and the size check must precede the look at the reply's error: both causes end in
  // abort(), which would otherwise be reported as Cancelled.
  if (state->timedOut) {
    throw failure(*state->timedOut, std::nullopt,
                  QStringLiteral("timed out after %1 ms").arg(state->timedOutAfterMs));
  }
  // Of this base: a failover request moves on to the next one.
  if (state->bodyTooLarge) {
    throw failure(HttpFailureKind::ConnectionError, std::nullopt,
                  QStringLiteral("response body over %1 bytes").arg(maxBodyBytes));
  }
  const QNetworkReply::NetworkError error = reply->error();
  // Codes below ContentAccessDenied are network and proxy errors. Those from there on mostly
  // mirror an HTTP status, such as ContentNotFoundError for 404, and go on to the status check so
  // that the response is kept.
  if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
    HttpFailureKind kind = HttpFailureKind::ConnectionError;
    if (error == QNetworkReply::SslHandshakeFailedError && state->certificateRejected) {
      kind = HttpFailureKind::CertificateRejected;
    } else if (error == QNetworkReply::OperationCanceledError) {
      kind = HttpFailureKind::Cancelled;
    }
    throw failure(kind, std::nullopt, reply->errorString());
  }
  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!statusAttribute.isValid()) {
    throw failure(HttpFailureKind::Other, std::nullopt, reply->errorString());
  }

  HttpResponse response;
  response.status = statusAttribute.toInt();
  for (const auto& pair : reply->rawHeaderPairs()) response.headers.append(pair);
  // Needs the headers copied first, since the content type decides how the body is decoded.
  response.body = decodeBody(reply->readAll(), response.header("Content-Type"));
  if (response.status < 200 || response.status > 299) {
    throw failure(HttpFailureKind::ErrorStatus, std::move(response), QString());
  }
  co_return response;
}

qint64 perAttemptTimeoutMs(int candidateIndex) {
  return candidateIndex == 0 ? 4000 : 8000;
}

// The deadline equals the single limits and is not their sum: candidate 0 gets 4000 ms for the
// whole attempt. Without withSend the send limit keeps its value; if that is unset, a body's
// upload is timed under Receive.
void applyPerAttemptTimeouts(HttpClientOptions& options, int candidateIndex, bool withSend) {
  const qint64 ms = perAttemptTimeoutMs(candidateIndex);
  options.connectTimeoutMs = ms;
  options.receiveTimeoutMs = ms;
  if (withSend) options.sendTimeoutMs = ms;
  options.attemptDeadlineMs = ms;
}

// The context's manager and clock must not be null. Pinning is applied before the client is handed
// out, so no request can go ahead of it.
std::unique_ptr<HttpClient> createHttpClient(const HttpClientContext& context,
                                             const QString& baseUrl) {
  HttpClientOptions options;
  options.baseUrl = baseUrl;
  auto client = std::make_unique<HttpClient>(*context.network, *context.clock, options);
  applyCertPinning(*client, context.certPins);
  return client;
}

// The kinds the retry step repeats. A body over the cap counts too, being reported as
// ConnectionError; an error status, a cancellation or a rejected certificate does not.
bool isTransportFailure(HttpFailureKind kind) {
  return kind == HttpFailureKind::ConnectTimeout || kind == HttpFailureKind::ReceiveTimeout ||
         kind == HttpFailureKind::SendTimeout || kind == HttpFailureKind::ConnectionError;
}

// Repeats after a transport failure, waiting 500 ms and then 1000 ms. The returned lambda is a
// coroutine that reads the clock through its own closure, so the stored step and the clock must
// outlive a running call.
HttpClient::Step _tokenRetryInterceptor(Clock& clock) {
  return [&clock](HttpClient& client, HttpRequest request,
                  HttpClient::Next next) -> QCoro::Task<HttpResponse> {
    std::optional<HttpFailure> first;
    try {
      // Passes a copy, so the request is still whole for a repeat.
      co_return co_await next(request);
    } catch (const HttpFailure& failure) {
      if (!isTransportFailure(failure.kind())) throw;
      // Copied out because co_await is not allowed inside a catch block.
      first = failure;
    }
    // A missing count reads as 0. It travels in the request, so the nested run sees 1, then 2, and
    // at 2 gives up.
    const int attempt = request.extra.value(QStringLiteral("retry"), 0).toInt();
    if (attempt < 2) {
      request.extra.insert(QStringLiteral("retry"), attempt + 1);
      co_await clock.sleep((attempt + 1) * 500);
      // The repeat runs through every step again, this one included, so one call makes at
      // most three attempts; whatever happens to the repeats, the first failure is reported.
      bool repeated = false;
      HttpResponse response;
      try {
        // An error status from a repeat is thrown as well and swallowed below, so the caller then
        // still gets the first transport failure.
        response = co_await client.send(request);
        repeated = true;
      } catch (const std::exception&) {
      }
      if (repeated) co_return response;
    }
    throw *first;
  };
}

}  // namespace corvane
