#pragma once

#include "platform/windows/host/host_data.h"

namespace corvane::winhost {

// The per-connection proxy options of WinINet (INTERNET_OPTION_PER_CONNECTION_OPTION): the
// LAN settings and every phone-book entry (dial-up and VPN connections) of the user.
class WinInetProxyBackend final : public ProxyBackend {
 public:
  std::vector<std::string> connections() override;
  std::optional<ProxyValues> read(const std::string& connection) override;
  bool write(const std::string& connection, const ProxyValues& values) override;
  // INTERNET_OPTION_SETTINGS_CHANGED, then INTERNET_OPTION_REFRESH.
  void announce() override;
};

}  // namespace corvane::winhost
