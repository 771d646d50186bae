#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "core/api/http_client.h"
#include "core/api/http_client_factory.h"

namespace corvane {

class RuntimeBffConfigService;

struct BffFailoverResult {
  HttpResponse value;  // what the successful attempt returned
};

// Tries the backend base URLs in the order the runtime configuration gives, and moves the
// active base URL to the first one that answers.
class BffFailover {
 public:
  using CreateClient =
      std::function<std::unique_ptr<HttpClient>(const QString& baseUrl, int index)>;
  using Call =
      std::function<QCoro::Task<HttpResponse>(HttpClient& client, QString baseUrl, int index)>;

  explicit BffFailover(RuntimeBffConfigService& runtime) : runtime_(runtime) {}

  // Throws the first failure that must not fail over, else the last candidate's failure; a
  // plain error (anything but HttpFailure) is rethrown at once.
  // Pass named functions, never lambdas written into the call: GCC 12 destroys a capturing
  // closure temporary twice when it becomes a coroutine argument inside a co_await.
  QCoro::Task<BffFailoverResult> request(CreateClient createClient, Call call);

 private:
  RuntimeBffConfigService& runtime_;
};

// `request` sent through BffFailover on a fresh client of `kind` (one of the candidate kinds) for
// each base URL; the answer of the first base that answers. Throws as BffFailover::request.
QCoro::Task<HttpResponse> sendViaFailover(HttpClientFactory& clients,
                                          RuntimeBffConfigService& runtime, HttpClientKind kind,
                                          HttpRequest request);

// Whether a failed request should be tried again on the next base URL.
bool isFailoverError(const HttpFailure& failure);

// The body as a map: a map as it is; a text that starts with "{" (after trimming) decoded
// through the bounded parse; anything else, or a text that does not decode to a map (too deep
// or too large included), gives none. The failover decision and the error messages both read
// bodies through this one function.
std::optional<nlohmann::ordered_json> _asMap(const nlohmann::ordered_json& body);

// True when `code`, `message`, `msg` or `error` of the body is a non-blank text.
bool _hasBusinessJsonMessage(const nlohmann::ordered_json& body);

}  // namespace corvane
