#include "app/startup.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <memory>

#include "app/app_context.h"
#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "app/error_reporting.h"
#include "app/main_window.h"
#include "app/session_end.h"
#include "app/single_instance.h"
#include "app/vpn_client_app.h"
#include "auth/auth_manager.h"
#include "core/services/client_events_fetcher.h"
#include "core/services/refresh_notifiers.h"
#include "platform/session_end.h"
#ifdef Q_OS_WIN
#include "platform/windows/session_end_filter.h"
#endif

namespace corvane {

CommandLineOptions parseCommandLine(const QStringList& args) {
  CommandLineOptions options;
  for (int i = 0; i < args.size(); ++i) {
    const QString& arg = args.at(i);
    if (arg == u"--help" || arg == u"-h") {
      options.help = true;
    } else if (arg == u"--bff" || arg.startsWith(u"--bff=")) {
      if (arg == u"--bff" && i + 1 >= args.size()) {
        options.problem = QStringLiteral("--bff needs a comma-separated list of URLs");
        break;
      }
      const QString value = arg == u"--bff" ? args.at(++i) : arg.mid(6);
      QString problem;
      options.bffUrls = parseBffUrlList(value, &problem);
      if (!options.bffUrls) {
        options.problem = QStringLiteral("--bff: ") + problem;
        break;
      }
    }
    // Other arguments are the start-up switches below, read where they are used.
  }
  return options;
}

QString commandLineHelp() {
  return QStringLiteral(
      "Usage: corvane [options]\n"
      "\n"
      "  --auto-connect-on-launch  connect once signed in (what auto-start passes)\n"
      "  --uninstall-cleanup       stop the tunnel of a running client and exit\n"
      "  --bff URLS                the backend base URLs for this run, comma-separated, in\n"
      "                            order (http:// only for local backends); the stored backend\n"
      "                            configuration is neither used nor changed\n"
      "  -h, --help                this text\n");
}

Startup::Startup(AppContext& context, LastChanceHandler& lastChance, QObject* parent)
    : QObject(parent), context_(context), lastChance_(lastChance) {}

Startup::~Startup() {
  // The root reads the desktop shell; it goes first.
  appRoot_.reset();
}

void Startup::quitProcess(int code) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
      Qt::QueuedConnection);
}

QCoro::Task<> Startup::run(QStringList args) {
  try {
    co_await runSteps(std::move(args));
  } catch (...) {
    lastChance_.handle(std::current_exception(), QString::fromLatin1(kLabelStartup));
  }
}

QCoro::Task<> Startup::runSteps(QStringList args) {
  // The application object (the UI toolkit's binding) exists before this runs: see main().
  const bool uninstallCleanup = args.contains(QLatin1String(kUninstallCleanupSwitch));
  context_.launchAtStartup().initializeLaunchAtStartupContext(args);

  context_.preferences().init();
  co_await initDiagnosticLog();
  co_await initRuntimeBackendConfig();
  scheduleRuntimeBackendRefresh();

  if (!co_await ensureSingleInstance(args)) co_return;

  if (uninstallCleanup) {
    co_await runUninstallCleanupAndExit();
    co_return;
  }

  repairTunnelLeftovers();
  co_await initWindowEarly();
  context_.launchAtStartup().syncLaunchAtStartupWithPreference();
  lastChance_.installFrameworkHook();
  startAppRoot();
  Q_EMIT started();
}

QCoro::Task<bool> Startup::ensureSingleInstance(const QStringList& args) {
  singleInstance_ = std::make_unique<SingleInstanceGuard>(context_.clock());
  if (!singleInstance_->tryBecomePrimary()) {
    if (!singleInstance_->sendToPrimary(args)) {
      qWarning("single instance: the running client did not take the message");
    }
    singleInstance_.reset();
    quitProcess(0);
    co_return false;
  }
  connect(singleInstance_.get(), &SingleInstanceGuard::messageReceived, this,
          &Startup::onSecondInstance);
  ensureDesktopShell();
  co_return true;
}

void Startup::onSecondInstance(const QStringList& args) {
  if (args.contains(QLatin1String(kUninstallCleanupSwitch))) {
    spawnDetached([](Startup* self) -> QCoro::Task<> {
      co_await self->requestAppExitForUninstall();
    }(this));
    return;
  }
  // Other switches (auto-connect included) only bring the window forward.
  _showExistingWindow();
}

void Startup::_showExistingWindow() {
  if (!window_) window_ = std::make_unique<MainWindow>();
  window_->showAndFocus();
}

