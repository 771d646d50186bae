/*
 * Turns a location into the pages on screen. A navigation takes a generation number, passes
 * through the guard until the target settles, is looked up in the route table and then applied to
 * the stacks. The root stack holds top-level pages and at most one shell entry, which stands for
 * the five tab stacks. The guard is asynchronous, so a navigation that resumes checks that the
 * router still exists and that no newer navigation has begun before it touches the stacks.
 */
#include "app/app_router.h"

#include <QPointer>
#include <QUrlQuery>

#include "auth/auth_manager.h"
#include "core/services/launch_at_startup_service.h"

namespace corvane {

namespace {

// The shell's entry in the root stack.
constexpr AppRoute kShellRoute{u"", u"MainShell", u"Corvane", RoutePlacement::TopLevel};

QString pathOf(const QString& location) {
  const qsizetype q = location.indexOf(QLatin1Char('?'));
  return q < 0 ? location : location.left(q);
}

QUrlQuery queryOf(const QString& location) {
  const qsizetype q = location.indexOf(QLatin1Char('?'));
  return q < 0 ? QUrlQuery() : QUrlQuery(location.mid(q + 1));
}

QVariantMap subscribeArguments(const QString& location) {
  const QUrlQuery query = queryOf(location);
  QVariantMap args;
  // Absent gives none.
  args[QStringLiteral("scene")] = query.hasQueryItem(QStringLiteral("scene"))
                                      ? QVariant(query.queryItemValue(
                                            QStringLiteral("scene"), QUrl::FullyDecoded))
                                      : QVariant();
  return args;
}

}  // namespace

// --- PageStackModel --------------------------------------------------------------------------

QStringList PageStackModel::paths() const {
  QStringList out;
  for (const RoutedPage& p : pages_) out << p.route->path.toString();
  return out;
}

void PageStackModel::push(RoutedPage page) {
  beginInsertRows({}, count(), count());
  pages_.push_back(std::move(page));
  endInsertRows();
  Q_EMIT countChanged();
}

void PageStackModel::pop() {
  if (pages_.empty()) return;
  beginRemoveRows({}, count() - 1, count() - 1);
  pages_.pop_back();
  endRemoveRows();
  Q_EMIT countChanged();
}

// Pages match when route, location and arguments agree; the key is not compared, so a kept page
// keeps its old one. Going from A, B, C to A, D gives keep = 1: rows 1 to 2 are removed, then row
// 1 is inserted, and A is untouched.
void PageStackModel::replace(std::vector<RoutedPage> pages) {
  size_t keep = 0;
  while (keep < pages_.size() && keep < pages.size() && pages_[keep].route == pages[keep].route &&
         pages_[keep].location == pages[keep].location &&
         pages_[keep].arguments == pages[keep].arguments) {
    ++keep;
  }
  if (keep < pages_.size()) {
    beginRemoveRows({}, static_cast<int>(keep), count() - 1);
    pages_.resize(keep);
    endRemoveRows();
  }
  if (keep < pages.size()) {
    beginInsertRows({}, static_cast<int>(keep), static_cast<int>(pages.size()) - 1);
    for (size_t i = keep; i < pages.size(); ++i) pages_.push_back(std::move(pages[i]));
    endInsertRows();
  }
  Q_EMIT countChanged();
}

int PageStackModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant PageStackModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const RoutedPage& p = pages_[static_cast<size_t>(index.row())];
  switch (role) {
    case KeyRole: return p.key;
    case PathRole: return p.route->path.toString();
    case LocationRole: return p.location;
    case TitleRole: return p.route->title.toString();
    case ScreenRole: return p.route->screen.toString();
    case SourceRole: return screenSource(p.route->screen);
    case ArgumentsRole: return p.arguments;
    default: return {};
  }
}

QHash<int, QByteArray> PageStackModel::roleNames() const {
  return {{KeyRole, "pageKey"},     {PathRole, "path"},         {LocationRole, "location"},
          {TitleRole, "pageTitle"}, {ScreenRole, "screen"},     {SourceRole, "pageSource"},
          {ArgumentsRole, "pageArguments"}};
}

// --- AppRouter -------------------------------------------------------------------------------

AppRouter::AppRouter(AuthManager& auth, LaunchAtStartupService& launch, QObject* parent)
    : AppRouter(Guard(), parent) {
  // With a guard passed in, auth_ and launch_ stay null, so _redirect, which dereferences them,
  // must not be called on such a router.
  auth_ = &auth;
  launch_ = &launch;
  guard_ = [this](QString path) { return _redirect(std::move(path)); };
}

