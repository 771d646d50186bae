/*
 * Passes the session-end messages Windows sends to the application on to a SessionEndChannel. Both
 * steps send on the channel, but only the final one then blocks in a nested event loop.
 */
#include "platform/windows/session_end_filter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <windows.h>

namespace corvane {

static_assert(kWmQueryEndSession == WM_QUERYENDSESSION);
static_assert(kWmEndSession == WM_ENDSESSION);

bool SessionEndFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "windows_generic_MSG") return false;
  const MSG* msg = static_cast<const MSG*>(message);
  switch (sessionEndStep(msg->message, static_cast<std::uintptr_t>(msg->wParam))) {
    case SessionEndStep::None:
      break;
    case SessionEndStep::Ending:
      channel_.send();
      break;
    case SessionEndStep::Ended:
      channel_.send();
      // With the exit sequence already done its signal might not come again, and with no handler
      // nothing would answer the message; waiting would then just use up the full 5000 ms.
      if (!channel_.exitDone() && channel_.hasMessageHandler()) {
        QEventLoop loop;
        QObject::connect(&channel_, &SessionEndChannel::exitSequenceDone, &loop, &QEventLoop::quit);
        QTimer::singleShot(kExitWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
      }
      break;
  }
  // Qt goes on with its own handling (it answers the query with "may end").
  return false;
}

void installSessionEndFilter(SessionEndChannel& channel) {
  // Kept until the process ends. Later calls change nothing, even with another channel; a call
  // before the application object exists can be repeated.
  static SessionEndFilter* installed = nullptr;
  if (installed || !QCoreApplication::instance()) return;
  installed = new SessionEndFilter(channel);
  QCoreApplication::instance()->installNativeEventFilter(installed);
}

}  // namespace corvane
