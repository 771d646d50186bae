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
#include "features/common/screen_services_provider.h"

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

// The subscribe, pay and success-overlay models share their services: the app attaches one
// provider for the three to its engine.
struct SubscribeScreens {
  using Services = SubscribeServices;
  static constexpr char kServicesProperty[] = "corvaneSubscribeServices";
};
using SubscribeServicesProvider = ScreenServicesProvider<SubscribeScreens>;

}  // namespace corvane
