/*
 * Turns the tunnel's needs into plain values and keeps the record that lets changes be undone. The
 * state text goes out through serializeHostState and comes back through parseHostState, with
 * HostStateFile moving it to and from disk. SystemProxyChanger depends on that record: apply
 * stores the previous proxy values before it writes new ones, and restore writes them back and
 * then shrinks or removes the record. The remaining functions are independent of the file: address
 * parsing feeds the kill-switch rule list, a polling loop waits for the core, and a helper trims
 * captured output.
 */
#include "platform/windows/host/host_data.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvane::winhost {

// --- system proxy --------------------------------------------------------------------------

ProxyValues tunnelProxyValues(std::uint16_t httpPort, std::uint16_t socksPort) {
  const std::string http = "127.0.0.1:" + std::to_string(httpPort);
  ProxyValues v;
  // The automatic detection and script bits stay clear, and autoConfigUrl stays empty, so the
  // manual server list is what applies.
  v.flags = kProxyTypeDirect | kProxyTypeProxy;
  // WinINet reads this as one proxy per scheme, separated by semicolons; HTTPS shares the HTTP
  // port.
  v.server = "http=" + http + ";https=" + http + ";socks=127.0.0.1:" + std::to_string(socksPort);
  v.bypass = "localhost;127.*;[::1];<local>";
  return v;
}

