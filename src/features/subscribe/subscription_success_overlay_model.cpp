/*
 * Listens for subscription success events and holds the one on show until it is dismissed. start()
 * needs the services, either from the constructor or from the engine's provider in
 * componentComplete(). Each event also triggers a sync, and dismissing the card raises the home
 * tab refresh.
 */
#include "features/subscribe/subscription_success_overlay_model.h"

#include <QPointer>
#include <QQmlEngine>

#include "core/api/client_api.h"
#include "core/services/refresh_notifiers.h"

namespace corvane {

SubscriptionSuccessOverlayModel::SubscriptionSuccessOverlayModel(QObject* parent)
    : QObject(parent) {}

SubscriptionSuccessOverlayModel::SubscriptionSuccessOverlayModel(SubscribeServices services,
                                                                 QObject* parent)
    : QObject(parent) {
  s_.emplace(std::move(services));
}

SubscriptionSuccessOverlayModel::~SubscriptionSuccessOverlayModel() {
  detach();
}

void SubscriptionSuccessOverlayModel::detach() {
  if (!s_) return;
  // Needs the events service, so it must precede the reset.
  QObject::disconnect(&s_->events, nullptr, this, nullptr);
  s_.reset();
}

void SubscriptionSuccessOverlayModel::componentComplete() {
  if (!s_) SubscribeServicesProvider::adoptFromEngine(this, s_);
  start();
}

void SubscriptionSuccessOverlayModel::start() {
  if (started_ || !s_) return;
  started_ = true;
  spawnSubscribeTask(s_->events.fetchIfNeeded(), s_->log,
                     QStringLiteral("SubscriptionSuccessOverlay.fetchIfNeeded"));
  connect(&s_->events, &ClientEventsFetcher::events, this,
          &SubscriptionSuccessOverlayModel::_onEvent);
}

void SubscriptionSuccessOverlayModel::_onEvent(const ClientSubscriptionSuccessEvent& event) {
  if (!s_) return;
  const QString sid = event.sessionId.trimmed();
  // The same payment reported again (by the backend, the pay screen or the subscribe screen).
  const bool repeat = !sid.isEmpty() && lastShownSessionId_ == sid;
  if (!repeat) {
    onShow_ = event;
    if (!sid.isEmpty()) lastShownSessionId_ = sid;
    Q_EMIT changed();
  }
  // Runs for repeats too: the card is skipped, the sync is not.
  spawnSubscribeTask(s_->api.syncAllFromBffAfterPay(), s_->log,
                     QStringLiteral("SubscriptionSuccessOverlay.syncAllFromBffAfterPay"));
}

void SubscriptionSuccessOverlayModel::_dismiss() {
  // A second tap finds nothing on show and raises no further refresh.
  if (!onShow_) return;
  onShow_.reset();
  Q_EMIT changed();
  // The remembered session id stays: the same payment never shows twice.
  if (s_) s_->notifiers.homeTabRefreshNotifier().raise();
}

QString SubscriptionSuccessOverlayModel::planText() const {
  if (!onShow_) return QString();
  // A name of spaces only counts as missing.
  const QString plan = onShow_->planName.value_or(QString()).trimmed();
  return QStringLiteral("套餐: ") + (plan.isEmpty() ? QStringLiteral("已开通") : plan);
}

}  // namespace corvane
