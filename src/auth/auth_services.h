#pragma once

#include <memory>

#include "auth/auth_api.h"
#include "auth/auth_interceptor.h"
#include "auth/auth_manager.h"
#include "auth/auth_storage.h"
#include "core/services/auth_runtime_flags.h"
#include "core/storage/secure_storage.h"

namespace corvane {

class AppDiagnosticLog;
class AppPreferences;
class RuntimeBffConfigService;

// The account services over one encrypted store, wired the same way for the client's
// composition root and for corvanectl, so both share sessions and saved accounts.
class AuthServices {
 public:
  // `log` may be null (soft-block lines then go nowhere). The interceptor's step is for the
  // caller to hand to its client factory.
  AuthServices(SecureStore& store, AppPreferences& preferences, RuntimeBffConfigService& runtime,
               HttpClientContext http, Clock& clock, AppDiagnosticLog* log,
               AuthInterceptor::VpnConnected vpnConnected = {});

  SecureStorage& secureStorage() { return secureStorage_; }
  AuthRuntimeFlags& runtimeFlags() { return runtimeFlags_; }
  AuthApi& api() { return api_; }
  AuthStorage& storage() { return storage_; }
  AuthManager& manager() { return manager_; }
  AuthInterceptor& interceptor() { return interceptor_; }

 private:
  SecureStorage secureStorage_;
  AuthRuntimeFlags runtimeFlags_;
  AuthApi api_;
  AuthStorage storage_;
  AuthManager manager_;
  AuthInterceptor interceptor_;
};

}  // namespace corvane
