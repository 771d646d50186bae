/*
 * Tags failures of background work with the category "subscribe": one function writes a caught
 * exception to the log, if there is one, and the other hands a whole task to spawnLogged.
 */
#include "features/subscribe/subscribe_services.h"

#include <QQmlEngine>

#include "core/diagnostics/app_diagnostic_log.h"
#include "core/diagnostics/exception_text.h"
#include "core/diagnostics/logged_task.h"

namespace corvane {

void recordSubscribeError(AppDiagnosticLog* log, const QString& where, std::exception_ptr error) {
  if (log) log->record(where, QStringLiteral("subscribe"), exceptionText(error));
}

void spawnSubscribeTask(QCoro::Task<> task, AppDiagnosticLog* log, QString where) {
  spawnLogged(std::move(task), log, std::move(where), QStringLiteral("subscribe"));
}

}  // namespace corvane