namespace {

// Each byte becomes two lowercase digits after the marker, so "ab" gives "x6162" and an empty
// string gives "x". The output never holds a space or newline, which the state format uses as
// separators.
std::string hexEncode(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2 + 1);
  out += 'x';  // never an empty token
  // Unsigned matters here: a negative char from UTF-8 text would make the shift produce an index
  // outside the table.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// Accepts just what hexEncode writes: the marker, then an even number of lowercase digits. "x"
// decodes to an empty string, while an empty token or uppercase digits give none.
std::optional<std::string> hexDecode(std::string_view s) {
  if (s.empty() || s[0] != 'x' || (s.size() - 1) % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 1; i < s.size(); i += 2) {
    const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// The result has at least one element, even for empty input, so callers may read index 0
// unchecked. Adjacent separators yield empty pieces. The pieces are views into s and are valid
// only as long as its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The whole text must be a number: "80x", an empty string and a value too large for T all give
// none. from_chars skips no spaces and ignores the locale.
template <typename T>
std::optional<T> number(std::string_view s) {
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

// version 1
// killSwitch 0|1
// proxy <count>                 (only while a record is held)
// conn <name> <flags> <server> <bypass> <autoConfigUrl>
std::string serializeHostState(const HostState& state) {
  std::string out = "corvane-tunnel-host 1\n";
  out += "killSwitch " + std::string(state.killSwitch ? "1" : "0") + "\n";
  if (state.proxy) {
    // The count goes ahead of the entries so that the parser can tell a shortened list from a
    // complete one. An empty list still writes "proxy 0", which keeps it distinct from having no
    // record.
    out += "proxy " + std::to_string(state.proxy->size()) + "\n";
    for (const ConnectionProxy& c : *state.proxy) {
      out += "conn " + hexEncode(c.connection) + ' ' + std::to_string(c.values.flags) + ' ' +
             hexEncode(c.values.server) + ' ' + hexEncode(c.values.bypass) + ' ' +
             hexEncode(c.values.autoConfigUrl) + "\n";
    }
  }
  return out;
}

// Strict by design: an unknown keyword, a wrong field count or a blank line in the middle rejects
// the whole text, so callers see a complete state or none.
std::optional<HostState> parseHostState(std::string_view text) {
  if (text.size() > HostStateFile::kMaxBytes) return std::nullopt;
  std::vector<std::string_view> lines = split(text, '\n');
  // The final newline makes split return one extra empty piece, which would otherwise be refused
  // as an unknown line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty() || lines[0] != "corvane-tunnel-host 1") return std::nullopt;
  HostState state;
  std::optional<std::size_t> expected;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = split(line, ' ');
    if (f[0] == "killSwitch" && f.size() == 2 && (f[1] == "0" || f[1] == "1")) {
      state.killSwitch = f[1] == "1";
    } else if (f[0] == "proxy" && f.size() == 2 && !state.proxy) {
      // The count is held until the end, when it is compared with the entries actually read. A
      // second proxy line does not reach this branch and is refused.
      expected = number<std::size_t>(f[1]);
      if (!expected) return std::nullopt;
      // Created even for a count of zero; its presence also permits the conn lines that follow.
      state.proxy.emplace();
    } else if (f[0] == "conn" && f.size() == 6 && state.proxy) {
      ConnectionProxy c;
      const auto name = hexDecode(f[1]);
      const auto flags = number<std::uint32_t>(f[2]);
      const auto server = hexDecode(f[3]);
      const auto bypass = hexDecode(f[4]);
      const auto pac = hexDecode(f[5]);
      if (!name || !flags || !server || !bypass || !pac) return std::nullopt;
      state.proxy->push_back({*name, {*flags, *server, *bypass, *pac}});
    } else {
      return std::nullopt;
    }
  }
  // A record cut short would put back only part of the user's settings.
  if (state.proxy && state.proxy->size() != *expected) return std::nullopt;
  return state;
}

HostState HostStateFile::load() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return {};
  // Reading one byte past the limit makes an oversized file fail the parser's size check, instead
  // of being cut to a prefix that might look valid.
  std::string text(kMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount is the number of bytes actually read, so the unused zero padding is dropped before
  // parsing.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return parseHostState(text).value_or(HostState{});
}

bool HostStateFile::save(const HostState& state) const {
  std::error_code ec;
  if (state.empty()) {
    // Removing a file that does not exist is not an error, so saving an empty state twice succeeds
    // both times.
    std::filesystem::remove(path_, ec);
    return !ec;
  }
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return false;
  std::filesystem::path temp = path_;
  // The temporary file sits beside the target, so the rename stays within one directory, and a
  // failed write leaves the earlier record untouched.
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    const std::string text = serializeHostState(state);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // Checked after the flush, because a full disk may show up only when buffered bytes are
    // written out. The enclosing block closes the stream before the rename, which Windows can
    // refuse for an open file.
    if (!out) return false;
  }
  std::filesystem::rename(temp, path_, ec);
  return !ec;
}

// Changes no setting until the record is on disk. Loading the full state first also carries the
// killSwitch flag through the saves below.
bool SystemProxyChanger::apply(const ProxyValues& tunnel) {
  HostState state = stateFile_.load();
  // Recorded once: a record that is already there holds the user's values (from a tunnel
  // still up, or a crashed run); recording again would save ours as theirs.
  if (!state.proxy) {
    std::vector<ConnectionProxy> recorded;
    for (const std::string& name : backend_.connections()) {
      const std::optional<ProxyValues> values = backend_.read(name);
      // One unreadable connection stops everything here, before any write, since its values could
      // not be put back later.
      if (!values) return false;
      recorded.push_back({name, *values});
    }
    state.proxy = std::move(recorded);
    // Must come before the first write: if the process dies between the two, the next run still
    // finds the original values.
    if (!stateFile_.save(state)) return false;
  }
  bool ok = true;
  for (const std::string& name : backend_.connections()) {
    // An entry made after the record has nothing to put back: it gets the direct setting.
    const bool known = std::any_of(state.proxy->begin(), state.proxy->end(),
                                   [&](const ConnectionProxy& c) { return c.connection == name; });
    if (!known) {
      // Saved before this entry is written, for the same reason as the first record. Default
      // values carry just the direct flag.
      state.proxy->push_back({name, ProxyValues{}});
      if (!stateFile_.save(state)) return false;
    }
    // The write stands on the left of && so that an earlier failure does not skip the remaining
    // connections.
    ok = backend_.write(name, tunnel) && ok;
  }
  backend_.announce();
  return ok;
}

// Can be repeated: with no record it succeeds at once, and after a partial failure a later call
// retries just the entries that are left.
bool SystemProxyChanger::restore() {
  HostState state = stateFile_.load();
  if (!state.proxy) return true;
  const std::vector<std::string> present = backend_.connections();
  std::vector<ConnectionProxy> left;
  for (const ConnectionProxy& c : *state.proxy) {
    // An entry the user deleted meanwhile has nothing left to restore.
    if (std::find(present.begin(), present.end(), c.connection) == present.end()) continue;
    if (!backend_.write(c.connection, c.values)) left.push_back(c);
  }
  backend_.announce();
  if (left.empty()) {
    // Clearing the record, not leaving an empty list, is what tells a later apply to record the
    // values afresh.
    state.proxy.reset();
  } else {
    state.proxy = std::move(left);
  }
  // The save runs first in either case, so the shortened list reaches disk even when the result is
  // false. If killSwitch is also unset, saving removes the file.
  return stateFile_.save(state) && !state.proxy;
}

// --- kill switch ---------------------------------------------------------------------------

namespace {

std::optional<std::array<std::uint8_t, 4>> parseV4(std::string_view s) {
  const std::vector<std::string_view> parts = split(s, '.');
  if (parts.size() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The length limit refuses empty parts such as the one in "1..2.3", and long digit runs before
    // they are converted.
    if (parts[i].empty() || parts[i].size() > 3) return std::nullopt;
    if (parts[i].size() > 1 && parts[i][0] == '0') return std::nullopt;  // no octal look-alikes
    const auto v = number<unsigned>(parts[i]);
    if (!v || *v > 255) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*v);
  }
  return out;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Groups of one side of "::" into 16-bit words; an IPv4 tail counts as two.
std::optional<std::vector<std::uint16_t>> words(std::string_view s, bool allowV4Tail) {
  std::vector<std::uint16_t> out;
  // An empty side is valid, because "::1" has nothing before the gap.
  if (s.empty()) return out;
  const std::vector<std::string_view> groups = split(s, ':');
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string_view g = groups[i];
    if (allowV4Tail && i + 1 == groups.size() && g.find('.') != std::string_view::npos) {
      const auto v4 = parseV4(g);
      if (!v4) return std::nullopt;
      out.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      out.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      continue;
    }
    // With at most four hex digits the value cannot exceed 0xFFFF, so the conversion below needs
    // no error check and the cast loses nothing.
    if (g.empty() || g.size() > 4 || !std::all_of(g.begin(), g.end(), isHex)) return std::nullopt;
    unsigned v = 0;
    std::from_chars(g.data(), g.data() + g.size(), v, 16);
    out.push_back(static_cast<std::uint16_t>(v));
  }
  return out;
}

}  // namespace

// Tries IPv4 first, then expands IPv6 to eight words and stores them high byte first, which is
// network order.
std::optional<IpAddress> parseIpAddress(std::string_view text) {
  if (const auto v4 = parseV4(text)) {
    IpAddress ip;
    std::copy(v4->begin(), v4->end(), ip.bytes.begin());
    return ip;
  }
  std::string_view s = text;
  if (const std::size_t zone = s.find('%'); zone != std::string_view::npos) s = s.substr(0, zone);
  if (s.find(':') == std::string_view::npos) return std::nullopt;
  std::vector<std::uint16_t> all;
  const std::size_t gap = s.find("::");
  if (gap != std::string_view::npos) {
    // Searching from one character further on also catches ":::", where two gaps overlap.
    if (s.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    const auto head = words(s.substr(0, gap), false);
    const auto tail = words(s.substr(gap + 2), true);
    // At most seven written groups, so the gap stands for one or more zero words.
    if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
    all = *head;
    // Zeros fill the space up to where the tail begins. For "1::2" the head has one word and the
    // tail one, so this grows the list to seven words and the insert makes eight.
    all.resize(8 - tail->size(), 0);
    all.insert(all.end(), tail->begin(), tail->end());
  } else {
    const auto w = words(s, true);
    if (!w || w->size() != 8) return std::nullopt;
    all = *w;
  }
  IpAddress ip;
  ip.v6 = true;
  for (std::size_t i = 0; i < 8; ++i) {
    ip.bytes[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
    ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xFF);
  }
  return ip;
}

// IPv6 is written as eight groups without shortening, so ::1 comes out as 0:0:0:0:0:0:0:1.
// parseIpAddress reads both forms back to the same bytes.
std::string formatIpAddress(const IpAddress& ip) {
  char buf[64];
  if (!ip.v6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip.bytes[0], ip.bytes[1], ip.bytes[2],
                  ip.bytes[3]);
    return buf;
  }
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    std::snprintf(buf, sizeof buf, "%x", ip.bytes[2 * i] << 8 | ip.bytes[2 * i + 1]);
    if (i) out += ':';
    out += buf;
  }
  return out;
}

