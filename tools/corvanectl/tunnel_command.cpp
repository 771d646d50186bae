/*
 * Runs a tunnel in the foreground until a signal, a failed start or a lost connection ends it.
 * runTunnel parses the arguments, installs the status listener and the stop handler, then starts
 * connectAndReport and enters the event loop. Its local flags are shared by these callbacks, and
 * stopAndQuit is their common way out: it fixes the exit code, and stopThenQuit disconnects before
 * leaving the loop. Status goes to io.out as one JSON object per line, messages for people to
 * io.err.
 */
#include "tunnel_command.h"

#include <QCoreApplication>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/rule_strategy/rule_strategy_service.h"
#include "core/services/tunnel_driver.h"
#include "core/storage/app_preferences.h"
#include "core/time/system_clock.h"
#include "foreground_run.h"
#include "link_commands.h"
#include "shape_options.h"

namespace corvane::ctl {
namespace {

// Keeps the key order state, code, message, leaves out null values, and replaces invalid UTF-8, on
// which a strict dump would throw.
QString statusLine(const QVariantMap& status) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const char* key : {"state", "code", "message"}) {
    const QVariant v = status.value(QLatin1String(key));
    if (v.isValid() && !v.isNull()) j[key] = v.toString().toStdString();
  }
  return QString::fromStdString(
      j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Quits only after the disconnect has finished, because the event loop has to be there to carry
// it.
QCoro::Task<> stopThenQuit(TunnelDriver& driver) {
  co_await driver.disconnectV2Ray();
  // Queued: the loop may not be running yet when everything above finished at once.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

// Takes the link by value, since a coroutine can outlive the argument it was called with.
QCoro::Task<> connectAndReport(TunnelDriver& driver, QString link, CommandIo& io, bool& connected,
                               std::function<void(int)> stop) {
  try {
    if (co_await driver.connectV2Ray(link)) {
      connected = true;
      io.err << "corvanectl tunnel: connected; HTTP proxy 127.0.0.1:10809, SOCKS 127.0.0.1:1080"
                " (Ctrl+C stops)\n";
    } else {
      io.err << "corvanectl tunnel: the tunnel host did not start the tunnel\n";
      stop(kExitFailure);
    }
  } catch (const PlatformError& e) {
    io.err << "corvanectl tunnel: " << e.code() << ": " << e.message() << '\n';
    stop(kExitFailure);
  }
  io.err.flush();
}

}  // namespace

int runTunnel(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "tunnel";
  const auto options = parseShapeOptions(args, kCmd, io, /*allowKillSwitch=*/true);
  if (!options) return kExitUsage;
  const auto link = readLinkArgument({*options->link}, kCmd, io);
  if (!link) return kExitUsage;

  StopSignals stopSignals;
  if (!stopSignals.ok())
    return fail(io, kCmd, QStringLiteral("cannot watch for signals"), kExitFailure);

  SystemClock clock;
  AppPreferences preferences(AppPreferences::openDefaultStore(), clock);
  RuleStrategyService strategies(clock);
  ForegroundTunnel tunnel(clock, preferences, strategies, *options);
  TunnelDriver& driver = tunnel.driver;

  int exitCode = kExitOk;
  bool connected = false;
  bool stopping = false;
  // The first call wins: the disconnected status caused by our own stop must not turn a Ctrl+C
  // exit into a failure.
  auto stopAndQuit = [&](int code) {
    if (stopping) return;
    stopping = true;
    exitCode = code;
    stopThenQuit(driver);
  };

  driver.setStatusListener([&](const QVariantMap& status) {
    io.out << statusLine(status) << '\n';
    io.out.flush();
    const QString state = status.value(QStringLiteral("state")).toString().toLower();
    // A tunnel that goes down on its own ends the run with a failure.
    if (connected && !stopping && (state == u"error" || state == u"disconnected")) stopAndQuit(1);
  });
  stopSignals.onStop(QCoreApplication::instance(), [&] {
    io.err << "corvanectl tunnel: stopping\n";
    io.err.flush();
    stopAndQuit(kExitOk);
  });

  // Started only after the listener and the stop handler are in place, so neither an early status
  // nor an early stop is missed.
  connectAndReport(driver, *link, io, connected, stopAndQuit);

  QCoreApplication::exec();
  return exitCode;
}

}  // namespace corvane::ctl
