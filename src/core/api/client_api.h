#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "core/api/client_api_models.h"
#include "core/api/http_client.h"

namespace corvane {

class AppDiagnosticLog;
class AuthManager;
class ClientCacheStorage;
class HttpClientFactory;
class RefreshNotifiers;
class RuntimeBffConfigService;
class VpnSyncBurstCalm;

// One read in flight; joiners wait for finished() and read the result the owner left.
class ClientApiFlight : public QObject {
  Q_OBJECT
 public:
  bool done = false;
  std::shared_ptr<void> result;

 Q_SIGNALS:
  void finished();
};

// The signed-in user's backend resources with two cache layers: a memory slot per resource,
// fresh for 30 s and only for the user it was stored for, and the disk entries of
// ClientCacheStorage with a window per resource. A failure never touches either layer.
// Lives as long as the process (the composition root owns it); everything runs on the UI loop.
class ClientApi {
 public:
  static constexpr qint64 kMemoryFreshMs = 30'000;
  static constexpr qint64 kNodesDiskWindowMs = 300'000;
  static constexpr qint64 kSubscriptionDiskWindowMs = 300'000;
  static constexpr qint64 kPlansDiskWindowMs = 300'000;
  static constexpr qint64 kDevicesDiskWindowMs = 300'000;
  static constexpr qint64 kBrandDiskWindowMs = 86'400'000;

  struct Services {
    HttpClientFactory& clients;
    RuntimeBffConfigService& runtime;
    ClientCacheStorage& cache;
    AuthManager& auth;
    Clock& clock;
    VpnSyncBurstCalm& burstCalm;
    RefreshNotifiers& notifiers;
    AppDiagnosticLog* log = nullptr;
  };

  explicit ClientApi(Services services);
  ~ClientApi();
  ClientApi(const ClientApi&) = delete;
  ClientApi& operator=(const ClientApi&) = delete;

  QCoro::Task<ApiResponse<UserMe>> getMe(bool verify = false);
  // Callers pass 10 (the home list, cached) or 200 (the full list, never cached).
  QCoro::Task<ApiResponse<NodeList>> getNodes(int pageSize, bool verify = false);
  QCoro::Task<ApiResponse<SubscriptionLinks>> getSubscription(bool verify = false);
  QCoro::Task<ApiResponse<ClientSessionBootstrap>> getSessionBootstrap();
  QCoro::Task<ApiResponse<PlanList>> getPlans(bool force);
  QCoro::Task<ApiResponse<ClientDeviceList>> getMyDevices(bool verify = false);
  QCoro::Task<ApiResponse<BrandConfig>> getBrand(bool verify = false);
  QCoro::Task<HomeBootstrapData> bootstrapHomeData(bool verify);

  // No network and no age limit; none while signed out or when nothing of this user is kept.
  QCoro::Task<std::optional<ApiResponse<UserMe>>> getLocalMeForCurrentUser();
  QCoro::Task<std::optional<ApiResponse<SubscriptionLinks>>>
  getLocalSubscriptionForCurrentUserAllowStale();
  QCoro::Task<std::optional<ApiResponse<NodeList>>> getLocalNodesForCurrentUserAllowStale();

  void invalidateGetMeCache();
  void invalidateAllClientCaches();
  void clearAllNodeCaches();
  // The tunnel went down: the next subscription read asks again (the disk entry stays).
  void invalidateSubscriptionMemoryCache();

  // After a payment: a quiet window, every cache emptied, everything read again, and the
  // screens told to reload now and once more after the next frame.
  QCoro::Task<> syncAllFromBffAfterPay();

  // Whether a fresh disk entry stamped `fetchedAtMs` is inside `windowMs` at `nowMs`.
  static bool _diskFresh(std::optional<qint64> fetchedAtMs, qint64 windowMs, qint64 nowMs);

  struct Slots;
  template <class T>
  struct CachedReadSetup;

 private:
  QCoro::Task<std::optional<QString>> userKey();
  template <class T>
  QCoro::Task<ApiResponse<T>> cachedRead(CachedReadSetup<T> setup);
  // BffFailover over authorised (or public) candidate clients.
  QCoro::Task<HttpResponse> viaFailover(bool authorised, HttpRequest request);
  void recordError(const QString& what, std::exception_ptr error);

  Services s_;
  std::unique_ptr<Slots> slots_;
};

}  // namespace corvane
