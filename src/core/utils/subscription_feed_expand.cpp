/*
 * Turns nodes that stand for a remote feed into the nodes that feed lists, and finds the first
 * usable share link behind a piece of text. Both jobs take the same path: a URL test, a download
 * that tries one User-Agent after another, then a split of the body into lines. The context
 * travels by value through the coroutines, so an end time set by an expansion reaches its
 * downloads without changing the caller's copy. The objects the context points to must outlive the
 * awaits. A failed download comes back as an empty optional, not as an exception.
 */
#include "core/utils/subscription_feed_expand.h"

#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

#include "core/api/http_client.h"
#include "core/api/redirect_guard.h"
#include "core/diagnostics/app_diagnostic_log.h"
#include "core/time/clock.h"
#include "core/utils/node_subscription_label_filter.h"
#include "core/utils/subscription_display_nodes.h"
#include "core/v2ray_url/v2ray_url.h"

namespace corvane {
namespace {

// A screen only: it takes both alphabets, allows "=" at any position and is true for empty text.
// Whether the text really decodes is left to _decodeLooseBase64. A share line fails here on its
// ":".
bool isBase64Text(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
           u == u'+' || u == u'/' || u == u'=' || u == u'_' || u == u'-';
  });
}

bool parsesAsShareLink(const QString& link) {
  try {
    return parseV2RayFromURL(link) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

// The client decodes bodies it is told are JSON; a feed is text whatever its server calls it,
// so such a body is written back out.
QString bodyText(const nlohmann::ordered_json& body) {
  if (body.is_string()) return QString::fromStdString(body.get<std::string>());
  if (body.is_null()) return QString();
  // With the replace handler, invalid UTF-8 inside a string becomes U+FFFD; the default handler
  // would throw.
  return QString::fromStdString(
      body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Feed URLs often carry the subscriber's token; only the host is ever logged.
QString feedHost(const QString& link) {
  return QUrl(link).host();
}

// One download with one User-Agent. The client follows no redirect by itself; each hop is
// checked here (http(s) only, never from https down to http) and at most five are taken. Every
// hop ends by `endsAtMs` (monotonic, on the context's clock).
QCoro::Task<std::optional<QString>> fetchWithAgent(SubscriptionFeedContext context, QUrl url,
                                                   QByteArray userAgent, qint64 endsAtMs) {
  HttpClientOptions options;
  options.connectTimeoutMs = kFeedConnectTimeoutMs;
  options.receiveTimeoutMs = kFeedReceiveTimeoutMs;
  options.headers = {{"Accept", "*/*"}, {"User-Agent", userAgent}};
  options.maxBodyBytes = kMaxSubscriptionFeedBytes;
  HttpClient client(*context.network, *context.clock, options);

  for (int redirects = 0;; ++redirects) {
    // The time left is worked out again for each hop, so redirects share one budget. If 40000 ms
    // are left at the start and the first hop takes 15000, the second request gets 25000.
    const qint64 leftMs = endsAtMs - context.clock->monotonicMs();
    if (leftMs <= 0) co_return std::nullopt;
    HttpRequest request;
    request.path = url.toString(QUrl::FullyEncoded);
    request.attemptDeadlineMs = leftMs;
    HttpResponse response;
    try {
      response = co_await client.fetch(std::move(request));
    } catch (const HttpFailure& failure) {
      // An error status that carries a response goes on to the checks below, so a redirect is
      // treated alike whether the client returns it or throws it. The response is copied out
      // because the exception ends with this handler.
      if (failure.kind() != HttpFailureKind::ErrorStatus || !failure.response()) {
        co_return std::nullopt;
      }
      response = *failure.response();
    }
    if (response.status >= 300 && response.status <= 399) {
      // A redirect that names no target is a failed download, not a feed body.
      const QByteArray location = response.header("Location");
      if (location.trimmed().isEmpty()) co_return std::nullopt;
      // The counter holds the redirects already taken. With a limit of 5, the sixth redirect
      // answer fails, so at most six requests are sent.
      if (redirects >= kFeedMaxRedirects) co_return std::nullopt;
      const std::optional<QNetworkRequest> next =
          nextRedirectRequest(QNetworkRequest(url), location);
      if (!next) co_return std::nullopt;
      // The next Location is judged against this URL, not against the one the download began with.
      url = next->url();
      continue;
    }
    if (response.status < 200 || response.status > 399) {
      co_return std::nullopt;
    }
    co_return bodyText(response.body);
  }
}

}  // namespace

void _noteDroppedNodes(const SubscriptionFeedContext& context, const QString& message) {
  if (context.log) {
    context.log->record(message, QStringLiteral("subscription_feed_expand"));
  } else {
    qWarning("subscription_feed_expand: %s", qPrintable(message));
  }
}

bool isRemoteSubscriptionConfigUrl(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return false;
  const QString lower = trimmed.toLower();
  for (const char* scheme : {"vless://", "vmess://", "trojan://", "ss://"}) {
    if (lower.startsWith(QLatin1String(scheme))) return false;
  }
  const QUrl url(trimmed);
  const QString scheme = url.scheme().toLower();
  // The host test refuses text that has the right scheme but only a path after it.
  return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QCoro::Task<std::optional<QString>> _fetchSubscriptionBody(SubscriptionFeedContext context,
                                                           QString url) {
  if (!context.network || !context.clock) co_return std::nullopt;
  const QUrl target(url);
  qint64 endsAtMs = context.clock->monotonicMs() + kFeedDownloadDeadlineMs;
  // The earlier end wins. A feed started 35 s into a 60 s expansion gets the remaining 25 s, not
  // its usual 40.
  if (context.endsAtMs) endsAtMs = std::min(endsAtMs, *context.endsAtMs);
  for (const char* agent : kFeedUserAgents) {
    if (context.clock->monotonicMs() >= endsAtMs) break;
    std::optional<QString> body;
    try {
      body = co_await fetchWithAgent(context, target, QByteArray(agent), endsAtMs);
    } catch (const std::exception&) {
      body.reset();
    }
    if (body && !body->trimmed().isEmpty()) co_return body;
  }
  co_return std::nullopt;
}

QStringList _parseSubscriptionBodyToLines(const QString& body) {
  QString text = body.trimmed();
  // trimmed() does not count the byte order mark as white space, so it is removed by hand. Left in
  // place, it would make the base64 test fail and stick to the first line.
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  if (text.isEmpty()) return {};
  QString compact = text;
  compact.removeIf([](QChar c) { return c.isSpace(); });
  // White space is gone from the compact copy, so base64 wrapped over several lines is still
  // recognised. Text of 48 characters or fewer is read as plain lines, which keeps a short word
  // from being decoded. If decoding fails, the untouched text is split instead.
  if (compact.size() > 48 && isBase64Text(compact)) {
    if (std::optional<QString> decoded = _decodeLooseBase64(std::move(compact))) {
      return _splitTrimmedLines(*decoded);
    }
  }
  return _splitTrimmedLines(text);
}

QCoro::Task<std::vector<Node>> expandSubscriptionFeedNodes(SubscriptionFeedContext context,
                                                           std::vector<Node> nodes) {
  // An end time already set by the caller is kept, so several steps can share one budget.
  if (context.clock && !context.endsAtMs) {
    context.endsAtMs = context.clock->monotonicMs() + kFeedExpansionDeadlineMs;
  }
  try {
    std::vector<Node> collected;
    collected.reserve(std::min<std::size_t>(nodes.size(), kMaxNodesTotal));
    std::size_t droppedNodes = 0;
    auto full = [&collected] { return collected.size() >= std::size_t(kMaxNodesTotal); };
    for (const Node& node : nodes) {
      if (full()) {
        // The loop runs on when the list is full, only to count what is dropped for the log.
        ++droppedNodes;
        continue;
      }
      const QString link = node.shareLink.value_or(QString()).trimmed();
      if (!isRemoteSubscriptionConfigUrl(link)) {
        // Nodes are copied, not moved, because the handler at the end returns the input list
        // whole.
        collected.push_back(node);
        continue;
      }
      const std::optional<QString> body = co_await _fetchSubscriptionBody(context, link);
      bool contributed = false;
      if (body) {
        const QStringList lines = _parseSubscriptionBodyToLines(*body);
        int taken = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
          // Tested before a line is used, so a feed of exactly 2000 lines logs nothing. With 2500
          // lines that each give a node, the loop stops at index 2000 and reports 500 skipped
          // lines. That figure counts lines, not nodes.
          if (taken >= kMaxNodesPerFeed || full()) {
            _noteDroppedNodes(context,
                              QStringLiteral("feed_nodes_capped host=%1 kept=%2 skippedLines=%3")
                                  .arg(feedHost(link))
                                  .arg(taken)
                                  .arg(lines.size() - i));
            break;
          }
          std::optional<Node> expanded = _nodeFromProtocolLine(link, i, lines[i]);
          // Lines that give no node and hidden notices use up no part of the cap. They do not
          // count as a contribution either, so a feed made only of them keeps its own node.
          if (!expanded || isHiddenNoticeNode(*expanded)) continue;
          collected.push_back(std::move(*expanded));
          ++taken;
          contributed = true;
        }
      }
      // This cannot pass the total cap: the list was not full when this node's turn began, and its
      // feed added nothing.
      if (!contributed) collected.push_back(node);
    }
    if (droppedNodes > 0) {
      _noteDroppedNodes(context, QStringLiteral("node_list_capped kept=%1 dropped=%2")
                                     .arg(collected.size())
                                     .arg(droppedNodes));
    }
    // Merging comes after the caps, so duplicates and nodes hidden later have taken up room, and
    // the result can be shorter than the logged "kept" count.
    std::vector<Node> out = _uniqueByIdentityKey(collected);
    std::erase_if(out, isClientHiddenHighSpeedProfessionalNode);
    co_return out;
  } catch (const std::exception& error) {
    if (context.log) {
      context.log->record(QStringLiteral("expandSubscriptionFeedNodes"),
                          QStringLiteral("subscription_feed_expand"),
                          QString::fromUtf8(error.what()));
    }
  }
  // Reached only after an exception. The input goes back as it came, without the merge or the
  // filters above.
  co_return nodes;
}

QCoro::Task<std::optional<QString>> resolveFirstV2RayLinkFromSubscriptionUrl(
    SubscriptionFeedContext context, QString text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;
  if (!isRemoteSubscriptionConfigUrl(trimmed)) {
    co_return parsesAsShareLink(trimmed) ? std::optional<QString>(trimmed) : std::nullopt;
  }
  const std::optional<QString> body = co_await _fetchSubscriptionBody(context, trimmed);
  if (!body) co_return std::nullopt;
  for (const QString& line : _parseSubscriptionBodyToLines(*body)) {
    // The "://" test is a cheap screen that spares a parse for lines that cannot be links.
    if (line.contains(u"://") && parsesAsShareLink(line)) co_return line;
  }
  co_return std::nullopt;
}

}  // namespace corvane