AppRouter::AppRouter(Guard guard, QObject* parent)
    : QObject(parent), guard_(std::move(guard)), root_(this) {
  // The parent deletes these models and keeps QML from taking ownership of the pointers branch()
  // returns. root_ is a member and leaves the child list when it is destroyed, before the QObject
  // base.
  for (auto& b : branches_) b = new PageStackModel(this);
}

AppRouter::~AppRouter() = default;

PageStackModel* AppRouter::branch(int tab) {
  return tab >= 0 && tab < kTabCount ? branches_[static_cast<size_t>(tab)] : nullptr;
}

QString AppRouter::location() const {
  const RoutedPage* top = root_.top();
  if (!top) return QString();
  if (top->route != &kShellRoute) return top->location;
  const RoutedPage* tabTop = branches_[static_cast<size_t>(currentTab_)]->top();
  return tabTop ? tabTop->location : QString();
}

QCoro::Task<bool> AppRouter::start(QString initial) {
  if (initial.isEmpty() || initial == u"/") initial = kSplashPath.toString();
  co_return co_await go(std::move(initial));
}

QCoro::Task<bool> AppRouter::go(QString location, QVariant payload) {
  co_return co_await navigate(std::move(location), std::move(payload), false);
}

QCoro::Task<bool> AppRouter::push(QString location, QVariant payload) {
  co_return co_await navigate(std::move(location), std::move(payload), true);
}

void AppRouter::goTo(const QString& location, const QVariant& payload) {
  // The lambda takes its values as parameters because those are copied into the coroutine frame,
  // while captures would die with the temporary lambda. The task runs on after its handle is
  // dropped.
  [](QPointer<AppRouter> self, QString l, QVariant p) -> QCoro::Task<> {
    if (self) co_await self->go(std::move(l), std::move(p));
  }(this, location, payload);
}

void AppRouter::pushTo(const QString& location, const QVariant& payload) {
  [](QPointer<AppRouter> self, QString l, QVariant p) -> QCoro::Task<> {
    if (self) co_await self->push(std::move(l), std::move(p));
  }(this, location, payload);
}

QCoro::Task<bool> AppRouter::navigate(QString location, QVariant payload, bool push) {
  // Taken before the first suspension, so the latest call wins. If /servers takes 1 and /lines
  // takes 2 while the first still waits, the first resumes, sees 1 against 2 and returns false.
  // self is tested first, since generation_ is gone with a deleted router.
  const quint64 generation = ++generation_;
  QPointer<AppRouter> self(this);
  const std::optional<QString> target = co_await resolve(location);
  if (!self || generation != generation_) co_return false;
  if (!target) {
    qWarning("router: too many redirects from %s", qPrintable(location));
    co_return false;
  }
  const AppRoute* route = findRoute(pathOf(*target));
  if (!route) {
    qWarning("router: no route for %s", qPrintable(*target));
    co_return false;
  }
  // The payload belongs to the location it was given for.
  apply(route, *target, *target == location ? payload : QVariant(), push);
  co_return true;
}

QCoro::Task<std::optional<QString>> AppRouter::resolve(QString location) {
  QPointer<AppRouter> self(this);
  // Five redirects are followed; a sixth gives none. Each new target goes through the guard again:
  // /splash may become /, which is then checked in turn. The guard sees the bare path, but its
  // answer is compared with the full location, query included.
  for (int redirects = 0;; ++redirects) {
    const std::optional<QString> next = co_await guard_(pathOf(location));
    if (!self) co_return std::nullopt;
    if (!next || *next == location) co_return location;
    if (redirects == kMaxRedirects) co_return std::nullopt;
    location = *next;
  }
}

QCoro::Task<std::optional<QString>> AppRouter::_redirect(QString path) {
  QPointer<AppRouter> self(this);
  if (path == kSplashPath) {
    const AuthBootstrapResult result = co_await auth_->bootstrapAuth();
    if (!self) co_return std::nullopt;
    Q_EMIT authBootstrapped(result);
    if (result == AuthBootstrapResult::needLogin) {
      launch_->clearAutoConnectOnStartupLaunch();
      co_return kLoginPath.toString();
    }
    co_await auth_->ensureFreshSession();
    co_return kHomePath.toString();
  }
  // Signed out, a path that is neither public nor a sign-in page goes to login, unknown paths
  // included, because the table is consulted after the guard.
  const std::optional<AuthSession> session = co_await auth_->loadSession();
  if (!session) {
    if (isSignInPage(path) || _isPublicPage(path)) co_return std::nullopt;
    co_return kLoginPath.toString();
  }
  if (isSignInPage(path)) co_return kHomePath.toString();
  co_return std::nullopt;
}

