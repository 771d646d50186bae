#pragma once

// Runs the built command-line tool and collects what it printed.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

#include "temp_env.h"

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

// The tool started on `args` with `input` on its standard input; the caller waits for it with
// finishServing.
inline std::unique_ptr<QProcess> startCorvanectl(const QStringList& args,
                                                 const QByteArray& input = {}) {
  auto process = std::make_unique<QProcess>();
  process->start(corvanectlPath(), args);
  process->waitForStarted(10000);
  process->write(input);
  process->closeWriteChannel();
  return process;
}

// Waits for the tool while this process's event loop turns, so the test's own servers answer
// it; trims what it printed. Exit code -1 when it did not end within 60 s.
inline ToolRun finishServing(QProcess& process) {
  if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
          QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

inline ToolRun runCorvanectlServing(const QStringList& args, const QByteArray& input = {}) {
  return finishServing(*startCorvanectl(args, input));
}

}  // namespace corvane::test
