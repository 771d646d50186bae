/*
 * Hands a window's account services to the sign-in view models through a dynamic property on the
 * QML engine. A context stores its own pointer there, and a model reads it back once its component
 * is complete, unless attach() was called earlier. The forwarding methods run an action only if it
 * was supplied, so a partial set of services does not break them.
 */
#include "features/auth/auth_screen_services.h"

#include <QtQml/qqml.h>
#include <QQmlEngine>

namespace corvane {

void AuthScreenContext::attachTo(QQmlEngine& engine) {
  engine.setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

AuthScreenContext* AuthScreenContext::fromEngine(QQmlEngine* engine) {
  if (!engine) return nullptr;
  return qobject_cast<AuthScreenContext*>(engine->property(kEngineProperty).value<QObject*>());
}

void AuthScreenModel::attach(AuthScreenServices services) {
  if (attached_) return;
  // Set before opened() runs, so an attach() from inside it returns at once.
  attached_ = true;
  services_ = std::move(services);
  opened();
}

void AuthScreenModel::componentComplete() {
  if (attached_) return;
  if (AuthScreenContext* context = AuthScreenContext::fromEngine(qmlEngine(this))) {
    attach(context->services());
  } else {
    qWarning("sign-in screen: no account services in this window");
  }
}

void AuthScreenModel::go(const QString& location) const {
  if (services_.go) services_.go(location);
}

void AuthScreenModel::push(const QString& location) const {
  if (services_.push) services_.push(location);
}

void AuthScreenModel::toast(const QString& message) const {
  if (services_.toast) services_.toast(message);
}

void AuthScreenModel::refreshRuntimeConfig() const {
  if (services_.refreshRuntimeConfig) services_.refreshRuntimeConfig();
}

void AuthScreenModel::pollEvents() const {
  if (services_.pollEvents) services_.pollEvents();
}

}  // namespace corvane
