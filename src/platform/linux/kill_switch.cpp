/*
 * Builds an nftables table that blocks traffic other than loopback, replies, IPv6 neighbour and
 * router discovery, the configured servers and, if a server is given by name, the DNS servers.
 * apply() reads the servers from the configuration, resolves them, collects name servers and pipes
 * the text from ruleset() into nft; remove() deletes the table again. Lookups come before nft
 * runs, so a name that cannot be resolved leaves the firewall as it was. apply() reports failure
 * by throwing PlatformError, remove() by returning false.
 */
#include "platform/linux/kill_switch.h"

#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>

#include <algorithm>

#include "core/services/tunnel_channel.h"
#include "platform/linux/host_waits.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

const QString kKillSwitchError = QStringLiteral("KILL_SWITCH_ERROR");
// The two messages say that the node address could not be resolved, so the protection is not on,
// and that applying the rules failed.
const QString kResolveFailed = QStringLiteral("无法解析节点地址，断网保护未启用");
const QString kApplyFailed = QStringLiteral("断网保护规则应用失败");

QString tableName() {
  return QLatin1String(KillSwitch::kFamily) + ' ' + QLatin1String(KillSwitch::kTable);
}

// Looks at nft's error text because the exit code alone does not tell missing rights from a
// rejected script.
bool lacksPrivilege(const QByteArray& err) {
  return err.contains("Operation not permitted") || err.contains("Permission denied");
}

QString nftAddress(const QHostAddress& ip) {
  return ip.toString();
}

// The keyword before daddr must match the address family, or nft refuses the script. "th dport"
// reads the port from the transport header, so one rule covers TCP and UDP: port 443 ends in "th
// dport 443 accept".
void addAccept(QStringList& rules, const QHostAddress& ip, quint16 port) {
  const QString family =
      ip.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("ip6") : QStringLiteral("ip");
  rules << QStringLiteral("%1 daddr %2 meta l4proto { tcp, udp } th dport %3 accept")
               .arg(family, nftAddress(ip))
               .arg(port);
}

}  // namespace

KillSwitch::KillSwitch(Clock& clock, QObject* context, QString nftProgram,
                       QStringList resolvConfPaths)
    : clock_(clock),
      context_(context),
      nftProgram_(std::move(nftProgram)),
      resolvConfPaths_(std::move(resolvConfPaths)) {}

// Entries that lack a usable address or port are skipped without an error, and a server listed
// twice is returned once, in the order of first appearance.
std::vector<NodeServer> KillSwitch::nodeServers(const Json& config) {
  std::vector<NodeServer> servers;
  const auto outbounds = config.find("outbounds");
  if (outbounds == config.end() || !outbounds->is_array()) return servers;
  static const std::vector<std::string> local{"freedom", "blackhole", "dns", "loopback"};
  for (const Json& outbound : *outbounds) {
    if (!outbound.is_object()) continue;
    const std::string protocol = outbound.value("protocol", std::string());
    // An outbound without a protocol reads as an empty string, which is not in the list, so its
    // settings are still searched.
    if (std::find(local.begin(), local.end(), protocol) != local.end()) continue;
    const auto settings = outbound.find("settings");
    if (settings == outbound.end() || !settings->is_object()) continue;
    // Servers may be listed under either key, and both lists are read with the same entry layout.
    for (const char* listKey : {"vnext", "servers"}) {
      const auto list = settings->find(listKey);
      if (list == settings->end() || !list->is_array()) continue;
      for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        const auto address = entry.find("address");
        const auto port = entry.find("port");
        if (address == entry.end() || !address->is_string() || port == entry.end()) continue;
        int portNumber = 0;
        if (port->is_number_integer()) {
          portNumber = port->get<int>();
        } else if (port->is_string()) {
          // Text that is not a plain number converts to 0 and is dropped by the range check: "443"
          // passes, "1000-2000" does not.
          portNumber = QString::fromStdString(port->get<std::string>()).toInt();
        }
        // Must come before the cast to quint16, which would wrap 65979 round to 443 and open the
        // wrong port.
        if (portNumber <= 0 || portNumber > 65535) continue;
        NodeServer server{QString::fromStdString(address->get<std::string>()).trimmed(),
                          static_cast<quint16>(portNumber)};
        // QHostAddress and nft take IPv6 addresses without brackets: "[::1]" has 5 characters and
        // keeps the middle 3. Left in place, the brackets would send a literal address to a name
        // lookup.
        if (server.address.startsWith('[') && server.address.endsWith(']')) {
          server.address = server.address.mid(1, server.address.size() - 2);
        }
        if (server.address.isEmpty()) continue;
        if (std::find(servers.begin(), servers.end(), server) == servers.end()) {
          servers.push_back(server);
        }
      }
    }
  }
  return servers;
}

