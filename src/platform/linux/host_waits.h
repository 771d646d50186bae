#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QVariantMap>

#include <coroutine>
#include <deque>
#include <utility>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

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

// One call at a time, in the order they came: the tunnel host's calls (and its own stop of a
// core that did not come up) change the same core, proxy and firewall.
class HostTurns {
 public:
  explicit HostTurns(QObject* context) : context_(context) {}

  // Holds the turn for its scope; the next waiter resumes from the loop once it ends.
  class Turn {
   public:
    explicit Turn(HostTurns* turns) : turns_(turns) {}
    Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (turns_) turns_->release();
    }

   private:
    HostTurns* turns_;
  };

  // Waits for the turn. (The wait only ever resumes while the context lives.)
  QCoro::Task<Turn> acquire();

 private:
  void release();

  QObject* context_;
  bool busy_ = false;
  std::deque<QPointer<WaitGate>> waiters_;
};

// Suspends for `ms` of `clock` time; never resumes once `context` is gone.
QCoro::Task<> pauseFor(Clock& clock, QObject* context, qint64 ms);

// A status report of the tunnel host: {state, tunnelGeneration, code?, message?}.
QVariantMap tunnelStatus(const QString& state, int tunnelGeneration, const QString& code = QString(),
                         const QString& message = QString());

// The arguments of "startTunnel": `config` (a JSON object as text) and `killSwitch` (optional
// boolean). Anything else raises INVALID_ARGS with an empty message.
struct StartArguments {
  QByteArray configText;
  nlohmann::ordered_json config;
  bool killSwitch = false;
};
StartArguments readStartArguments(const QVariantMap& arguments);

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
