#pragma once

// Runs the built command-line tool and collects what it printed.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace corvane::test {

struct ToolRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// The tool is built into the same directory as the tests.
inline QString corvanectlPath() {
  QString dir = qEnvironmentVariable("CORVANE_BIN_DIR");
#ifdef CORVANE_BIN_DIR
  if (dir.isEmpty()) dir = QStringLiteral(CORVANE_BIN_DIR);
#endif
  if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath();
  return dir + QStringLiteral("/corvanectl");
}

// Exit code -1 when the tool did not start, crashed or ran longer than 30 s.
inline ToolRun runCorvanectl(const QStringList& args, const QByteArray& input = {}) {
  QProcess process;
  process.start(corvanectlPath(), args);
  if (!process.waitForStarted(10000)) return {};
  process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(30000)) return {};
  if (process.exitStatus() != QProcess::NormalExit) return {};
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace corvane::test
