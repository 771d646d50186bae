#pragma once

#include <QtQml/qqmlparserstatus.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QQmlEngine;

namespace corvane {

class AuthApi;
class AuthRepository;
class ClientApi;
class Clock;
class SecureStorage;

// What the sign-in screens reach beyond themselves: the account services, navigation and the
// top toast. The app root provides one set per window; tests build their own.
struct AuthScreenServices {
  Clock* clock = nullptr;
  AuthRepository* repository = nullptr;
  AuthApi* authApi = nullptr;
  ClientApi* clientApi = nullptr;
  SecureStorage* secureStorage = nullptr;
  // Starts the runtime backend configuration refresh; not waited for.
  std::function<void()> refreshRuntimeConfig;
  // Looks for queued backend events on a user's navigation; not waited for.
  std::function<void()> pollEvents;
  // Replaces the current location.
  std::function<void(const QString& location)> go;
  // Opens a location above the current page.
  std::function<void(const QString& location)> push;
  std::function<void(const QString& message)> toast;

  bool complete() const { return clock && repository && authApi && clientApi && secureStorage; }
};

// Holds the services for the screens of one QML engine (an engine property names it).
class AuthScreenContext : public QObject {
  Q_OBJECT
 public:
  static constexpr char kEngineProperty[] = "corvaneAuthScreens";

  explicit AuthScreenContext(AuthScreenServices services, QObject* parent = nullptr)
      : QObject(parent), services_(std::move(services)) {}

  const AuthScreenServices& services() const { return services_; }
  void attachTo(QQmlEngine& engine);
  static AuthScreenContext* fromEngine(QQmlEngine* engine);

 private:
  AuthScreenServices services_;
};

// The common part of the sign-in screens' view models: the services, found through the QML
// engine once the screen is built, or handed in by a test; `opened()` runs once they are there.
class AuthScreenModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
 public:
  using QObject::QObject;

  // Hands in the services and opens the screen; later calls do nothing.
  void attach(AuthScreenServices services);
  bool attached() const { return attached_; }

  void classBegin() override {}
  void componentComplete() override;

 Q_SIGNALS:
  void changed();

 protected:
  virtual void opened() {}
  const AuthScreenServices& services() const { return services_; }
  void go(const QString& location) const;
  void push(const QString& location) const;
  void toast(const QString& message) const;
  void refreshRuntimeConfig() const;
  void pollEvents() const;

 private:
  AuthScreenServices services_;
  bool attached_ = false;
};

}  // namespace corvane