std::vector<QHostAddress> KillSwitch::nameServersFrom(const QString& text) {
  std::vector<QHostAddress> out;
  // The multiline option lets ^ match at each line start. Only spaces may precede the keyword, so
  // a line commented out with # is not picked up.
  static const QRegularExpression line(QStringLiteral("^\\s*nameserver\\s+(\\S+)"),
                                       QRegularExpression::MultilineOption);
  auto it = line.globalMatch(text);
  while (it.hasNext()) {
    QString value = it.next().captured(1);
    value = value.section('%', 0, 0);  // a scoped IPv6 address: nft takes the bare address
    const QHostAddress ip(value);
    // Null means the text was no IP address. A loopback resolver needs no rule of its own, since
    // ruleset() already accepts loopback destinations.
    if (ip.isNull() || ip.isLoopback()) continue;
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  return out;
}

// Only builds text and touches nothing on the system. Within a chain the first accept or reject
// ends the evaluation, so the order of the rules matters. With both lists empty, the fixed rules
// for loopback, replies and neighbour discovery are all that remain.
QString KillSwitch::ruleset(const std::vector<NodeEndpoint>& endpoints,
                            const std::vector<QHostAddress>& nameServers) {
  // Established outgoing connections are not accepted as such, so those opened before the table
  // was loaded are cut too, unless they go to an accepted address.
  QStringList output{
      QStringLiteral("type filter hook output priority filter; policy drop;"),
      // Loopback by address: traffic to this machine's own addresses also goes through "lo",
      // so an interface rule would open more than the proxy's local ports.
      QStringLiteral("ip daddr 127.0.0.0/8 accept"),
      QStringLiteral("ip6 daddr ::1 accept"),
      // Answers on connections others opened to us (which the input chain let in).
      QStringLiteral("ct direction reply accept"),
      QStringLiteral("icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit }"
                     " accept"),
  };
  // These accepts have to stand before the two rejects below, which match whatever reaches them.
  for (const NodeEndpoint& e : endpoints) addAccept(output, e.ip, e.port);
  for (const QHostAddress& ns : nameServers) addAccept(output, ns, 53);
  // Refused at once rather than dropped, so programs fail fast instead of hanging.
  output << QStringLiteral("meta l4proto tcp reject with tcp reset")
         << QStringLiteral("reject with icmpx type admin-prohibited");

  // Servers need no rule here: their answers belong to connections this machine opened and pass as
  // established.
  const QStringList input{
      QStringLiteral("type filter hook input priority filter; policy drop;"),
      QStringLiteral("iifname \"lo\" accept"),
      QStringLiteral("ct state established,related accept"),
      QStringLiteral("icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-advert }"
                     " accept"),
  };
  // With no accept rule at all, traffic routed through this machine for others is dropped.
  const QStringList forward{
      QStringLiteral("type filter hook forward priority filter; policy drop;")};

  // The separator carries the line break and indent for the second and later rules; the first gets
  // its indent from the template.
  auto chain = [](const char* name, const QStringList& rules) {
    return QStringLiteral("  chain %1 {\n    %2\n  }\n")
        .arg(QLatin1String(name), rules.join(QStringLiteral("\n    ")));
  };
  // Create-then-delete makes the script replace an existing table in one transaction.
  return QStringLiteral("table %1 {\n}\ndelete table %1\ntable %1 {\n").arg(tableName()) +
         chain("output", output) + chain("input", input) + chain("forward", forward) +
         QStringLiteral("}\n");
}

// Returns a literal address without a lookup. An empty result means that the lookup failed or took
// longer than five seconds, and apply() treats both alike.
QCoro::Task<std::vector<QHostAddress>> KillSwitch::resolve(QString host) {
  const QHostAddress literal(host);
  if (!literal.isNull()) co_return std::vector<QHostAddress>{literal};
  GateHandle gate(context_);
  std::vector<QHostAddress> found;
  const int id =
      QHostInfo::lookupHost(host, gate.get(), [&found, g = gate.get()](const QHostInfo& info) {
        for (const QHostAddress& a : info.addresses()) found.push_back(a);
        g->open();
      });
  gate->openAfter(clock_, 5000);
  co_await *gate;
  // After a time-out the lookup may still be running, and its callback writes to the local found;
  // it has to be stopped before this frame ends.
  QHostInfo::abortHostLookup(id);
  co_return found;
}

QCoro::Task<> KillSwitch::apply(Json config) {
  // A configuration without a remote server gets loopback only: still closed, never open.
  const std::vector<NodeServer> servers = nodeServers(config);
  std::vector<NodeEndpoint> endpoints;
  // Becomes true with the first server that is not a literal address and stays so. If all are
  // literals, port 53 is not opened for the name servers.
  bool byName = false;
  for (const NodeServer& server : servers) {
    byName = byName || QHostAddress(server.address).isNull();
    const std::vector<QHostAddress> ips = co_await resolve(server.address);
    // One unresolved server fails the whole call. Loading the table without it would block the
    // core from a server it may try to use.
    if (ips.empty()) throw PlatformError(kKillSwitchError, kResolveFailed);
    for (const QHostAddress& ip : ips) endpoints.push_back({ip, server.port});
  }
  // The core looks a node's name up again itself, so the name servers stay reachable.
  std::vector<QHostAddress> nameServers;
  // Files that cannot be opened are passed over, and addresses found in several files are listed
  // once.
  if (byName) {
    for (const QString& path : resolvConfPaths_) {
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) continue;
      for (const QHostAddress& ns : nameServersFrom(QString::fromUtf8(file.readAll()))) {
        if (std::find(nameServers.begin(), nameServers.end(), ns) == nameServers.end()) {
          nameServers.push_back(ns);
        }
      }
    }
  }

  const QString program = findProgram(nftProgram_);
  if (program.isEmpty()) throw PlatformError(kKillSwitchError, QString());
  // "-f -" makes nft read the script from standard input. nft commits such a script as one
  // transaction, so if it is refused, the rules from before stay in force.
  const QStringList args{QStringLiteral("-f"), QStringLiteral("-")};
  const QByteArray script = ruleset(endpoints, nameServers).toUtf8();
  const ProgramResult r = co_await runProgram(clock_, context_, program, args, script);
  if (r.ok()) co_return;
  // Missing rights and a program that did not start carry an empty message, as a missing nft does
  // above. Other failures, a time-out among them, get kApplyFailed.
  if (!r.started || lacksPrivilege(r.err)) throw PlatformError(kKillSwitchError, QString());
  throw PlatformError(kKillSwitchError, kApplyFailed);
}

// Can be called when no table exists, for instance to clean up after an earlier run.
QCoro::Task<bool> KillSwitch::remove() {
  const QString program = findProgram(nftProgram_);
  // Without nft no table of ours can have been made.
  if (program.isEmpty()) co_return true;
  const QStringList args{QStringLiteral("delete"), QStringLiteral("table"), QLatin1String(kFamily),
                         QLatin1String(kTable)};
  const ProgramResult r = co_await runProgram(clock_, context_, program, args);
  if (!r.started) co_return true;
  // nft answers with this text when the table does not exist, so a second removal also counts as
  // success. Other errors, missing rights included, return false because the table may still be in
  // place.
  co_return r.ok() || r.err.contains("No such file or directory");
}

}  // namespace corvane
