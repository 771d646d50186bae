#pragma once

#include "features/line_selection/line_selection_view_model.h"
#include "features/servers/servers_view_model.h"

namespace corvane {

class AppContext;
class AppRouter;
class LineQualityTestService;
class TopNotices;

// The servers screen's collaborators from the composition root, the router and the top toasts.
ServersViewModel::Services serversServicesFor(AppContext& context, AppRouter& router,
                                              TopNotices& toasts);

// The line-selection screen's; `tester` is the app root's line-quality service.
LineSelectionViewModel::Services lineSelectionServicesFor(AppContext& context, AppRouter& router,
                                                          TopNotices& toasts,
                                                          LineQualityTestService& tester);

}  // namespace corvane
