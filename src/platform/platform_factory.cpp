#include "platform/platform_factory.h"

#ifdef Q_OS_WIN
#include "platform/windows/registry_autostart.h"
#else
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

}  // namespace corvane
