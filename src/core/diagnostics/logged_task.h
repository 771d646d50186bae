#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/diagnostics/app_diagnostic_log.h"
#include "core/diagnostics/exception_text.h"

namespace corvane {

// Runs a task nobody waits for; a failure is written to `log` (as `where`, tagged `source`)
// instead of escaping into the event loop.
inline void spawnLogged(QCoro::Task<> task, AppDiagnosticLog* log, QString where, QString source) {
  [](QCoro::Task<> t, AppDiagnosticLog* log, QString where, QString source) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      if (log) log->record(where, source, exceptionText(std::current_exception()));
    }
  }(std::move(task), log, std::move(where), std::move(source));
}

}  // namespace corvane
