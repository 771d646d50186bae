/*
 * Turns a wanted node and the account's subscription links into a ConnectPlan.
 * resolveWithCandidates gathers regions and entries, then tries up to three lists of nodes in
 * turn, each through _resolveByNodeId. That step pairs nodes with their entries by id and passes
 * each link to resolveRealV2RayLink, which expands and parses it and checks that endpoint and
 * credentials are filled in. The check reads the parsed link alone; no connection to the node is
 * opened here. Working data travels as arguments between the steps.
 */
#include "core/vpn/real_node_resolver.h"

#include <QSet>

#include <algorithm>

#include "core/api/json_read.h"
#include "core/utils/node_display_region.h"
#include "core/utils/node_subscription_label_filter.h"
#include "core/utils/subscription_display_nodes.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// A node without a measurement sorts after every measured one.
constexpr qint64 kUnmeasuredLatencyMs = qint64(1) << 30;

QString lowerTrimmed(const QString& text) {
  return text.trimmed().toLower();
}

// The first element of the list under `key` of `object`, when it is a map.
std::optional<Json> firstMapIn(const Json& object, std::string_view key) {
  const Json& list = JsonRead::field(object, key);
  if (!list.is_array() || list.empty()) return std::nullopt;
  return JsonRead::asMap(list.front());
}

bool hasText(const Json& object, std::string_view key) {
  return !JsonRead::stringValue(JsonRead::field(object, key)).trimmed().isEmpty();
}

}  // namespace

bool RealNodeResolver::_hasRealEndpoint(const V2RayURL& parsed) {
  const int port = parsed.port();
  return !parsed.address().trimmed().isEmpty() && port >= 1 && port <= 65535;
}

bool RealNodeResolver::_hasRealIdentity(const V2RayURL& parsed) {
  const Json outbound = parsed.outbound1();
  const QString protocol =
      lowerTrimmed(JsonRead::stringValue(JsonRead::field(outbound, "protocol")));
  const Json& settings = JsonRead::field(outbound, "settings");
  if (protocol.isEmpty() || !settings.is_object()) return false;
  if (protocol == u"vmess" || protocol == u"vless") {
    const std::optional<Json> server = firstMapIn(settings, "vnext");
    const std::optional<Json> user = server ? firstMapIn(*server, "users") : std::nullopt;
    return user && hasText(*user, "id");
  }
  if (protocol == u"trojan") {
    const std::optional<Json> server = firstMapIn(settings, "servers");
    return server && hasText(*server, "password");
  }
  return false;
}

// Gives back the trimmed link, or none when nothing was resolved, the text is blank, parsing
// throws or a check fails. Callers can therefore move on to the next entry without handling parse
// errors.
QCoro::Task<std::optional<QString>> RealNodeResolver::resolveRealV2RayLink(
    SubscriptionFeedContext feeds, QString link) {
  const std::optional<QString> resolved =
      co_await resolveFirstV2RayLinkFromSubscriptionUrl(feeds, link);
  if (!resolved) co_return std::nullopt;
  const QString candidate = resolved->trimmed();
  if (candidate.isEmpty()) co_return std::nullopt;
  try {
    const std::unique_ptr<V2RayURL> parsed = parseV2RayFromURL(candidate);
    if (!_hasRealEndpoint(*parsed) || !_hasRealIdentity(*parsed)) co_return std::nullopt;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  co_return candidate;
}

QCoro::Task<bool> RealNodeResolver::isRealV2RayLink(SubscriptionFeedContext feeds, QString link) {
  const std::optional<QString> real = co_await resolveRealV2RayLink(feeds, std::move(link));
  co_return real && !real->isEmpty();
}

std::optional<QString> RealNodeResolver::_parentNodeId(const QString& id) {
  const QString trimmed = id.trimmed();
  // "n7:sub:2" gives "n7". An id that starts with the marker, such as ":sub:2", has no parent,
  // hence the test for at <= 0.
  const qsizetype at = trimmed.indexOf(u":sub:");
  if (at <= 0) return std::nullopt;
  return trimmed.left(at);
}

// A child node also takes its parent's entries: "n7:sub:2" matches entries for itself and for
// "n7", while "n7" does not match those of "n7:sub:2". Matches keep the order of the entries,
// which is the order they are tried in.
std::vector<SubscriptionLink> RealNodeResolver::_matchingLinks(
    const Node& node, const std::vector<SubscriptionLink>& entries) {
  const QString id = node.id.trimmed();
  const std::optional<QString> parent = _parentNodeId(id);
  std::vector<SubscriptionLink> out;
  if (id.isEmpty()) return out;
  for (const SubscriptionLink& entry : entries) {
    const QString entryId = entry.nodeId.trimmed();
    if (entryId == id || (parent && entryId == *parent)) out.push_back(entry);
  }
  return out;
}

QString RealNodeResolver::_regionKey(const QString& region) {
  const QString trimmed = region.trimmed();
  if (trimmed.isEmpty()) return {};
  const QString label = guessNodeDisplayRegion(trimmed);
  // When the guess is the catch-all, the lower-cased text itself becomes the key, so two nodes
  // sharing a region name the guess cannot place still match each other.
  const QString key = label != u"全球" ? label : trimmed.toLower();
  // What every unplaced node is called: no region at all.
  if (key == u"全球" || key == u"global") return {};
  return key;
}

// The first source that yields a key wins: the backend's region, the node's own entry, its
// parent's entry, then a guess from the node's name. An empty result means the node cannot be
// placed.
QString RealNodeResolver::_nodeRegionKey(const Node& node, const RegionsById& backendRegions,
                                         const RegionsById& entryRegions) {
  QString key = _regionKey(backendRegions.value(node.id));
  if (key.isEmpty()) key = _regionKey(entryRegions.value(node.id.trimmed()));
  if (key.isEmpty()) {
    if (const std::optional<QString> parent = _parentNodeId(node.id)) {
      key = _regionKey(entryRegions.value(*parent));
    }
  }
  if (key.isEmpty()) key = _regionKey(guessNodeDisplayRegion(node.name));
  return key;
}

std::optional<Node> RealNodeResolver::_findNode(const std::vector<Node>& nodes, const QString& id) {
  const auto it =
      std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == id; });
  if (it == nodes.end()) return std::nullopt;
  return *it;
}

