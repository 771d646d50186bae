#pragma once

#include <QByteArray>
#include <QProcess>

#include "temp_env.h"

namespace corvane::test {

// The next line `process` writes to its standard output (with its line end), or nothing when
// it ends or stays silent for `timeoutMs` of real time.
inline QByteArray nextLine(QProcess& process, int timeoutMs) {
  QByteArray line;
  spinUntil(
      [&] {
        if (process.canReadLine()) line = process.readLine();
        return !line.isEmpty() || process.state() == QProcess::NotRunning;
      },
      timeoutMs);
  return line;
}

}  // namespace corvane::test
