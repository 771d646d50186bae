#pragma once

// The display nodes: the one list of servers that the home, servers and line-selection screens
// show, measure and connect, built from the subscription and the node list.

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"
#include "core/utils/subscription_feed_expand.h"

namespace corvane {

// "lnk:" and the first 24 hex digits of SHA-256 of the trimmed link: the same link always gets
// the same id.
QString _stableIdFromLink(const QString& link);
// "exp:" and the first 24 hex digits of SHA-256 of "<trimmed feed URL>|<index>|<trimmed line>".
QString _stableExpandedId(const QString& feedUrl, qsizetype index, const QString& line);

// What merging and feed expansion tell duplicates apart by: the trimmed share link, else
// "ping:<id>" for a node with a ping host and a port of 1 or more, else none (such a node is
// dropped by both).
std::optional<QString> nodeIdentityKey(const Node& node);

// The pieces of `text` between runs of "\r"/"\n", trimmed, empty ones dropped.
QStringList _splitTrimmedLines(const QString& text);
// Base64 in either alphabet, padding added, decoded as UTF-8 with malformed sequences
// replaced; none when it is no base64.
std::optional<QString> _decodeLooseBase64(QString text);

// The first node of each identity key, nodes without one dropped, order kept.
std::vector<Node> _uniqueByIdentityKey(const std::vector<Node>& nodes);

// The subscription's base64 block as trimmed, non-empty lines; none when it does not decode.
QStringList _linesFromSubscriptionBase64(const std::optional<QString>& block);

// A share line as a node (name from the link's remark or address, region from the name), or
// none when the line does not parse. Ids: the link id, or the feed-line id of `feedUrl`/`index`.
std::optional<Node> _nodeFromSingleShareLine(const QString& line);
std::optional<Node> _nodeFromProtocolLine(const QString& feedUrl, qsizetype index,
                                          const QString& line);
// (name, region) read from a share link, or none when it has neither remark nor address.
std::optional<std::pair<QString, QString>> _tryParseNameRegionFromLink(const QString& link);

// Nodes of the subscription's entries, then of its base64 block; unique by trimmed share link,
// banner and marketing nodes left out.
std::vector<Node> buildNodesFromSubscription(const SubscriptionLinks& subscription);

// The first list's nodes, then the second's, unique by identity key; banner and marketing
// nodes and nodes without a key left out. A server in both keeps the first list's record.
std::vector<Node> mergeSubscriptionAndApiNodeLists(const std::vector<Node>& first,
                                                   const std::vector<Node>& second);

// The last, synchronous part of the pipeline: merge (subscription nodes first), then
// filterClientVisibleNodes.
std::vector<Node> displayNodesFrom(const std::vector<Node>& subscriptionNodes,
                                   const std::vector<Node>& listNodes);

// The display-node pipeline that every screen runs on its two answers: subscription nodes and
// node-list nodes (a failed answer gives none), each with its feeds expanded, then
// displayNodesFrom.
QCoro::Task<std::vector<Node>> loadDisplayNodes(SubscriptionFeedContext feeds,
                                                ApiResponse<SubscriptionLinks> subscription,
                                                ApiResponse<NodeList> nodeList);

}  // namespace corvane
