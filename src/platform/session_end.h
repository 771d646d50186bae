#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace corvane {

// The end of the operating-system session, as the client hears of it: one message on the
// "dezezidade/session_end" channel. On Windows the main window's WM_QUERYENDSESSION and
// WM_ENDSESSION become that message (platform/windows/session_end_filter); the exit sequence
// installs the handler that runs it.
class SessionEndChannel : public QObject {
  Q_OBJECT
 public:
  static constexpr char kName[] = "dezezidade/session_end";

  // The process-wide channel.
  static SessionEndChannel& instance();

  using Handler = std::function<void()>;
  // The exit sequence's entry (`_doExit`): run for each message, without waiting for it.
  void setMessageHandler(Handler handler) { handler_ = std::move(handler); }
  bool hasMessageHandler() const { return static_cast<bool>(handler_); }

  // The native side sends a message; the reply is empty. A session ends once: later messages
  // of the same ending (the query, then the end itself) are not sent again.
  void send();
  bool sent() const { return sent_; }

  // The exit sequence says it has done what must happen before the process may be ended
  // (the tunnel stopped, the system proxy put back).
  void markExitDone();
  bool exitDone() const { return exitDone_; }

 Q_SIGNALS:
  void messageReceived(const QString& channel);
  void exitSequenceDone();

 private:
  Handler handler_;
  bool sent_ = false;
  bool exitDone_ = false;
};

// Window messages of Windows' session end, by value so this is checked on every platform.
inline constexpr unsigned kWmQueryEndSession = 0x0011;
inline constexpr unsigned kWmEndSession = 0x0016;

enum class SessionEndStep {
  None,    // not a session-end message
  Ending,  // the session is about to end: send the message
  Ended,   // it ends now: send (if not yet) and let the exit sequence finish before returning
};
// WM_QUERYENDSESSION asks; WM_ENDSESSION with wParam TRUE ends the session (FALSE means the
// ending was cancelled by someone else).
SessionEndStep sessionEndStep(unsigned message, std::uintptr_t wParam);

}  // namespace corvane
