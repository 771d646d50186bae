/*
 * Runs sign-in, registration, unbinding and sign-out as coroutines and folds their outcomes into
 * AuthResult values. A successful login or registration passes through _afterSignIn, which lifts
 * blocks, saves the account and clears the node caches, and then has the device reported, unless
 * the login has bound it already. The cache refills started on the way run detached and share one
 * counter, so the caller gets its result without waiting for them.
 */
#include "auth/auth_repository.h"

#include <QPointer>
#include <QSysInfo>

#include <exception>

#include "auth/auth_manager.h"
#include "core/api/client_api.h"
#include "core/services/auth_runtime_flags.h"
#include "core/storage/app_preferences.h"
#include "core/storage/client_cache_storage.h"
#include "core/storage/secure_storage.h"

namespace corvane {
namespace {

const QString kLoginFailed = QStringLiteral("登录失败");
const QString kRegisterFailed = QStringLiteral("注册失败");
const QString kBindFailed = QStringLiteral("设备绑定失败");
const QString kUnbindFailed = QStringLiteral("解除失败");

// A result's text, or `fallback` when it has none (an empty text counts as none).
QString textOr(const std::optional<QString>& text, const QString& fallback) {
  // Text of blanks only also gives the fallback; other text is returned untrimmed, so " busy "
  // keeps its blanks.
  return text && !text->trimmed().isEmpty() ? *text : fallback;
}

// What a device report after sign-in means for the screen. The session is kept either way.
AuthResult fromReport(const ReportDeviceResult& report) {
  if (report.success) return AuthResult::ok();
  // A refusal without a device list ends as a plain failure below. With three devices but no
  // numbers, the result carries a count of 0, a limit of 1 and the three devices.
  if (report.deviceLimitExceeded && report.devices) {
    return AuthResult::deviceLimitExceededResult(report.deviceCount.value_or(0),
                                                 report.deviceLimit.value_or(1), *report.devices);
  }
  return AuthResult::failure(textOr(report.message, kBindFailed));
}

// Turns a read of any result type into the one task type startRefill takes; an exception from the
// read still passes through to the waiter.
template <class T>
QCoro::Task<> discardResult(QCoro::Task<T> read) {
  co_await std::move(read);
}

}  // namespace

AuthResult AuthResult::ok() {
  AuthResult r;
  r.success = true;
  return r;
}

AuthResult AuthResult::failure(QString message) {
  AuthResult r;
  r.message = std::move(message);
  return r;
}

// success stays false and message stays unset, so callers recognise this outcome by
// deviceLimitExceeded.
AuthResult AuthResult::deviceLimitExceededResult(qint64 deviceCount, qint64 deviceLimit,
                                                 std::vector<DeviceLimitItem> devices) {
  AuthResult r;
  r.deviceLimitExceeded = true;
  r.deviceCount = deviceCount;
  r.deviceLimit = deviceLimit;
  r.devices = std::move(devices);
  return r;
}

nlohmann::ordered_json AuthResult::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["success"] = success;
  j["message"] = model_json::optText(message);
  j["deviceLimitExceeded"] = deviceLimitExceeded;
  j["deviceLimit"] = model_json::opt(deviceLimit);
  j["deviceCount"] = model_json::opt(deviceCount);
  j["devices"] = devices ? model_json::list(*devices) : nlohmann::ordered_json(nullptr);
  return j;
}

// Services holds references, so the copy in s_ refers to the caller's objects, which must outlive
// the repository.
AuthRepository::AuthRepository(Services services, std::function<void()> clearRuntimeNodeCaches,
                               std::function<void()> clearAuthGate, QObject* parent)
    : QObject(parent),
      s_(services),
      clearRuntimeNodeCaches_(std::move(clearRuntimeNodeCaches)),
      clearAuthGate_(std::move(clearAuthGate)) {}

AuthRepository::~AuthRepository() = default;

QString AuthRepository::deviceNameForHost(const QString& hostName) {
  const QString name = hostName.trimmed();
  // The comparison is case-sensitive and comes after trimming: " PC-7 " gives "PC-7", and
  // "LOCALHOST" is kept.
  if (name.isEmpty() || name == QLatin1String("localhost")) {
    return QStringLiteral("Windows Desktop");
  }
  return name;
}

QString AuthRepository::getDeviceName() {
  return deviceNameForHost(QSysInfo::machineHostName());
}

LoginDevicePayload AuthRepository::loginDevicePayload(AppPreferences& preferences) {
  const QString deviceId = preferences.getOrCreateDeviceId();
  return LoginDevicePayload{deviceId, getDeviceName(), QString(ClientApi::kDeviceType), deviceId};
}

QCoro::Task<AuthResult> AuthRepository::login(QString email, QString password) {
  QPointer<AuthRepository> self(this);
  QCoro::Task<AuthSessionResult> signIn =
      s_.auth.login(email, password, loginDevicePayload(s_.preferences));
  const AuthSessionResult result = co_await std::move(signIn);
  // The guard is null when the repository was destroyed during the wait. Members are then out of
  // reach, so even a completed sign-in is answered with a failure.
  if (!self) co_return AuthResult::failure(textOr(result.message, kLoginFailed));
  if (result.success && result.data) {
    const QString accessToken = result.data->accessToken();
    QCoro::Task<> after = _afterSignIn(email, password, QStringLiteral("AuthRepository.login"));
    co_await std::move(after);
    if (result.deviceBoundWithLogin) co_return AuthResult::ok();
    // The session is saved already: a refused report leaves the user signed in.
    QCoro::Task<ReportDeviceResult> report = _reportDeviceAfterAuth(accessToken);
    co_return fromReport(co_await std::move(report));
  }
  if (result.deviceLimitExceeded && result.devices) {
    std::vector<DeviceLimitItem> devices;
    devices.reserve(result.devices->size());
    for (const nlohmann::ordered_json& raw : *result.devices) {
      devices.push_back(DeviceLimitItem::fromJson(raw));
    }
    co_return AuthResult::deviceLimitExceededResult(result.deviceCount.value_or(0),
                                                    result.deviceLimit.value_or(1),
                                                    std::move(devices));
  }
  co_return AuthResult::failure(textOr(result.message, kLoginFailed));
}