std::vector<Node> RealNodeResolver::_regionalCandidates(const Node& target,
                                                        const std::vector<Node>& visible,
                                                        const RegionsById& backendRegions,
                                                        const RegionsById& entryRegions) {
  const QString region = _nodeRegionKey(target, backendRegions, entryRegions);
  std::vector<Node> out;
  // Without this, a target with no region would match every other unplaced node as if they were
  // neighbours.
  if (region.isEmpty()) return out;
  for (const Node& candidate : visible) {
    if (candidate.id == target.id) continue;
    if (_nodeRegionKey(candidate, backendRegions, entryRegions) == region) {
      out.push_back(candidate);
    }
  }
  return out;
}

// Keeps the first node of each id and drops notice nodes. With B at 80 ms, C at 40 ms and A
// unmeasured, the order is C, B, A; the stable sort leaves ties in display order.
std::vector<Node> RealNodeResolver::_orderedGlobalCandidates(
    const std::vector<Node>& visible, const std::optional<NodeLatencies>& latencies) {
  std::vector<std::pair<qint64, Node>> kept;
  QSet<QString> seen;
  for (const Node& node : visible) {
    if (seen.contains(node.id) || isHiddenNoticeNode(node)) continue;
    seen.insert(node.id);
    const qint64 latency =
        latencies ? latencies->value(node.id, kUnmeasuredLatencyMs) : kUnmeasuredLatencyMs;
    kept.emplace_back(latency, node);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Node> out;
  out.reserve(kept.size());
  for (auto& [latency, node] : kept) out.push_back(std::move(node));
  return out;
}

// Tries links one after another and stops at the first that resolves, so later feed entries are
// not expanded needlessly. The lists are taken by value because the loops hold references into
// them across each co_await.
QCoro::Task<std::optional<ConnectPlan>> RealNodeResolver::_resolveByNodeId(
    SubscriptionFeedContext feeds, std::vector<Node> nodes, std::vector<SubscriptionLink> entries) {
  for (const Node& node : nodes) {
    if (isHiddenNoticeNode(node)) continue;
    for (const SubscriptionLink& entry : _matchingLinks(node, entries)) {
      if (std::optional<QString> link = co_await resolveRealV2RayLink(feeds, entry.link)) {
        co_return ConnectPlan{node, std::move(*link)};
      }
    }
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<ConnectPlan>> RealNodeResolver::resolveWithCandidates(
    SubscriptionFeedContext feeds, std::vector<Node> candidates,
    std::optional<NodeLatencies> latencies, Node wanted, ConnectSource /*source*/,
    SubscriptionLinks subscription) {
  // A notice entry is no node to connect to, so asking for one ends here without looking for a
  // substitute.
  if (isHiddenNoticeNode(wanted)) co_return std::nullopt;
  // The regions the backend sent, before the display pipeline put the name-derived ones in.
  RegionsById backendRegions;
  for (const Node& n : candidates) {
    if (!backendRegions.contains(n.id)) backendRegions.insert(n.id, n.region);
  }
  if (!backendRegions.contains(wanted.id)) backendRegions.insert(wanted.id, wanted.region);
  const std::vector<Node> visible = filterClientVisibleNodes(candidates);
  // Prefers the display pipeline's version of the node, but still tries the wanted node itself
  // when the filter left it out.
  const Node target = _findNode(visible, wanted.id).value_or(wanted);

  std::vector<SubscriptionLink> entries;
  RegionsById entryRegions;
  // Copied rather than referenced, because a missing node id is filled in on the entry below.
  for (SubscriptionLink entry : subscription.links) {
    if (entry.link.trimmed().isEmpty()) continue;
    // An entry without a node id belongs to the node the display pipeline names after its link.
    if (entry.nodeId.trimmed().isEmpty()) entry.nodeId = _stableIdFromLink(entry.link);
    const QString owner = entry.nodeId.trimmed();
    // A later entry may replace a region that gives no key, but not a usable one: for one owner, a
    // blank region followed by "日本" ends as "日本", and further entries leave it so.
    if (_regionKey(entryRegions.value(owner)).isEmpty()) entryRegions.insert(owner, entry.region);
    entries.push_back(std::move(entry));
  }

  // Target, then its region, then everything by latency; the first plan wins. A plan always
  // names the node whose own entry gave the link.
  std::optional<ConnectPlan> plan;
  std::vector<Node> stage(1, target);
  plan = co_await _resolveByNodeId(feeds, stage, entries);
  if (!plan) {
    // Reached only when none of the target's own links passed, so a substitute from the same
    // region is preferred over a faster node elsewhere. Latency plays no part in this stage; the
    // nodes keep display order.
    stage = _regionalCandidates(target, visible, backendRegions, entryRegions);
    plan = co_await _resolveByNodeId(feeds, stage, entries);
  }
  if (!plan) {
    stage = _orderedGlobalCandidates(visible, latencies);
    plan = co_await _resolveByNodeId(feeds, stage, entries);
  }
  co_return plan;
}

}  // namespace corvane