QCoro::Task<> Startup::initWindowEarly() {
  // The end of the operating-system session arrives as "dezezidade/session_end". Until the
  // exit sequence installs its own handler (`_doExit`, which replaces this one), the message
  // stops the tunnel (core, system proxy, kill switch) and ends the process.
  SessionEndChannel::instance().setMessageHandler([this] {
    // Nothing may start a core after the tunnel is stopped here.
    context_.trayConnection().refuseConnects();
    spawnDetached([](TunnelDriver* driver) -> QCoro::Task<> {
      co_await driver->disconnectV2Ray();
      SessionEndChannel::instance().markExitDone();
      quitProcess(0);
    }(&context_.tunnelDriver()));
  });
#ifdef Q_OS_WIN
  installSessionEndFilter(SessionEndChannel::instance());
#endif
  try {
    if (!window_) window_ = std::make_unique<MainWindow>();
    window_->setReduceMotion(context_.preferences().getReduceMotion());
    window_->initWindowEarly();
  } catch (const std::exception&) {
    // The UI still starts without the early sizing.
  }
  co_return;
}

QCoro::Task<> Startup::runUninstallCleanupAndExit() {
  co_await requestAppExitForUninstall();
  quitProcess(0);
}

QCoro::Task<> Startup::initDiagnosticLog() {
  context_.diagnosticLog().initAfterPreferences();
  co_return;
}

QCoro::Task<> Startup::initRuntimeBackendConfig() {
  context_.runtimeBffConfig().init();
  co_return;
}

void Startup::scheduleRuntimeBackendRefresh() {
  // Base URLs given on the command line stay exactly those for the run.
  if (context_.bffPinned()) return;
  RuntimeBffConfigService* runtime = &context_.runtimeBffConfig();
  context_.clock().singleShot(kBackendRefreshDelayMs, this, [runtime] {
    // Fire and forget: the outcome only matters to later requests.
    spawnDetached([](RuntimeBffConfigService* r) -> QCoro::Task<> {
      co_await r->refreshFromServer();
    }(runtime));
  });
}

void Startup::ensureDesktopShell() {
  if (desktop_) return;
  desktop_ = std::make_unique<DesktopShell>(
      DesktopShell::Services{context_.clock(), context_.tunnelDriver(), context_.authManager(),
                             context_.trayConnection(), context_.trayConnectBridge()},
      [](int code) { quitProcess(code); });
  // From here on the end of the operating-system session runs the exit sequence proper.
  SessionEndChannel::instance().setMessageHandler([this] {
    spawnDetached([](DesktopShell* desktop) -> QCoro::Task<> {
      co_await desktop->_shutdownApp(false);
      SessionEndChannel::instance().markExitDone();
    }(desktop_.get()));
  });
  if (watchSessionEnd_ && !sessionEnd_) {
    sessionEnd_ = std::make_unique<SessionEndWatcher>();
    connect(sessionEnd_.get(), &SessionEndWatcher::sessionEnding, desktop_.get(),
            &DesktopShell::_doExit);
  }
}

QCoro::Task<> Startup::requestAppExitForUninstall() {
  // The exit sequence: the tunnel goes down first, so that no core, desktop proxy or kill
  // switch outlives the client.
  ensureDesktopShell();
  co_await desktop_->requestAppExitForUninstall();
}

void Startup::repairTunnelLeftovers() {
  // A client that was killed with its tunnel up left the desktop proxy pointing at a core that
  // is gone (and maybe the kill switch): the host's initialize puts that right now, not only at
  // the first connect. The host leaves alone what a live owner (corvanectl tunnel) has set.
  // Not waited for: the window need not wait for the desktop settings.
  spawnDetached([](TunnelChannel* channel) -> QCoro::Task<> {
    try {
      co_await channel->initialize();
    } catch (const PlatformError& e) {
      qWarning("tunnel host: repair at start-up failed: %s %s", qPrintable(e.code()),
               qPrintable(e.message()));
    }
  }(&context_.tunnelChannel()));
}

void Startup::startAppRoot() {
  // The splash placeholder rests once start-up is done; the routed content replaces it when
  // the layout has settled.
  ensureDesktopShell();
  if (window_) window_->setBusy(false);
  appRoot_ = std::make_unique<VpnClientApp>(context_, *desktop_);
  // Tab taps and returns to the foreground look for queued events (payment success, unbound).
  appRoot_->setEventsPoll([this] {
    static_cast<void>(context_.clientEvents().pollEventsOnUserNavigation());
  });
  connect(appRoot_->router(), &AppRouter::authBootstrapped, this,
          [this](AuthBootstrapResult result) {
            authBootstrap_ = result;
            Q_EMIT authBootstrapped(result);
          });
  if (window_) {
    QPointer<MainWindow> window = window_.get();
    context_.refreshNotifiers().setAfterNextFrameScheduler(
        [window](QObject* context, std::function<void()> fn) {
          if (window) {
            window->afterNextFrame(context, std::move(fn));
          } else {
            RefreshNotifiers::nextEventLoopTurn(context, std::move(fn));
          }
        });
  }
  if (window_ && window_->engine()) {
    appRoot_->attachTo(*window_->engine());
    window_->setRootSource(QUrl(QStringLiteral("qrc:/Corvane/App/AppRoot.qml")));
  }
  appRoot_->start(window_.get(), initialLocation_);
}

}  // namespace corvane
