/*
 * Builds the list of display nodes and prints it, or prints the connect plan for one of them. The
 * nodes come either from the signed-in session, through two backend requests, or from two JSON
 * files that are unwrapped and presented as successful answers; both ways end in loadDisplayNodes.
 * The plan command looks its node up in the session's list and passes it, with the whole list, to
 * the connect gate. The node loader and the gate's service bundle are also used by the connect
 * command.
 */
#include "display_nodes_command.h"

#include <QFile>
#include <QNetworkAccessManager>

#include <algorithm>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account_commands.h"
#include "core/api/bounded_json.h"
#include "core/api/client_api.h"
#include "core/api/json_read.h"
#include "core/services/refresh_notifiers.h"
#include "core/time/system_clock.h"
#include "core/utils/node_latency_io.h"
#include "core/utils/subscription_display_nodes.h"
#include "core/vpn/client_vpn_connect_gate.h"

namespace corvane::ctl {
namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kCmd = "display-nodes";
// The bounded parse refuses more anyway; checking the size first avoids reading a huge file.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

// The JSON of FILE; none (with a message) when it cannot be read or is no JSON.
std::optional<Json> readJsonFile(const QString& path, CommandIo& io) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    fail(io, kCmd, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return std::nullopt;
  }
  // A file of exactly 16 * 1024 * 1024 = 16777216 bytes still passes; one byte more is refused
  // before anything is read.
  if (file.size() > kMaxFileBytes) {
    fail(io, kCmd, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes));
    return std::nullopt;
  }
  std::optional<Json> doc = parseBoundedJson(file.readAll());
  // The exit code from fail() is dropped here: the empty optional tells the caller, which picks
  // the code itself.
  if (!doc) fail(io, kCmd, QStringLiteral("%1 is no JSON (or nested too deep)").arg(path));
  return doc;
}

// The answer's payload: `data` of a success envelope (a map or a list), else the body itself.
const Json& payloadOf(const Json& body) {
  const Json& data = JsonRead::field(body, "data");
  // Success alone is not enough. {"success":true,"data":{"items":[]}} gives the inner object, but
  // with "data":5 the whole body is returned, and the caller's own shape checks decide.
  if (JsonRead::_isTruthySuccess(JsonRead::field(body, "success")) &&
      (data.is_object() || data.is_array())) {
    return data;
  }
  return body;
}

QString nodesJson(const std::vector<Node>& nodes) {
  // Starts as an explicit array because a default-constructed Json is null; an empty node list
  // must print as [].
  Json out = Json::array();
  for (const Node& node : nodes) out.push_back(node.toJson());
  return compact(out);
}

}  // namespace

// The services are taken by value so that the coroutine frame holds its own copy across the
// awaits. The requests run one after the other, and their answers go on unchecked: a failed one is
// left to loadDisplayNodes.
QCoro::Task<std::vector<Node>> serversScreenNodes(SignedInServices s) {
  ApiResponse<SubscriptionLinks> subscription = co_await s.api.getSubscription();
  ApiResponse<NodeList> nodes = co_await s.api.getNodes(200);
  co_return co_await loadDisplayNodes(SubscriptionFeedContext{&s.network, &s.clock, nullptr},
                                      std::move(subscription), std::move(nodes));
}

// The feed context holds the addresses of the network and clock members, so the services must
// outlive a gate built from this result.
ClientVpnConnectGate::Services connectGateServices(SignedInServices& s) {
  return {s.auth,
          s.flags,
          s.api,
          s.clock,
          s.notifiers.subscriptionStatusRefreshNotifier(),
          SubscriptionFeedContext{&s.network, &s.clock, nullptr}};
}

