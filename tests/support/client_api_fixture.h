#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "auth_fixture.h"
#include "core/api/api_endpoints.h"
#include "core/api/client_api.h"
#include "core/services/refresh_notifiers.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "core/storage/client_cache_storage.h"
#include "task_wait.h"

namespace corvane::test {

// Backend paths as the double routes them.
inline const QString kMePath = ApiEndpoints::authMe;
inline const QString kNodesPath = ApiEndpoints::clientNodes;
inline const QString kSubscriptionPath = ApiEndpoints::clientSubscription;
inline const QString kBootstrapPath = ApiEndpoints::clientSessionBootstrap;

inline nlohmann::ordered_json successEnvelope(nlohmann::ordered_json data) {
  return nlohmann::ordered_json{{"success", true}, {"data", std::move(data)}};
}

// ClientApi over one backend double, with the real session layer, for services that read the
// signed-in user's resources. Every build starts with empty caches.
class ClientApiFixture : public AuthFixture {
 protected:
  void buildClientApi() {
    backend_ = &server();
    useBackends({backend_->baseUrl()});
    cache_ = std::make_unique<ClientCacheStorage>(prefs_->store(), clock_);
    cache_->clearAll();
    api_ = std::make_unique<ClientApi>(ClientApi::Services{
        *factory_, *runtime_, *cache_, *manager_, clock_, calm_, notifiers_, &log_});
  }

  // A session valid for a day, for user "A".
  void signIn() {
    const QDateTime now = clock_.nowUtc();
    wait(manager_->persistSession(AuthSession(QStringLiteral("access"), QStringLiteral("refresh"),
                                              now.addSecs(86400), std::nullopt,
                                              AuthUser{"id-A", "a@example.com", "A"}, now)));
  }

  BackendDouble* backend_ = nullptr;
  VpnSyncBurstCalm calm_{clock_};
  RefreshNotifiers notifiers_;
  std::unique_ptr<ClientCacheStorage> cache_;
  std::unique_ptr<ClientApi> api_;
};

}  // namespace corvane::test
