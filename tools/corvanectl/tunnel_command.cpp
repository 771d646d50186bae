#include "tunnel_command.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/rule_strategy/rule_strategy_service.h"
#include "core/security/core_integrity.h"
#include "core/services/tunnel_driver.h"
#include "core/storage/app_preferences.h"
#include "core/time/system_clock.h"
#include "link_commands.h"
#include "platform/linux/linux_tunnel_host.h"
#include "shape_options.h"

namespace corvane::ctl {
namespace {

// Signals that end the run reach the event loop through a socket pair: the handler only writes
// a byte. Closing the terminal (SIGHUP) and Ctrl+\ (SIGQUIT) stop the tunnel like Ctrl+C does,
// so the desktop proxy never stays pointed at a core that is gone.
int g_signalFds[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &byte, 1);
}

QString statusLine(const QVariantMap& status) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const char* key : {"state", "code", "message"}) {
    const QVariant v = status.value(QLatin1String(key));
    if (v.isValid() && !v.isNull()) j[key] = v.toString().toStdString();
  }
  return QString::fromStdString(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

QCoro::Task<> stopThenQuit(TunnelDriver& driver) {
  co_await driver.disconnectV2Ray();
  // Queued: the loop may not be running yet when everything above finished at once.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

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

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0) {
    io.err << "corvanectl tunnel: cannot watch for signals\n";
    return kExitFailure;
  }
  QSocketNotifier signalNotifier(g_signalFds[1], QSocketNotifier::Read);
  for (const int s : kStopSignals) std::signal(s, onSignal);
  // A reader that went away (corvanectl tunnel | head) fails the write instead of ending the
  // process with the tunnel's changes still in place.
  std::signal(SIGPIPE, SIG_IGN);

  SystemClock clock;
  AppPreferences preferences(AppPreferences::openDefaultStore(), clock);
  RuleStrategyService strategies(clock);
  LinuxTunnelHost host(clock);
  LocalTunnelChannel channel(host);
  TunnelDriver::Options driverOptions;
  driverOptions.executablePath = QCoreApplication::applicationFilePath();
  driverOptions.expectedCoreSha256 = expectedCoreSha256();
  driverOptions.settingsOverride = [o = *options](ShapingSettings& s) { o.applyTo(s); };
  if (options->killSwitch) driverOptions.killSwitchOverride = true;
  TunnelDriver driver(channel, preferences, strategies, clock, driverOptions);

  int exitCode = kExitOk;
  bool connected = false;
  bool stopping = false;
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
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
    char byte;
    [[maybe_unused]] const ssize_t n = ::read(g_signalFds[1], &byte, 1);
    io.err << "corvanectl tunnel: stopping\n";
    io.err.flush();
    stopAndQuit(kExitOk);
  });

  connectAndReport(driver, *link, io, connected, stopAndQuit);

  QCoreApplication::exec();
  for (const int s : kStopSignals) std::signal(s, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  ::close(g_signalFds[0]);
  ::close(g_signalFds[1]);
  return exitCode;
}

}  // namespace corvane::ctl
