#include "display_nodes_command.h"

#include <QFile>
#include <QNetworkAccessManager>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/bounded_json.h"
#include "core/api/json_read.h"
#include "core/time/system_clock.h"
#include "core/utils/subscription_display_nodes.h"

namespace corvane::ctl {
namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kCmd = "display-nodes";
// The bounded parse refuses more anyway; checking the size first avoids reading a huge file.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

int fail(CommandIo& io, const QString& message) {
  io.err << "corvanectl " << kCmd << ": " << message << '\n';
  return kExitUsage;
}

// The JSON of FILE; none (with a message) when it cannot be read or is no JSON.
std::optional<Json> readJsonFile(const QString& path, CommandIo& io) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    fail(io, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return std::nullopt;
  }
  if (file.size() > kMaxFileBytes) {
    fail(io, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes));
    return std::nullopt;
  }
  std::optional<Json> doc = parseBoundedJson(file.readAll());
  if (!doc) fail(io, QStringLiteral("%1 is no JSON (or nested too deep)").arg(path));
  return doc;
}

// The answer's payload: `data` of a success envelope (a map or a list), else the body itself.
const Json& payloadOf(const Json& body) {
  const Json& data = JsonRead::field(body, "data");
  if (JsonRead::_isTruthySuccess(JsonRead::field(body, "success")) &&
      (data.is_object() || data.is_array())) {
    return data;
  }
  return body;
}

}  // namespace

int runDisplayNodes(const QStringList& args, CommandIo& io) {
  if (args.size() != 2) {
    return fail(io, QStringLiteral("expected SUBSCRIPTION.json NODES.json (see corvanectl "
                                   "display-nodes --help)"));
  }
  const std::optional<Json> subscriptionDoc = readJsonFile(args[0], io);
  if (!subscriptionDoc) return kExitUsage;
  const std::optional<Json> nodesDoc = readJsonFile(args[1], io);
  if (!nodesDoc) return kExitUsage;

  const Json& subscriptionBody = payloadOf(*subscriptionDoc);
  if (!subscriptionBody.is_object()) {
    return fail(io, QStringLiteral("%1 holds no subscription object").arg(args[0]));
  }
  const Json& nodesBody = payloadOf(*nodesDoc);
  NodeList nodeList;
  if (nodesBody.is_array()) {
    nodeList = NodeList::fromJson(Json{{"items", nodesBody}});
  } else if (nodesBody.is_object()) {
    nodeList = NodeList::fromJson(nodesBody);
  } else {
    return fail(io, QStringLiteral("%1 holds no node list").arg(args[1]));
  }

  QNetworkAccessManager network;
  SystemClock clock;
  const std::vector<Node> nodes = QCoro::waitFor(loadDisplayNodes(
      SubscriptionFeedContext{&network, &clock, nullptr},
      ApiResponse<SubscriptionLinks>::ok(SubscriptionLinks::fromJson(subscriptionBody)),
      ApiResponse<NodeList>::ok(std::move(nodeList))));
  Json out = Json::array();
  for (const Node& node : nodes) out.push_back(node.toJson());
  io.out << QString::fromStdString(out.dump(-1, ' ', false, Json::error_handler_t::replace))
         << '\n';
  return kExitOk;
}

}  // namespace corvane::ctl
