/*
 * Turns a client kind into a ready HttpClient: the base URL is chosen first, then the time-outs,
 * then the steps. Each client gets its own options and step list, so an interceptor set later does
 * not reach clients already built.
 */
#include "core/api/http_client_factory.h"

#include "core/services/runtime_bff_config_service.h"

namespace corvane {

HttpClientFactory::HttpClientFactory(HttpClientContext context, RuntimeBffConfigService& runtime)
    : context_(std::move(context)), runtime_(runtime) {}

std::unique_ptr<HttpClient> HttpClientFactory::createHttpClient(
    const std::optional<QString>& baseUrl) const {
  // The qualifier is needed: the bare name would find this member instead of the free function.
  return corvane::createHttpClient(context_, baseUrl ? *baseUrl : runtime_.currentBaseUrl());
}

std::unique_ptr<HttpClient> HttpClientFactory::create(HttpClientKind kind,
                                                      const std::optional<QString>& baseUrl,
                                                      int candidateIndex) const {
  const bool usesCurrent = kind == HttpClientKind::Plain || kind == HttpClientKind::Authorised;
  // Kinds tied to the current base ignore a given one; the others fall back to the current base
  // when none is given.
  std::unique_ptr<HttpClient> client = createHttpClient(usesCurrent ? std::nullopt : baseUrl);

  const bool candidate = kind == HttpClientKind::AuthorisedCandidate ||
                         kind == HttpClientKind::PublicCandidate ||
                         kind == HttpClientKind::EventsCandidate;
  if (candidate) applyPerAttemptTimeouts(client->options(), candidateIndex, /*withSend=*/true);

  const bool authorised =
      kind == HttpClientKind::Authorised || kind == HttpClientKind::AuthorisedBase ||
      kind == HttpClientKind::AuthorisedCandidate || kind == HttpClientKind::EventsCandidate;
  if (authorised && authInterceptor_) client->addStep(authInterceptor_);

  const bool retries = kind != HttpClientKind::Bare && kind != HttpClientKind::EventsCandidate;
  // Added after the authorisation step, so the repeats run inside it, on the request it has
  // already prepared.
  if (retries) client->addStep(_tokenRetryInterceptor(*context_.clock));
  return client;
}

}  // namespace corvane
