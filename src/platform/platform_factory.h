#pragma once

#include <memory>

#include "core/services/tunnel_host.h"
#include "platform/autostart_backend.h"

namespace corvane {

// The auto-start registration of the platform the client was built for.
std::unique_ptr<AutostartBackend> createPlatformAutostart();

class Clock;
// The tunnel host of this platform, running the core beside the executable.
std::unique_ptr<TunnelHost> createPlatformTunnelHost(Clock& clock);

}  // namespace corvane
