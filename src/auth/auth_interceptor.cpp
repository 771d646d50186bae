/*
 * Authorises outgoing requests and gives a 401 one chance to recover. The token comes from
 * AuthManager, which also runs the refresh; the epoch read before that refresh ties the new tokens
 * to the session they were asked for, and persistSession must accept them before the request is
 * repeated. When the recovery fails, the first 401 is thrown again, so callers see the server's
 * own answer and not a refresh error.
 */
#include "auth/auth_interceptor.h"

#include "auth/auth_manager.h"
#include "core/api/bff_failover.h"
#include "core/services/auth_runtime_flags.h"
#include "core/storage/app_preferences.h"

namespace corvane {

AuthInterceptor::AuthInterceptor(AuthManager& manager, AppPreferences& preferences,
                                 AuthRuntimeFlags& flags, HttpClientContext http,
                                 VpnConnected vpnConnected)
    : manager_(manager),
      preferences_(preferences),
      flags_(flags),
      http_(std::move(http)),
      vpnConnected_(std::move(vpnConnected)) {}

// Matches anywhere in the path, so a prefixed path such as /v1/auth/login counts too; a logout
// path does not.
bool AuthInterceptor::isAuthPath(const QString& path) {
  return path.contains(QLatin1String("/auth/login")) ||
         path.contains(QLatin1String("/auth/refresh")) ||
         path.contains(QLatin1String("/auth/register"));
}

HttpClient::Step AuthInterceptor::step() {
  return [this](HttpClient& client, HttpRequest request, HttpClient::Next next) {
    return intercept(client, std::move(request), std::move(next));
  };
}

QCoro::Task<HttpResponse> AuthInterceptor::intercept(HttpClient& client, HttpRequest request,
                                                     HttpClient::Next next) {
  const bool authPath = isAuthPath(request.path);
  // Runs before loadSession so that the header gets the renewed token. Its result is ignored:
  // after a failed refresh the request still goes out with whatever session is left, and the
  // server decides.
  if (!authPath) co_await manager_.ensureFreshSession();
  const std::optional<AuthSession> session = co_await manager_.loadSession();
  if (session && !session->accessToken().isEmpty()) {
    request.setHeader("Authorization", "Bearer " + session->accessToken().toUtf8());
  }
  if (!authPath)
    request.setHeader("X-Device-Fingerprint", preferences_.getOrCreateDeviceId().toUtf8());

  // Carries the failure out of the handler, because C++ allows no co_await inside a catch block
  // and the recovery has to wait.
  std::optional<HttpFailure> unauthorized;
  try {
    co_return co_await next(request);
  } catch (const HttpFailure& failure) {
    if (failure.status() != 401 || authPath) throw;
    unauthorized = failure;
  }

  const nlohmann::ordered_json body =
      _asMap(unauthorized->response()->body).value_or(nlohmann::ordered_json::object());
  const auto code = body.find("code");
  // The type check comes first, since get<std::string>() throws on a numeric code.
  if (code != body.end() && code->is_string() && code->get<std::string>() == "DEVICE_UNBOUND") {
    flags_.markSoftBlocked(AuthSoftBlockReason::deviceUnbound,
                           QStringLiteral("AuthInterceptor:") + request.path, vpnConnected());
    throw *unauthorized;
  }

  // The refresh is for the session of now; when that session ends while it runs (a sign-out,
  // another sign-in), its tokens must not come back and the request is not repeated.
  const quint64 epoch = manager_.sessionEpoch();
  const AuthSessionResult refreshed = co_await manager_.refreshToken();
  if (manager_.sessionEpoch() != epoch) throw *unauthorized;
  if (!refreshed.success || !refreshed.data) {
    flags_.markSoftBlocked(
        AuthApi::isRefreshUnauthorizedFailure(refreshed) ? AuthSoftBlockReason::tokenInvalid
                                                         : AuthSoftBlockReason::authUnknown,
        QStringLiteral("AuthInterceptor:refresh_failed:") + request.path, vpnConnected());
    throw *unauthorized;
  }
  // refreshToken only returns the tokens; this stores and adopts them, and gives false when the
  // session ended before or during the save.
  if (!co_await manager_.persistSession(*refreshed.data, epoch)) throw *unauthorized;

  // Once more, on a fresh bare client at the same origin: the same server, never another.
  const QUrl url = unauthorized->url().isEmpty() ? client.urlFor(request) : unauthorized->url();
  HttpRequest repeat = request;
  // A failed URL with path /api/me and a query on port 8443 gives the path /api/me here and a base
  // of scheme, host and port below.
  repeat.path = url.path(QUrl::FullyEncoded);
  repeat.setHeader("Authorization", "Bearer " + refreshed.data->accessToken().toUtf8());
  std::unique_ptr<HttpClient> bare =
      createHttpClient(http_, url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                           QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                  .toString(QUrl::FullyEncoded));
  try {
    co_return co_await bare->send(repeat);
  } catch (const HttpFailure&) {
  }
  throw *unauthorized;
}

}  // namespace corvane
