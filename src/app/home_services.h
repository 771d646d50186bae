#pragma once

#include "features/home/home_view_model.h"

namespace corvane {

class AppContext;
class AppRouter;
class TopNotices;

// The home screen's collaborators from the composition root, the router and the top toasts.
HomeViewModel::Services homeServicesFor(AppContext& context, AppRouter& router, TopNotices& toasts);

}  // namespace corvane
