#pragma once

// Remote subscription feeds: a node whose share link is an http(s) URL stands for a document of
// share lines somewhere else. Feeds are outside hosts: each download has its own client with
// time-outs on the project clock, a body cap, and redirects checked hop by hop.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/client_api_models.h"

class QNetworkAccessManager;

namespace corvane {

class AppDiagnosticLog;
class Clock;

// What feed downloads run on. The log, when given, receives errors that escape an expansion and
// the nodes dropped by the caps below.
struct SubscriptionFeedContext {
  QNetworkAccessManager* network = nullptr;
  Clock* clock = nullptr;
  AppDiagnosticLog* log = nullptr;
  // When set, the monotonic time (of `clock`) by which every download of this context has ended:
  // one expansion, or the two of the display-node pipeline, share it.
  std::optional<qint64> endsAtMs;
};

// A feed larger than this is refused as a failed download.
inline constexpr qint64 kMaxSubscriptionFeedBytes = 8 * 1024 * 1024;
inline constexpr qint64 kFeedConnectTimeoutMs = 15000;
inline constexpr qint64 kFeedReceiveTimeoutMs = 25000;
inline constexpr int kFeedMaxRedirects = 5;
// A feed that trickles its body must not hold the node list: one download (every User-Agent and
// redirect included) ends within this, and one expansion (every feed of the list) within the
// next. A feed that runs out of time keeps its node, as one that fails.
inline constexpr qint64 kFeedDownloadDeadlineMs = 40000;
inline constexpr qint64 kFeedExpansionDeadlineMs = 60000;
// More than any real subscription holds. Nodes past these are dropped (and logged): each costs a
// parse, memory, and later a place in the fallback order, the line test and the caches.
inline constexpr int kMaxNodesPerFeed = 2000;
inline constexpr int kMaxNodesTotal = 4000;
// Tried in this order; panels hand different formats to different clients.
inline constexpr const char* kFeedUserAgents[] = {
    "Shadowrocket/1984 CFNetwork/3840 Darwin/24.0.0",
    "clash.meta/1.0",
    "v2rayN/6.0",
    "Corvane/1.0 (subscription-expand)",
};

// Nodes dropped by the caps go to the context's diagnostic log, or to the console of a tool
// that keeps none.
void _noteDroppedNodes(const SubscriptionFeedContext& context, const QString& message);

// True for the trimmed text of an http(s) URL with a host; share links never are.
bool isRemoteSubscriptionConfigUrl(const QString& text);

// The feed body as downloaded (untrimmed), or none when every User-Agent failed: an error, a
// status outside 200..399, a redirect without a usable Location, a body over the cap, a blank
// body, or the download's deadline (or the context's end) passing first.
QCoro::Task<std::optional<QString>> _fetchSubscriptionBody(SubscriptionFeedContext context,
                                                           QString url);

// The trimmed, non-empty lines of a feed body: decoded from base64 when the body is one long
// base64 text, else the body's own lines.
QStringList _parseSubscriptionBodyToLines(const QString& body);

// Every feed node replaced by the nodes of its feed (feeds fetched one at a time, in order),
// then one node per identity key and no marketing nodes. A feed that gives nothing, or whose
// turn comes after the expansion's deadline, leaves its node as it was. At most
// kMaxNodesPerFeed nodes are taken from one feed and kMaxNodesTotal in all. Never throws: an
// unexpected error is logged and the input comes back.
QCoro::Task<std::vector<Node>> expandSubscriptionFeedNodes(SubscriptionFeedContext context,
                                                           std::vector<Node> nodes);

// A share link as it is when it parses; for a feed URL, the first line of the feed that parses
// as a share link. None otherwise.
QCoro::Task<std::optional<QString>> resolveFirstV2RayLinkFromSubscriptionUrl(
    SubscriptionFeedContext context, QString text);

}  // namespace corvane
