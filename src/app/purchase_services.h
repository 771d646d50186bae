#pragma once

#include "features/subscribe/subscribe_services.h"

namespace corvane {

class AppContext;
class AppRouter;
class TopNotices;

// The subscribe and pay screens' and the success overlay's collaborators: the composition
// root's services, the router (the pay screen above the subscribe screen), the desktop's link
// opener and clipboard.
SubscribeServices subscribeServicesFor(AppContext& context, AppRouter& router, TopNotices& toasts);

}  // namespace corvane
