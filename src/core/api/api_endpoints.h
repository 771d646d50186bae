/*
 * Holds the request paths of the backend as compile-time constants, with one builder for the path
 * that carries a device id.
 */
#pragma once

#include <QLatin1String>
#include <QString>

namespace corvane {

// Paths of the backend API, relative to a base URL.
struct ApiEndpoints {
  static constexpr QLatin1String runtimeConfig{"/api/client/runtime-config"};
  static constexpr QLatin1String authLogin{"/api/client/auth/login"};
  static constexpr QLatin1String authRegister{"/api/client/auth/register"};
  static constexpr QLatin1String authRefresh{"/api/client/auth/refresh"};
  static constexpr QLatin1String authLogout{"/api/client/auth/logout"};
  static constexpr QLatin1String authForgotPasswordSendCode{
      "/api/client/auth/forgot-password/send-code"};
  static constexpr QLatin1String authForgotPasswordVerifyAndReset{
      "/api/client/auth/forgot-password/verify-and-reset"};
  static constexpr QLatin1String authUnbindDeviceAtLogin{"/api/client/auth/unbind-device-at-login"};
  static constexpr QLatin1String authMe{"/api/client/auth/me"};
  static constexpr QLatin1String clientNodes{"/api/client/nodes"};
  static constexpr QLatin1String clientSubscription{"/api/client/subscription"};
  static constexpr QLatin1String clientSessionBootstrap{"/api/client/session/bootstrap"};
  static constexpr QLatin1String clientPlans{"/api/client/plans"};
  // getMyDevices reads the list here, and reportDeviceWithToken posts a device to the same path.
  static constexpr QLatin1String clientDevices{"/api/client/devices"};
  static constexpr QLatin1String clientChangePassword{"/api/client/change-password"};
  static constexpr QLatin1String clientFeedback{"/api/client/feedback"};
  static constexpr QLatin1String clientOrders{"/api/client/orders"};
  // Outside the /api/client prefix; ClientApi::getBrand reads it with the public client kind, so
  // it works without a session.
  static constexpr QLatin1String brand{"/api/brand"};
  static constexpr QLatin1String clientEvents{"/api/client/events"};
  static constexpr QLatin1String subscriptionSuccessAck{"/api/events/subscription-success-ack"};

  // The id is inserted as it stands, so the caller must percent-encode it first, as
  // ClientApi::unbindDevice does. A raw "a/b" would add a path segment, while "a%2Fb" gives
  // /api/client/devices/a%2Fb/unbind.
  static QString clientDeviceUnbind(const QString& deviceId) {
    return QStringLiteral("/api/client/devices/") + deviceId + QStringLiteral("/unbind");
  }
};

}  // namespace corvane
