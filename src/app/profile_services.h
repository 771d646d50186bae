#pragma once

#include "features/profile/profile_screen_services.h"

namespace corvane {

class AppContext;
class VpnClientApp;

// The desktop's browser, clipboard and save dialog.
DesktopActions systemDesktopActions();

// The profile screens' collaborators from the composition root and the app root; the profile
// state is the one the app root keeps for the process.
ProfileScreenServices profileServicesFor(AppContext& context, VpnClientApp& app,
                                         ProfileStateHolder& profileState);

}  // namespace corvane
