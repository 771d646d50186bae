#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/auth_session.h"

namespace corvane {

// Why a sign-in or refresh call failed.
enum class AuthApiFailureKind {
  unknown,       // everything else, and the default
  unauthorized,  // the backend rejected the session: sign in again
  business,      // the backend refused for a stated reason
  transient,     // no candidate gave a usable answer (network, server errors)
};

QString toString(AuthApiFailureKind kind);

// The outcome of an AuthApi call: the session (or, for the password-reset calls, the
// confirmation text) or a failure with a message ready to show.
template <typename T>
struct AuthApiResult {
  bool success = false;
  std::optional<T> data;
  std::optional<QString> message;
  AuthApiFailureKind failureKind = AuthApiFailureKind::unknown;
  bool deviceBoundWithLogin = false;
  bool deviceLimitExceeded = false;
  std::optional<qint64> deviceLimit;
  std::optional<qint64> deviceCount;
  // The raw device objects of a device-limit refusal.
  std::optional<std::vector<nlohmann::ordered_json>> devices;

  static AuthApiResult ok(T value, bool boundWithLogin = false) {
    AuthApiResult r;
    r.success = true;
    r.data = std::move(value);
    r.deviceBoundWithLogin = boundWithLogin;
    return r;
  }
  static AuthApiResult fail(QString text, AuthApiFailureKind kind = AuthApiFailureKind::unknown) {
    AuthApiResult r;
    r.message = std::move(text);
    r.failureKind = kind;
    return r;
  }
  static AuthApiResult deviceLimitExceededResult(QString text, qint64 limit, qint64 count,
                                                 std::vector<nlohmann::ordered_json> list) {
    AuthApiResult r;
    r.message = std::move(text);
    r.deviceLimitExceeded = true;
    r.deviceLimit = limit;
    r.deviceCount = count;
    r.devices = std::move(list);
    return r;
  }
};

using AuthSessionResult = AuthApiResult<AuthSession>;
using AuthTextResult = AuthApiResult<QString>;

// The device a login binds: exactly these four keys go into the login body.
struct LoginDevicePayload {
  QString deviceId;
  QString deviceName;
  QString deviceType;
  QString deviceFingerprint;

  nlohmann::ordered_json toLoginJson() const;
};

// What restoring the stored session at start-up ended in.
enum class AuthBootstrapResult { restored, needLogin };

}  // namespace corvane
