#pragma once

#include <QString>

#include "core/api/client_api_models.h"

namespace corvane {

// Why a connection is being prepared. Carried through resolution and into the logs; no step
// behaves differently by source.
enum class ConnectSource {
  homeButton,
  serverNodeTap,
  bestNodeAuto,
  fallback,
  switchNode,
  autoRuntimeRecovery,
  autoTunnelRecovery,
  autoFallback,
};

// The value's name ("serverNodeTap").
QString label(ConnectSource source);
// "ConnectSource." and the value's name.
QString toString(ConnectSource source);

// What a connection is made with: the node reported as connected (the one asked for or the
// substitute chosen) and the verified share link. The link holds credentials: never log it.
struct ConnectPlan {
  Node node;
  QString link;

  bool operator==(const ConnectPlan&) const = default;
};

}  // namespace corvane
