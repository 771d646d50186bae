/*
 * Collects errors that nothing else caught and reports them. Exceptions from detached coroutines
 * and Qt event handlers are turned into text, given to an optional recorder and printed to stderr;
 * Qt's own messages take a separate path through the message hook. Both paths find the active
 * handler through one global pointer.
 */
#include "app/error_reporting.h"

#include <cstdio>

#include "core/diagnostics/app_diagnostic_log.h"
#include "core/diagnostics/exception_text.h"

namespace corvane {
namespace {
// Set by the constructor, so the handler created last is the one in use.
LastChanceHandler* g_current = nullptr;  // the one installed by main (or a test)
}

void _reportUnhandledError(const QString& error, const QString& stack, const QString& source) {
  // Error texts can carry what a request carried; the console gets the same blanking as the log.
  QString text = QStringLiteral("Unhandled error (%1): %2")
                     .arg(source, AppDiagnosticLog::_sanitize(error));
  if (!stack.isEmpty()) text += '\n' + AppDiagnosticLog::_sanitize(stack);
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

LastChanceHandler::LastChanceHandler() { g_current = this; }

LastChanceHandler::~LastChanceHandler() {
  if (hookInstalled_) qInstallMessageHandler(previous_);
  // Cleared only if it still points here; a handler created later stays current when an older one
  // is destroyed.
  if (g_current == this) g_current = nullptr;
}

LastChanceHandler* LastChanceHandler::current() { return g_current; }

QString LastChanceHandler::describe(std::exception_ptr error) {
  if (!error) return QStringLiteral("unknown error");
  return exceptionText(std::move(error), QStringLiteral("unknown exception"));
}

void LastChanceHandler::handle(std::exception_ptr error, const QString& source) {
  handle(describe(error), QString(), source);
}

void LastChanceHandler::handle(const QString& error, const QString& stack, const QString& source) {
  if (recorder_) recorder_(error, stack, source);
  _reportUnhandledError(error, stack, source);
}

void LastChanceHandler::installFrameworkHook() {
  if (hookInstalled_) return;
  previous_ = qInstallMessageHandler(&LastChanceHandler::messageHandler);
  hookInstalled_ = true;
}

// Static because Qt takes a plain function pointer; the instance comes from g_current. Debug and
// info messages skip the recorder but are still printed.
void LastChanceHandler::messageHandler(QtMsgType type, const QMessageLogContext& context,
                                       const QString& message) {
  // A recorder that itself warns must not loop back into itself.
  static thread_local bool inside = false;
  LastChanceHandler* self = g_current;
  if (self && !inside && type != QtDebugMsg && type != QtInfoMsg && self->frameworkRecorder_) {
    inside = true;
    self->frameworkRecorder_(type, context, message);
    inside = false;
  }
  const QString printed = AppDiagnosticLog::_sanitize(message);
  if (self && self->previous_) {
    self->previous_(type, context, printed);
  } else {
    std::fprintf(stderr, "%s\n", printed.toLocal8Bit().constData());
  }
}

void spawnDetached(QCoro::Task<> task) {
  // The task is a parameter, not a capture, so it lives in the coroutine frame until it ends.
  // QCoro starts it at once: after _doExit() returns, for example, shuttingDown_ is already true.
  [](QCoro::Task<> t) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      if (LastChanceHandler* h = LastChanceHandler::current()) {
        h->handle(std::current_exception(), QString::fromLatin1(kLabelDetachedTask));
      } else {
        _reportUnhandledError(LastChanceHandler::describe(std::current_exception()), QString(),
                              QString::fromLatin1(kLabelDetachedTask));
      }
    }
  }(std::move(task));
}

bool CorvaneApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (LastChanceHandler* h = LastChanceHandler::current()) {
      h->handle(std::current_exception(), QString::fromLatin1(kLabelEventHandler));
    }
    // Exceptions must not travel through Qt's event loop; false reports the event as not handled.
    return false;
  }
}

}  // namespace corvane
