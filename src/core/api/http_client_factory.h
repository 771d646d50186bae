#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "core/api/http_client.h"

namespace corvane {

class RuntimeBffConfigService;

// The client kinds. All are the one HttpClient with different base URLs, time-outs and steps.
enum class HttpClientKind {
  Bare,                 // given base, else current; no steps
  Plain,                // current base; transport retry
  Authorised,           // current base; AuthInterceptor, transport retry
  AuthorisedBase,       // given base; AuthInterceptor, transport retry
  AuthorisedCandidate,  // candidate base, per-attempt time-outs; AuthInterceptor, transport retry
  PublicCandidate,      // candidate base, per-attempt time-outs; transport retry
  EventsCandidate,      // candidate base, per-attempt time-outs; AuthInterceptor only
};

// Builds the client kinds over one network manager, clock and pin list. The authorisation
// step is left empty until the session layer hands its interceptor in.
class HttpClientFactory {
 public:
  HttpClientFactory(HttpClientContext context, RuntimeBffConfigService& runtime);

  // The step that adds the bearer token and device identifier and refreshes once on a 401.
  void setAuthInterceptor(HttpClient::Step step) { authInterceptor_ = std::move(step); }
  bool hasAuthInterceptor() const { return static_cast<bool>(authInterceptor_); }

  // `createHttpClient` with an optional base: the current base URL when none is given.
  std::unique_ptr<HttpClient> createHttpClient(const std::optional<QString>& baseUrl = {}) const;

  // `baseUrl` is used by the kinds that take one (bare, authorised base, candidates);
  // `candidateIndex` sets the per-attempt time-out of the candidate kinds.
  std::unique_ptr<HttpClient> create(HttpClientKind kind,
                                     const std::optional<QString>& baseUrl = {},
                                     int candidateIndex = 0) const;

  const HttpClientContext& context() const { return context_; }

 private:
  HttpClientContext context_;
  RuntimeBffConfigService& runtime_;
  HttpClient::Step authInterceptor_;
};

}  // namespace corvane
