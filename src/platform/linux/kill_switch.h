#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "core/time/clock.h"

namespace corvane {

// A server the core connects to: the proxy outbound's address (a host name or an IP) and port.
struct NodeServer {
  QString address;
  quint16 port = 0;
  bool operator==(const NodeServer&) const = default;
};

// A resolved server: the IPs the core may reach on that port.
struct NodeEndpoint {
  QHostAddress ip;
  quint16 port = 0;
};

// The kill switch: an nftables table of our own that lets only loopback and the core's
// connections to the node out, so nothing leaves beside the tunnel when the core stops. It
// needs CAP_NET_ADMIN; without it nft refuses and the start fails with KILL_SWITCH_ERROR.
class KillSwitch {
 public:
  static constexpr char kFamily[] = "inet";
  static constexpr char kTable[] = "corvane_killswitch";

  // `nftProgram`: the nft tool (a bare name is looked up in PATH and the sbin directories).
  // `resolvConfPaths`: where the system's name servers are listed.
  KillSwitch(Clock& clock, QObject* context, QString nftProgram, QStringList resolvConfPaths);

  // The servers of the configuration's proxy outbounds (vnext[] or servers[] entries of every
  // outbound that is not direct, blackhole or DNS).
  static std::vector<NodeServer> nodeServers(const nlohmann::ordered_json& config);

  // The nft script that replaces our table with one allowing only `endpoints` (TCP and UDP to
  // that IP and port), name servers on port 53 (for a node given by name), loopback and
  // replies to connections others opened to this machine.
  static QString ruleset(const std::vector<NodeEndpoint>& endpoints,
                         const std::vector<QHostAddress>& nameServers);

  // Name servers listed in resolv.conf-style text, loopback ones left out (loopback is open).
  static std::vector<QHostAddress> nameServersFrom(const QString& resolvConfText);

  // Resolves the node servers of `config` and applies the table. Raises KILL_SWITCH_ERROR:
  // with an empty message when nft is missing or lacks the privilege, else with a message.
  QCoro::Task<> apply(nlohmann::ordered_json config);
  // Removes our table; true when it is gone (also when it was not there).
  QCoro::Task<bool> remove();

 private:
  QCoro::Task<std::vector<QHostAddress>> resolve(QString host);

  Clock& clock_;
  QObject* context_;
  QString nftProgram_;
  QStringList resolvConfPaths_;
};

}  // namespace corvane
