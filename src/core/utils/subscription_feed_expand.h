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

// What feed downloads run on. The log, when given, receives errors that escape an expansion.
struct SubscriptionFeedContext {
  QNetworkAccessManager* network = nullptr;
  Clock* clock = nullptr;
  AppDiagnosticLog* log = nullptr;
};

// A feed larger than this is refused as a failed download.
inline constexpr qint64 kMaxSubscriptionFeedBytes = 8 * 1024 * 1024;
inline constexpr qint64 kFeedConnectTimeoutMs = 15000;
inline constexpr qint64 kFeedReceiveTimeoutMs = 25000;
inline constexpr int kFeedMaxRedirects = 5;
// Tried in this order; panels hand different formats to different clients.
inline constexpr const char* kFeedUserAgents[] = {
    "Shadowrocket/1984 CFNetwork/3840 Darwin/24.0.0",
    "clash.meta/1.0",
    "v2rayN/6.0",
    "Corvane/1.0 (subscription-expand)",
};

// True for the trimmed text of an http(s) URL with a host; share links never are.
bool isRemoteSubscriptionConfigUrl(const QString& text);

// The feed body as downloaded (untrimmed), or none when every User-Agent failed: an error, a
// status outside 200..399, a refused redirect, a body over the cap, or a blank body.
QCoro::Task<std::optional<QString>> _fetchSubscriptionBody(SubscriptionFeedContext context,
                                                           QString url);

// The trimmed, non-empty lines of a feed body: decoded from base64 when the body is one long
// base64 text, else the body's own lines.
QStringList _parseSubscriptionBodyToLines(const QString& body);

// Every feed node replaced by the nodes of its feed (feeds fetched one at a time, in order),
// then one node per identity key and no marketing nodes. A feed that gives nothing leaves its
// node as it was. Never throws: an unexpected error is logged and the input comes back.
QCoro::Task<std::vector<Node>> expandSubscriptionFeedNodes(SubscriptionFeedContext context,
                                                           std::vector<Node> nodes);

// A share link as it is when it parses; for a feed URL, the first line of the feed that parses
// as a share link. None otherwise.
QCoro::Task<std::optional<QString>> resolveFirstV2RayLinkFromSubscriptionUrl(
    SubscriptionFeedContext context, QString text);

}  // namespace corvane
