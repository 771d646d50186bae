#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <vector>

#include <qcoro/qcorotask.h>

namespace corvane::test {

// Points HOME and the XDG directories at a private temporary tree for the lifetime of the
// object, so tests never touch the real user's settings, autostart entries or sockets.
class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  QString root() const { return dir_.path(); }
  QString path(const QString& rel) const { return dir_.filePath(rel); }

 private:
  QTemporaryDir dir_;
  std::vector<std::pair<QByteArray, QByteArray>> saved_;
  std::vector<QByteArray> unset_;
};

// Runs the event loop until `task` finishes (or `timeoutMs` of real time passes) and returns
// its result. For tests that talk to real local peers.
template <typename T>
T waitFor(QCoro::Task<T>&& task, int timeoutMs = 10000);
void waitFor(QCoro::Task<>&& task, int timeoutMs = 10000);

// Spins the event loop until `pred` holds or `timeoutMs` of real time passes.
bool spinUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

}  // namespace corvane::test

#include "temp_env_impl.h"
