/*
 * Classifies Windows session-end messages and relays the ending once: send() and markExitDone()
 * set their flag before emitting, so a slot that calls back in returns at once instead of
 * repeating the signal.
 */
#include "platform/session_end.h"

namespace corvane {

SessionEndChannel& SessionEndChannel::instance() {
  static SessionEndChannel channel;
  return channel;
}

void SessionEndChannel::send() {
  if (sent_) return;
  sent_ = true;
  Q_EMIT messageReceived(QString::fromLatin1(kName));
  if (handler_) handler_();
}

void SessionEndChannel::markExitDone() {
  if (exitDone_) return;
  exitDone_ = true;
  Q_EMIT exitSequenceDone();
}

SessionEndStep sessionEndStep(unsigned message, std::uintptr_t wParam) {
  if (message == kWmQueryEndSession) return SessionEndStep::Ending;
  if (message == kWmEndSession && wParam != 0) return SessionEndStep::Ended;
  return SessionEndStep::None;
}

}  // namespace corvane
