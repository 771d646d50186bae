#pragma once

#include <QStringList>
#include <QUuid>

#include <memory>

#include "auth/auth_api.h"
#include "auth/auth_interceptor.h"
#include "auth/auth_manager.h"
#include "auth/auth_storage.h"
#include "backend_fixture.h"
#include "core/api/http_client_factory.h"
#include "core/diagnostics/app_diagnostic_log.h"
#include "core/services/auth_runtime_flags.h"
#include "core/services/runtime_bff_config_service.h"
#include "core/storage/keychain_secure_store.h"
#include "flaky_secure_store.h"

namespace corvane::test {

// The sign-in services over backend doubles and the real encrypted store (a private keyring:
// run the binary through keyring_session.sh). Each test has its own keychain service name, so
// cases that share one keyring never see each other's entries.
class AuthFixture : public BackendFixture {
 protected:
  AuthFixture()
      : keychain_(QStringLiteral("corvane-test-") +
                  QUuid::createUuid().toString(QUuid::WithoutBraces)),
        store_(keychain_),
        log_(*prefs_, clock_, AppDiagnosticLog::Options{env_.path("support"), env_.path("export")}),
        flags_(&log_) {}

  // Builds the services with `bases` as the backend candidates, in this order.
  void useBackends(const QStringList& bases) {
    BffBuiltinAddresses addresses;
    addresses.defaultPrimary = bases.value(0);
    addresses.fallbacks = bases.mid(1);
    manager_.reset();
    runtime_ = std::make_unique<RuntimeBffConfigService>(*prefs_, clock_, http(), addresses);
    runtime_->init();
    api_ = std::make_unique<AuthApi>(http(), *runtime_, *prefs_, clock_);
    storage_ = std::make_unique<AuthStorage>(store_, clock_);
    manager_ = std::make_unique<AuthManager>(*api_, *storage_, clock_);
    interceptor_ =
        std::make_unique<AuthInterceptor>(*manager_, *prefs_, flags_, http(), [] { return false; });
    factory_ = std::make_unique<HttpClientFactory>(http(), *runtime_);
    factory_->setAuthInterceptor(interceptor_->step());
  }

  HttpClientContext http() { return {&network_, &clock_, {}}; }

  // Waits (in real time) until the next clock timer is due in exactly `ms`, then moves the
  // clock by that much. For waits that start once a reply has been read.
  void advanceWhenDue(qint64 ms) {
    EXPECT_TRUE(spinUntil([&] { return clock_.msUntilNextTimer() == ms; }))
        << "no timer due in " << ms << " ms (next: " << clock_.msUntilNextTimer() << ")";
    clock_.advance(ms);
  }

  // A session as the backend would hand it out, expiring `accessMs` from the clock's now.
  AuthSession session(const QString& access, qint64 accessMs,
                      std::optional<qint64> refreshMs = std::nullopt,
                      const QString& refresh = QStringLiteral("refresh-1")) {
    const QDateTime now = clock_.nowUtc();
    return AuthSession(access, refresh, now.addMSecs(accessMs),
                       refreshMs ? std::optional(now.addMSecs(*refreshMs)) : std::nullopt,
                       AuthUser{"u1", "user@example.com", "p1"}, now);
  }

  // The sign-in answer the backend gives for `access`.
  static nlohmann::ordered_json signInAnswer(const QString& access,
                                             const QString& expiresAt = QString(),
                                             const QString& refresh = QStringLiteral("refresh-2")) {
    nlohmann::ordered_json j{{"accessToken", access.toStdString()},
                             {"refreshToken", refresh.toStdString()}};
    if (!expiresAt.isEmpty()) j["expiresAt"] = expiresAt.toStdString();
    j["user"] = {{"id", "u1"}, {"email", "user@example.com"}, {"panelUserId", "p1"}};
    return j;
  }

  KeychainSecureStore keychain_;
  FlakySecureStore store_;
  AppDiagnosticLog log_;
  AuthRuntimeFlags flags_;
  std::unique_ptr<RuntimeBffConfigService> runtime_;
  std::unique_ptr<AuthApi> api_;
  std::unique_ptr<AuthStorage> storage_;
  std::unique_ptr<AuthManager> manager_;
  std::unique_ptr<AuthInterceptor> interceptor_;
  std::unique_ptr<HttpClientFactory> factory_;
};

}  // namespace corvane::test
