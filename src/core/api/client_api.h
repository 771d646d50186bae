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
#include "core/api/http_client_factory.h"

namespace corvane {

class AppDiagnosticLog;
class AppPreferences;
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
    // This machine's device identifier, sent by unbindDeviceAtLoginLimit (none: not sent).
    AppPreferences* preferences = nullptr;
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

  // --- Changes at the backend. They never read or write the caches; callers reload what they
  // show afterwards. Failures come back as results with a ready Chinese message; where noted, an
  // error that is not an HTTP failure propagates.

  // The device type this client reports everywhere; the backend relies on it.
  static constexpr QLatin1String kDeviceType{"windows"};

  // A payment order for `planId`. `paymentMethod` is one of the plan's availablePaymentMethods,
  // `scene` "purchase" or "renew". Through the base URLs in order, so a time-out or a 5xx tries
  // the next one (and may create a second order). Non-HTTP errors propagate.
  QCoro::Task<ApiResponse<PaymentSession>> createOrder(QString planId, QString paymentMethod,
                                                       QString scene);
  // Binds this device with `accessToken` on a bare client (current base URL, no retry, no
  // session refresh). Callers pass the device identifier as both fingerprint and id and
  // kDeviceType. Success carries the backend's device id (the given one when it names none);
  // a 403 DEVICE_LIMIT_EXCEEDED with details gives deviceLimitExceeded with the bound devices.
  // Never throws.
  QCoro::Task<ReportDeviceResult> reportDeviceWithToken(QString deviceFingerprint,
                                                        QString deviceId, QString deviceName,
                                                        QString deviceType, QString accessToken);
  // reportDeviceWithToken with the current session's access token; data is the device id.
  // A device-limit result is a failure here ("设备绑定失败"). Never throws.
  QCoro::Task<ApiResponse<QString>> reportDevice(QString deviceFingerprint, QString deviceId,
                                                 QString deviceName, QString deviceType);
  // Removes a device from the signed-in account. Non-HTTP errors propagate.
  QCoro::Task<ApiResponse<bool>> unbindDevice(QString deviceId);
  // While signed out, at a sign-in refused for the device limit: removes the device
  // `deviceIdToUnbind` (a DeviceLimitItem's id) with the account's e-mail and password.
  // Non-HTTP errors propagate.
  QCoro::Task<ApiResponse<bool>> unbindDeviceAtLoginLimit(QString deviceIdToUnbind, QString email,
                                                          QString password);
  // A refusal shows the backend's own `message` when it gives one. Non-HTTP errors propagate.
  QCoro::Task<ApiResponse<bool>> changePassword(QString currentPassword, QString newPassword);
  // `contactEmail` and `type` are sent only when not blank. Non-HTTP errors propagate.
  QCoro::Task<ApiResponse<bool>> submitFeedback(QString content,
                                                std::optional<QString> contactEmail = {},
                                                std::optional<QString> type = {});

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
  // A write whose answer is not read: true on any 2xx, the refusal's message otherwise.
  QCoro::Task<ApiResponse<bool>> sendWrite(HttpClientKind kind, HttpRequest request,
                                           bool signInOn401, bool bodyMessage = false);
  void recordError(const QString& what, std::exception_ptr error);

  Services s_;
  std::unique_ptr<Slots> slots_;
};

}  // namespace corvane
