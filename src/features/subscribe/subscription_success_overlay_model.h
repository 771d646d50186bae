#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>

#include <optional>

#include "core/services/client_events_fetcher.h"
#include "features/subscribe/subscribe_services.h"

namespace corvane {

// The membership success card above every routed page: shows each success event once per
// payment session, whoever reported it (the backend's events, the pay screen, the subscribe
// screen's watch).
class SubscriptionSuccessOverlayModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  // "套餐: " and the plan, or "已开通" when the event names none.
  Q_PROPERTY(QString planText READ planText NOTIFY changed)
 public:
  explicit SubscriptionSuccessOverlayModel(QObject* parent = nullptr);
  explicit SubscriptionSuccessOverlayModel(SubscribeServices services, QObject* parent = nullptr);
  ~SubscriptionSuccessOverlayModel() override;

  // Subscribes to the events (and asks for any the backend holds).
  void start();
  void detach();
  bool attached() const { return s_.has_value(); }

  void classBegin() override {}
  void componentComplete() override;

  // "立即体验" or a tap on the veil.
  Q_INVOKABLE void dismiss() { _dismiss(); }

  bool shown() const { return onShow_.has_value(); }
  QString planText() const;
  const std::optional<ClientSubscriptionSuccessEvent>& eventOnShow() const { return onShow_; }

  void _onEvent(const ClientSubscriptionSuccessEvent& event);
  void _dismiss();

 Q_SIGNALS:
  void changed();

 private:
  std::optional<SubscribeServices> s_;
  bool started_ = false;
  std::optional<ClientSubscriptionSuccessEvent> onShow_;
  std::optional<QString> lastShownSessionId_;
};

}  // namespace corvane
