#include <QCoreApplication>

#include <gtest/gtest.h>

// One Qt application object for the whole test binary; tests drive its event loop as needed.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("CorvaneTests"));
  QCoreApplication::setApplicationName(QStringLiteral("corvane-tests"));
  return RUN_ALL_TESTS();
}
