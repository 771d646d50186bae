#pragma once

#include <QObject>

#include <functional>

namespace corvane {

// A process-wide reload request. The value starts at 0 and only ever grows by one; it means
// nothing by itself, each change asks every listener to reload.
class RefreshNotifier : public QObject {
  Q_OBJECT
  Q_PROPERTY(int value READ value NOTIFY changed)
 public:
  using QObject::QObject;

  int value() const { return value_; }
  void raise();

 Q_SIGNALS:
  void changed();

 private:
  int value_ = 0;
};

// The two refresh signals the screens listen to, and when a "second raise" runs.
class RefreshNotifiers {
 public:
  // Runs `fn` later, unless `context` is gone by then.
  using Scheduler = std::function<void(QObject* context, std::function<void()> fn)>;

  RefreshNotifiers();

  RefreshNotifier& homeTabRefreshNotifier() { return homeTab_; }
  RefreshNotifier& subscriptionStatusRefreshNotifier() { return subscriptionStatus_; }

  // Raises `notifier` now and once more after the next frame is drawn, so a screen that is
  // being rebuilt in this frame still hears it.
  void raiseNowAndAfterNextFrame(RefreshNotifier& notifier);

  // Where there is no UI, "after the next frame" is the next turn of the event loop; the app
  // sets a scheduler that waits for the window's next frame (and falls back to the next turn
  // while no frame is coming). An empty scheduler restores the default.
  void setAfterNextFrameScheduler(Scheduler scheduler);
  static void nextEventLoopTurn(QObject* context, std::function<void()> fn);

 private:
  RefreshNotifier homeTab_;
  RefreshNotifier subscriptionStatus_;
  Scheduler afterNextFrame_;
};

}  // namespace corvane
