#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

namespace corvane {

// Source labels of the handlers that catch errors nobody else caught.
inline constexpr char kLabelDetachedTask[] = "last-chance handler (detached task)";
inline constexpr char kLabelEventHandler[] = "last-chance handler (event handler)";
inline constexpr char kLabelStartup[] = "guarded start-up scope";

// Prints an error report to the console: error, stack trace, source label.
void _reportUnhandledError(const QString& error, const QString& stack, const QString& source);

// Where errors that escaped everything go: the diagnostic log records them (when one is
// attached) and the console shows them. One per process, installed by main.
class LastChanceHandler {
 public:
  using Recorder =
      std::function<void(const QString& error, const QString& stack, const QString& source)>;
  using FrameworkRecorder = std::function<void(QtMsgType type, const QMessageLogContext& context,
                                               const QString& message)>;

  LastChanceHandler();
  ~LastChanceHandler();
  LastChanceHandler(const LastChanceHandler&) = delete;
  LastChanceHandler& operator=(const LastChanceHandler&) = delete;

  static LastChanceHandler* current();

  void setRecorder(Recorder recorder) { recorder_ = std::move(recorder); }
  void setFrameworkRecorder(FrameworkRecorder recorder) { frameworkRecorder_ = std::move(recorder); }

  // Records and prints; the error counts as handled afterwards.
  void handle(std::exception_ptr error, const QString& source);
  void handle(const QString& error, const QString& stack, const QString& source);

  // The UI framework's warnings hook: every Qt warning, critical or fatal report is recorded
  // first, then printed by Qt's default handler.
  void installFrameworkHook();

  static QString describe(std::exception_ptr error);

 private:
  static void messageHandler(QtMsgType type, const QMessageLogContext& context,
                             const QString& message);
  Recorder recorder_;
  FrameworkRecorder frameworkRecorder_;
  QtMessageHandler previous_ = nullptr;
  bool hookInstalled_ = false;
};

// Runs a task nobody waits for; an error escaping it goes to the last-chance handler instead
// of vanishing with the coroutine.
void spawnDetached(QCoro::Task<> task);

// The application object: exceptions thrown out of event handlers end here, are reported and
// do not end the process.
class CorvaneApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace corvane