RoutedPage AppRouter::makePage(const AppRoute* route, const QString& location,
                               const QVariantMap& args) {
  return RoutedPage{nextKey_++, route, location, args};
}

// Leaves the shell as the sole root entry. If it already lies at the bottom, replace matches it
// and drops just the pages above, so shell, /about becomes the shell with its old key. The tab
// stacks are not touched.
void AppRouter::showShell(int tab) {
  const RoutedPage* top = root_.top();
  if (!top || top->route != &kShellRoute || root_.count() != 1) {
    std::vector<RoutedPage> pages;
    pages.push_back(makePage(&kShellRoute, QString(), {}));
    root_.replace(std::move(pages));
  }
  currentTab_ = tab;
}

void AppRouter::apply(const AppRoute* route, const QString& location, const QVariant& payload,
                      bool push) {
  if (route->placement == RoutePlacement::TopLevel) {
    std::vector<RoutedPage> pages;
    if (route->path == kPayPath) {
      const AppRoute* subscribe = findRoute(kSubscribePath);
      const std::optional<PayRouteArgs> pay = readPayRoutePayload(payload);
      // Without a usable payload the pay route shows the subscribe page alone. With one, go builds
      // subscribe below pay so that back leads there, while push puts pay straight on the current
      // page.
      if (!push || !pay) pages.push_back(makePage(subscribe, location, subscribeArguments(location)));
      if (pay) pages.push_back(makePage(route, location, pay->toVariantMap()));
    } else if (route->path == kSubscribePath) {
      pages.push_back(makePage(route, location, subscribeArguments(location)));
    } else {
      pages.push_back(makePage(route, location, {}));
    }
    if (push) {
      for (RoutedPage& p : pages) root_.push(std::move(p));
    } else {
      // Going to a top-level page empties the tab stacks too, so a tab opened later starts from
      // its root again; a push leaves them alone.
      for (PageStackModel* b : branches_) b->replace({});
      root_.replace(std::move(pages));
    }
    Q_EMIT changed();
    return;
  }

  // A tab page: the shell, with the tab's stack.
  PageStackModel* tabStack = branches_[static_cast<size_t>(route->tab)];
  // For a ShellTab route this finds the route itself. A tab number used in the table needs a
  // ShellTab row, since tabRoot is dereferenced below.
  const AppRoute* tabRoot = nullptr;
  for (const AppRoute& r : appRoutes()) {
    if (r.placement == RoutePlacement::ShellTab && r.tab == route->tab) tabRoot = &r;
  }
  const bool shellOnTop = root_.top() && root_.top()->route == &kShellRoute;
  if (!(push && shellOnTop)) showShell(route->tab);
  currentTab_ = route->tab;
  if (push && route->placement == RoutePlacement::InsideTab) {
    // A page inside a tab needs the root below it: pushing /profile/devices onto an empty tab 4
    // gives /profile, /profile/devices.
    if (tabStack->count() == 0) tabStack->push(makePage(tabRoot, tabRoot->path.toString(), {}));
    tabStack->push(makePage(route, location, {}));
  } else if (push && tabStack->count() > 0) {
    // Pushing a tab's root shows that tab as it was left.
  } else {
    // From /profile, /profile/change-password to /profile/devices, replace keeps the /profile page
    // with its state and swaps the one above it.
    std::vector<RoutedPage> pages;
    if (route != tabRoot) pages.push_back(makePage(tabRoot, tabRoot->path.toString(), {}));
    pages.push_back(makePage(route, location, {}));
    tabStack->replace(std::move(pages));
  }
  Q_EMIT changed();
}

void AppRouter::goBranch(int index) {
  if (index < 0 || index >= kTabCount) return;
  PageStackModel* tabStack = branches_[static_cast<size_t>(index)];
  showShell(index);
  if (tabStack->count() == 0) {
    for (const AppRoute& r : appRoutes()) {
      if (r.placement == RoutePlacement::ShellTab && r.tab == index) {
        tabStack->push(makePage(&r, r.path.toString(), {}));
      }
    }
  }
  Q_EMIT changed();
}

void AppRouter::pop() {
  if (root_.count() > 1) {
    root_.pop();
  } else if (root_.top() && root_.top()->route == &kShellRoute) {
    PageStackModel* tabStack = branches_[static_cast<size_t>(currentTab_)];
    // The last page of a tab stays, so back on a tab root removes nothing, though changed is still
    // emitted.
    if (tabStack->count() > 1) tabStack->pop();
  }
  Q_EMIT changed();
}

}  // namespace corvane