bool isLoopback(const IpAddress& ip) {
  if (!ip.v6) return ip.bytes[0] == 127;
  static const std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip.bytes == one;
}

// Builds a list of exceptions plus one unconditional block per layer. Weight, not position in the
// list, decides that a permit at 10 is considered before a block at 0.
std::vector<FilterRule> killSwitchRules(const std::vector<NodeEndpoint>& endpoints,
                                        const std::vector<IpAddress>& nameServers) {
  constexpr std::uint8_t kPermit = 10, kBlock = 0;
  std::vector<FilterRule> rules;
  auto layerOf = [](const IpAddress& ip) {
    return ip.v6 ? FilterLayer::ConnectV6 : FilterLayer::ConnectV4;
  };
  for (FilterLayer layer : {FilterLayer::ConnectV4, FilterLayer::ConnectV6}) {
    FilterRule r;
    r.name = layer == FilterLayer::ConnectV4 ? "loopback v4" : "loopback v6";
    r.layer = layer;
    r.action = FilterAction::Permit;
    r.weight = kPermit;
    r.loopbackFlag = true;
    rules.push_back(r);
  }
  for (const NodeEndpoint& e : endpoints) {
    FilterRule r;
    r.name = "node " + formatIpAddress(e.ip) + " port " + std::to_string(e.port);
    r.layer = layerOf(e.ip);
    r.action = FilterAction::Permit;
    r.weight = kPermit;
    r.remoteAddress = e.ip;
    r.remotePrefix = e.ip.v6 ? 128 : 32;
    r.remotePort = e.port;
    // Names derive from the same address and port that are compared, so a repeated endpoint gives
    // an equal rule and is added once.
    if (std::find(rules.begin(), rules.end(), r) == rules.end()) rules.push_back(r);
  }
  // The machine keeps its address while the switch is on.
  {
    FilterRule r;
    r.name = "dhcp v4";
    r.layer = FilterLayer::ConnectV4;
    r.action = FilterAction::Permit;
    r.weight = kPermit;
    r.protocol = IpProtocol::Udp;
    r.localPort = 68;
    r.remotePort = 67;
    rules.push_back(r);
    // The rule is reused: action, weight and UDP protocol carry over from the v4 one, and the
    // layer, name and ports are replaced.
    r.name = "dhcp v6";
    r.layer = FilterLayer::ConnectV6;
    r.localPort = 546;
    r.remotePort = 547;
    rules.push_back(r);
  }
  // The core looks a node's name up again itself, so its name servers stay reachable.
  for (const IpAddress& ns : nameServers) {
    if (isLoopback(ns)) continue;  // loopback is open anyway
    // Both transports are needed, since DNS falls back to TCP when an answer does not fit in a UDP
    // reply.
    for (IpProtocol protocol : {IpProtocol::Udp, IpProtocol::Tcp}) {
      FilterRule r;
      r.name = "dns " + formatIpAddress(ns) + (protocol == IpProtocol::Udp ? " udp" : " tcp");
      r.layer = layerOf(ns);
      r.action = FilterAction::Permit;
      r.weight = kPermit;
      r.remoteAddress = ns;
      r.remotePrefix = ns.v6 ? 128 : 32;
      r.remotePort = 53;
      r.protocol = protocol;
      if (std::find(rules.begin(), rules.end(), r) == rules.end()) rules.push_back(r);
    }
  }
  for (FilterLayer layer : {FilterLayer::ConnectV4, FilterLayer::ConnectV6}) {
    // No condition is set, so the rule matches every connection at its layer that no permit let
    // through.
    FilterRule r;
    r.name = layer == FilterLayer::ConnectV4 ? "block v4" : "block v6";
    r.layer = layer;
    r.action = FilterAction::Block;
    r.weight = kBlock;
    rules.push_back(r);
  }
  return rules;
}

