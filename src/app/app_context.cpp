/*
 * Builds the client's long-lived services in one constructor and wires them together, mostly by
 * reference, so a service has to exist before the ones that take it. The clock, preferences and
 * network manager come first, then the tunnel driver, sign-in, backend API and connect gate, and
 * last the connection service that joins them. Sign-in and the repository also need to reach that
 * later service, which they do through callbacks that look it up when called. Options can replace
 * parts such as the tunnel host, backend addresses and check hosts.
 */
#include "app/app_context.h"

#include <QCoreApplication>

#include "app/vpn_tray_connection.h"
#include "core/security/core_integrity.h"
#include "core/storage/keychain_secure_store.h"
#include "core/storage/private_files.h"
#include "core/time/system_clock.h"
#include "platform/platform_factory.h"

namespace corvane {

// The tunnel host, backend addresses and check hosts are left unset here, so the constructor falls
// back to the platform host, the build's addresses and the hosts from the preferences.
AppContext::Options AppContext::productionOptions() {
  Options o;
  o.clock = std::make_unique<SystemClock>();
  o.settings = AppPreferences::openDefaultStore();
  o.autostart = createPlatformAutostart();
  o.executablePath = QCoreApplication::applicationFilePath();
  o.secureStore = std::make_unique<KeychainSecureStore>();
  return o;
}

// The clock and autostart are moved out of the options first, so the body must use clock_ and
// autostart_, never the emptied option fields.
AppContext::AppContext(Options options)
    : clock_(std::move(options.clock)), autostart_(std::move(options.autostart)) {
  tightenClientDirectories();
  preferences_ = std::make_unique<AppPreferences>(std::move(options.settings), *clock_);
  launchAtStartup_ = std::make_unique<LaunchAtStartupService>(*preferences_, *autostart_,
                                                              options.executablePath);
  diagnosticLog_ = std::make_unique<AppDiagnosticLog>(
      *preferences_, *clock_, AppDiagnosticLog::Options{options.diagnosticLogDir, QString()});
  network_ = std::make_unique<QNetworkAccessManager>();
  // Just one of the two configurations is made. Pinned URLs win: bffAddresses is looked at when
  // bffUrls is absent.
  if (options.bffUrls) {
    pinnedBff_ = std::make_unique<PinnedBffConfig>(*options.bffUrls, *clock_, httpContext());
  } else {
    runtimeBffConfig_ = std::make_unique<RuntimeBffConfigService>(
        *preferences_, *clock_, httpContext(),
        options.bffAddresses ? *options.bffAddresses : BffBuiltinAddresses::fromBuild());
  }
  ruleStrategies_ =
      std::make_unique<RuleStrategyService>(*clock_, network_.get(), options.strategiesDir);
  tunnelHost_ = options.tunnelHost ? std::move(options.tunnelHost)
                                   : createPlatformTunnelHost(*clock_);
  tunnelChannel_ = std::make_unique<LocalTunnelChannel>(*tunnelHost_);
  TunnelDriver::Options driverOptions;
  driverOptions.executablePath = options.executablePath;
  driverOptions.expectedCoreSha256 = expectedCoreSha256();
  tunnelDriver_ = std::make_unique<TunnelDriver>(*tunnelChannel_, *preferences_, *ruleStrategies_,
                                                 *clock_, driverOptions);
  clientCache_ = std::make_unique<ClientCacheStorage>(preferences_->store(), *clock_);
  // One instance goes to both the API client and the connection service, so they share its state.
  syncBurstCalm_ = std::make_unique<VpnSyncBurstCalm>(*clock_);
  refreshNotifiers_ = std::make_unique<RefreshNotifiers>();
  httpClients_ = std::make_unique<HttpClientFactory>(httpContext(), runtimeBffConfig());
  secureStore_ = options.secureStore ? std::move(options.secureStore)
                                     : std::make_unique<UnavailableSecureStore>();
  // Whether a tunnel is up, for the soft-block log lines: the connection service, made below.
  auto vpnUp = [this] { return vpnConnection_ && vpnConnection_->isConnected(); };
  auth_ = std::make_unique<AuthServices>(*secureStore_, *preferences_, runtimeBffConfig(),
                                         httpContext(), *clock_, diagnosticLog_.get(), vpnUp);
  // Set before the API client and the events fetcher are given the factory.
  httpClients_->setAuthInterceptor(auth_->interceptor().step());
  clientApi_ = std::make_unique<ClientApi>(ClientApi::Services{
      *httpClients_, runtimeBffConfig(), *clientCache_, auth_->manager(), *clock_,
      *syncBurstCalm_, *refreshNotifiers_, diagnosticLog_.get(), preferences_.get()});
  // The stored node caches are the repository's own step; the connection service's runtime
  // node state and its sign-in gate are the service's (made below).
  authRepository_ = std::make_unique<AuthRepository>(
      AuthRepository::Services{auth_->manager(), auth_->runtimeFlags(), auth_->secureStorage(),
                               *clientApi_, *clientCache_, *preferences_},
      [this] {
        // The repository is made before the connection service, so until that exists this call
        // does nothing.
        if (vpnConnection_) vpnConnection_->clearRuntimeNodeCachesForAccountSwitch();
      },
      [this] {
        if (vpnConnection_) vpnConnection_->clearAuthGateAfterSessionRestored();
      });
  clientEvents_ = std::make_unique<ClientEventsFetcher>(ClientEventsFetcher::Services{
      *httpClients_, runtimeBffConfig(), auth_->manager(), *preferences_, auth_->runtimeFlags(),
      *clock_, vpnUp});

  // Holds raw pointers to objects this context owns; the gate and the connection service's account
  // both get it.
  const SubscriptionFeedContext feeds{network_.get(), clock_.get(), diagnosticLog_.get()};
  connectGate_ = std::make_unique<ClientVpnConnectGate>(ClientVpnConnectGate::Services{
      auth_->manager(), auth_->runtimeFlags(), *clientApi_, *clock_,
      refreshNotifiers_->subscriptionStatusRefreshNotifier(), feeds});
  connectGateAdapter_ = std::make_unique<ClientVpnConnectGateAdapter>(*connectGate_);
  connectionChecks_ = std::make_unique<HttpConnectionChecks>(
      *network_, *clock_,
      options.checkHosts ? *options.checkHosts : ConnectionCheckHosts::fromPreferences(*preferences_),
      options.checkTrusted);
  // Once this is assigned, vpnUp and the repository's callbacks start to reach a real service.
  vpnConnection_ = std::make_unique<VpnConnectionService>(VpnConnectionService::Services{
      *tunnelDriver_, *connectGateAdapter_, *connectionChecks_, *clock_, *syncBurstCalm_,
      VpnConnectionService::accountFrom(*clientApi_, auth_->runtimeFlags(), feeds), {}});
  trayConnection_ = std::make_unique<VpnTrayConnection>(*vpnConnection_);
}

AppContext::~AppContext() = default;

}  // namespace corvane
