/*
 * Assembles the services for the servers screen and the line-selection screen. Both draw on the
 * same `context` and get a subscription feed context made of its network, clock and log.
 * Navigation is handed over as callables that hold the router weakly, so they may outlive it.
 */
#include "app/servers_services.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QPointer>

#include "app/app_context.h"
#include "app/app_router.h"
#include "core/utils/top_notice.h"

// The screens' QML modules are linked statically: every program with the app root imports them
// through this file.
Q_IMPORT_QML_PLUGIN(Corvane_Features_ServersPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_Features_LineSelectionPlugin)

namespace corvane {

namespace {

// `push` is fixed when the callable is made: true sends locations to pushTo, false to goTo. Once
// the router is destroyed, calls are ignored.
std::function<void(const QString&)> navigation(AppRouter& router, bool push) {
  QPointer<AppRouter> nav(&router);
  return [nav, push](const QString& location) {
    if (!nav) return;
    if (push) {
      nav->pushTo(location);
    } else {
      nav->goTo(location);
    }
  };
}

}  // namespace

ServersViewModel::Services serversServicesFor(AppContext& context, AppRouter& router,
                                              TopNotices& toasts) {
  return ServersViewModel::Services{
      context.authManager(),
      context.clientApi(),
      context.preferences(),
      context.vpnConnection(),
      context.refreshNotifiers(),
      toasts,
      context.clock(),
      context.syncBurstCalm(),
      SubscriptionFeedContext{&context.network(), &context.clock(), &context.diagnosticLog()},
      &context.diagnosticLog(),
      navigation(router, true),
      {}};
}

LineSelectionViewModel::Services lineSelectionServicesFor(AppContext& context, AppRouter& router,
                                                          TopNotices& toasts,
                                                          LineQualityTestService& tester) {
  // The last two entries have the same type, so the compiler would not notice a swap: goTo comes
  // first, then pushTo.
  return LineSelectionViewModel::Services{
      context.authManager(),
      context.clientApi(),
      tester,
      SubscriptionFeedContext{&context.network(), &context.clock(), &context.diagnosticLog()},
      context.preferences(),
      context.vpnConnection(),
      context.refreshNotifiers(),
      toasts,
      &context.diagnosticLog(),
      navigation(router, false),
      navigation(router, true)};
}

}  // namespace corvane
