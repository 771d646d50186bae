/*
 * Builds the list of servers the screens show from a subscription answer and a node-list answer.
 * loadDisplayNodes turns the subscription's entries and base64 block into nodes, expands the feeds
 * of both sources, merges them with the subscription first, then filters, de-duplicates and caps
 * the result. UniqueNodes does the first-wins step, so the order in which nodes are offered
 * decides which record survives. Parser exceptions are caught link by link, so one bad line does
 * not end the list.
 */
#include "core/utils/subscription_display_nodes.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <iterator>

#include "core/time/clock.h"
#include "core/utils/node_display_region.h"
#include "core/utils/node_latency_io.h"
#include "core/utils/node_subscription_label_filter.h"
#include "core/v2ray_url/v2ray_url.h"

namespace corvane {
namespace {

QString cutDigest(const QString& text) {
  // 24 hex digits are the first 12 bytes of the hash. Changing the hash or the cut changes the ids
  // built from it.
  const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toHex().left(24));
}

// Offers nodes one at a time and keeps those whose key was not taken before.
class UniqueNodes {
 public:
  // A node without a key is dropped, not kept as unique. The key comes by reference, so it must
  // not point into a node that the caller moves in.
  void offer(Node node, const std::optional<QString>& key) {
    if (!key || keys_.contains(*key)) return;
    keys_.insert(*key);
    nodes_.push_back(std::move(node));
  }
  std::vector<Node> take() { return std::move(nodes_); }
  std::size_t size() const { return nodes_.size(); }

 private:
  QSet<QString> keys_;
  std::vector<Node> nodes_;
};

std::optional<QString> trimmedShareLink(const Node& node) {
  const QString link = node.shareLink.value_or(QString()).trimmed();
  if (link.isEmpty()) return std::nullopt;
  return link;
}

std::optional<Node> nodeFromLine(const QString& rawLine, const std::optional<QString>& feedUrl,
                                 qsizetype index) {
  const QString line = rawLine.trimmed();
  if (!line.contains(u"://")) return std::nullopt;
  try {
    const std::unique_ptr<V2RayURL> parsed = parseV2RayFromURL(line);
    QString name = parsed->remark().trimmed();
    if (name.isEmpty()) name = parsed->address().trimmed();
    if (name.isEmpty()) return std::nullopt;
    Node node;
    node.id = feedUrl ? _stableExpandedId(*feedUrl, index, line) : _stableIdFromLink(line);
    node.name = name;
    node.region = guessNodeDisplayRegion(name);
    node.shareLink = line;
    if (const auto endpoint = parseHostPortFromShareLink(line)) {
      node.pingHost = endpoint->first;
      node.pingPort = endpoint->second;
    } else {
      const QString address = parsed->address();
      if (!address.isEmpty()) node.pingHost = address;
      node.pingPort = parsed->port();
    }
    return node;
  } catch (const std::exception&) {
    // A line the parser cannot read is simply no node.
    return std::nullopt;
  }
}

}  // namespace

QString _stableIdFromLink(const QString& link) {
  return QStringLiteral("lnk:") + cutDigest(link.trimmed());
}

QString _stableExpandedId(const QString& feedUrl, qsizetype index, const QString& line) {
  return QStringLiteral("exp:") +
         cutDigest(feedUrl.trimmed() + u'|' + QString::number(index) + u'|' + line.trimmed());
}

std::optional<QString> nodeIdentityKey(const Node& node) {
  if (auto link = trimmedShareLink(node)) return link;
  // Without a link the id decides, not the endpoint: two records with the same host and port but
  // different ids both survive a merge.
  if (node.pingHost && !node.pingHost->trimmed().isEmpty() && node.pingPort &&
      *node.pingPort >= 1) {
    return QStringLiteral("ping:") + node.id;
  }
  return std::nullopt;
}