QCoro::Task<AuthResult> AuthRepository::registerAccount(QString email, QString password) {
  QPointer<AuthRepository> self(this);
  QCoro::Task<AuthSessionResult> signUp = s_.auth.registerAccount(email, password);
  const AuthSessionResult result = co_await std::move(signUp);
  // This exit serves both a refused registration and a repository destroyed during the wait, since
  // the steps after it use members.
  if (!result.success || !result.data || !self) {
    co_return AuthResult::failure(textOr(result.message, kRegisterFailed));
  }
  const QString accessToken = result.data->accessToken();
  QCoro::Task<> after = _afterSignIn(email, password, QStringLiteral("AuthRepository.register"));
  co_await std::move(after);
  // A registration never binds the device by itself.
  QCoro::Task<ReportDeviceResult> report = _reportDeviceAfterAuth(accessToken);
  co_return fromReport(co_await std::move(report));
}

QCoro::Task<AuthResult> AuthRepository::unbindDeviceAndLogin(QString deviceIdToUnbind,
                                                              QString email, QString password) {
  QPointer<AuthRepository> self(this);
  QCoro::Task<ApiResponse<bool>> unbind =
      s_.api.unbindDeviceAtLoginLimit(deviceIdToUnbind, email.trimmed(), password);
  const ApiResponse<bool> unbound = co_await std::move(unbind);
  if (!unbound.success) co_return AuthResult::failure(textOr(unbound.message, kUnbindFailed));
  if (!self) co_return AuthResult::failure(kLoginFailed);
  // The login may hit the device limit again; that result is then passed on as it is.
  QCoro::Task<AuthResult> signIn = login(email, password);
  co_return co_await std::move(signIn);
}

QCoro::Task<> AuthRepository::logout() {
  // The local clearing comes before the wait, so it is done however the manager's logout ends. No
  // member is used after the wait, which is why no guard is needed.
  s_.flags.clearSoftBlocked(QStringLiteral("AuthRepository.logout"));
  s_.api.invalidateGetMeCache();
  s_.cache.clearAll();
  QCoro::Task<> end = s_.auth.logout();
  co_await std::move(end);
}

QCoro::Task<> AuthRepository::_afterSignIn(QString email, QString password, QString source) {
  QPointer<AuthRepository> self(this);
  s_.flags.clearSoftBlocked(source);
  if (clearAuthGate_) clearAuthGate_();
  QCoro::Task<> remember = s_.secureStorage.addOrUpdateSavedAccount(email, password);
  co_await std::move(remember);
  // The next step uses members at once, so a repository destroyed during the save must stop here.
  if (!self) co_return;
  QCoro::Task<> clean = _clearNodeCachesAndPrewarm();
  co_await std::move(clean);
}

QCoro::Task<> AuthRepository::_clearNodeCachesAndPrewarm() {
  // The node data belongs to the previous account: none of it may reach the new one.
  s_.api.clearAllNodeCaches();
  s_.preferences.clearSelectedNode();
  if (clearRuntimeNodeCaches_) clearRuntimeNodeCaches_();
  // The reads start after the clearing, so that it cannot wipe what they bring. When all three
  // have to wait, the counter goes 3, 2, 1, 0 and refillsFinished comes once; a read that
  // completes at once can bring it to 0 early and cause a further signal.
  startRefill(discardResult(s_.api.getMe(true)));
  startRefill(discardResult(s_.api.getNodes(200, true)));
  startRefill(discardResult(s_.api.getSubscription(true)));
  co_return;
}

QCoro::Task<ReportDeviceResult> AuthRepository::_reportDeviceAfterAuth(QString accessToken) {
  // Read outside the try: an error of the preferences propagates, while one of the report becomes
  // a failed result.
  const QString deviceId = s_.preferences.getOrCreateDeviceId();
  try {
    QCoro::Task<ReportDeviceResult> report = s_.api.reportDeviceWithToken(
        deviceId, deviceId, getDeviceName(), QString(ClientApi::kDeviceType), accessToken);
    co_return co_await std::move(report);
  } catch (const std::exception&) {
    co_return ReportDeviceResult::failed(kBindFailed);
  }
}

void AuthRepository::startRefill(QCoro::Task<> read) {
  // Counted before the coroutine starts, since a QCoro task runs at once and may reach the
  // decrement before this call returns.
  ++refillsInFlight_;
  // The lambda takes parameters instead of captures: they live in the coroutine frame, whereas
  // captures would die with the lambda at the end of this statement. Dropping the returned task
  // does not stop the coroutine.
  [](QCoro::Task<> task, QPointer<AuthRepository> self) -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (const std::exception& e) {
      // Failures come back as results; this is a programming error, not to vanish silently.
      qCritical("auth repository: refilling a cache failed: %s", e.what());
    }
    // Placed after the try, so a read that threw is counted down too.
    if (self && --self->refillsInFlight_ == 0) Q_EMIT self->refillsFinished();
  }(std::move(read), QPointer<AuthRepository>(this));
}

}  // namespace corvane
