#include "staging.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QSettings>
#include <QTimer>

#include "app/desktop_shell.h"
#include "app/main_window.h"
#include "app/vpn_client_app.h"
#include "core/time/system_clock.h"
#include "platform/platform_factory.h"

namespace corvane::snapshots {

void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool settleUntil(const std::function<bool()>& done, int limitMs) {
  for (int waited = 0; waited < limitMs && !done(); waited += 50) settle(50);
  return done();
}

QQuickItem* findVisibleItem(QQuickItem* from, const QString& objectName) {
  QList<QQuickItem*> todo{from};
  while (!todo.isEmpty()) {
    QQuickItem* item = todo.takeFirst();
    if (item->objectName() == objectName && item->isVisible()) return item;
    todo << item->childItems();
  }
  return nullptr;
}

StagedClient::StagedClient() = default;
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
  if (!window->ensureInitialized()) return false;
  window->setReduceMotion(true);
  root->attachTo(*window->engine());
  if (beforeRoot) beforeRoot();
  window->setRootSource(QUrl(QStringLiteral("qrc:/Corvane/App/AppRoot.qml")));
  window->initWindowEarly();
  return true;
}

}  // namespace corvane::snapshots
