#pragma once

#include <QString>

#include <functional>

#include "core/api/http_client.h"

namespace corvane {

class AppPreferences;
class AuthManager;
class AuthRuntimeFlags;

// The authorisation step of every authorised client. On the way out it keeps the session fresh
// and adds the bearer token and the device identifier; on a 401 it refreshes once and repeats
// the request once on a fresh bare client at the request's origin. A 401 whose code is
// DEVICE_UNBOUND is not refreshed: the device was removed from the account.
class AuthInterceptor {
 public:
  // Whether a tunnel is up, for the soft-block log lines (connected, switching, degraded or
  // failed).
  using VpnConnected = std::function<bool()>;

  AuthInterceptor(AuthManager& manager, AppPreferences& preferences, AuthRuntimeFlags& flags,
                  HttpClientContext http, VpnConnected vpnConnected = {});

  // Paths of the sign-in calls themselves: no freshness check, no device header, no refresh.
  static bool isAuthPath(const QString& path);

  // The request and error steps as one client step. The interceptor must outlive the clients.
  HttpClient::Step step();

 private:
  QCoro::Task<HttpResponse> intercept(HttpClient& client, HttpRequest request,
                                      HttpClient::Next next);
  bool vpnConnected() const { return vpnConnected_ && vpnConnected_(); }

  AuthManager& manager_;
  AppPreferences& preferences_;
  AuthRuntimeFlags& flags_;
  HttpClientContext http_;
  VpnConnected vpnConnected_;
};

}  // namespace corvane
