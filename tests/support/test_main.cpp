#include <QCoreApplication>

#include <gtest/gtest.h>

#ifdef CORVANE_GUI_TEST
#include <QtQml/qqmlextensionplugin.h>

#include "app/error_reporting.h"
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_WidgetsPlugin)
using TestApplication = corvane::CorvaneApplication;
#else
using TestApplication = QCoreApplication;
#endif

// One Qt application object for the whole test binary; tests drive its event loop as needed.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests run headless unless told otherwise (also when CTest lists the cases); programs the
  // tests start inherit this.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("CorvaneTests"));
  QCoreApplication::setApplicationName(QStringLiteral("corvane-tests"));
  return RUN_ALL_TESTS();
}