QStringList _splitTrimmedLines(const QString& text) {
  static const QRegularExpression kBreaks(QStringLiteral("[\r\n]+"));
  QStringList lines;
  for (const QString& piece : text.split(kBreaks)) {
    const QString trimmed = piece.trimmed();
    if (!trimmed.isEmpty()) lines.append(trimmed);
  }
  return lines;
}

std::optional<QString> _decodeLooseBase64(QString text) {
  // The URL-safe alphabet is mapped to the standard one, then padded: "YWJjZA" has 6 characters,
  // gets "==" and decodes to "abcd".
  text.replace(u'-', u'+').replace(u'_', u'/');
  while (text.size() % 4 != 0) text.append(u'=');
  const auto decoded =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return QString::fromUtf8(*decoded);
}

QStringList _linesFromSubscriptionBase64(const std::optional<QString>& block) {
  if (!block) return {};
  QString text = block->trimmed();
  if (text.isEmpty()) return {};
  // Base64 wrapped over several lines has to be joined here, since the strict decoder fails on a
  // line break. Spaces inside the block are not removed and make it yield no lines.
  text.remove(u'\n').remove(u'\r');
  const std::optional<QString> decoded = _decodeLooseBase64(std::move(text));
  if (!decoded) return {};
  return _splitTrimmedLines(*decoded);
}

std::optional<Node> _nodeFromSingleShareLine(const QString& line) {
  return nodeFromLine(line, std::nullopt, 0);
}

std::optional<Node> _nodeFromProtocolLine(const QString& feedUrl, qsizetype index,
                                          const QString& line) {
  return nodeFromLine(line, feedUrl, index);
}

