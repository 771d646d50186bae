/*
 * Picks the autostart backend and the tunnel host at compile time: Q_OS_WIN selects the registry
 * and Windows classes, and any other target, not just Linux, gets the XDG and Linux ones.
 */
#include "platform/platform_factory.h"

#ifdef Q_OS_WIN
#include "platform/windows/registry_autostart.h"
#include "platform/windows/windows_tunnel_host.h"
#else
#include "platform/linux/linux_tunnel_host.h"
#include "platform/linux/xdg_autostart.h"
#endif

namespace corvane {

std::unique_ptr<AutostartBackend> createPlatformAutostart() {
#ifdef Q_OS_WIN
  return std::make_unique<RegistryAutostart>();
#else
  return std::make_unique<XdgAutostart>();
#endif
}

std::unique_ptr<TunnelHost> createPlatformTunnelHost(Clock& clock) {
#ifdef Q_OS_WIN
  return std::make_unique<WindowsTunnelHost>(clock);
#else
  return std::make_unique<LinuxTunnelHost>(clock);
#endif
}

}  // namespace corvane
