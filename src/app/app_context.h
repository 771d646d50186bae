#pragma once

#include <QNetworkAccessManager>
#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

#include "auth/auth_repository.h"
#include "auth/auth_services.h"
#include "core/api/cert_pinning.h"
#include "core/api/client_api.h"
#include "core/api/http_client_factory.h"
#include "core/diagnostics/app_diagnostic_log.h"
#include "core/services/launch_at_startup_service.h"
#include "core/rule_strategy/rule_strategy_service.h"
#include "core/services/pinned_bff_config.h"
#include "core/services/runtime_bff_config_service.h"
#include "core/services/tunnel_driver.h"
#include "core/services/tunnel_host.h"
#include "core/storage/app_preferences.h"
#include "core/storage/secure_store.h"
#include "core/time/clock.h"
#include "platform/autostart_backend.h"
#include "core/services/refresh_notifiers.h"
#include "core/services/vpn_sync_burst_calm.h"
#include "core/services/client_events_fetcher.h"
#include "core/storage/client_cache_storage.h"
#include "app/tray_connect_bridge.h"
#include "app/tray_connection.h"
#include "core/services/connection_checks.h"
#include "core/services/vpn_connection_service.h"
#include "core/vpn/client_vpn_connect_gate.h"
#include "core/vpn/connect_gate.h"

namespace corvane {

// The composition root: creates the process-wide services once. main() builds the production
// one; tests build their own with a manual clock, a private settings file and so on.
class AppContext {
 public:
  struct Options {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<AutostartBackend> autostart;
    QString executablePath;
    // Where the diagnostic log file goes; empty: the application support directory.
    QString diagnosticLogDir;
    // Backend addresses; none: the ones this build was configured with.
    std::optional<BffBuiltinAddresses> bffAddresses;
    // The backend base URLs for this run (--bff), used exactly, in order, without touching the
    // stored configuration; none: the configured ones.
    std::optional<QStringList> bffUrls;
    // The tunnel host; none: this platform's own.
    std::unique_ptr<TunnelHost> tunnelHost;
    // Where rule strategies are kept; empty: the user's documents directory.
    QString strategiesDir;
    // The encrypted store for sessions and saved accounts; none: a store that refuses every
    // operation (production passes the platform keychain).
    std::unique_ptr<SecureStore> secureStore;
    // Where the connection checks go; none: the hosts in the preferences. `checkTrusted`
    // certificates are accepted by those checks only.
    std::optional<ConnectionCheckHosts> checkHosts;
    QList<QSslCertificate> checkTrusted;
  };

  // System clock, native settings store, the platform's auto-start, this executable.
  static Options productionOptions();

  explicit AppContext(Options options);
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  Clock& clock() { return *clock_; }
  AppPreferences& preferences() { return *preferences_; }
  AutostartBackend& autostart() { return *autostart_; }
  LaunchAtStartupService& launchAtStartup() { return *launchAtStartup_; }
  AppDiagnosticLog& diagnosticLog() { return *diagnosticLog_; }
  // The network manager every backend client shares.
  QNetworkAccessManager& network() { return *network_; }
  // Network manager, clock and certificate pins, for building backend clients.
  HttpClientContext httpContext() { return {network_.get(), clock_.get(), builtinCertPins()}; }
  RuntimeBffConfigService& runtimeBffConfig() {
    return pinnedBff_ ? pinnedBff_->service() : *runtimeBffConfig_;
  }
  // The base URLs were given for this run (--bff): the configuration is not refreshed.
  bool bffPinned() const { return pinnedBff_ != nullptr; }
  RuleStrategyService& ruleStrategies() { return *ruleStrategies_; }
  TunnelChannel& tunnelChannel() { return *tunnelChannel_; }
  TunnelDriver& tunnelDriver() { return *tunnelDriver_; }
  ClientCacheStorage& clientCache() { return *clientCache_; }
  VpnSyncBurstCalm& syncBurstCalm() { return *syncBurstCalm_; }
  RefreshNotifiers& refreshNotifiers() { return *refreshNotifiers_; }
  // The client kinds; authorised ones carry the auth interceptor.
  HttpClientFactory& httpClients() { return *httpClients_; }
  SecureStore& secureStore() { return *secureStore_; }
  SecureStorage& secureStorage() { return auth_->secureStorage(); }
  AuthRuntimeFlags& authRuntimeFlags() { return auth_->runtimeFlags(); }
  AuthApi& authApi() { return auth_->api(); }
  AuthManager& authManager() { return auth_->manager(); }
  // The signed-in user's resources and their caches.
  ClientApi& clientApi() { return *clientApi_; }
  // Sign-in, registration and sign-out as the sign-in screens run them.
  AuthRepository& authRepository() { return *authRepository_; }
  // The events the backend queues for this device (payment success, device unbound).
  ClientEventsFetcher& clientEvents() { return *clientEvents_; }
  // Hands the tray's connect request to the home screen.
  TrayConnectBridge& trayConnectBridge() { return trayConnectBridge_; }
  // The process-wide connect gate (membership, nodes, the plan for a node).
  ClientVpnConnectGate& connectGate() { return *connectGate_; }
  // The one owner of the connection.
  VpnConnectionService& vpnConnection() { return *vpnConnection_; }
  // The connection as the tray and the exit sequence see it.
  TrayConnection& trayConnection() { return *trayConnection_; }

 private:
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<AppPreferences> preferences_;
  std::unique_ptr<AutostartBackend> autostart_;
  std::unique_ptr<LaunchAtStartupService> launchAtStartup_;
  std::unique_ptr<AppDiagnosticLog> diagnosticLog_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::unique_ptr<RuntimeBffConfigService> runtimeBffConfig_;
  std::unique_ptr<PinnedBffConfig> pinnedBff_;
  std::unique_ptr<RuleStrategyService> ruleStrategies_;
  std::unique_ptr<TunnelHost> tunnelHost_;
  std::unique_ptr<TunnelChannel> tunnelChannel_;
  std::unique_ptr<TunnelDriver> tunnelDriver_;
  std::unique_ptr<ClientCacheStorage> clientCache_;
  std::unique_ptr<VpnSyncBurstCalm> syncBurstCalm_;
  std::unique_ptr<RefreshNotifiers> refreshNotifiers_;
  std::unique_ptr<HttpClientFactory> httpClients_;
  std::unique_ptr<SecureStore> secureStore_;
  std::unique_ptr<AuthServices> auth_;
  std::unique_ptr<ClientApi> clientApi_;
  std::unique_ptr<AuthRepository> authRepository_;
  std::unique_ptr<ClientEventsFetcher> clientEvents_;
  TrayConnectBridge trayConnectBridge_;
  std::unique_ptr<ClientVpnConnectGate> connectGate_;
  std::unique_ptr<ClientVpnConnectGateAdapter> connectGateAdapter_;
  std::unique_ptr<HttpConnectionChecks> connectionChecks_;
  std::unique_ptr<VpnConnectionService> vpnConnection_;
  std::unique_ptr<TrayConnection> trayConnection_;
};

}  // namespace corvane
