#pragma once

#include <memory>

#include "platform/autostart_backend.h"

namespace corvane {

// The auto-start registration of the platform the client was built for.
std::unique_ptr<AutostartBackend> createPlatformAutostart();

}  // namespace corvane
