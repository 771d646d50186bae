#include "features/subscribe/subscribe_services.h"

#include <QQmlEngine>

#include "core/diagnostics/app_diagnostic_log.h"

namespace corvane {

void recordSubscribeError(AppDiagnosticLog* log, const QString& where, std::exception_ptr error) {
  if (!log) return;
  QString text = QStringLiteral("unknown error");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
  }
  log->record(where, QStringLiteral("subscribe"), text);
}

void spawnSubscribeTask(QCoro::Task<> task, AppDiagnosticLog* log, QString where) {
  [](QCoro::Task<> t, AppDiagnosticLog* log, QString where) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      recordSubscribeError(log, where, std::current_exception());
    }
  }(std::move(task), log, std::move(where));
}

SubscribeServicesProvider::~SubscribeServicesProvider() {
  // QML items are deleted late and may outlive the app root: they must not reach services that
  // go with it.
  for (const Adopted& a : std::as_const(adopted_)) {
    if (a.model) a.detach();
  }
}

SubscribeServices SubscribeServicesProvider::adopt(QObject* model, std::function<void()> detach) {
  adopted_.removeIf([](const Adopted& a) { return !a.model; });
  adopted_.append(Adopted{model, std::move(detach)});
  return factory_();
}

void SubscribeServicesProvider::attachTo(QQmlEngine& engine) {
  engine.setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

SubscribeServicesProvider* SubscribeServicesProvider::of(QQmlEngine* engine) {
  if (!engine) return nullptr;
  return qobject_cast<SubscribeServicesProvider*>(
      engine->property(kEngineProperty).value<QObject*>());
}

}  // namespace corvane
