#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "auth/auth_api_result.h"

namespace corvane {

class AppContext;
class DesktopShell;
class LastChanceHandler;
class SessionEndWatcher;
class VpnClientApp;
class MainWindow;
class SingleInstanceGuard;

// The switches read before anything is built: --help, and --bff URLS (the backend base URLs
// for this run, as corvanectl takes them). `problem` says what is wrong with an unusable one.
struct CommandLineOptions {
  bool help = false;
  std::optional<QStringList> bffUrls;
  QString problem;
};
CommandLineOptions parseCommandLine(const QStringList& args);
// The text of --help.
QString commandLineHelp();

// The client's start-up sequence, from the preferences to the first screen, and the two
// command-line switches that change it.
class Startup : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kBackendRefreshDelayMs = 2000;

  Startup(AppContext& context, LastChanceHandler& lastChance, QObject* parent = nullptr);
  ~Startup() override;

  // Everything after the last-chance handlers, inside a guarded scope: an error that escapes
  // is recorded and printed and the remaining steps do not run.
  QCoro::Task<> run(QStringList args);

  // Returns true only in the first instance; a later one hands its arguments over and ends.
  QCoro::Task<bool> ensureSingleInstance(const QStringList& args);
  QCoro::Task<> initWindowEarly();
  QCoro::Task<> runUninstallCleanupAndExit();
  void _showExistingWindow();

  MainWindow* mainWindow() const { return window_.get(); }
  // Tray, close button and the exit sequence (exists from the single-instance step on).
  DesktopShell* desktopShell() const { return desktop_.get(); }
  VpnClientApp* appRoot() const { return appRoot_.get(); }
  // Where the router starts (the bare root: the splash).
  void setInitialLocation(const QString& location) { initialLocation_ = location; }
  // Watch the session manager and SIGTERM (the client, not tests).
  void setWatchSessionEnd(bool on) { watchSessionEnd_ = on; }
  // What restoring the stored session ended in; none until the splash has done it.
  std::optional<AuthBootstrapResult> authBootstrapResult() const { return authBootstrap_; }

  // Ends the event loop with `code` once it runs (also when called before exec()).
  static void quitProcess(int code);

 Q_SIGNALS:
  // Start-up reached the running client (the first screen is on its way).
  void started();
  // The splash restored the stored session (or found that the user must sign in).
  void authBootstrapped(corvane::AuthBootstrapResult result);

 private:
  QCoro::Task<> runSteps(QStringList args);
  void onSecondInstance(const QStringList& args);

  // Calls into parts of the client that join later; each names what will fill it.
  QCoro::Task<> initDiagnosticLog();                 // diagnostic log: reads its file switch
  QCoro::Task<> initRuntimeBackendConfig();          // persisted backend base URLs
  void scheduleRuntimeBackendRefresh();              // refresh of those URLs, 2 s later
  QCoro::Task<> requestAppExitForUninstall();        // the exit sequence with uninstall set
  void repairTunnelLeftovers();  // what a killed run left (desktop proxy, kill switch)
  void startAppRoot();                               // the app root with its routes
  void ensureDesktopShell();

  AppContext& context_;
  LastChanceHandler& lastChance_;
  std::unique_ptr<SingleInstanceGuard> singleInstance_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<DesktopShell> desktop_;
  std::unique_ptr<VpnClientApp> appRoot_;
  std::unique_ptr<SessionEndWatcher> sessionEnd_;
  QString initialLocation_;
  bool watchSessionEnd_ = false;
  std::optional<AuthBootstrapResult> authBootstrap_;
};

}  // namespace corvane
