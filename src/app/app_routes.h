#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <span>

#include "core/api/client_api_models.h"

namespace corvane {

// Where a route's screen sits.
enum class RoutePlacement {
  TopLevel,   // a page of its own, without the tab bar
  ShellTab,   // the root of one of the five tabs
  InsideTab,  // above a tab's root, the tab bar still shown
};

struct AppRoute {
  QStringView path;
  // The screen's class, as the screens are named.
  QStringView screen;
  // The page title (also what a placeholder shows).
  QStringView title;
  RoutePlacement placement;
  // The tab of ShellTab and InsideTab routes; -1 otherwise.
  int tab = -1;
};

// The route table, in its order. Paths are matched exactly.
std::span<const AppRoute> appRoutes();
// The route of `path` (no query), or null.
const AppRoute* findRoute(QStringView path);
// The QML file that draws `screen`: the screens not built yet show a placeholder with the title.
QString screenSource(QStringView screen);

// Open to signed-out users beside the sign-in pages.
bool _isPublicPage(QStringView path);
// The sign-in pages, which a signed-in user is kept off.
bool isSignInPage(QStringView path);

inline constexpr QStringView kSplashPath = u"/splash";
inline constexpr QStringView kLoginPath = u"/login";
inline constexpr QStringView kHomePath = u"/";
inline constexpr QStringView kSubscribePath = u"/subscribe";
inline constexpr QStringView kPayPath = u"/subscribe/pay";

// What the pay screen is built from: the navigation payload of `/subscribe/pay`.
struct PayRouteArgs {
  PaymentSession session;
  QString planName;
  std::optional<double> amountExpected;
  bool prePayHadActive = false;
  std::optional<QString> prePayExpiresAt;
  std::optional<QString> planIdSnapshot;

  // The form QML screens read (the session as its JSON object).
  QVariantMap toVariantMap() const;
};

// Reads the payload handed over with the navigation. None when it is not a map or holds no
// payment session (a PaymentSession value, or a map with a non-empty "id"): the route then
// shows the subscribe screen.
std::optional<PayRouteArgs> readPayRoutePayload(const QVariant& payload);

}  // namespace corvane
