#pragma once

#include <QAbstractNativeEventFilter>

#include "platform/session_end.h"

namespace corvane {

// Turns the main window's WM_QUERYENDSESSION / WM_ENDSESSION into the session-end message.
// Windows may end the process as soon as WM_ENDSESSION returns, so that message waits (with
// the event loop running, at most kExitWaitMs) until the exit sequence has stopped the tunnel
// and put the system proxy back.
class SessionEndFilter final : public QAbstractNativeEventFilter {
 public:
  static constexpr int kExitWaitMs = 5000;

  explicit SessionEndFilter(SessionEndChannel& channel) : channel_(channel) {}
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  SessionEndChannel& channel_;
};

// Installs the filter on the application once (Windows only; elsewhere nothing happens).
void installSessionEndFilter(SessionEndChannel& channel);

}  // namespace corvane
