#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

namespace corvane {

// Hands the view models that QML builds for one kind of screen their services. `Screen` names
// the services (`Screen::Services`) and the engine property the app attaches the provider
// under (`Screen::kServicesProperty`); a view model is usually its own `Screen`, and screens
// that share services name a common one. A view model finds the provider when its component
// is complete. Going away, the provider detaches every view model it served that is still
// there: QML items are deleted late and must not reach services that go with the app root.
template <typename Screen>
class ScreenServicesProvider : public QObject {
 public:
  using Services = typename Screen::Services;
  using Factory = std::function<Services()>;

  explicit ScreenServicesProvider(Factory factory, QObject* parent = nullptr)
      : QObject(parent), factory_(std::move(factory)) {}
  ~ScreenServicesProvider() override {
    for (const Adopted& a : std::as_const(adopted_)) {
      if (a.model) a.detach();
    }
  }

  void attachTo(QQmlEngine& engine) {
    engine.setProperty(Screen::kServicesProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  }
  static ScreenServicesProvider* of(QQmlEngine* engine) {
    if (!engine) return nullptr;
    return dynamic_cast<ScreenServicesProvider*>(
        engine->property(Screen::kServicesProperty).template value<QObject*>());
  }
  // The services for `model`, whose detach() runs when this provider goes.
  template <typename Model>
  Services adopt(Model* model) {
    adopted_.removeIf([](const Adopted& a) { return !a.model; });
    QPointer<Model> self(model);
    adopted_.append(Adopted{model, [self] {
                              if (self) self->detach();
                            }});
    return factory_();
  }
  // Puts the services of the engine that built `model` into `into`, unless it has some
  // already (a test handed them in); left empty, with a warning, when the engine has none.
  template <typename Model>
  static void adoptFromEngine(Model* model, std::optional<Services>& into) {
    if (into) return;
    ScreenServicesProvider* provider = of(qmlEngine(model));
    if (!provider) {
      qWarning("%s: no services attached to the engine; the screen stays empty",
               Model::staticMetaObject.className());
      return;
    }
    into.emplace(provider->adopt(model));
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
