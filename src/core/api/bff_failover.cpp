/*
 * Sends a request to one backend base URL after another until one answers. BffFailover::request
 * collects the candidates, makes a client for each base it tries and runs the call;
 * isFailoverError then decides whether a failure moves on to the next base or goes to the caller.
 * That decision looks into the error body, because a body with a message of its own is the
 * backend's real answer and another base would hardly give a better one. sendViaFailover wraps
 * this for callers that have one fixed request.
 */
#include "core/api/bff_failover.h"

#include "core/api/bounded_json.h"
#include "core/services/runtime_bff_config_service.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

bool isNonBlankText(const Json& value) {
  return value.is_string() && !QString::fromStdString(value.get<std::string>()).trimmed().isEmpty();
}

}  // namespace

std::optional<Json> _asMap(const Json& body) {
  if (body.is_object()) return body;
  if (body.is_string()) {
    const QString text = QString::fromStdString(body.get<std::string>()).trimmed();
    if (!text.startsWith(QLatin1Char('{'))) return std::nullopt;
    std::optional<Json> decoded = parseBoundedJson(text.toStdString());
    if (decoded && decoded->is_object()) return decoded;
  }
  return std::nullopt;
}

bool _hasBusinessJsonMessage(const Json& body) {
  const std::optional<Json> map = _asMap(body);
  if (!map) return false;
  for (const char* key : {"code", "message", "msg", "error"}) {
    const auto it = map->find(key);
    // A numeric value does not count: {"code": 500} gives false, {"code": "E1"} gives true.
    if (it != map->end() && isNonBlankText(*it)) return true;
  }
  return false;
}

bool isFailoverError(const HttpFailure& failure) {
  const HttpFailureKind kind = failure.kind();
  if (isTransportFailure(kind)) return true;
  if (kind == HttpFailureKind::Cancelled || kind == HttpFailureKind::CertificateRejected) {
    return false;
  }
  // The remaining kinds of failure are judged by their response; without one there is nothing to
  // judge, so the failure goes to the caller.
  if (!failure.response()) return false;
  const int status = failure.response()->status;
  if (status == 401 || status == 403) return false;
  // Must come before the status tests: a 503 with {"message": "busy"} stays with the caller, while
  // a 503 with an empty object moves on to the next base.
  if (_hasBusinessJsonMessage(failure.response()->body)) return false;
  if (status == 404 || (status >= 521 && status <= 524)) return true;
  return status >= 500;
}

QCoro::Task<BffFailoverResult> BffFailover::request(CreateClient createClient, Call call) {
  // Held by reference in this frame, so a temporary BffFailover may go before the wait ends.
  RuntimeBffConfigService& runtime = runtime_;

  QStringList candidates;
  for (const QString& raw : runtime.orderedConnectionCandidates()) {
    const QString base = RuntimeBffConfigService::normalizeBffBaseUrl(raw);
    // Compared after normalising, so two spellings of one base are not tried twice.
    if (!base.isEmpty() && !candidates.contains(base)) candidates << base;
  }
  if (candidates.isEmpty()) {
    throw HttpFailure(HttpFailureKind::ConnectionError, HttpRequest{}, std::nullopt,
                      QStringLiteral("No BFF candidates"));
  }

  std::optional<HttpFailure> last;
  for (int index = 0; index < candidates.size(); ++index) {
    const QString base = candidates.at(index);
    std::unique_ptr<HttpClient> client = createClient(base, index);
    std::optional<HttpResponse> result;
    try {
      result = co_await call(*client, base, index);
    } catch (const HttpFailure& failure) {
      // A refusal such as a 401 ends the walk here, and the later candidates are not asked.
      if (!isFailoverError(failure)) throw;
      last = failure;
    }
    if (result) {
      // A success on the base that is already active writes nothing.
      if (base != runtime.currentBaseUrl()) runtime.setActiveBaseUrlAndPersist(base);
      co_return BffFailoverResult{std::move(*result)};
    }
  }
  if (last) throw *last;
  throw HttpFailure(HttpFailureKind::ConnectionError, HttpRequest{}, std::nullopt,
                    QStringLiteral("All BFF candidates failed"));
}

QCoro::Task<HttpResponse> sendViaFailover(HttpClientFactory& clients,
                                          RuntimeBffConfigService& runtime, HttpClientKind kind,
                                          HttpRequest request) {
  // Named, not written into the call: GCC 12 destroys a capturing closure twice when it is a
  // temporary turned into a coroutine's argument inside a co_await expression (a copied request
  // then lost its shared query data twice: heap corruption).
  BffFailover::CreateClient create = [&clients, kind](const QString& base, int index) {
    return clients.create(kind, base, index);
  };
  // The request is captured by value and sent from that copy, so each attempt starts from the same
  // request.
  BffFailover::Call call = [request](HttpClient& client, QString, int) {
    return client.send(request);
  };
  BffFailoverResult answer =
      co_await BffFailover(runtime).request(std::move(create), std::move(call));
  co_return std::move(answer.value);
}

}  // namespace corvane
