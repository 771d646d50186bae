#pragma once

#include "app/tray_connection.h"

namespace corvane {

class VpnConnectionService;

// The tray's view of the connection service: its state, node, notice and error, and the
// user's disconnect from the tray menu.
class VpnTrayConnection final : public TrayConnection {
 public:
  explicit VpnTrayConnection(VpnConnectionService& service, QObject* parent = nullptr);

  TrayConnectionView view() const override;
  QCoro::Task<> disconnect() override;
  void refuseConnects() override;

 private:
  VpnConnectionService& service_;
};

}  // namespace corvane
