/*
 * Supplies the subscribe and pay screens with services, navigation and desktop actions. The
 * callables hold the router through a guarded pointer, which turns navigation after its
 * destruction into a no-op. Opening the pay screen is the one step that waits: it pushes the page,
 * then follows the router's changes until that page has left the stack.
 */
#include "app/purchase_services.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "app/app_context.h"
#include "app/app_router.h"
#include "core/utils/top_notice.h"

// The subscribe feature's QML module is linked statically: every program with the app root
// imports it through this file.
Q_IMPORT_QML_PLUGIN(Corvane_Features_SubscribePlugin)

namespace corvane {

namespace {

bool holdsPage(const PageStackModel& stack, quint64 key) {
  for (const RoutedPage& p : stack.pages()) {
    if (p.key == key) return true;
  }
  return false;
}

// Puts the pay screen above the subscribe screen and waits until it is gone again (back, or
// "回到首页", which replaces the whole stack); whether the screen below it is still there.
QCoro::Task<bool> openPayScreen(QPointer<AppRouter> router, PayRouteArgs args) {
  if (!router) co_return false;
  const std::vector<RoutedPage>& before = router->pages()->pages();
  // The opener's key is taken before the push, while the last page is still the one that will lie
  // below the pay screen. With an empty stack there is no opener, and the final result is false.
  const std::optional<quint64> opener =
      before.empty() ? std::nullopt : std::optional<quint64>(before.back().key);
  const bool shown = co_await router->push(kPayPath.toString(), args.toVariantMap());
  if (!router || !shown) co_return false;
  const RoutedPage* top = router->pages()->top();
  // A successful push is not enough: if another page is on top by now, its key would be the wrong
  // one to wait for.
  if (!top || top->route->path != kPayPath) co_return false;
  const quint64 key = top->key;
  // `changed` does not say what changed, so the stack is searched again after each signal. With
  // opener 4 and pay page 5, [4, 5, 6] keeps waiting, [4] ends with true, and a replaced stack [7]
  // ends with false.
  while (router && holdsPage(*router->pages(), key)) {
    co_await qCoro(router.data(), &AppRouter::changed);
  }
  co_return router&& opener&& holdsPage(*router->pages(), *opener);
}

}  // namespace

SubscribeServices subscribeServicesFor(AppContext& context, AppRouter& router, TopNotices& toasts) {
  QPointer<AppRouter> nav(&router);
  return SubscribeServices{context.authManager(),
                           context.clientApi(),
                           context.clientEvents(),
                           context.refreshNotifiers(),
                           toasts,
                           context.clock(),
                           &context.diagnosticLog(),
                           [nav](const QString& location) {
                             if (nav) nav->goTo(location);
                           },
                           [nav](const QString& location) {
                             if (nav) nav->pushTo(location);
                           },
                           [nav] {
                             if (nav) nav->pop();
                           },
                           [nav](PayRouteArgs args) { return openPayScreen(nav, std::move(args)); },
                           [](const QUrl& url) { return QDesktopServices::openUrl(url); },
                           [](const QString& text) {
                             if (QClipboard* clipboard = QGuiApplication::clipboard())
                               clipboard->setText(text);
                           },
                           [](const QVariant& payload) { return readPayRoutePayload(payload); }};
}

}  // namespace corvane
