/*
 * Wires the account services over one store; members are built in the header's declaration order,
 * so the API and storage must come before the manager, and the manager before the interceptor.
 */
#include "auth/auth_services.h"

#include "core/storage/app_preferences.h"

namespace corvane {

AuthServices::AuthServices(SecureStore& store, AppPreferences& preferences,
                           RuntimeBffConfigService& runtime, HttpClientContext http, Clock& clock,
                           AppDiagnosticLog* log, AuthInterceptor::VpnConnected vpnConnected)
    : secureStorage_(store, preferences.store()),
      runtimeFlags_(log),
      api_(http, runtime, preferences, clock),
      storage_(store, clock),
      manager_(api_, storage_, clock),
      interceptor_(manager_, preferences, runtimeFlags_, http, std::move(vpnConnected)) {}

}  // namespace corvane
