#pragma once

#include <string>
#include <vector>

#include "platform/windows/host/host_data.h"

namespace corvane::winhost {

enum class KillSwitchStatus {
  Ok,
  NoPrivilege,  // the filtering engine refused us: the client does not run elevated
  Failed,
};

// The kill switch through the Windows Filtering Platform: our own provider and sublayer (fixed
// keys) holding the filters of `rules`, in a session that is not dynamic, so the filters stay
// after a crash (traffic stays blocked) until the next start or stop removes them. Replaces
// filters left by an earlier run in one transaction.
KillSwitchStatus addKillSwitchFilters(const std::vector<FilterRule>& rules, std::string* detail);
// Removes our filters, sublayer and provider; true when none are left (also when there were
// none, or the engine cannot be opened because nothing of ours can then be there).
bool removeKillSwitchFilters();

// The name servers of the machine's network adapters (GetAdaptersAddresses).
std::vector<IpAddress> systemNameServers();

}  // namespace corvane::winhost
