#pragma once

#include <optional>

#include <QString>

#include "core/services/vpn_connection_service.h"

namespace corvane {

// The node a connect or switch is under way to, for the screens' rows and taps. The service's
// `pendingNodeId` falls back to the connect gate's node id, which the gate keeps after its
// operation ended (connected or failed); read as "pending" that would turn a tap on the
// connected node into a cancel and mark a failed node as still preparing. So the gate's node
// counts only while a switch is pending or the gate is still at work.
inline std::optional<QString> activePendingNodeId(const VpnConnectionService& vpn) {
  const ConnectStatus gate = vpn.connectGateStatus();
  const bool gateAtWork = gate == ConnectStatus::verifyingMembership ||
                          gate == ConnectStatus::fetchingLatestNode ||
                          gate == ConnectStatus::connecting;
  if (!vpn.hasPendingSwitch() && !gateAtWork) return std::nullopt;
  return vpn.pendingNodeId();
}

}  // namespace corvane
