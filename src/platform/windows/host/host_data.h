#pragma once

// The Windows tunnel host's decisions as plain data: the proxy values it sets, what it records
// before changing anything, and the filters of its kill switch. No Windows or Qt header here,
// so all of this is built and checked on every platform.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::winhost {

// The core's local inbounds the system proxy points at.
inline constexpr std::uint16_t kDefaultHttpPort = 10809;
inline constexpr std::uint16_t kDefaultSocksPort = 1080;

// --- system proxy --------------------------------------------------------------------------

// INTERNET_PER_CONN_FLAGS bits (the values WinINet uses; checked against wininet.h there).
inline constexpr std::uint32_t kProxyTypeDirect = 0x1;
inline constexpr std::uint32_t kProxyTypeProxy = 0x2;
inline constexpr std::uint32_t kProxyTypeAutoProxyUrl = 0x4;
inline constexpr std::uint32_t kProxyTypeAutoDetect = 0x8;

// One connection's proxy options, text in UTF-8.
struct ProxyValues {
  std::uint32_t flags = kProxyTypeDirect;
  std::string server;         // INTERNET_PER_CONN_PROXY_SERVER
  std::string bypass;         // INTERNET_PER_CONN_PROXY_BYPASS
  std::string autoConfigUrl;  // INTERNET_PER_CONN_AUTOCONFIG_URL
  bool operator==(const ProxyValues&) const = default;
};

// What every connection gets while the tunnel runs: HTTP and HTTPS to the HTTP inbound, SOCKS
// to the SOCKS inbound, local names and loopback straight through. Auto-detection and a PAC
// address are switched off, since either would take precedence over the manual proxy.
ProxyValues tunnelProxyValues(std::uint16_t httpPort = kDefaultHttpPort,
                              std::uint16_t socksPort = kDefaultSocksPort);

// A connection's recorded values: `connection` empty is the LAN settings, otherwise the name
// of a dial-up or VPN entry.
struct ConnectionProxy {
  std::string connection;
  ProxyValues values;
  bool operator==(const ConnectionProxy&) const = default;
};

// --- state file ----------------------------------------------------------------------------

// What the host changed outside itself, so the next run can undo what a crashed one left.
struct HostState {
  // The user's own proxy values, recorded once before the first change and kept until they
  // are put back. Present (possibly empty) means "there is something to restore".
  std::optional<std::vector<ConnectionProxy>> proxy;
  // The kill-switch filters may be in place (recorded before they are added).
  bool killSwitch = false;

  bool empty() const { return !proxy && !killSwitch; }
  bool operator==(const HostState&) const = default;
};

// Line-based text; every string is hex-encoded UTF-8, so no value can break the format.
std::string serializeHostState(const HostState& state);
// None when the text is damaged, too large or of an unknown version: a damaged record is
// never acted on.
std::optional<HostState> parseHostState(std::string_view text);

// The state file, always written whole (to a temporary name, then renamed over).
class HostStateFile {
 public:
  static constexpr std::size_t kMaxBytes = 1024 * 1024;
  explicit HostStateFile(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  // An absent or unreadable file is an empty state.
  HostState load() const;
  // An empty state removes the file. False when it cannot be written.
  bool save(const HostState& state) const;

 private:
  std::filesystem::path path_;
};

// The proxy settings of the machine, as the host reaches them (WinINet in the product, a
// table in tests).
class ProxyBackend {
 public:
  virtual ~ProxyBackend() = default;
  // The LAN settings ("") first, then every dial-up and VPN entry by name.
  virtual std::vector<std::string> connections() = 0;
  virtual std::optional<ProxyValues> read(const std::string& connection) = 0;
  virtual bool write(const std::string& connection, const ProxyValues& values) = 0;
  // Tells running programs that the settings changed.
  virtual void announce() = 0;
};

// Records the user's values once, then points every connection at the tunnel; puts the
// recorded values back. Each returns false when a step failed (the record is then kept, so the
// next stop or start tries again).
class SystemProxyChanger {
 public:
  SystemProxyChanger(ProxyBackend& backend, const HostStateFile& stateFile)
      : backend_(backend), stateFile_(stateFile) {}
  bool apply(const ProxyValues& tunnel);
  bool restore();

 private:
  ProxyBackend& backend_;
  const HostStateFile& stateFile_;
};

// --- kill switch ---------------------------------------------------------------------------

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // v4 uses the first four
  bool operator==(const IpAddress&) const = default;
};
// Dotted IPv4 or textual IPv6 (with "::", an embedded IPv4 tail, a "%zone" suffix dropped);
// none for anything else, host names included.
std::optional<IpAddress> parseIpAddress(std::string_view text);
std::string formatIpAddress(const IpAddress& ip);
bool isLoopback(const IpAddress& ip);

struct NodeEndpoint {
  IpAddress ip;
  std::uint16_t port = 0;
  bool operator==(const NodeEndpoint&) const = default;
};

enum class FilterLayer { ConnectV4, ConnectV6 };  // the ALE outbound-connect layers
enum class FilterAction { Permit, Block };
enum class IpProtocol : std::uint8_t { Any = 0, Tcp = 6, Udp = 17 };

// One WFP filter in our sublayer. Conditions that are unset do not narrow the filter.
struct FilterRule {
  std::string name;
  FilterLayer layer = FilterLayer::ConnectV4;
  FilterAction action = FilterAction::Block;
  std::uint8_t weight = 0;  // within our sublayer: permits above the final block
  bool loopbackFlag = false;  // FWP_CONDITION_FLAG_IS_LOOPBACK
  std::optional<IpAddress> remoteAddress;
  std::uint8_t remotePrefix = 0;  // with remoteAddress: bits that must match
  std::optional<std::uint16_t> remotePort;
  std::optional<std::uint16_t> localPort;
  IpProtocol protocol = IpProtocol::Any;
  bool operator==(const FilterRule&) const = default;
};

// The kill switch: loopback, the node's endpoints, DHCP and (when the node is given by name)
// the name servers on port 53 are let out; every other outbound IPv4 and IPv6 connection is
// blocked.
std::vector<FilterRule> killSwitchRules(const std::vector<NodeEndpoint>& endpoints,
                                        const std::vector<IpAddress>& nameServers);

// --- core readiness ------------------------------------------------------------------------

// Time for the Qt-free parts: the real clock in the product, a hand-moved one in tests.
class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual std::int64_t nowMs() = 0;
  virtual void sleepMs(std::int64_t ms) = 0;
};

// The core counts as up once its HTTP inbound accepts; polled every `intervalMs`, at most
// `timeoutMs`. `stillRunning` ends the wait early when the core has exited.
struct ReadinessOptions {
  std::int64_t intervalMs = 100;
  std::int64_t timeoutMs = 4000;
};
enum class Readiness { Ready, TimedOut, Exited };
Readiness waitUntilReady(HostClock& clock, const std::function<bool()>& accepts,
                         const std::function<bool()>& stillRunning, ReadinessOptions options = {});

// --- core output ---------------------------------------------------------------------------

// The raw output kept of the core: the last `limit` bytes, cut at a line start.
void appendBounded(std::string& tail, std::string_view output, std::size_t limit = 64 * 1024);

}  // namespace corvane::winhost
