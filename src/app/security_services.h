#pragma once

#include "features/security/security_view_model.h"

namespace corvane {

class AppContext;
class TopNotices;

// The security screen's collaborators from the composition root and the top toasts: the
// desktop's file dialog for rule files and a reconnect of the running tunnel.
SecurityViewModel::Services securityServicesFor(AppContext& context, TopNotices& toasts);

// Restarts the running tunnel on its current node (a fresh plan from the connect gate, then a
// forced reconnect), so that it runs with the stored settings. False when nothing is up or the
// tunnel did not come back.
QCoro::Task<bool> reconnectCurrentTunnel(AppContext& context);

}  // namespace corvane
