/*
 * Gathers what the home screen's view model needs into one struct and links in its statically
 * built QML module.
 */
#include "app/home_services.h"

#include <QtQml/qqmlextensionplugin.h>

#include "app/app_context.h"
#include "app/app_router.h"
#include "core/utils/top_notice.h"

// The home screen's QML module is linked statically: every program with the app root imports it
// through this file.
Q_IMPORT_QML_PLUGIN(Corvane_Features_HomePlugin)

namespace corvane {

HomeViewModel::Services homeServicesFor(AppContext& context, AppRouter& router,
                                        TopNotices& toasts) {
  // The callbacks below may outlive the router; the QPointer then turns null and navigation does
  // nothing.
  QPointer<AppRouter> nav(&router);
  // Filled by position, so the entries must keep the order in which HomeViewModel::Services
  // declares its fields.
  return HomeViewModel::Services{
      context.authManager(),
      context.clientApi(),
      context.preferences(),
      context.launchAtStartup(),
      context.vpnConnection(),
      context.clientEvents(),
      context.refreshNotifiers(),
      toasts,
      context.trayConnectBridge(),
      context.clock(),
      context.syncBurstCalm(),
      SubscriptionFeedContext{&context.network(), &context.clock(), &context.diagnosticLog()},
      &context.diagnosticLog(),
      [nav](const QString& location) {
        if (nav) nav->goTo(location);
      },
      [nav](const QString& location) {
        if (nav) nav->pushTo(location);
      },
      {}};
}

}  // namespace corvane