int runDisplayNodes(const QStringList& args, CommandIo& io) {
  if (args.isEmpty()) {
    return withSignedInServices(io, kCmd, [&io](SignedInServices s) -> QCoro::Task<int> {
      const std::vector<Node> nodes = co_await serversScreenNodes(s);
      io.out << nodesJson(nodes) << '\n';
      co_return kExitOk;
    });
  }
  // Files come as a pair or not at all. This mode opens no session, so it works without being
  // signed in.
  if (args.size() != 2) {
    return fail(io, kCmd,
                QStringLiteral("expected SUBSCRIPTION.json NODES.json (see corvanectl "
                               "display-nodes --help)"));
  }
  const std::optional<Json> subscriptionDoc = readJsonFile(args[0], io);
  if (!subscriptionDoc) return kExitUsage;
  const std::optional<Json> nodesDoc = readJsonFile(args[1], io);
  if (!nodesDoc) return kExitUsage;

  // payloadOf returns a reference, so the parsed documents must stay alive while the bodies are in
  // use.
  const Json& subscriptionBody = payloadOf(*subscriptionDoc);
  if (!subscriptionBody.is_object()) {
    return fail(io, kCmd, QStringLiteral("%1 holds no subscription object").arg(args[0]));
  }
  const Json& nodesBody = payloadOf(*nodesDoc);
  NodeList nodeList;
  if (nodesBody.is_array()) {
    // A bare list [a, b] is wrapped as {"items": [a, b]}, which lets one fromJson read both
    // accepted shapes.
    nodeList = NodeList::fromJson(Json{{"items", nodesBody}});
  } else if (nodesBody.is_object()) {
    nodeList = NodeList::fromJson(nodesBody);
  } else {
    return fail(io, kCmd, QStringLiteral("%1 holds no node list").arg(args[1]));
  }

  QNetworkAccessManager network;
  SystemClock clock;
  // waitFor runs an event loop until the task is done, keeping this function synchronous. The
  // network manager and clock are passed by address and are declared first so that they outlive
  // it.
  const std::vector<Node> nodes = QCoro::waitFor(loadDisplayNodes(
      SubscriptionFeedContext{&network, &clock, nullptr},
      ApiResponse<SubscriptionLinks>::ok(SubscriptionLinks::fromJson(subscriptionBody)),
      ApiResponse<NodeList>::ok(std::move(nodeList))));
  io.out << nodesJson(nodes) << '\n';
  return kExitOk;
}

int runPlan(const QStringList& args, CommandIo& io) {
  constexpr const char* kPlanCmd = "plan";
  // A leading dash is refused so that a mistyped option is not looked up as a node id.
  if (args.size() != 1 || args.first().trimmed().isEmpty() || args.first().startsWith(u'-')) {
    io.err << "corvanectl " << kPlanCmd << ": expected one NODE_ID (see corvanectl plan --help)\n";
    return kExitUsage;
  }
  const QString nodeId = args.first().trimmed();
  return withSignedInServices(io, kPlanCmd, [&](SignedInServices s) -> QCoro::Task<int> {
    const std::vector<Node> nodes = co_await serversScreenNodes(s);
    const auto wanted =
        std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == nodeId; });
    if (wanted == nodes.end()) {
      co_return fail(io, kPlanCmd, QStringLiteral("no display node has the id ") + nodeId,
                     kExitFailure);
    }
    ClientVpnConnectGate gate(connectGateServices(s));
    // Progress (membership check, waiting for links) as the client shows it.
    QString shown;
    // The signal can fire repeatedly with the same text, so only a change from the last printed
    // message is written: A, A, B prints A and B. Flushing matters because the gate may wait a
    // long time between messages.
    QObject::connect(&gate, &ClientVpnConnectGate::changed, [&] {
      if (gate.message().isEmpty() || gate.message() == shown) return;
      shown = gate.message();
      io.err << shown << '\n';
      io.err.flush();
    });
    const std::optional<ConnectPlan> plan =
        co_await gate.prepareConnectWithCandidates(nodes, *wanted, ConnectSource::serverNodeTap);
    if (!plan) {
      // The handler above may already have printed the refusal; comparing with the last text shown
      // avoids writing it twice.
      if (shown != gate.message()) io.err << gate.message() << '\n';
      co_return kExitFailure;
    }
    // The link holds credentials: only its server is printed.
    const auto endpoint = parseHostPortFromShareLink(plan->link);
    // Id and name come from the plan, not from the argument, so the output tells which node the
    // plan is for. If no endpoint can be read from the link, host and port are printed as null.
    io.out << compact(Json{{"nodeId", plan->node.id.toStdString()},
                           {"nodeName", plan->node.name.toStdString()},
                           {"region", plan->node.region.toStdString()},
                           {"host", endpoint ? Json(endpoint->first.toStdString()) : Json()},
                           {"port", endpoint ? Json(endpoint->second) : Json()}})
           << '\n';
    co_return kExitOk;
  });
}

}  // namespace corvane::ctl
