/*
 * Supplies the tab bar's entries, reacts to taps and computes the width of the content column. A
 * tap polls for events, then refreshes home if needed, and switches the branch last.
 */
#include "app/main_shell.h"

#include <QVariantMap>

#include <algorithm>

#include "app/app_router.h"
#include "core/services/refresh_notifiers.h"

namespace corvane {

namespace {

struct Tab {
  const char* label;
  const char* icon;
  const char* route;
};

// The position of an entry is the index that tapTab() passes to goBranch(), so reordering rows
// here changes which branch a tab opens.
constexpr Tab kTabs[AppRouter::kTabCount] = {
    {"主页", "shield", "/"},
    {"服务器", "globe", "/servers"},
    {"选线", "route", "/lines"},
    {"安全", "security", "/security"},
    {"我的", "account", "/profile"},
};

}  // namespace

MainShell::MainShell(AppRouter& router, RefreshNotifier& homeTabRefresh,
                     std::function<void()> pollEvents, QObject* parent)
    : QObject(parent),
      router_(router),
      homeTabRefresh_(homeTabRefresh),
      pollEvents_(std::move(pollEvents)) {}

QVariantList MainShell::tabs() const {
  QVariantList out;
  for (const Tab& t : kTabs) {
    out << QVariantMap{{QStringLiteral("label"), QString::fromUtf8(t.label)},
                       {QStringLiteral("icon"), QString::fromLatin1(t.icon)},
                       {QStringLiteral("route"), QString::fromLatin1(t.route)}};
  }
  return out;
}

void MainShell::tapTab(int index) {
  if (index < 0 || index >= AppRouter::kTabCount) return;
  if (pollEvents_) pollEvents_();
  if (index == 0) homeTabRefresh_.raise();
  router_.goBranch(index);
}

// Examples: 300 gives 400, 700 stays 700, 900 stays 900, and 901 drops to 448.
qreal MainShell::contentColumnWidth(qreal available) {
  if (available > kColumnMaxAvailable) return kColumnWide;
  return std::max<qreal>(available, kColumnMin);
}

}  // namespace corvane
