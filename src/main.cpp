#include <QFont>

#include <cstdio>
#include <QtQml/qqmlextensionplugin.h>

#include "app/app_context.h"
#include "app/error_reporting.h"
#include "app/scene_renderer.h"
#include "app/startup.h"

Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_WidgetsPlugin)

int main(int argc, char** argv) {
  // Last-chance handlers first, so nothing that follows can fail unseen.
  corvane::LastChanceHandler lastChance;

  // Read before the application exists, so --help also works without a display.
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  const corvane::CommandLineOptions commandLine = corvane::parseCommandLine(args);
  if (!commandLine.problem.isEmpty()) {
    std::fprintf(stderr, "corvane: %s\n\n%s", qPrintable(commandLine.problem),
                 qPrintable(corvane::commandLineHelp()));
    return 2;
  }
  if (commandLine.help) {
    std::fputs(qPrintable(corvane::commandLineHelp()), stdout);
    return 0;
  }

  corvane::CorvaneApplication app(argc, argv);
  // Before any window exists.
  corvane::applySceneRenderer();
  QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
  // The closing window does not end the client: it lives on in the tray.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setStyleHint(QFont::SansSerif);
  QGuiApplication::setFont(font);

  corvane::AppContext::Options options = corvane::AppContext::productionOptions();
  options.bffUrls = commandLine.bffUrls;
  corvane::AppContext context(std::move(options));
  corvane::AppDiagnosticLog& diagnosticLog = context.diagnosticLog();
  lastChance.setRecorder(
      [&diagnosticLog](const QString& error, const QString& stack, const QString& source) {
        diagnosticLog.recordZoneError(error, stack, source);
      });
  lastChance.setFrameworkRecorder([&diagnosticLog](QtMsgType type,
                                                   const QMessageLogContext& logContext,
                                                   const QString& message) {
    diagnosticLog.recordFrameworkDetails(
        corvane::FrameworkErrorReport::fromQtMessage(type, logContext, message));
  });
  // The log ends with the context; whatever fails after that is only printed.
  struct DetachRecorders {
    corvane::LastChanceHandler& handler;
    ~DetachRecorders() {
      handler.setRecorder(nullptr);
      handler.setFrameworkRecorder(nullptr);
    }
  } detachRecorders{lastChance};
  corvane::Startup startup(context, lastChance);
  startup.setWatchSessionEnd(true);
  corvane::spawnDetached(startup.run(app.arguments().mid(1)));
  return app.exec();
}
