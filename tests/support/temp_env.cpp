/*
 * Swaps environment variables for the lifetime of an object and lets plain test code wait for
 * asynchronous work. waitFor() starts a small coroutine that awaits the task and notes its end or
 * its exception, while spinUntil() runs the event loop until that note appears.
 */
#include "temp_env.h"

#include <QDir>

#include <cstdlib>

namespace corvane::test {

TempEnv::TempEnv() {
  const QString base = dir_.path();
  const std::pair<const char*, const char*> vars[] = {
      {"HOME", "home"},
      {"XDG_CONFIG_HOME", "config"},
      {"XDG_DATA_HOME", "data"},
      {"XDG_CACHE_HOME", "cache"},
      {"XDG_RUNTIME_DIR", "runtime"},
  };
  for (const auto& [name, sub] : vars) {
    const QString p = base + '/' + QLatin1String(sub);
    QDir().mkpath(p);
    QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsSet(name)) {
      // Set and unset variables are kept apart, so one that was set but empty comes back empty
      // instead of being removed.
      saved_.emplace_back(name, qgetenv(name));
    } else {
      unset_.emplace_back(name);
    }
    qputenv(name, p.toUtf8());
  }
}

TempEnv::~TempEnv() {
  for (const auto& [name, value] : saved_) qputenv(name.constData(), value);
  for (const auto& name : unset_) qunsetenv(name.constData());
}

void waitFor(QCoro::Task<>&& task, int timeoutMs) {
  std::exception_ptr error;
  bool done = false;
  auto runner = [](QCoro::Task<> t, std::exception_ptr& err, bool& flag) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      // Held here and rethrown once the loop has stopped, so the caller of waitFor() sees the
      // task's own exception.
      err = std::current_exception();
    }
    flag = true;
  }(std::move(task), error, done);
  if (!spinUntil([&] { return done; }, timeoutMs)) throw std::runtime_error("waitFor: timed out");
  if (error) std::rethrow_exception(error);
}

bool spinUntil(const std::function<bool()>& pred, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

}  // namespace corvane::test
