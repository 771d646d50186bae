// The kill switch's WFP calls, built and linked for Windows. Wine has no filtering engine, so
// this only checks that the calls are made and fail cleanly instead of crashing.

#include "win_test.h"

#include <cstdio>

#include "platform/windows/host/wfp_kill_switch.h"

namespace corvane::winhost {
namespace {

TEST(WinWfpKillSwitch, CallsTheFilteringEngineAndReportsWithoutCrashing) {
  const std::vector<IpAddress> nameServers = systemNameServers();
  for (const IpAddress& ns : nameServers) EXPECT_FALSE(isLoopback(ns));
  const std::vector<FilterRule> rules =
      killSwitchRules({{*parseIpAddress("203.0.113.7"), 443}}, nameServers);
  std::string detail;
  const KillSwitchStatus status = addKillSwitchFilters(rules, &detail);
  std::printf("add: %d %s\n", static_cast<int>(status), detail.c_str());
  EXPECT_TRUE(status == KillSwitchStatus::Ok || !detail.empty());
  std::printf("remove: %d\n", removeKillSwitchFilters() ? 1 : 0);
}

}  // namespace
}  // namespace corvane::winhost

CORVANE_MINI_TEST_MAIN
