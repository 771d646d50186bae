#include "app/app_context.h"

#include <QCoreApplication>

#include "core/time/system_clock.h"
#include "platform/platform_factory.h"

namespace corvane {

AppContext::Options AppContext::productionOptions() {
  Options o;
  o.clock = std::make_unique<SystemClock>();
  o.settings = AppPreferences::openDefaultStore();
  o.autostart = createPlatformAutostart();
  o.executablePath = QCoreApplication::applicationFilePath();
  return o;
}

AppContext::AppContext(Options options)
    : clock_(std::move(options.clock)), autostart_(std::move(options.autostart)) {
  preferences_ = std::make_unique<AppPreferences>(std::move(options.settings), *clock_);
  launchAtStartup_ = std::make_unique<LaunchAtStartupService>(*preferences_, *autostart_,
                                                              options.executablePath);
  diagnosticLog_ = std::make_unique<AppDiagnosticLog>(
      *preferences_, *clock_, AppDiagnosticLog::Options{options.diagnosticLogDir, QString()});
  network_ = std::make_unique<QNetworkAccessManager>();
  runtimeBffConfig_ = std::make_unique<RuntimeBffConfigService>(
      *preferences_, *clock_, httpContext(),
      options.bffAddresses ? *options.bffAddresses : BffBuiltinAddresses::fromBuild());
}

AppContext::~AppContext() = default;

}  // namespace corvane
