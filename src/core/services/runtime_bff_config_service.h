#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "core/api/http_client.h"

namespace corvane {

class AppPreferences;
class Clock;

// Backend base URLs built into the client, in their order of use.
struct BffBuiltinAddresses {
  QString defaultPrimary;
  QStringList fallbacks;  // three in a release build
  QString lastResort;

  // The addresses this build was configured with.
  static BffBuiltinAddresses fromBuild();
};

// Holds the backend base URLs: which one is active, which fallbacks exist and in what order
// every request tries them, which bases the node list is fetched from, and how the set is
// refreshed from the backend's runtime configuration. Starts from the preference store and the
// built-in addresses; a request that succeeds on another base makes that base active.
class RuntimeBffConfigService : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kRetryNotBeforeMs = 120000;

  RuntimeBffConfigService(AppPreferences& preferences, Clock& clock, HttpClientContext http,
                          BffBuiltinAddresses builtins = BffBuiltinAddresses::fromBuild(),
                          QObject* parent = nullptr);

  // Trims and removes every trailing "/"; an empty result means no URL.
  static QString normalizeBffBaseUrl(const QString& url);

  // Loads the persisted state. Run once at start-up.
  void init();

  QString currentBaseUrl() const;
  QStringList currentFallbackUrls() const;
  // Every failover and sign-in loop walks this order: current, fallbacks, last resort.
  QStringList orderedConnectionCandidates() const;
  // Bases for the node list: current, nodes distribution, fallbacks (never the last resort).
  QStringList orderedNodesFetchBasesForNodes() const;

  // Memory only.
  void setActiveBaseUrl(const QString& url);
  // Makes `url` active and persists it as primary, with the stored fallbacks minus `url`.
  void setActiveBaseUrlAndPersist(const QString& url);

  // Asks the candidates in order for the runtime configuration; true once one was applied.
  QCoro::Task<bool> refreshFromServer();
  // Confirms (or, when forced, re-applies) the configuration before the node list is fetched.
  // When no candidate answers a non-forced check, further non-forced checks wait 120 s.
  QCoro::Task<> ensureRuntimeConfigFreshBeforeNodesFetch(bool force);

  // Applies and persists a configuration.
  void update(const std::optional<QString>& version, const QStringList& fallbacks,
              const std::optional<QString>& nodesDistributionUrl, const QString& primary,
              const std::optional<QString>& updatedAt);

  // State, for the profile screen and tests.
  std::optional<QString> activeBaseUrl() const { return active_; }
  QStringList configuredFallbacks() const { return configuredFallbacks_; }
  std::optional<QString> nodesDistributionUrl() const { return nodesDistribution_; }
  std::optional<QString> updatedAt() const { return updatedAt_; }
  std::optional<QString> configVersion() const { return configVersion_; }
  bool isFresh() const { return fresh_; }
  std::optional<QDateTime> retryNotBefore() const { return retryNotBefore_; }
  const BffBuiltinAddresses& builtins() const { return builtins_; }

 private:
  // The runtime-configuration payload (envelope removed) of one candidate, or none.
  QCoro::Task<std::optional<nlohmann::ordered_json>> fetchConfig(QString baseUrl, int index);
  void applyPayload(const nlohmann::ordered_json& payload, const QString& primary);

  AppPreferences& preferences_;
  Clock& clock_;
  HttpClientContext http_;
  BffBuiltinAddresses builtins_;

  std::optional<QString> active_;
  QStringList configuredFallbacks_;
  std::optional<QString> nodesDistribution_;
  std::optional<QString> updatedAt_;
  std::optional<QString> configVersion_;
  bool fresh_ = false;
  std::optional<QDateTime> retryNotBefore_;
};

}  // namespace corvane
