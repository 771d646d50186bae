/*
 * Keeps the backend base URLs, works out the order in which they are tried, and renews them from a
 * configuration served by those same backends. The list methods compute their result on each call
 * from the active base, the configured fallbacks and the built-in addresses, so a new active base
 * shows in the next list. Both refresh coroutines ask the candidates one at a time through
 * fetchConfig; a usable payload passes through applyPayload to update, which replaces the state in
 * memory and writes it to the preferences.
 */
#include "core/services/runtime_bff_config_service.h"

#include <QPointer>

#include "core/api/api_endpoints.h"
#include "core/api/bff_failover.h"
#include "core/api/json_read.h"
#include "core/storage/app_preferences.h"
#include "core/time/clock.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// Normalises every entry and keeps the first of each, without empties and without `except`.
QStringList normalisedUnique(const QStringList& urls, const QString& except = QString()) {
  QStringList out;
  for (const QString& url : urls) {
    const QString n = RuntimeBffConfigService::normalizeBffBaseUrl(url);
    // `except` is compared as given, so callers must pass it already normalised.
    if (n.isEmpty() || n == except || out.contains(n)) continue;
    out << n;
  }
  return out;
}

std::optional<QString> nonEmpty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

BffBuiltinAddresses BffBuiltinAddresses::fromBuild() {
  BffBuiltinAddresses a;
  a.defaultPrimary = QStringLiteral(CORVANE_BFF_PRIMARY_URL);
  a.fallbacks = {QStringLiteral(CORVANE_BFF_FALLBACK_URL_1),
                 QStringLiteral(CORVANE_BFF_FALLBACK_URL_2),
                 QStringLiteral(CORVANE_BFF_FALLBACK_URL_3)};
  a.lastResort = QStringLiteral(CORVANE_BFF_LAST_RESORT_URL);
  return a;
}

RuntimeBffConfigService::RuntimeBffConfigService(AppPreferences& preferences, Clock& clock,
                                                 HttpClientContext http,
                                                 BffBuiltinAddresses builtins, QObject* parent)
    : QObject(parent),
      preferences_(preferences),
      clock_(clock),
      http_(std::move(http)),
      builtins_(std::move(builtins)) {}

QString RuntimeBffConfigService::normalizeBffBaseUrl(const QString& url) {
  QString n = url.trimmed();
  while (n.endsWith(QLatin1Char('/'))) n.chop(1);
  return n;
}

void RuntimeBffConfigService::init() {
  // An empty stored primary becomes no active base, and currentBaseUrl then answers with the
  // built-in default.
  active_ = nonEmpty(normalizeBffBaseUrl(preferences_.getRuntimeBffPrimary().value_or(QString())));
  configuredFallbacks_.clear();
  for (const QString& url : preferences_.getRuntimeBffFallbacks()) {
    const QString n = normalizeBffBaseUrl(url);
    if (!n.isEmpty()) configuredFallbacks_ << n;
  }
  nodesDistribution_ = nonEmpty(
      normalizeBffBaseUrl(preferences_.getRuntimeBffNodesDistribution().value_or(QString())));
  updatedAt_ = preferences_.getRuntimeBffUpdatedAt();
  configVersion_ = preferences_.getRuntimeBffConfigVersion();
}

QString RuntimeBffConfigService::currentBaseUrl() const {
  if (active_) {
    const QString n = normalizeBffBaseUrl(*active_);
    if (!n.isEmpty()) return n;
  }
  return normalizeBffBaseUrl(builtins_.defaultPrimary);
}

QStringList RuntimeBffConfigService::currentFallbackUrls() const {
  // Configured entries come before built-in ones. With current B, configured B, C and built-in C,
  // D, the result is C, D.
  return normalisedUnique(configuredFallbacks_ + builtins_.fallbacks, currentBaseUrl());
}

