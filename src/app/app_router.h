#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/app_routes.h"
#include "auth/auth_api_result.h"

namespace corvane {

class AuthManager;
class LaunchAtStartupService;

// One page of a navigation stack.
struct RoutedPage {
  quint64 key = 0;
  const AppRoute* route = nullptr;
  // The path with its query, as navigated to.
  QString location;
  // What the screen is built from: "scene" for the subscribe screen, the pay payload's fields.
  QVariantMap arguments;
};

// A navigation stack the window draws: every page stays built (and keeps its state) while
// others lie above it; only the top one is shown.
class PageStackModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the router")
  Q_PROPERTY(int count READ count NOTIFY countChanged)
 public:
  enum Role { KeyRole = Qt::UserRole + 1, PathRole, LocationRole, TitleRole, ScreenRole,
              SourceRole, ArgumentsRole };
  using QAbstractListModel::QAbstractListModel;

  int count() const { return static_cast<int>(pages_.size()); }
  const std::vector<RoutedPage>& pages() const { return pages_; }
  const RoutedPage* top() const { return pages_.empty() ? nullptr : &pages_.back(); }
  QStringList paths() const;

  void push(RoutedPage page);
  void pop();
  // Keeps the pages `pages` shares with the stack from the bottom, rebuilds the rest.
  void replace(std::vector<RoutedPage> pages);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();

 private:
  std::vector<RoutedPage> pages_;
};

// The route table with its guard: decides where each navigation ends, and keeps the stacks the
// window draws. The root stack holds top-level pages; the main shell is one entry in it
// (screen "MainShell"), with one stack per tab that survives tab switches.
class AppRouter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("created by the app root")
  Q_PROPERTY(QString location READ location NOTIFY changed)
  Q_PROPERTY(int currentTab READ currentTab NOTIFY changed)
  Q_PROPERTY(PageStackModel* pages READ pages CONSTANT)
 public:
  static constexpr int kTabCount = 5;
  static constexpr int kMaxRedirects = 5;

  // The guard: where a navigation to `path` (no query) goes instead, or none to stay.
  using Guard = std::function<QCoro::Task<std::optional<QString>>(QString path)>;

  // With the client's own guard (`_redirect`).
  AppRouter(AuthManager& auth, LaunchAtStartupService& launch, QObject* parent = nullptr);
  // With another guard (tests of the redirect limit).
  explicit AppRouter(Guard guard, QObject* parent = nullptr);
  ~AppRouter() override;

  QString location() const;
  int currentTab() const { return currentTab_; }
  PageStackModel* pages() { return &root_; }
  Q_INVOKABLE corvane::PageStackModel* branch(int tab);

  // Starts at `initial`; the bare root ("/" or empty) starts at the splash.
  QCoro::Task<bool> start(QString initial = QString());
  // Replaces the stacks with the location's (after the guard). False when the guard or the
  // table refused it, or a later navigation overtook it.
  QCoro::Task<bool> go(QString location, QVariant payload = {});
  // Puts the location's page above the current one (inside its tab for tab pages).
  QCoro::Task<bool> push(QString location, QVariant payload = {});
  Q_INVOKABLE void goTo(const QString& location, const QVariant& payload = {});
  Q_INVOKABLE void pushTo(const QString& location, const QVariant& payload = {});
  // Back: the top page of the root stack, else of the current tab.
  Q_INVOKABLE void pop();
  // Shows tab `index` with its own stack as it was left.
  void goBranch(int index);

  // The guard of every navigation.
  QCoro::Task<std::optional<QString>> _redirect(QString path);

 Q_SIGNALS:
  void changed();
  // The splash restored the stored session or found that the user must sign in.
  void authBootstrapped(corvane::AuthBootstrapResult result);

 private:
  QCoro::Task<bool> navigate(QString location, QVariant payload, bool push);
  // Through the guard; none when the chain of redirects is too long.
  QCoro::Task<std::optional<QString>> resolve(QString location);
  RoutedPage makePage(const AppRoute* route, const QString& location, const QVariantMap& args);
  void showShell(int tab);
  void apply(const AppRoute* route, const QString& location, const QVariant& payload, bool push);

  Guard guard_;
  AuthManager* auth_ = nullptr;
  LaunchAtStartupService* launch_ = nullptr;
  PageStackModel root_;
  std::array<PageStackModel*, kTabCount> branches_{};
  int currentTab_ = 0;
  quint64 nextKey_ = 1;
  quint64 generation_ = 0;
};

}  // namespace corvane
