/*
 * Lets coroutines wait on the Qt event loop without blocking it, and holds small helpers for start
 * arguments, status maps and program lookup. A wait makes a gate, hooks up whatever may open it,
 * and suspends until the first of these does. The gate does not say what opened it, so the code
 * after the wait reads the process or socket state to find out. Objects made under the context may
 * be gone by then, which is why they are held in QPointers and checked first.
 */
#include "platform/linux/host_waits.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>

#include <utility>

#include "core/api/bounded_json.h"
#include "core/services/tunnel_channel.h"

namespace corvane {

// Works in either order with the wait: if the gate opens first, await_ready() sees open_ and the
// coroutine does not suspend at all. Later calls return at once, so a late signal cannot resume
// the coroutine twice.
void WaitGate::open() {
  if (open_) return;
  open_ = true;
  // A gate that is open no longer needs its time-out.
  if (timer_) timer_->stop();
  // Nothing of this object is touched after the resume: the coroutine may release it.
  if (auto h = std::exchange(waiter_, {})) h.resume();
}

void WaitGate::openAfter(Clock& clock, qint64 ms) {
  timer_ = clock.singleShot(ms, this, [this] { open(); });
}

QCoro::Task<ProgramResult> runProgram(Clock& clock, QObject* context, QString program,
                                      QStringList args, QByteArray input, qint64 timeoutMs) {
  ProgramResult result;
  GateHandle gate(context);
  QPointer<QProcess> process = new QProcess(context);
  bool failedToStart = false;
  // The gate is the receiver, so destroying it also drops these connections and the raw pointer in
  // the lambdas cannot dangle.
  QObject::connect(process, &QProcess::finished, gate.get(), [g = gate.get()] { g->open(); });
  // finished() is not emitted for a program that could not start, so that case needs its own way
  // to open the gate. A crash is ignored here because finished() follows it.
  QObject::connect(process, &QProcess::errorOccurred, gate.get(),
                   [g = gate.get(), &failedToStart](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     failedToStart = true;
                     g->open();
                   });
  // Armed before start(), so if a failure is reported from within start(), open() finds the timer
  // and stops it.
  gate->openAfter(clock, timeoutMs);

  process->start(program, args);
  if (process->state() != QProcess::NotRunning) {
    if (!input.isEmpty()) process->write(input);
    // Gives the program its end of input; one that reads standard input to the end would otherwise
    // sit there until the time-out.
    process->closeWriteChannel();
  }
  co_await *gate;
  // The process was deleted during the wait. The untouched result has started == false, so ok() is
  // false.
  if (!process) co_return result;
  // The gate outlives this coroutine until its deleteLater runs, and a lambda holds failedToStart
  // by reference. Without the disconnect, a late signal could write to a frame that is gone.
  QObject::disconnect(process, nullptr, gate.get(), nullptr);

  result.started = !failedToStart && process->error() != QProcess::FailedToStart;
  result.out = process->readAllStandardOutput();
  result.err = process->readAllStandardError();
  // Still not ended means the time-out opened the gate. Output read so far is already in the
  // result, and exitCode keeps its -1.
  if (process->state() != QProcess::NotRunning) {
    result.timedOut = true;
    // Released once it has really ended, so nothing waits for it here.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
    co_return result;
  }
  if (result.started) {
    result.crashed = process->exitStatus() == QProcess::CrashExit;
    result.exitCode = process->exitCode();
  }
  process->deleteLater();
  co_return result;
}

QCoro::Task<bool> localPortAccepts(Clock& clock, QObject* context, quint16 port, qint64 timeoutMs) {
  GateHandle gate(context);
  QPointer<QTcpSocket> socket = new QTcpSocket(context);
  // An application-wide proxy must not carry the probe, which asks about a port on this machine.
  socket->setProxy(QNetworkProxy::NoProxy);
  QObject::connect(socket, &QTcpSocket::connected, gate.get(), [g = gate.get()] { g->open(); });
  QObject::connect(socket, &QTcpSocket::errorOccurred, gate.get(), [g = gate.get()] { g->open(); });
  gate->openAfter(clock, timeoutMs);
  socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  co_await *gate;
  if (!socket) co_return false;
  QObject::disconnect(socket, nullptr, gate.get(), nullptr);
  // Has to be read before abort(), which resets the socket to unconnected.
  const bool accepted = socket->state() == QAbstractSocket::ConnectedState;
  socket->abort();
  socket->deleteLater();
  co_return accepted;
}

QCoro::Task<HostTurns::Turn> HostTurns::acquire() {
  if (busy_) {
    GateHandle gate(context_);
    waiters_.push_back(gate.get());
    co_await *gate;  // release() handed the turn over
  }
  busy_ = true;
  co_return Turn(this);
}

// busy_ stays true while the turn passes to a waiter, so a call to acquire() made before the
// queued open() runs joins the queue instead of overtaking. With A holding and B and C waiting,
// A's release pops B and returns; C moves up when B's turn ends. Only an empty queue clears busy_.
void HostTurns::release() {
  while (!waiters_.empty()) {
    QPointer<WaitGate> next = waiters_.front();
    waiters_.pop_front();
    // This waiter's gate was destroyed, so nobody would take the turn; offering it to the next one
    // keeps the queue moving.
    if (!next) continue;
    // Resumed from the loop, not from inside the finishing call.
    QMetaObject::invokeMethod(
        next, [next] { next->open(); }, Qt::QueuedConnection);
    return;
  }
  busy_ = false;
}

QCoro::Task<> pauseFor(Clock& clock, QObject* context, qint64 ms) {
  GateHandle gate(context);
  gate->openAfter(clock, ms);
  co_await *gate;
}

QVariantMap tunnelStatus(const QString& state, int tunnelGeneration, const QString& code,
                         const QString& message) {
  QVariantMap status{{QStringLiteral("state"), state},
                     {QStringLiteral("tunnelGeneration"), tunnelGeneration}};
  // An empty code or message leaves its key out of the map instead of storing an empty string.
  if (!code.isEmpty()) status.insert(QStringLiteral("code"), code);
  if (!message.isEmpty()) status.insert(QStringLiteral("message"), message);
  return status;
}

StartArguments readStartArguments(const QVariantMap& arguments) {
  const QString kInvalidArgs = QStringLiteral("INVALID_ARGS");
  StartArguments start;
  const QVariant configArg = arguments.value(QStringLiteral("config"));
  // A missing key yields an invalid QVariant, which fails the same type check.
  if (configArg.typeId() != QMetaType::QString) throw PlatformError(kInvalidArgs, QString());
  start.configText = configArg.toString().toUtf8();
  // Shaped configurations with a large imported strategy run to several MiB.
  std::optional<nlohmann::ordered_json> config = parseBoundedJson(
      start.configText, JsonLimits{.maxDepth = 64, .maxBytes = 256u * 1024 * 1024});
  if (!config || !config->is_object()) throw PlatformError(kInvalidArgs, QString());
  start.config = std::move(*config);
  if (arguments.contains(QStringLiteral("killSwitch"))) {
    const QVariant v = arguments.value(QStringLiteral("killSwitch"));
    // Checked by type, not converted, so the text "true" or the number 1 is refused. Without the
    // key, killSwitch stays false.
    if (v.typeId() != QMetaType::Bool) throw PlatformError(kInvalidArgs, QString());
    start.killSwitch = v.toBool();
  }
  return start;
}

QCoro::Task<> drainQueuedEvents(QObject* context) {
  GateHandle gate(context);
  // Posted events run in the order they were posted, so this runs after everything before it.
  QMetaObject::invokeMethod(
      gate.get(), [g = gate.get()] { g->open(); }, Qt::QueuedConnection);
  co_await *gate;
}

QString findProgram(const QString& program) {
  if (program.isEmpty()) return {};
  // A slash marks a path, which is checked as given and not searched for in PATH; a relative one
  // is resolved against the working directory.
  if (program.contains('/')) {
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
  }
  QString found = QStandardPaths::findExecutable(program);
  // The sbin directories are often absent from an ordinary user's PATH, so they are tried second.
  if (found.isEmpty()) {
    found = QStandardPaths::findExecutable(
        program,
        {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/local/sbin")});
  }
  return found;
}

}  // namespace corvane