QStringList RuntimeBffConfigService::orderedConnectionCandidates() const {
  QStringList all{currentBaseUrl()};
  all << currentFallbackUrls() << builtins_.lastResort;
  // The first occurrence wins, so a last resort that is also the current base stays at the front.
  return normalisedUnique(all);
}

QStringList RuntimeBffConfigService::orderedNodesFetchBasesForNodes() const {
  QStringList bases;
  const QString current = currentBaseUrl();
  if (!current.isEmpty()) bases << current;
  if (nodesDistribution_) {
    const QString d = normalizeBffBaseUrl(*nodesDistribution_);
    // The distribution base goes right after the current one, ahead of the fallbacks; if it is
    // also a fallback, the check below keeps it from being listed twice.
    if (!d.isEmpty() && d != current && !bases.contains(d)) bases << d;
  }
  for (const QString& url : currentFallbackUrls()) {
    const QString n = normalizeBffBaseUrl(url);
    if (!n.isEmpty() && !bases.contains(n)) bases << n;
  }
  return bases;
}

void RuntimeBffConfigService::setActiveBaseUrl(const QString& url) {
  const QString n = normalizeBffBaseUrl(url);
  if (!n.isEmpty()) active_ = n;
}

void RuntimeBffConfigService::setActiveBaseUrlAndPersist(const QString& url) {
  const QString n = normalizeBffBaseUrl(url);
  if (n.isEmpty()) return;
  active_ = n;
  // Taken from the store and not from configuredFallbacks_, which stays as it is;
  // currentFallbackUrls filters the active base out when it builds its list.
  const QStringList storedFallbacks = normalisedUnique(preferences_.getRuntimeBffFallbacks(), n);
  const QString version = configVersion_
                              ? *configVersion_
                              : preferences_.getRuntimeBffConfigVersion().value_or(QString());
  preferences_.setRuntimeBffConfig(version, storedFallbacks, nodesDistribution_.value_or(QString()),
                                   n, updatedAt_.value_or(QString()));
}

void RuntimeBffConfigService::update(const std::optional<QString>& version,
                                     const QStringList& fallbacks,
                                     const std::optional<QString>& nodesDistributionUrl,
                                     const QString& primary,
                                     const std::optional<QString>& updatedAt) {
  active_ = nonEmpty(normalizeBffBaseUrl(primary));
  const QString active = active_.value_or(QString());
  configuredFallbacks_ = normalisedUnique(fallbacks, active);
  const QString distribution = normalizeBffBaseUrl(nodesDistributionUrl.value_or(QString()));
  // A distribution base equal to the active one is dropped, because the node list already tries
  // the active base first.
  nodesDistribution_ =
      distribution.isEmpty() || distribution == active ? std::nullopt : std::optional(distribution);
  updatedAt_ = updatedAt;
  if (version && !version->isEmpty()) configVersion_ = version;
  preferences_.setRuntimeBffConfig(version.value_or(QString()), configuredFallbacks_,
                                   nodesDistribution_.value_or(QString()), active,
                                   updatedAt.value_or(QString()));
}

void RuntimeBffConfigService::applyPayload(const Json& payload, const QString& primary) {
  QStringList fallbacks;
  const Json& list = JsonRead::field(payload, "fallbackUrls");
  // Anything but an array leaves the list empty, and update then replaces the configured fallbacks
  // with none.
  if (list.is_array()) {
    for (const Json& element : list) {
      const QString n = normalizeBffBaseUrl(JsonRead::stringValue(element));
      if (!n.isEmpty()) fallbacks << n;
    }
  }
  const std::optional<QString> distribution =
      JsonRead::optString(JsonRead::field(payload, "nodesDistributionUrl"));
  update(JsonRead::optString(JsonRead::field(payload, "version")), fallbacks,
         distribution ? std::optional(normalizeBffBaseUrl(*distribution)) : std::nullopt, primary,
         JsonRead::optString(JsonRead::field(payload, "updatedAt")));
}

