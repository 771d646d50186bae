#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "account_commands.h"
#include "command.h"
#include "core/api/client_api_models.h"
#include "core/vpn/client_vpn_connect_gate.h"

namespace corvane::ctl {

// With two files: the pipeline over saved answers; without: the signed-in user's servers list.
int runDisplayNodes(const QStringList& args, CommandIo& io);
// The connect plan the gate gives for one display node (its server, never the link).
int runPlan(const QStringList& args, CommandIo& io);

// The full list of the servers screen: the subscription, then the node list of up to 200,
// through the display-node pipeline with feeds expanded.
QCoro::Task<std::vector<Node>> serversScreenNodes(SignedInServices s);
// The gate's services on the signed-in session.
ClientVpnConnectGate::Services connectGateServices(SignedInServices& s);

}  // namespace corvane::ctl
