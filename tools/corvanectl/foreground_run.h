#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

#include "core/services/tunnel_host.h"
#include "core/services/tunnel_driver.h"
#include "platform/linux/linux_tunnel_host.h"
#include "shape_options.h"

namespace corvane {
class AppPreferences;
class Clock;
class RuleStrategyService;
}  // namespace corvane

namespace corvane::ctl {

// Ctrl+C, SIGTERM, closing the terminal (SIGHUP) and Ctrl+\ (SIGQUIT) end a foreground run
// through the event loop: the handler only writes a byte to a socket pair, so the run can stop
// its tunnel and never leaves the desktop proxy pointed at a core that is gone. A reader that
// went away (corvanectl ... | head) fails the write instead of ending the process. One at a
// time; the handlers are put back when it goes.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the socket pair could not be made (nothing is installed then).
  bool ok() const { return notifier_ != nullptr; }
  // Called on the loop for each signal that arrives, while `context` lives.
  void onStop(QObject* context, std::function<void()> handler);

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

// The tunnel of a foreground run: this machine's host, its channel and the driver, shaped
// with the stored settings overridden by the options given.
struct ForegroundTunnel {
  ForegroundTunnel(Clock& clock, AppPreferences& preferences, RuleStrategyService& strategies,
                   const ShapeOptions& options);

  LinuxTunnelHost host;
  LocalTunnelChannel channel;
  TunnelDriver driver;
};

}  // namespace corvane::ctl
