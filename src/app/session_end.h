#pragma once

#include <QObject>

class QSocketNotifier;

namespace corvane {

// Tells when the desktop session ends: the session manager's end-of-session request (X11/XSMP,
// and Windows' end of session, both through Qt's commit-data request) and, on Linux, SIGTERM,
// which systemd and the session send before they kill what is left, and SIGINT, SIGHUP and
// SIGQUIT (Ctrl+C, the terminal closed, Ctrl+\), which get the same exit sequence.
class SessionEndWatcher : public QObject {
  Q_OBJECT
 public:
  explicit SessionEndWatcher(QObject* parent = nullptr);
  ~SessionEndWatcher() override;

 Q_SIGNALS:
  void sessionEnding();

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace corvane
