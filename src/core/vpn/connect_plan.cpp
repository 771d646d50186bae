/*
 * Spells out each ConnectSource as text, bare through label and prefixed through toString, which
 * builds on label.
 */
#include "core/vpn/connect_plan.h"

namespace corvane {

QString label(ConnectSource source) {
  switch (source) {
    case ConnectSource::homeButton:
      return QStringLiteral("homeButton");
    case ConnectSource::serverNodeTap:
      return QStringLiteral("serverNodeTap");
    case ConnectSource::bestNodeAuto:
      return QStringLiteral("bestNodeAuto");
    case ConnectSource::fallback:
      return QStringLiteral("fallback");
    case ConnectSource::switchNode:
      return QStringLiteral("switchNode");
    case ConnectSource::autoRuntimeRecovery:
      return QStringLiteral("autoRuntimeRecovery");
    case ConnectSource::autoTunnelRecovery:
      return QStringLiteral("autoTunnelRecovery");
    // Leaves the switch by break, so the last return also serves a value outside the enum. Having
    // no default label lets compilers warn when a new source is missing here.
    case ConnectSource::autoFallback:
      break;
  }
  return QStringLiteral("autoFallback");
}

QString toString(ConnectSource source) {
  return QStringLiteral("ConnectSource.") + label(source);
}

}  // namespace corvane
