#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <coroutine>

#include <qcoro/qcorotask.h>

#include "core/time/clock.h"

namespace corvane {

// A one-shot event one coroutine waits for. Whatever happens first (a process signal, a timer
// on the project clock, a callback) opens it; the waiting coroutine resumes right there, so a
// manual clock's advance() runs the code after the wait before it returns.
//
// The gate is a child of a context object: when the context goes, the gate goes with it and
// the waiting coroutine is simply never resumed, so it cannot touch a destroyed owner.
class WaitGate : public QObject {
  Q_OBJECT
 public:
  explicit WaitGate(QObject* context) : QObject(context) {}

  void open();
  bool isOpen() const { return open_; }
  // Opens the gate after `ms` of `clock` time.
  void openAfter(Clock& clock, qint64 ms);

  struct Awaiter {
    WaitGate* gate;
    bool await_ready() const noexcept { return gate->open_; }
    void await_suspend(std::coroutine_handle<> h) noexcept { gate->waiter_ = h; }
    void await_resume() const noexcept {}
  };
  Awaiter operator co_await() { return Awaiter{this}; }

 private:
  bool open_ = false;
  std::coroutine_handle<> waiter_;
  QPointer<ClockTimer> timer_;
};

// Owns a gate for the length of one wait and releases it with deleteLater, since the gate may
// still be inside the signal that opened it when the waiting coroutine goes on.
class GateHandle {
 public:
  explicit GateHandle(QObject* context) : gate_(new WaitGate(context)) {}
  ~GateHandle() {
    if (gate_) gate_->deleteLater();
  }
  GateHandle(const GateHandle&) = delete;
  GateHandle& operator=(const GateHandle&) = delete;
  WaitGate* get() const { return gate_; }
  WaitGate* operator->() const { return gate_; }
  WaitGate& operator*() const { return *gate_; }

 private:
  QPointer<WaitGate> gate_;
};

// What a helper program (gsettings, nft, ...) did.
struct ProgramResult {
  bool started = false;
  bool timedOut = false;
  bool crashed = false;
  int exitCode = -1;
  QByteArray out;
  QByteArray err;

  bool ok() const { return started && !timedOut && !crashed && exitCode == 0; }
};

// Runs `program` with a fixed argument list (no shell), writes `input` to its standard input
// and closes it, and waits for it to end, at most `timeoutMs` on `clock` (then it is killed).
QCoro::Task<ProgramResult> runProgram(Clock& clock, QObject* context, QString program,
                                      QStringList args, QByteArray input = {},
                                      qint64 timeoutMs = 5000);

// Whether something accepts TCP connections on 127.0.0.1:`port`, giving up after `timeoutMs`.
QCoro::Task<bool> localPortAccepts(Clock& clock, QObject* context, quint16 port, qint64 timeoutMs);

// Lets everything already queued on the event loop run before the caller goes on.
QCoro::Task<> drainQueuedEvents(QObject* context);

// The full path of `program` (a bare name is looked up in PATH, then in the sbin directories
// where administration tools live); empty when it cannot be found.
QString findProgram(const QString& program);

}  // namespace corvane
