/*
 * Counts reload requests and can repeat one later through a replaceable scheduler, by default a
 * queued event-loop call.
 */
#include "core/services/refresh_notifiers.h"

#include <QMetaObject>
#include <QPointer>

namespace corvane {

void RefreshNotifier::raise() {
  ++value_;
  Q_EMIT changed();
}

RefreshNotifiers::RefreshNotifiers() : afterNextFrame_(&RefreshNotifiers::nextEventLoopTurn) {}

void RefreshNotifiers::raiseNowAndAfterNextFrame(RefreshNotifier& notifier) {
  notifier.raise();
  // A scheduler may run the callback after the notifier is gone, hence the guarded pointer.
  QPointer<RefreshNotifier> target(&notifier);
  afterNextFrame_(&notifier, [target] {
    if (target) target->raise();
  });
}

void RefreshNotifiers::setAfterNextFrameScheduler(Scheduler scheduler) {
  afterNextFrame_ =
      scheduler ? std::move(scheduler) : Scheduler(&RefreshNotifiers::nextEventLoopTurn);
}

void RefreshNotifiers::nextEventLoopTurn(QObject* context, std::function<void()> fn) {
  // Queued even on the same thread, so the caller finishes before fn runs.
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

}  // namespace corvane