std::optional<std::pair<QString, QString>> _tryParseNameRegionFromLink(const QString& link) {
  try {
    const std::unique_ptr<V2RayURL> parsed = parseV2RayFromURL(link.trimmed());
    QString name = parsed->remark().trimmed();
    if (name.isEmpty()) name = parsed->address().trimmed();
    if (name.isEmpty()) return std::nullopt;
    return std::pair{name, guessNodeDisplayRegion(name)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<Node> buildNodesFromSubscription(const SubscriptionLinks& subscription) {
  UniqueNodes accepted;
  auto accept = [&accepted](Node node) {
    if (isHiddenNoticeNode(node)) return;
    const std::optional<QString> link = trimmedShareLink(node);
    accepted.offer(std::move(node), link);
  };

  // Counts kept nodes, so hidden and repeated entries do not use up the cap.
  auto full = [&accepted] { return accepted.size() >= std::size_t(kMaxNodesTotal); };
  for (const SubscriptionLink& entry : subscription.links) {
    if (full()) break;
    const QString link = entry.link.trimmed();
    if (link.isEmpty()) continue;
    Node node;
    node.id = entry.nodeId.trimmed().isEmpty() ? _stableIdFromLink(link) : entry.nodeId;
    node.name = entry.name.trimmed();
    node.region = entry.region.trimmed();
    if (const auto endpoint = parseHostPortFromShareLink(link)) {
      node.pingHost = endpoint->first;
      node.pingPort = endpoint->second;
    }
    // The link is parsed only when something is missing, and each gap is filled by itself. An
    // entry with a name but no region gets the region guessed from the link's remark or address,
    // not from the entry's name.
    if (node.name.isEmpty() || node.region.isEmpty()) {
      if (const auto pair = _tryParseNameRegionFromLink(link)) {
        if (node.name.isEmpty()) node.name = pair->first;
        if (node.region.isEmpty()) node.region = pair->second;
      }
    }
    if (node.name.isEmpty()) node.name = node.pingHost.value_or(QStringLiteral("节点"));
    if (node.region.isEmpty()) node.region = QStringLiteral("全球");
    node.shareLink = link;
    accept(std::move(node));
  }
  // The block is a feed of its own, under the same caps.
  const std::size_t before = accepted.size();
  // A line repeating the link of a kept entry adds nothing, so the entry's record wins. With 10
  // nodes kept from the entries, the loop ends at 10 plus kMaxNodesPerFeed or at kMaxNodesTotal,
  // whichever comes first.
  for (const QString& line : _linesFromSubscriptionBase64(subscription.subscriptionBase64)) {
    if (full() || accepted.size() - before >= std::size_t(kMaxNodesPerFeed)) break;
    if (std::optional<Node> node = _nodeFromSingleShareLine(line)) accept(std::move(*node));
  }
  return accepted.take();
}

std::vector<Node> _uniqueByIdentityKey(const std::vector<Node>& nodes) {
  UniqueNodes unique;
  for (const Node& node : nodes) unique.offer(node, nodeIdentityKey(node));
  return unique.take();
}

std::vector<Node> mergeSubscriptionAndApiNodeLists(const std::vector<Node>& first,
                                                   const std::vector<Node>& second) {
  std::vector<Node> offered;
  offered.reserve(first.size() + second.size());
  for (const std::vector<Node>* list : {&first, &second}) {
    // Notices leave before the keys are compared, so one cannot displace a real node that has the
    // same key.
    std::copy_if(list->begin(), list->end(), std::back_inserter(offered),
                 [](const Node& node) { return !isHiddenNoticeNode(node); });
  }
  return _uniqueByIdentityKey(offered);
}

namespace {

// The display nodes, at most kMaxNodesTotal; `dropped` counts the ones past that.
std::vector<Node> cappedDisplayNodes(const std::vector<Node>& subscriptionNodes,
                                     const std::vector<Node>& listNodes, std::size_t& dropped) {
  std::vector<Node> nodes =
      filterClientVisibleNodes(mergeSubscriptionAndApiNodeLists(subscriptionNodes, listNodes));
  // The comparison guards the subtraction, which is unsigned and would wrap to a huge number for a
  // list shorter than the cap.
  dropped = nodes.size() > std::size_t(kMaxNodesTotal) ? nodes.size() - kMaxNodesTotal : 0;
  // The cut falls on the tail, so subscription nodes are kept ahead of list nodes.
  if (dropped > 0) nodes.resize(kMaxNodesTotal);
  return nodes;
}

}  // namespace

std::vector<Node> displayNodesFrom(const std::vector<Node>& subscriptionNodes,
                                   const std::vector<Node>& listNodes) {
  std::size_t dropped = 0;
  return cappedDisplayNodes(subscriptionNodes, listNodes, dropped);
}

// The arguments are taken by value because the coroutine suspends, and references could dangle by
// the time it resumes.
QCoro::Task<std::vector<Node>> loadDisplayNodes(SubscriptionFeedContext feeds,
                                                ApiResponse<SubscriptionLinks> subscription,
                                                ApiResponse<NodeList> nodeList) {
  // The subscription's feeds and the node list's share one expansion deadline.
  if (feeds.clock && !feeds.endsAtMs) {
    // Set before the first wait, so time spent on the subscription's feeds also counts against the
    // node list's. A deadline the caller has already set is kept.
    feeds.endsAtMs = feeds.clock->monotonicMs() + kFeedExpansionDeadlineMs;
  }
  std::vector<Node> fromSubscription;
  if (subscription.success && subscription.data) {
    fromSubscription =
        co_await expandSubscriptionFeedNodes(feeds, buildNodesFromSubscription(*subscription.data));
  }
  std::vector<Node> fromList;
  if (nodeList.success && nodeList.data) {
    // Starts only after the subscription's expansion has ended. A failed answer leaves its own
    // list empty, and the other list still goes on to the merge.
    fromList = co_await expandSubscriptionFeedNodes(feeds, nodeList.data->nodes);
  }
  std::size_t dropped = 0;
  std::vector<Node> nodes = cappedDisplayNodes(fromSubscription, fromList, dropped);
  if (dropped > 0) {
    _noteDroppedNodes(
        feeds,
        QStringLiteral("display_nodes_capped kept=%1 dropped=%2").arg(nodes.size()).arg(dropped));
  }
  co_return nodes;
}

}  // namespace corvane
