/*
 * Turns stop signals into event-loop callbacks through a socket pair, and builds the tunnel
 * objects of a terminal run. The signal handler writes one byte to the first descriptor; the
 * notifier on the second wakes the loop and calls what onStop connected. The descriptors are
 * global because a signal handler gets no context pointer.
 */
#include "foreground_run.h"

#include <QCoreApplication>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "core/security/core_integrity.h"

namespace corvane::ctl {
namespace {

int g_signalFds[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &byte, 1);
}

TunnelDriver::Options driverOptions(const ShapeOptions& options) {
  TunnelDriver::Options o;
  o.executablePath = QCoreApplication::applicationFilePath();
  o.expectedCoreSha256 = expectedCoreSha256();
  // Holds its own copy of the options, so the override does not depend on the caller's object
  // staying alive.
  o.settingsOverride = [options](ShapingSettings& s) { options.applyTo(s); };
  if (options.killSwitch) o.killSwitchOverride = true;
  return o;
}

}  // namespace

StopSignals::StopSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_signalFds[1], QSocketNotifier::Read);
  // Installed only after both descriptors exist, so onSignal has a real one to write to.
  for (const int s : kStopSignals) std::signal(s, onSignal);
  std::signal(SIGPIPE, SIG_IGN);
}

StopSignals::~StopSignals() {
  if (!notifier_) return;
  // The notifier goes before its descriptor is closed, and the handlers go before the closing too,
  // so no late signal writes to a closed descriptor.
  notifier_.reset();
  for (const int s : kStopSignals) std::signal(s, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  ::close(g_signalFds[0]);
  ::close(g_signalFds[1]);
}

void StopSignals::onStop(QObject* context, std::function<void()> handler) {
  if (!notifier_) return;
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, context,
                   [handler = std::move(handler)] {
                     char byte;
                     [[maybe_unused]] const ssize_t n = ::read(g_signalFds[1], &byte, 1);
                     handler();
                   });
}

ForegroundTunnel::ForegroundTunnel(Clock& clock, AppPreferences& preferences,
                                   RuleStrategyService& strategies, const ShapeOptions& options)
    : host(clock),
      channel(host),
      driver(channel, preferences, strategies, clock, driverOptions(options)) {}

}  // namespace corvane::ctl
