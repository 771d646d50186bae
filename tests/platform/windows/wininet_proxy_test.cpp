// The system proxy through WinINet under Wine, which keeps these options in its registry.
// Wine keeps less than Windows: the proxy switch and the HTTP proxy's address, not the
// bypass list, the DIRECT bit or the per-protocol parts. The checks hold on both.

#include "win_test.h"

#include <windows.h>

#include <chrono>

#include "platform/windows/host/wininet_proxy.h"

namespace corvane::winhost {
namespace {

std::filesystem::path statePath(const char* tag) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::filesystem::temp_directory_path() /
         ("corvane-wininet-" + std::string(tag) + "-" + std::to_string(stamp)) /
         "tunnel_host_state.txt";
}

const ProxyValues kUserProxy{kProxyTypeDirect | kProxyTypeProxy, "proxy.corp.example:3128",
                             "*.corp.example;<local>", ""};
const ProxyValues kUserDirect{kProxyTypeDirect, "", "", ""};

// The connection sends through a proxy at `address`.
bool proxiedThrough(const std::optional<ProxyValues>& v, const std::string& address) {
  return v && (v->flags & kProxyTypeProxy) != 0 && v->server.find(address) != std::string::npos;
}
bool direct(const std::optional<ProxyValues>& v) {
  return v && (v->flags & kProxyTypeProxy) == 0;
}

TEST(WinInetProxy, ReadsBackWhatItSets) {
  WinInetProxyBackend wininet;
  const std::vector<std::string> names = wininet.connections();
  ASSERT_TRUE(!names.empty());
  EXPECT_EQ(names.front(), std::string());  // the LAN settings come first
  ASSERT_TRUE(wininet.write("", kUserProxy));
  const std::optional<ProxyValues> back = wininet.read("");
  EXPECT_TRUE(proxiedThrough(back, kUserProxy.server));
  EXPECT_EQ(back->server, kUserProxy.server);
  ASSERT_TRUE(wininet.write("", kUserDirect));
  EXPECT_TRUE(direct(wininet.read("")));
}

TEST(WinInetProxy, SetsTheTunnelAndPutsTheUsersValuesBack) {
  WinInetProxyBackend wininet;
  const ProxyValues tunnel = tunnelProxyValues(18809, 18080);
  for (const ProxyValues& user : {kUserProxy, kUserDirect}) {
    ASSERT_TRUE(wininet.write("", user));
    const HostStateFile file(statePath("restore"));
    SystemProxyChanger changer(wininet, file);
    ASSERT_TRUE(changer.apply(tunnel));
    EXPECT_TRUE(proxiedThrough(wininet.read(""), "127.0.0.1:18809"));
    EXPECT_FALSE(file.load().empty());

    ASSERT_TRUE(changer.restore());
    if (user.flags & kProxyTypeProxy) {
      EXPECT_TRUE(proxiedThrough(wininet.read(""), user.server));
    } else {
      EXPECT_TRUE(direct(wininet.read("")));
    }
    EXPECT_TRUE(file.load().empty());
    std::filesystem::remove_all(file.path().parent_path());
  }
}

TEST(WinInetProxy, TheNextStartRepairsWhatACrashedRunLeft) {
  WinInetProxyBackend wininet;
  ASSERT_TRUE(wininet.write("", kUserProxy));
  const HostStateFile file(statePath("crash"));
  const ProxyValues tunnel = tunnelProxyValues(18809, 18080);
  {
    SystemProxyChanger crashed(wininet, file);
    ASSERT_TRUE(crashed.apply(tunnel));
  }  // gone without restoring: the proxy still points at a dead tunnel
  ASSERT_TRUE(proxiedThrough(wininet.read(""), "127.0.0.1:18809"));

  // The next run starts a tunnel again before anything was put back, then stops: the user's
  // values come back, not the tunnel's that were live when it started.
  SystemProxyChanger next(wininet, file);
  ASSERT_TRUE(next.apply(tunnel));
  ASSERT_TRUE(next.restore());
  EXPECT_TRUE(proxiedThrough(wininet.read(""), kUserProxy.server));

  // Or it only repairs, as a start does before its first connect.
  ASSERT_TRUE(SystemProxyChanger(wininet, file).apply(tunnel));
  ASSERT_TRUE(SystemProxyChanger(wininet, file).restore());
  EXPECT_TRUE(proxiedThrough(wininet.read(""), kUserProxy.server));
  EXPECT_TRUE(file.load().empty());
  std::filesystem::remove_all(file.path().parent_path());
}

}  // namespace
}  // namespace corvane::winhost

CORVANE_MINI_TEST_MAIN