// --- core readiness ------------------------------------------------------------------------

Readiness waitUntilReady(HostClock& clock, const std::function<bool()>& accepts,
                         const std::function<bool()>& stillRunning, ReadinessOptions options) {
  const std::int64_t start = clock.nowMs();
  for (;;) {
    // Checked before the port, so a core that has already exited is not reported as ready because
    // something else accepts there.
    if (!stillRunning()) return Readiness::Exited;
    if (accepts()) return Readiness::Ready;
    // The time limit is tested after a probe, so even a timeout of zero gets one attempt. A slow
    // probe or the last sleep can carry the wait past the limit.
    if (clock.nowMs() - start >= options.timeoutMs) return Readiness::TimedOut;
    clock.sleepMs(options.intervalMs);
  }
}

void appendBounded(std::string& tail, std::string_view output, std::size_t limit) {
  tail.append(output);
  if (tail.size() <= limit) return;
  std::size_t cut = tail.size() - limit;
  // Moves the cut forward to the next line start. With a limit of 10, "abc\ndefgh\nij" has 12
  // bytes: the cut starts at 2, the newline is at 3, and "defgh\nij" remains. Without a newline,
  // exactly the last limit bytes stay.
  const std::size_t nl = tail.find('\n', cut);
  cut = nl == std::string::npos ? cut : nl + 1;
  tail.erase(0, cut);
}

}  // namespace corvane::winhost