// The base URL is taken by value so that the coroutine owns its copy while suspended. The index is
// the candidate's position and feeds the timeouts of that attempt.
QCoro::Task<std::optional<Json>> RuntimeBffConfigService::fetchConfig(QString baseUrl, int index) {
  std::unique_ptr<HttpClient> client = createHttpClient(http_, baseUrl);
  applyPerAttemptTimeouts(client->options(), index, /*withSend=*/false);
  HttpResponse response;
  try {
    response = co_await client->get(QString(ApiEndpoints::runtimeConfig));
  } catch (const std::exception&) {
    // Any failure moves on to the next candidate.
    co_return std::nullopt;
  }
  const std::optional<Json> body = _asMap(response.body);
  if (!body) co_return std::nullopt;
  co_return JsonRead::unwrapPayload(*body);
}

QCoro::Task<bool> RuntimeBffConfigService::refreshFromServer() {
  // The service can be destroyed while a request is suspended, so this pointer is checked after
  // each await before any member is touched.
  QPointer<RuntimeBffConfigService> self(this);
  const QStringList candidates = orderedConnectionCandidates();
  for (int index = 0; index < candidates.size(); ++index) {
    const std::optional<Json> payload = co_await fetchConfig(candidates.at(index), index);
    if (!self) co_return false;
    if (!payload) continue;
    const QString primary = normalizeBffBaseUrl(
        JsonRead::optString(JsonRead::field(*payload, "primaryUrl")).value_or(QString()));
    // A payload without a primary URL is not applied, and the next candidate is asked. The primary
    // comes from the payload and may differ from the base that answered.
    if (primary.isEmpty()) continue;
    applyPayload(*payload, primary);
    co_return true;
  }
  co_return false;
}

QCoro::Task<> RuntimeBffConfigService::ensureRuntimeConfigFreshBeforeNodesFetch(bool force) {
  if (!force && fresh_) co_return;
  // After a failed check at 10:00:00, non-forced calls return here without a request until
  // 10:02:00.
  if (!force && retryNotBefore_ && clock_.nowUtc() < *retryNotBefore_) co_return;
  // Cleared before asking, so a forced refresh that fails does not leave an earlier confirmation
  // standing.
  if (force) fresh_ = false;

  QPointer<RuntimeBffConfigService> self(this);
  // Read once before the first request, so every answer is compared with the version held when the
  // check began.
  const std::optional<QString> storedVersion =
      configVersion_ ? configVersion_ : preferences_.getRuntimeBffConfigVersion();
  const QStringList candidates = orderedConnectionCandidates();
  for (int index = 0; index < candidates.size(); ++index) {
    const std::optional<Json> payload = co_await fetchConfig(candidates.at(index), index);
    if (!self) co_return;
    if (!payload) continue;
    const std::optional<QString> version =
        JsonRead::optString(JsonRead::field(*payload, "version"));
    // The same version confirms the stored configuration without rewriting it. A forced call skips
    // this shortcut and applies the payload even when the version is unchanged.
    if (!force && version && storedVersion && *storedVersion == *version) {
      fresh_ = true;
      retryNotBefore_.reset();
      co_return;
    }
    const QString primary = normalizeBffBaseUrl(
        JsonRead::optString(JsonRead::field(*payload, "primaryUrl")).value_or(QString()));
    // With neither a matching version nor a primary URL, the answer counts for nothing and the
    // loop goes on.
    if (!primary.isEmpty()) {
      applyPayload(*payload, primary);
      fresh_ = true;
      retryNotBefore_.reset();
      co_return;
    }
  }
  // Reached when no candidate confirmed or supplied a configuration. A forced call that fails
  // leaves any earlier waiting time as it was and starts no new one.
  if (!force) retryNotBefore_ = clock_.nowUtc().addMSecs(kRetryNotBeforeMs);
}

}  // namespace corvane
