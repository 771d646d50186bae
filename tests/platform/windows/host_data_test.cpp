// The Windows host's decisions as data. Built twice: with GoogleTest in the normal build, and
// for Windows with mingw-w64, run under Wine.

#include "win_test.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>

#include "platform/windows/host/host_data.h"

namespace corvane::winhost {
namespace {

// Checks the Windows host's decisions without touching the machine: proxy values, the saved state,
// applying and restoring proxies, address parsing, kill switch rules, the readiness wait and the
// bounded core output. TableProxy takes the place of the system's proxy settings and StepClock
// that of time, so outcomes are exact. In the proxy tests SystemProxyChanger moves values between
// TableProxy and a HostStateFile, and the file alone carries the record from one changer to the
// next. Tests that write files work in a directory from freshDir and remove it at their end.
std::filesystem::path freshDir(const char* tag) {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The time stamp sets separate runs apart; the counter sets apart two calls in one process that
  // read the same clock value.
  auto dir = std::filesystem::temp_directory_path() /
             ("corvane-" + std::string(tag) + "-" + std::to_string(stamp) + "-" +
              std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(WinHostProxyValues, PointsEveryProtocolAtTheLocalInbounds) {
  const ProxyValues v = tunnelProxyValues();
  EXPECT_EQ(v.flags, kProxyTypeDirect | kProxyTypeProxy);
  EXPECT_EQ(v.server, std::string("http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:1080"));
  // The bypass list is compared by parts, so further entries may be added between them without
  // breaking the test.
  EXPECT_TRUE(v.bypass.ends_with("<local>"));
  EXPECT_TRUE(v.bypass.find("127.*") != std::string::npos);
  // A PAC address or auto-detection would win over the manual proxy.
  EXPECT_EQ(v.autoConfigUrl, std::string());
  EXPECT_EQ(v.flags & (kProxyTypeAutoDetect | kProxyTypeAutoProxyUrl), 0u);

  // The first port serves both http and https, the second socks.
  EXPECT_EQ(tunnelProxyValues(18080, 18081).server,
            std::string("http=127.0.0.1:18080;https=127.0.0.1:18080;socks=127.0.0.1:18081"));
}

TEST(WinHostState, RoundTripsThroughText) {
  // No record (nullopt) and a record of zero connections are different states and must stay so.
  // The last case puts spaces, line breaks and non-ASCII text into names and values, which would
  // break a line-based format that stored them raw.
  const HostState cases[] = {
      HostState{},
      HostState{std::nullopt, true},
      HostState{std::vector<ConnectionProxy>{}, false},
      HostState{std::vector<ConnectionProxy>{
                    {"", {kProxyTypeDirect | kProxyTypeAutoDetect, "", "", ""}},
                    {"Office VPN", {kProxyTypeProxy, "proxy.corp:3128", "*.corp;<local>",
                                    "http://wpad/wpad.dat"}},
                    {"拨号 连接\n2 x", {kProxyTypeDirect, "a b", "c\r\nd", " "}},
                },
                true},
  };
  for (const HostState& state : cases) {
    const std::optional<HostState> back = parseHostState(serializeHostState(state));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == state);
  }
}

TEST(WinHostState, DamagedTextIsNeverActedOn) {
  const std::string good = serializeHostState(
      HostState{std::vector<ConnectionProxy>{{"", {kProxyTypeDirect, "", "", ""}},
                                             {"vpn", {kProxyTypeProxy, "p:1", "", ""}}},
                false});
  // The text still announces two connections but now lists one, as after a write that was cut
  // short.
  std::string cut = good.substr(0, good.rfind("conn "));  // the last entry lost
  std::string badHex = good;
  // Five characters into the match is the x that opens the field. It and the next character become
  // "xz", and z is not a hex digit.
  badHex.replace(badHex.find("conn x") + 5, 2, "xz");
  // Among these are another version number, a value that is neither 0 nor 1, an unknown line, and
  // a conn line with four fields where a name and four values make five. The last text is one byte
  // over the size limit.
  const std::string cases[] = {
      "",
      "corvane-tunnel-host 2\nkillSwitch 1\n",
      "corvane-tunnel-host 1\nkillSwitch yes\n",
      "corvane-tunnel-host 1\nsomething else\n",
      cut,
      badHex,
      "corvane-tunnel-host 1\nproxy 1\nconn x 1 x x\n",
      std::string(HostStateFile::kMaxBytes + 1, 'a'),
  };
  for (const std::string& text : cases) EXPECT_FALSE(parseHostState(text).has_value());
  // The undamaged text parses, so the two texts derived from it are refused for their damage and
  // not for their form.
  EXPECT_TRUE(parseHostState(good).has_value());
}

TEST(WinHostState, FileIsWrittenWholeAndRemovedWhenEmpty) {
  const auto dir = freshDir("state");
  // The directory "sub" does not exist yet, so save has to create it.
  const HostStateFile file(dir / "sub" / "tunnel_host_state.txt");
  EXPECT_TRUE(file.load().empty());  // absent
  const HostState state{std::vector<ConnectionProxy>{{"", {kProxyTypeProxy, "h:1", "", ""}}}, true};
  ASSERT_TRUE(file.save(state));
  EXPECT_TRUE(file.load() == state);
  // No file with the suffix .new may remain beside the real one after a successful save.
  EXPECT_FALSE(std::filesystem::exists(file.path().string() + ".new"));
  // An empty state has nothing to repair, so the file goes away instead of being written empty.
  ASSERT_TRUE(file.save(HostState{}));
  EXPECT_FALSE(std::filesystem::exists(file.path()));
  {
    // The block closes the stream, and so writes out its buffer, before load reads the file.
    std::ofstream damaged(file.path(), std::ios::binary);
    // Three connections are announced and none follows; load gives an empty state rather than a
    // partial one.
    damaged << "corvane-tunnel-host 1\nproxy 3\n";
  }
  EXPECT_TRUE(file.load().empty());
  std::filesystem::remove_all(dir);
}

// The machine's proxy settings as a table. Like WinINet, it refuses a write to a connection
// that does not exist.
class TableProxy final : public ProxyBackend {
 public:
  // The empty name is the connection the tests call lan. It exists from the start, unlike the
  // named ones.
  std::vector<std::string> names{""};
  std::map<std::string, ProxyValues> values;
  std::optional<std::string> failWrites;  // writes to this connection fail
  std::vector<std::string> written;       // every connection a write was tried on, in order
  int announced = 0;

  TableProxy() = default;
  // The connections `n`, each set to `v`.
  TableProxy(std::vector<std::string> n, const ProxyValues& v) : names(std::move(n)) {
    for (const auto& c : names) values[c] = v;
  }

  std::vector<std::string> connections() override { return names; }
  // Reading an unknown connection yields default values and adds it to the table; it does not add
  // it to names, so a write is still refused.
  std::optional<ProxyValues> read(const std::string& c) override { return values[c]; }
  bool write(const std::string& c, const ProxyValues& v) override {
    // Noted before the refusal, so the list also shows writes that failed.
    written.push_back(c);
    // An unset failWrites equals no string, not even the empty name, so nothing fails by default.
    if (c == failWrites || std::find(names.begin(), names.end(), c) == names.end()) return false;
    values[c] = v;
    return true;
  }
  void announce() override { ++announced; }
};

TEST(WinHostSystemProxy, RecordsOnceAppliesEverywhereAndPutsBack) {
  const auto dir = freshDir("proxy");
  const HostStateFile file(dir / "state.txt");
  TableProxy machine;
  machine.names = {"", "vpn"};
  const ProxyValues lan{kProxyTypeDirect | kProxyTypeAutoDetect, "", "", "http://pac/x.pac"};
  const ProxyValues vpn{kProxyTypeProxy, "corp:3128", "<local>", ""};
  machine.values[""] = lan;
  machine.values["vpn"] = vpn;
  const ProxyValues tunnel = tunnelProxyValues();

  // Runs apply, a second apply from a new changer, and restore in the order a crash would bring
  // them. The changers share only the file and the machine.
  SystemProxyChanger first(machine, file);
  ASSERT_TRUE(first.apply(tunnel));
  EXPECT_TRUE(machine.values[""] == tunnel);
  EXPECT_TRUE(machine.values["vpn"] == tunnel);
  EXPECT_TRUE(machine.announced > 0);

  // The client crashed; the next run applies again before anything restored the settings:
  // the record must still hold the user's values, not the tunnel's.
  SystemProxyChanger next(machine, file);
  ASSERT_TRUE(next.apply(tunnel));
  ASSERT_TRUE(file.load().proxy.has_value());
  // The first record is the one for the empty name. Had the second apply recorded what it found,
  // this would be the tunnel's values and the user's would be lost.
  EXPECT_TRUE(file.load().proxy->at(0).values == lan);

  // An entry made meanwhile has no record: it goes back to direct.
  machine.names.push_back("new");
  // Applied again so that the new connection gets the tunnel's values while the existing record
  // does not cover it.
  ASSERT_TRUE(next.apply(tunnel));
  ASSERT_TRUE(next.restore());
  EXPECT_TRUE(machine.values[""] == lan);
  EXPECT_TRUE(machine.values["vpn"] == vpn);
  EXPECT_TRUE(machine.values["new"] == ProxyValues{});
  // With everything put back the record must go, or a later start would restore old values over
  // newer ones.
  EXPECT_TRUE(file.load().empty());
  std::filesystem::remove_all(dir);
}

TEST(WinHostSystemProxy, AFailedRestoreKeepsTheRecordForTheNextTry) {
  const auto dir = freshDir("proxy-fail");
  const HostStateFile file(dir / "state.txt");
  const ProxyValues user{kProxyTypeProxy, "user:8080", "", ""};
  // Three connections for three outcomes of the restore: one succeeds, one fails, and one no
  // longer exists.
  TableProxy machine({"", "vpn", "gone"}, user);
  SystemProxyChanger changer(machine, file);
  ASSERT_TRUE(changer.apply(tunnelProxyValues()));

  machine.names = {"", "vpn"};  // the user deleted an entry meanwhile
  machine.failWrites = "vpn";
  EXPECT_FALSE(changer.restore());
  EXPECT_TRUE(machine.values[""] == user);
  ASSERT_TRUE(file.load().proxy.has_value());
  // Only "vpn" stays recorded. The restored connection is dropped so that it is not written again,
  // and the deleted one so that it cannot hold the record forever.
  ASSERT_EQ(file.load().proxy->size(), std::size_t(1));
  EXPECT_EQ(file.load().proxy->at(0).connection, std::string("vpn"));

  machine.failWrites.reset();
  // The second try works from the shortened record and clears it.
  EXPECT_TRUE(changer.restore());
  EXPECT_TRUE(machine.values["vpn"] == user);
  EXPECT_TRUE(file.load().empty());
  std::filesystem::remove_all(dir);
}

TEST(WinHostSystemProxy, AnEntryDeletedSinceTheRecordIsLeftAlone) {
  const auto dir = freshDir("proxy-gone");
  const HostStateFile file(dir / "state.txt");
  const ProxyValues user{kProxyTypeProxy, "user:8080", "", ""};
  TableProxy machine({"", "old vpn", "vpn"}, user);
  ASSERT_TRUE(SystemProxyChanger(machine, file).apply(tunnelProxyValues()));

  machine.names = {"", "vpn"};  // the user deleted "old vpn" while the tunnel ran
  // Forgets the writes made by apply, so the list below holds those of restore alone.
  machine.written.clear();
  // A new changer has no memory of the apply, so what it restores comes from the file.
  EXPECT_TRUE(SystemProxyChanger(machine, file).restore());
  // The deleted connection is not even tried. Checking the result alone would not show that, as
  // the table refuses such a write anyway.
  EXPECT_EQ(machine.written, (std::vector<std::string>{"", "vpn"}));
  EXPECT_TRUE(machine.values[""] == user);
  EXPECT_TRUE(machine.values["vpn"] == user);
  EXPECT_TRUE(file.load().empty());
  std::filesystem::remove_all(dir);
}

TEST(WinHostSystemProxy, NothingRecordedNothingRestored) {
  const auto dir = freshDir("proxy-none");
  const HostStateFile file(dir / "state.txt");
  TableProxy machine;
  const ProxyValues user{kProxyTypeProxy, "user:8080", "", ""};
  machine.values[""] = user;
  // Having nothing to restore counts as success, and the user's proxy stays as it was.
  EXPECT_TRUE(SystemProxyChanger(machine, file).restore());
  EXPECT_TRUE(machine.values[""] == user);
  std::filesystem::remove_all(dir);
}

TEST(WinHostIpAddress, ParsesLiteralsOnly) {
  struct Case {
    const char* text;
    bool ok;
    const char* formatted;
  };
  const Case cases[] = {
      {"1.2.3.4", true, "1.2.3.4"},
      {"255.255.255.255", true, "255.255.255.255"},
      {"::1", true, "0:0:0:0:0:0:0:1"},
      {"2001:db8::8:800:200c:417a", true, "2001:db8:0:0:8:800:200c:417a"},
      {"fe80::1%12", true, "fe80:0:0:0:0:0:0:1"},
      {"::ffff:10.0.0.1", true, "0:0:0:0:0:ffff:a00:1"},
      {"1:2:3:4:5:6:7:8", true, "1:2:3:4:5:6:7:8"},
      {"example.com", false, ""},
      {"1.2.3", false, ""},
      {"1.2.3.256", false, ""},
      {"01.2.3.4", false, ""},
      {"1::2::3", false, ""},
      {"1:2:3:4:5:6:7:8:9", false, ""},
      {"12345::", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    const std::optional<IpAddress> ip = parseIpAddress(c.text);
    EXPECT_EQ(ip.has_value(), c.ok);
    // Tests the value as well, so a literal wrongly refused fails the check above instead of being
    // dereferenced.
    if (ip && c.ok) {
      EXPECT_EQ(formatIpAddress(*ip), std::string(c.formatted));
    }
  }
  // Loopback is the whole 127 range and not just 127.0.0.1.
  EXPECT_TRUE(isLoopback(*parseIpAddress("127.8.0.1")));
  EXPECT_TRUE(isLoopback(*parseIpAddress("::1")));
  EXPECT_FALSE(isLoopback(*parseIpAddress("10.0.0.1")));
}

int countRules(const std::vector<FilterRule>& rules, FilterAction action, FilterLayer layer) {
  int n = 0;
  for (const FilterRule& r : rules) n += r.action == action && r.layer == layer;
  return n;
}

TEST(WinHostKillSwitch, LetsOutOnlyLoopbackTheNodeDhcpAndNameServers) {
  const IpAddress v4 = *parseIpAddress("203.0.113.7");
  const IpAddress v6 = *parseIpAddress("2001:db8::7");
  // The first node is listed twice and one name server is on loopback on purpose: the checks below
  // expect neither to add a rule.
  const std::vector<FilterRule> rules = killSwitchRules(
      {{v4, 443}, {v6, 8443}, {v4, 443}},
      {*parseIpAddress("192.0.2.53"), *parseIpAddress("127.0.0.53")});

  // Fail closed on both families: the last word is a block without conditions.
  int blocks = 0;
  for (const FilterRule& r : rules) {
    if (r.action != FilterAction::Block) continue;
    ++blocks;
    // Blocks have the lowest weight and permits a higher one, so a matching permit outweighs the
    // block and all other traffic meets it.
    EXPECT_EQ(r.weight, 0);
    EXPECT_FALSE(r.remoteAddress.has_value());
    EXPECT_FALSE(r.remotePort.has_value());
    EXPECT_FALSE(r.loopbackFlag);
  }
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(countRules(rules, FilterAction::Block, FilterLayer::ConnectV4), 1);
  EXPECT_EQ(countRules(rules, FilterAction::Block, FilterLayer::ConnectV6), 1);
  for (const FilterRule& r : rules) {
    if (r.action == FilterAction::Permit) {
      EXPECT_TRUE(r.weight > 0);
    }
  }

  // Gives the first permit that matches, as a pointer into rules; it stays valid only while that
  // vector is not changed.
  auto find = [&](auto pred) -> const FilterRule* {
    for (const FilterRule& r : rules) {
      if (r.action == FilterAction::Permit && pred(r)) return &r;
    }
    return nullptr;
  };
  // The node: its address and port only, once although listed twice.
  int nodeV4 = 0;
  // A rule without a remote address compares unequal and adds nothing, so this counts the rules
  // for that node alone.
  for (const FilterRule& r : rules) nodeV4 += r.remoteAddress == v4;
  EXPECT_EQ(nodeV4, 1);
  const FilterRule* node4 = find([&](const FilterRule& r) { return r.remoteAddress == v4; });
  ASSERT_TRUE(node4 != nullptr);
  EXPECT_TRUE(node4->layer == FilterLayer::ConnectV4);
  // A prefix of 32 bits covers exactly one IPv4 address, as 128 does for IPv6; anything shorter
  // would let out traffic to the node's neighbours.
  EXPECT_EQ(node4->remotePrefix, 32);
  EXPECT_EQ(node4->remotePort, std::optional<std::uint16_t>(443));
  const FilterRule* node6 = find([&](const FilterRule& r) { return r.remoteAddress == v6; });
  ASSERT_TRUE(node6 != nullptr);
  EXPECT_TRUE(node6->layer == FilterLayer::ConnectV6);
  EXPECT_EQ(node6->remotePrefix, 128);
  EXPECT_EQ(node6->remotePort, std::optional<std::uint16_t>(8443));

  // Loopback on both families.
  EXPECT_EQ(countRules(rules, FilterAction::Permit, FilterLayer::ConnectV4) > 0, true);
  int loopback = 0;
  for (const FilterRule& r : rules) loopback += r.loopbackFlag && r.action == FilterAction::Permit;
  EXPECT_EQ(loopback, 2);

  // DHCP keeps the machine's address.
  EXPECT_TRUE(find([](const FilterRule& r) {
                return r.protocol == IpProtocol::Udp && r.remotePort == std::uint16_t(67) &&
                       r.localPort == std::uint16_t(68);
              }) != nullptr);
  // DHCPv6 servers listen on 547, so IPv6 needs a permit of its own.
  EXPECT_TRUE(find([](const FilterRule& r) {
                return r.protocol == IpProtocol::Udp && r.remotePort == std::uint16_t(547);
              }) != nullptr);

  // Name servers on port 53 only; a loopback one needs no rule.
  int dns = 0;
  for (const FilterRule& r : rules) {
    // Any rule on port 53 must name the outside server, which also proves that the loopback one
    // got none.
    if (r.remotePort == std::uint16_t(53)) {
      ++dns;
      EXPECT_TRUE(r.remoteAddress == parseIpAddress("192.0.2.53"));
    }
  }
  EXPECT_EQ(dns, 2);  // UDP and TCP
}

TEST(WinHostKillSwitch, WithoutAnyServerEverythingButLoopbackAndDhcpIsBlocked) {
  const std::vector<FilterRule> rules = killSwitchRules({}, {});
  for (const FilterRule& r : rules) {
    if (r.action == FilterAction::Permit) {
      // With no node and no name server, the only permits left are loopback and the address-free
      // UDP rules for DHCP.
      EXPECT_TRUE(r.loopbackFlag || r.protocol == IpProtocol::Udp);
      EXPECT_FALSE(r.remoteAddress.has_value());
    }
  }
  EXPECT_EQ(countRules(rules, FilterAction::Block, FilterLayer::ConnectV4), 1);
  EXPECT_EQ(countRules(rules, FilterAction::Block, FilterLayer::ConnectV6), 1);
}

// Time that moves only when the waiter sleeps.
class StepClock final : public HostClock {
 public:
  std::int64_t now = 1000;
  std::int64_t nowMs() override { return now; }
  // Sleeping moves the time by exactly the amount asked, so the tests can tell the number of waits
  // from the final value.
  void sleepMs(std::int64_t ms) override { now += ms; }
};

TEST(WinHostReadiness, PollsUntilTheInboundAcceptsAtMostFourSeconds) {
  StepClock clock;
  int probes = 0;
  auto acceptsOnThird = [&] { return ++probes == 3; };
  auto alive = [] { return true; };
  EXPECT_TRUE(waitUntilReady(clock, acceptsOnThird, alive) == Readiness::Ready);
  // The probes fall at 1000, 1100 and 1200, and the third accepts: two waits of 100 ms.
  EXPECT_EQ(clock.now, std::int64_t(1200));

  clock.now = 0;
  probes = 0;
  auto never = [&] {
    ++probes;
    return false;
  };
  EXPECT_TRUE(waitUntilReady(clock, never, alive) == Readiness::TimedOut);
  EXPECT_EQ(clock.now, std::int64_t(4000));
  // 4000 ms in steps of 100 makes 40 waits, with one probe before the first and one after each, so
  // 41.
  EXPECT_EQ(probes, 41);

  clock.now = 0;
  int checks = 0;
  // Alive at the first two checks and gone at the third, which falls after two waits, at 200 ms.
  auto diesSoon = [&] { return ++checks < 3; };
  EXPECT_TRUE(waitUntilReady(clock, never, diesSoon) == Readiness::Exited);
  EXPECT_EQ(clock.now, std::int64_t(200));
}

TEST(WinHostCoreOutput, KeepsTheLastBytesFromALineStart) {
  std::string tail;
  appendBounded(tail, "first line\nsecond line\n", 64);
  EXPECT_EQ(tail, std::string("first line\nsecond line\n"));
  // Old and new text make 29 bytes, and the last 16 begin inside "second line". That partial line
  // is dropped, which leaves "third".
  appendBounded(tail, "third\n", 16);
  EXPECT_EQ(tail, std::string("third\n"));
  std::string noBreak;
  // Without a line break there is no line start to cut to, so the last 10 bytes are kept rather
  // than nothing.
  appendBounded(noBreak, std::string(100, 'x'), 10);
  EXPECT_EQ(noBreak.size(), std::size_t(10));
}

}  // namespace
}  // namespace corvane::winhost
