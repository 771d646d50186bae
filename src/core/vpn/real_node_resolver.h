#pragma once

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "core/utils/subscription_feed_expand.h"
#include "core/v2ray_url/v2ray_url.h"
#include "core/vpn/connect_plan.h"

namespace corvane {

// Latencies by node id, in milliseconds.
using NodeLatencies = QHash<QString, qint64>;

// Finds the share link a display node is connected with. The link always comes from the
// subscription's entries and must name a real server and a real credential: node lists carry
// placeholders, feed URLs or nothing. The caller hands in the data (display nodes, latencies,
// the subscription); the resolver keeps none, and reaches the network only for feed URLs.
class RealNodeResolver {
 public:
  // The trimmed real link of a share link or feed URL (a feed gives its first parsable line,
  // and only that line is tested), or none for a placeholder or anything unusable.
  static QCoro::Task<std::optional<QString>> resolveRealV2RayLink(SubscriptionFeedContext feeds,
                                                                  QString link);
  static QCoro::Task<bool> isRealV2RayLink(SubscriptionFeedContext feeds, QString link);

  // A plan for `wanted`: its own entries first (the target stage), then a node of the same
  // region (regional), then every visible candidate by ascending latency (global); a
  // substitute is named as itself. None when the wanted node is a banner or marketing node or
  // no candidate has a real entry of its own.
  static QCoro::Task<std::optional<ConnectPlan>> resolveWithCandidates(
      SubscriptionFeedContext feeds, std::vector<Node> candidates,
      std::optional<NodeLatencies> latencies, Node wanted, ConnectSource source,
      SubscriptionLinks subscription);

  // Internal steps, public for tests.

  // The parsed link's address is not blank and its port in 1..65535.
  static bool _hasRealEndpoint(const V2RayURL& parsed);
  // The outbound names a user id (vmess, vless) or a password (trojan).
  static bool _hasRealIdentity(const V2RayURL& parsed);
  // The part of the trimmed id before the first ":sub:" when that is not at the start.
  static std::optional<QString> _parentNodeId(const QString& id);
  // The node's own entries: those with its id or its parent's. Never another node's entry of
  // the same region or name: its link would go to that node's server under this node's name.
  // `entries` are the ones with a link, in subscription order (one without a node id carries
  // the id the display pipeline gives its link).
  static std::vector<SubscriptionLink> _matchingLinks(const Node& node,
                                                      const std::vector<SubscriptionLink>& entries);
  static std::optional<Node> _findNode(const std::vector<Node>& nodes, const QString& id);
  // A region text as it is compared: the label of the place it names, else the text in lower
  // case; empty for blank and for "全球", which unplaced nodes do not share.
  static QString _regionKey(const QString& region);
  // Region texts by node id.
  using RegionsById = QHash<QString, QString>;
  // The node's region key: the backend's (the node's as listed, else its own entry's, else its
  // parent's entry's), else the one its name suggests.
  static QString _nodeRegionKey(const Node& node, const RegionsById& backendRegions,
                                const RegionsById& entryRegions);
  // The visible nodes other than the target whose region key is the target's; none when the
  // target has no region.
  static std::vector<Node> _regionalCandidates(const Node& target, const std::vector<Node>& visible,
                                               const RegionsById& backendRegions,
                                               const RegionsById& entryRegions);
  static std::vector<Node> _orderedGlobalCandidates(const std::vector<Node>& visible,
                                                    const std::optional<NodeLatencies>& latencies);
  // The first node of `nodes` (banner and marketing nodes skipped) that one of its matching
  // entries gives a real link for.
  static QCoro::Task<std::optional<ConnectPlan>> _resolveByNodeId(
      SubscriptionFeedContext feeds, std::vector<Node> nodes,
      std::vector<SubscriptionLink> entries);
};

}  // namespace corvane
