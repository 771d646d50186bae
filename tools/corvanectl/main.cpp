/*
 * Sets up the Qt application and the standard streams, passes the arguments after the program name
 * to runCommandLine and returns its result as the exit code.
 */
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#include "command.h"
#include "core/storage/private_files.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("corvanectl"));
  QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
  // Done before any command runs.
  corvane::tightenClientDirectories();

  QTextStream out(stdout);
  QTextStream err(stderr);
  QTextStream in(stdin);
  corvane::ctl::CommandIo io{out, err, in};
  const int code = corvane::ctl::runCommandLine(QCoreApplication::arguments().mid(1), io);
  out.flush();
  err.flush();
  return code;
}
