#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariant>

#include <functional>
#include <utility>

namespace corvane {

// Hands each view model of one kind that QML builds its services. The app attaches one to its
// engine under `VM::kServicesProperty`; a view model finds it there when its component is
// complete. Going away, the provider detaches every view model it served that is still there:
// QML items are deleted late and must not reach services that go with the app root.
template <typename VM>
class ScreenServicesProvider : public QObject {
 public:
  using Services = typename VM::Services;
  using Factory = std::function<Services()>;

  explicit ScreenServicesProvider(Factory factory, QObject* parent = nullptr)
      : QObject(parent), factory_(std::move(factory)) {}
  ~ScreenServicesProvider() override {
    for (const QPointer<VM>& vm : std::as_const(adopted_)) {
      if (vm) vm->detach();
    }
  }

  void attachTo(QQmlEngine& engine) {
    engine.setProperty(VM::kServicesProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  }
  static ScreenServicesProvider* of(QQmlEngine* engine) {
    if (!engine) return nullptr;
    return dynamic_cast<ScreenServicesProvider*>(
        engine->property(VM::kServicesProperty).template value<QObject*>());
  }
  // The services for `vm`, which is detached when this provider goes.
  Services adopt(VM* vm) {
    adopted_.removeAll(nullptr);
    adopted_.append(vm);
    return factory_();
  }

 private:
  Factory factory_;
  QList<QPointer<VM>> adopted_;
};

}  // namespace corvane
