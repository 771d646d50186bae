#include "platform/platform_factory.h"

#ifdef Q_OS_WIN
#include "platform/windows/registry_autostart.h"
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

#ifdef Q_OS_WIN
namespace {
// Until the Windows host lands every call says so, and the connect surfaces it as a host error.
class UnavailableTunnelHost final : public TunnelHost {
 public:
  QCoro::Task<QVariant> handle(QString, QVariantMap) override {
    throw PlatformError(QStringLiteral("IO_ERROR"), QStringLiteral("此平台暂不支持隧道"));
    co_return QVariant();
  }
};
}  // namespace
#endif

std::unique_ptr<TunnelHost> createPlatformTunnelHost(Clock& clock) {
#ifdef Q_OS_WIN
  Q_UNUSED(clock);
  return std::make_unique<UnavailableTunnelHost>();
#else
  return std::make_unique<LinuxTunnelHost>(clock);
#endif
}

}  // namespace corvane
