#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "app/app_routes.h"

class QQmlEngine;

namespace corvane {

class AppDiagnosticLog;
class AuthManager;
class ClientApi;
class ClientEventsFetcher;
class Clock;
class RefreshNotifiers;
class TopNotices;

// What the subscribe screen, the pay screen and the membership success overlay work with: the
// composition root's services and the app's navigation, link opener and clipboard (replaceable
// in tests).
struct SubscribeServices {
  AuthManager& auth;
  ClientApi& api;
  ClientEventsFetcher& events;
  RefreshNotifiers& notifiers;
  TopNotices& toasts;
  Clock& clock;
  AppDiagnosticLog* log = nullptr;
  // Replaces the stacks with the location ("/login", "/").
  std::function<void(const QString&)> goTo;
  // Opens the location above the current screen ("/contact").
  std::function<void(const QString&)> pushTo;
  // Closes the top screen.
  std::function<void()> pop;
  // Opens the pay screen above the subscribe screen; the task ends when it is closed again,
  // with whether the subscribe screen is still there (not when "回到首页" replaced both).
  std::function<QCoro::Task<bool>(PayRouteArgs)> openPay;
  // Hands a link to the desktop's default handler; false when it refused.
  std::function<bool(const QUrl&)> openUrl;
  // Puts a text on the clipboard.
  std::function<void(const QString&)> copyText;
  // Reads the pay screen's navigation payload (none: no payment session in it).
  std::function<std::optional<PayRouteArgs>(const QVariant&)> readPayArguments;
};

// Records a failure of work nobody waits for in the diagnostic log.
void recordSubscribeError(AppDiagnosticLog* log, const QString& where, std::exception_ptr error);
// Runs `task` without waiting for it; a failure goes to the diagnostic log.
void spawnSubscribeTask(QCoro::Task<> task, AppDiagnosticLog* log, QString where);

// Checked after every wait: the model still exists and still has its services (`attached()`).
template <class Model>
class Alive {
 public:
  explicit Alive(Model* model) : model_(model) {}
  explicit operator bool() const { return model_ && model_->attached(); }
  Model* operator->() const { return model_; }

 private:
  QPointer<Model> model_;
};

// The three models take their services from this when QML builds them. The app attaches one to
// its engine; screens it served are detached when it goes.
class SubscribeServicesProvider : public QObject {
  Q_OBJECT
 public:
  static constexpr char kEngineProperty[] = "corvaneSubscribeServices";
  using Factory = std::function<SubscribeServices()>;

  explicit SubscribeServicesProvider(Factory factory, QObject* parent = nullptr)
      : QObject(parent), factory_(std::move(factory)) {}
  ~SubscribeServicesProvider() override;

  void attachTo(QQmlEngine& engine);
  static SubscribeServicesProvider* of(QQmlEngine* engine);
  // The services for `model`, whose detach() runs when this provider goes.
  SubscribeServices adopt(QObject* model, std::function<void()> detach);
  // Puts the services of the engine that built `model` into `into` (left empty, with a
  // warning, when the engine has none).
  template <class Model>
  static void adoptFromEngine(Model* model, std::optional<SubscribeServices>& into) {
    SubscribeServicesProvider* provider = of(qmlEngine(model));
    if (!provider) {
      qWarning("%s: no services attached to the engine; it stays empty",
               Model::staticMetaObject.className());
      return;
    }
    QPointer<Model> self(model);
    into.emplace(provider->adopt(model, [self] {
      if (self) self->detach();
    }));
  }

 private:
  struct Adopted {
    QPointer<QObject> model;
    std::function<void()> detach;
  };
  Factory factory_;
  QList<Adopted> adopted_;
};

}  // namespace corvane
