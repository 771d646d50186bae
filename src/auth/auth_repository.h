#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "auth/auth_api_result.h"
#include "core/api/client_api_models.h"

namespace corvane {

class AppPreferences;
class AuthManager;
class AuthRuntimeFlags;
class ClientApi;
class ClientCacheStorage;
class SecureStorage;

// What a sign-in or registration ended in, as the sign-in screens show it.
struct AuthResult {
  // Signed in and this device bound.
  bool success = false;
  // The failure text to show.
  std::optional<QString> message;
  // The account has reached its device limit; `devices` are the ones the user may unbind.
  bool deviceLimitExceeded = false;
  std::optional<qint64> deviceLimit;
  std::optional<qint64> deviceCount;
  std::optional<std::vector<DeviceLimitItem>> devices;

  static AuthResult ok();
  static AuthResult failure(QString message);
  static AuthResult deviceLimitExceededResult(qint64 deviceCount, qint64 deviceLimit,
                                              std::vector<DeviceLimitItem> devices);

  // {success, message, deviceLimitExceeded, deviceLimit, deviceCount, devices}, absent as null.
  nlohmann::ordered_json toJson() const;
  bool operator==(const AuthResult&) const = default;
};

// What the sign-in and registration screens call. Around AuthManager it adds what a completed
// sign-in means for the rest of the client: the account is remembered, the node data of the
// previous account is dropped and read again for the new one, and this device is bound (a
// device-limit refusal becomes the list the user picks a device to unbind from). Also owns
// sign-out. Everything runs on the UI loop; failures come back as AuthResult values, while
// errors of the local stores in between propagate.
class AuthRepository : public QObject {
  Q_OBJECT
 public:
  struct Services {
    AuthManager& auth;
    AuthRuntimeFlags& flags;
    SecureStorage& secureStorage;
    ClientApi& api;
    ClientCacheStorage& cache;
    AppPreferences& preferences;
  };

  // `clearRuntimeNodeCaches` drops what the connection keeps in memory about the previous
  // account's nodes (last good and failed node, fallback list, pending switches); it runs at
  // every sign-in, after the stored node caches and the remembered node are gone.
  // `clearAuthGate` lifts a connect gate that waits for a sign-in; it runs at every sign-in,
  // before anything is stored. Either may be empty while nothing of the kind exists.
  AuthRepository(Services services, std::function<void()> clearRuntimeNodeCaches,
                 std::function<void()> clearAuthGate = {}, QObject* parent = nullptr);
  ~AuthRepository() override;

  QCoro::Task<AuthResult> login(QString email, QString password);
  // `register` in the backend's words; the name is taken by the language.
  QCoro::Task<AuthResult> registerAccount(QString email, QString password);
  // After a device-limit refusal: unbinds `deviceIdToUnbind` (a DeviceLimitItem's id) with the
  // account's e-mail and password, then signs in. A refused unbind is a failure with the
  // backend's text, or "解除失败"; errors that are no HTTP failure propagate.
  QCoro::Task<AuthResult> unbindDeviceAndLogin(QString deviceIdToUnbind, QString email,
                                               QString password);
  // Ends the session here and at the backend and empties the caches; the remembered accounts
  // stay.
  QCoro::Task<> logout();

  // The name this device is bound under: the host name, or "Windows Desktop" when it is empty
  // or "localhost".
  static QString getDeviceName();
  static QString deviceNameForHost(const QString& hostName);
  // The device a login binds: the device identifier (also as fingerprint), the device name,
  // type "windows".
  static LoginDevicePayload loginDevicePayload(AppPreferences& preferences);

  // The reads that refill the caches after a sign-in (account, nodes, subscription) are not
  // waited for; this counts those still running. refillsFinished() follows when it drops to 0.
  int refillsInFlight() const { return refillsInFlight_; }

 Q_SIGNALS:
  void refillsFinished();

 private:
  // What every successful sign-in implies, before the device is bound.
  QCoro::Task<> _afterSignIn(QString email, QString password, QString source);
  QCoro::Task<> _clearNodeCachesAndPrewarm();
  QCoro::Task<ReportDeviceResult> _reportDeviceAfterAuth(QString accessToken);
  void startRefill(QCoro::Task<> read);

  Services s_;
  std::function<void()> clearRuntimeNodeCaches_;
  std::function<void()> clearAuthGate_;
  int refillsInFlight_ = 0;
};

}  // namespace corvane
