/*
 * Adapts the connection service to the tray's interface: its change signal is passed on, each view
 * is read afresh, and commands go straight to the service.
 */
#include "app/vpn_tray_connection.h"

#include "core/services/vpn_connection_service.h"

namespace corvane {

VpnTrayConnection::VpnTrayConnection(VpnConnectionService& service, QObject* parent)
    : TrayConnection(parent), service_(service) {
  connect(&service_, &VpnConnectionService::changed, this, &TrayConnection::changed);
}

TrayConnectionView VpnTrayConnection::view() const {
  TrayConnectionView v;
  v.countsAsUp = service_.isConnected();
  v.connecting = service_.state() == VpnConnectionState::connecting;
  // Without a node the name stays empty, as do an absent notice and error, and the tray label then
  // uses its plain text.
  if (service_.currentNode()) v.currentNodeName = service_.currentNode()->name;
  v.statusNotice = service_.statusNotice().value_or(QString());
  v.lastConnectError = service_.lastConnectError().value_or(QString());
  return v;
}

QCoro::Task<> VpnTrayConnection::disconnect() {
  co_await service_.disconnect(true);
}

void VpnTrayConnection::refuseConnects() {
  service_.refuseConnectsForExit();
}

}  // namespace corvane
