/*
 * Builds a complete client in a temporary folder, brings it to a wanted page and account, and
 * saves its window as images. Everything runs on the calling thread: waits are nested event loops,
 * so timers, replies and QML go on while a helper blocks. A client is first opened, then started
 * at a location, then grabbed; the window, root and router are there only after a successful open.
 */
#include "staging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "app/main_window.h"
#include "app/vpn_client_app.h"
#include "auth/auth_manager.h"
#include "core/time/system_clock.h"
#include "platform/platform_factory.h"

namespace corvane::snapshots {

void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The condition is tested before the first pause, so one that already holds costs no time. The
// limit is counted in steps of 50 ms: 120 allows three steps, about 150 ms. The condition runs
// once more for the result, so it must bear repeated calls.
bool settleUntil(const std::function<bool()>& done, int limitMs) {
  for (int waited = 0; waited < limitMs && !done(); waited += 50) settle(50);
  return done();
}

// Searches level by level, so the match nearest to `from` wins. An item counts as visible only if
// its parents are too, which passes over equally named items on hidden pages.
QQuickItem* findVisibleItem(QQuickItem* from, const QString& objectName) {
  QList<QQuickItem*> todo{from};
  while (!todo.isEmpty()) {
    QQuickItem* item = todo.takeFirst();
    if (item->objectName() == objectName && item->isVisible()) return item;
    todo << item->childItems();
  }
  return nullptr;
}

int grabAtWidths(MainWindow& window, const QString& outDir, const std::function<QString(int)>& name,
                 int settleMs, const std::function<void()>& arrange) {
  int written = 0;
  for (int width : {520, 420}) {
    window.window()->resize(width, 900);
    settle(settleMs);
    // Runs after the pause and right before the grab, so an `arrange` that needs time to take
    // effect has to wait itself.
    if (arrange) arrange();
    // A failed save, for instance into a folder that does not exist, is not counted and does not
    // stop the other width.
    if (window.window()->grabWindow().save(QDir(outDir).filePath(name(width)))) ++written;
  }
  return written;
}

LoginDevicePayload snapshotsDevice() {
  return {QStringLiteral("snapshots"), QStringLiteral("snapshots"), QStringLiteral("desktop"),
          QStringLiteral("snapshots")};
}

bool signIn(AuthManager& auth, const QString& email, const QString& password) {
  return await(auth.login(email, password, snapshotsDevice())).success;
}

bool registerNewAccount(AuthManager& auth, const QString& emailPrefix) {
  // The time in milliseconds keeps the address new from run to run, so the backend does not meet
  // an account that exists.
  const QString email =
      QStringLiteral("%1%2@example.com").arg(emailPrefix).arg(QDateTime::currentMSecsSinceEpoch());
  return await(auth.registerAccount(email, QStringLiteral("snapshot-pass-1"))).success;
}

bool storeSession(AuthManager& auth, const QString& id, const QString& email) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  return await(auth.persistSession(AuthSession(QStringLiteral("snapshot-access"),
                                               QStringLiteral("snapshot-refresh"), now.addDays(1),
                                               now.addDays(30), AuthUser{id, email, id}, now)));
}

void signOut(AuthManager& auth) {
  // await() keeps its result in an optional, which cannot hold void, so the logout is wrapped in a
  // task that returns a bool.
  await([](AuthManager& a) -> QCoro::Task<bool> {
    co_await a.logout();
    co_return true;
  }(auth));
}

StagedClient::StagedClient() = default;
// Defined here, where the classes that the header only declares are complete, as unique_ptr needs
// to delete them.
StagedClient::~StagedClient() = default;

bool StagedClient::open(const std::function<void(AppContext::Options&)>& configure,
                        const std::function<void()>& beforeRoot) {
  AppContext::Options o;
  o.clock = std::make_unique<SystemClock>();
  o.settings = std::make_unique<QSettings>(home.filePath("prefs.ini"), QSettings::IniFormat);
  o.autostart = createPlatformAutostart();
  o.executablePath = QCoreApplication::applicationFilePath();
  o.strategiesDir = home.filePath("docs");
  o.diagnosticLogDir = home.filePath("log");
  // Signed in for this run only: never the user's keyring.
  o.secureStore = std::make_unique<MemorySecureStore>();
  // Runs after the defaults, so it can replace any of them, and before the options are moved into
  // the context, which is the last chance to change them.
  configure(o);
  context = std::make_unique<AppContext>(std::move(o));
  context->preferences().init();
  context->runtimeBffConfig().init();
  context->preferences().setReduceMotion(true);
  desktop = std::make_unique<DesktopShell>(
      DesktopShell::Services{context->clock(), context->tunnelDriver(), context->authManager(),
                             context->trayConnection(), context->trayConnectBridge()},
      [](int) {});
  root = std::make_unique<VpnClientApp>(*context, *desktop);
  window = std::make_unique<MainWindow>();
  // The engine is used from here on, so a window that cannot start ends the open; what was built
  // so far stays until the client is destroyed.
  if (!window->ensureInitialized()) return false;
  window->setReduceMotion(true);
  root->attachTo(*window->engine());
  if (beforeRoot) beforeRoot();
  // Loaded only after the root and the caller's providers are attached, so the page finds them
  // from its first binding on.
  window->setRootSource(QUrl(QStringLiteral("qrc:/Corvane/App/AppRoot.qml")));
  window->initWindowEarly();
  return true;
}

void aimAt(AppContext::Options& o, const QString& bff) {
  o.bffAddresses = BffBuiltinAddresses{bff, {}, QString()};
  o.checkHosts = ConnectionCheckHosts::allAt(QStringLiteral("127.0.0.1:9"));
}

bool LocalBackend::start() {
  // Port 0 lets the system pick a free one; listen() returns the port it got, or 0 on failure.
  return (port_ = listen(QHostAddress::LocalHost, 0)) != 0;
}

QString LocalBackend::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

bool StagedClient::openAt(LocalBackend& backend) {
  if (!backend.start()) return false;
  // Read only after start(), as the port in it is 0 until then.
  const QString url = backend.baseUrl();
  if (!open([&](AppContext::Options& o) { o.bffUrls = QStringList{url}; })) return false;
  window->setBusy(false);
  return true;
}

bool StagedClient::startAt(const QString& location) {
  root->start(window.get(), location);
  // Needs the exact location: if the router redirects elsewhere, this waits the full 10 s and
  // returns false.
  return settleUntil([&] { return root->router()->location() == location; }, 10000);
}

QQuickItem* StagedClient::visibleItem(const QString& name) const {
  return findVisibleItem(window->window()->contentItem(), name);
}

void Shots::grab(StagedClient& client, const QString& state, const std::function<void()>& arrange) {
  written += grabAtWidths(
      *client.window, outDir,
      [&](int width) { return QStringLiteral("%1%2-%3.png").arg(prefix, state).arg(width); },
      settleMs, arrange);
}

}  // namespace corvane::snapshots
