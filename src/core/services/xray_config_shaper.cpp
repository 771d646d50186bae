/*
 * Reshapes the full configuration of a link: inbounds and DNS first, then the outbound tags, then
 * a routing section that replaces the link's own. There are two ways through: shape edits a JSON
 * value, while shapeConfigurationText writes text and leaves a gap between head and tail for the
 * strategy's joined text. Both take their rules from leadingRules and trailingRules, so the order
 * stays DNS, smart-mode rules, strategy, custom rules, catch-all. Xray uses the first rule that
 * matches, so that order decides which rule wins. A step changed in one way has to change in the
 * other.
 */
#include "core/services/xray_config_shaper.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/rule_strategy/joined_strategy_rules.h"
#include "core/rule_strategy/xray_rule_converter.h"
#include "core/v2ray_url/v2ray_url.h"

namespace corvane::XrayConfigShaper {
namespace {

Json fieldRule(const char* matcherKey, Json matcher, const QString& outboundTag) {
  Json rule = Json::object();
  rule["type"] = "field";
  rule[matcherKey] = std::move(matcher);
  rule["outboundTag"] = outboundTag.toStdString();
  return rule;
}

// Matches port 53 only for traffic that entered through the inbound tagged "socks-in";
// ensureRuleOutbounds supplies the "dns-out" it leads to.
Json dnsRule(const char* network) {
  Json rule = Json::object();
  rule["type"] = "field";
  rule["inboundTag"] = Json::array({"socks-in"});
  rule["network"] = network;
  rule["port"] = 53;
  rule["outboundTag"] = "dns-out";
  return rule;
}

// The text form of a JSON value as a user would have typed it.
QString textOf(const Json& v) {
  // Strings are taken as they are, because dump would put quotes around them.
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_null()) return QString();
  return QString::fromStdString(v.dump());
}

// Entries that are no objects, or whose tag is missing or no string, are passed over, so a
// malformed outbound does not throw here.
bool hasTag(const Json& outbounds, const char* tag) {
  for (const Json& o : outbounds) {
    if (o.is_object()) {
      auto it = o.find("tag");
      if (it != o.end() && it->is_string() && it->get<std::string>() == tag) return true;
    }
  }
  return false;
}

bool isString(const Json& o, const char* key, const char* value) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() && it->get<std::string>() == value;
}

// The list of `rule` when it is {type: field, domain|ip: [...], outboundTag: "..."} and nothing
// else, so that it may be joined with a neighbour's; its key is "domain" or "ip". One pass over
// the three members: this runs once per strategy line.
struct BareList {
  // All three members point into the rule that was examined, so they hold only until that rule is
  // moved, changed or destroyed.
  std::string_view key;
  Json* list = nullptr;
  const Json* tag = nullptr;
};

std::optional<BareList> bareList(Json& rule) {
  // Member names are unique, so exactly three members with type, tag and list all found leaves no
  // room for another condition. A rule that also has "port" has four and stays separate.
  if (!rule.is_object() || rule.size() != 3) return std::nullopt;
  BareList out;
  bool field = false;
  for (auto& [key, value] : rule.get_ref<Json::object_t&>()) {
    if (key == "type") {
      field = value.is_string() && value.get_ref<const std::string&>() == "field";
    } else if (key == "outboundTag" && value.is_string()) {
      out.tag = &value;
    } else if ((key == "domain" || key == "ip") && value.is_array()) {
      out.key = key;
      out.list = &value;
    }
  }
  if (!field || !out.tag || !out.list) return std::nullopt;
  return out;
}

// Writes compact JSON and replaces invalid UTF-8 with the replacement character; the default
// handler would throw on it.
std::string dumpText(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Only the last rule is looked at, so no rule moves past another and first-match order is kept.
// For example, domain [a] to proxy followed by domain [b] to proxy becomes domain [a, b] to proxy.
// A domain list and an ip list are not joined, since one rule holding both would need both to
// match.
void _appendJoiningListRules(Json& rules, Json rule) {
  if (!rules.empty()) {
    const auto last = bareList(rules.back());
    const auto next = last ? bareList(rule) : std::nullopt;
    if (next && next->key == last->key && *next->tag == *last->tag) {
      for (Json& item : *next->list) last->list->push_back(std::move(item));
      return;
    }
  }
  rules.push_back(std::move(rule));
}

Json _mergeAdjacentListRules(Json rules) {
  if (!rules.is_array()) return rules;
  Json merged = Json::array();
  for (Json& rule : rules) _appendJoiningListRules(merged, std::move(rule));
  return merged;
}

Json _defaultTcpDnsServers() {
  return Json::array({"tcp://8.8.8.8:53", "tcp://1.1.1.1:53"});
}

// Leaves the configuration alone when it already has an HTTP inbound on this port. An HTTP inbound
// without a port, or with a null one, also counts as present.
void _ensureHttpInbound10809(Json& config) {
  Json http = Json::object();
  http["listen"] = "127.0.0.1";
  http["port"] = kHttpInboundPort;
  http["protocol"] = "http";
  http["settings"] = Json::object();
  http["tag"] = "http-in";
  Json sniffing = Json::object();
  sniffing["enabled"] = true;
  sniffing["destOverride"] = Json::array({"http", "tls"});
  // The sniffed host name serves routing only; the connection still goes to the address that was
  // asked for.
  sniffing["routeOnly"] = true;
  http["sniffing"] = std::move(sniffing);

  auto it = config.find("inbounds");
  if (it == config.end() || !it->is_array()) {
    config["inbounds"] = Json::array({std::move(http)});
    return;
  }
  for (const Json& inbound : *it) {
    if (!inbound.is_object() || !isString(inbound, "protocol", "http")) continue;
    auto port = inbound.find("port");
    if (port == inbound.end() || port->is_null()) return;
    // Compared as a double, so an integer and a floating-point spelling of the port both match.
    if (port->is_number() && port->get<double>() == kHttpInboundPort) return;
  }
  it->insert(it->begin(), std::move(http));
}

// Replaces the whole dns object, including other members the link had there. It has to run before
// _ensureXrayIpv4OnlyStack, which converts the typed servers and adds the query strategy.
void _applyCustomDns(Json& config, const QString& dnsMode, const QString& customDnsText) {
  if (dnsMode != QLatin1String("custom") || customDnsText.trimmed().isEmpty()) return;
  Json servers = Json::array();
  for (const QString& piece : customDnsText.split(',')) {
    const QString s = piece.trimmed();
    if (!s.isEmpty()) servers.push_back(s.toStdString());
  }
  // Text made of commas and blanks only, such as " , ", leaves the link's DNS in place.
  if (servers.empty()) return;
  Json dns = Json::object();
  dns["servers"] = std::move(servers);
  config["dns"] = std::move(dns);
}

Json _normalizeDnsServersForTunSocks(const Json& servers) {
  Json out = Json::array();
  if (!servers.is_array()) return out;
  for (const Json& entry : servers) {
    const QString s = textOf(entry).trimmed();
    if (s.isEmpty()) continue;
    if (!s.contains(QLatin1String("://"))) {
      out.push_back(("tcp://" + s + ":53").toStdString());
    } else if (s.size() > 6 && s.startsWith(QLatin1String("udp://"), Qt::CaseInsensitive)) {
      out.push_back(("tcp://" + s.mid(6)).toStdString());
    } else {
      out.push_back(s.toStdString());
    }
  }
  return out;
}

void _ensureXrayIpv4OnlyStack(Json& config) {
  auto it = config.find("dns");
  if (it == config.end() || !it->is_object()) {
    Json dns = Json::object();
    dns["servers"] = _defaultTcpDnsServers();
    dns["queryStrategy"] = "UseIPv4";
    config["dns"] = std::move(dns);
    return;
  }
  // Only the query strategy and the servers are overwritten; other members of an existing dns
  // object stay.
  Json& dns = *it;
  dns["queryStrategy"] = "UseIPv4";
  auto servers = dns.find("servers");
  if (servers == dns.end() || !servers->is_array() || servers->empty()) {
    dns["servers"] = _defaultTcpDnsServers();
    return;
  }
  Json normalised = _normalizeDnsServersForTunSocks(*servers);
  // A list of nothing but blank entries is empty by now and gets the defaults, so the server list
  // never ends up empty.
  dns["servers"] = normalised.empty() ? _defaultTcpDnsServers() : std::move(normalised);
}

// Gives no rule when the entry is disabled, blank or holds no valid domain, and the caller then
// leaves it out. The prefixes and the address range are tried before the host, so "geoip:cn" stays
// an ip matcher and is not read as a host name.
std::optional<Json> customRuleToXray(const CustomRule& rule) {
  if (!rule.enabled) return std::nullopt;
  const QString pattern = rule.pattern.trimmed();
  if (pattern.isEmpty()) return std::nullopt;
  const QString tag = outboundTagForAction(rule.action);
  if (pattern.startsWith(QLatin1String("geoip:"))) {
    return fieldRule("ip", Json::array({pattern.toStdString()}), tag);
  }
  if (pattern.startsWith(QLatin1String("geosite:"))) {
    return fieldRule("domain", Json::array({pattern.toStdString()}), tag);
  }
  if (_looksLikeCidr(pattern)) return fieldRule("ip", Json::array({pattern.toStdString()}), tag);
  const QString host = _extractHostFromPattern(pattern);
  if (!_isValidDomainForRule(host)) return std::nullopt;
  return fieldRule("domain", Json::array({("domain:" + host).toStdString()}), tag);
}

namespace {

// The outbounds the rules lead to: the link's own first as "proxy", then direct, block and
// dns-out where missing.
void ensureRuleOutbounds(Json& config) {
  // Without a non-empty outbounds array nothing is added, not even direct or block.
  auto outIt = config.find("outbounds");
  if (outIt != config.end() && outIt->is_array() && !outIt->empty()) {
    Json& outbounds = *outIt;
    // Renaming comes before the checks below: if the link's first outbound was tagged "direct", it
    // becomes "proxy" and a new "direct" is appended.
    if (outbounds.front().is_object()) outbounds.front()["tag"] = "proxy";
    if (!hasTag(outbounds, "direct")) {
      Json direct = Json::object();
      direct["protocol"] = "freedom";
      direct["tag"] = "direct";
      direct["settings"] = Json{{"domainStrategy", "UseIPv4"}};
      outbounds.push_back(std::move(direct));
    }
    if (!hasTag(outbounds, "block")) {
      Json block = Json::object();
      block["protocol"] = "blackhole";
      block["tag"] = "block";
      block["settings"] = Json::object();
      outbounds.push_back(std::move(block));
    }
    if (!hasTag(outbounds, "dns-out")) {
      Json dnsOut = Json::object();
      dnsOut["protocol"] = "dns";
      dnsOut["tag"] = "dns-out";
      outbounds.push_back(std::move(dnsOut));
    }
    // Also reaches a "direct" outbound the link brought itself, so both kinds use IPv4; its other
    // settings are kept.
    for (Json& o : outbounds) {
      if (!o.is_object() || !isString(o, "tag", "direct") || !isString(o, "protocol", "freedom")) {
        continue;
      }
      // Indexing creates a null member when settings is missing, which the next line turns into an
      // object.
      Json& settings = o["settings"];
      if (!settings.is_object()) settings = Json::object();
      settings["domainStrategy"] = "UseIPv4";
    }
  }
}

// The rules before the strategy's: DNS to dns-out, and in smart mode ads, BitTorrent and the
// private and Chinese destinations.
Json leadingRules(const QString& proxyMode) {
  Json rules = Json::array();
  rules.push_back(dnsRule("udp"));
  rules.push_back(dnsRule("tcp"));
  // Any other mode gets just the two DNS rules here.
  if (proxyMode == QLatin1String("smart")) {
    rules.push_back(fieldRule("domain", Json::array({"geosite:category-ads-all"}), "block"));
    rules.push_back(fieldRule("protocol", Json::array({"bittorrent"}), "block"));
    // Domains and addresses need separate rules, because the conditions within one rule must all
    // match.
    rules.push_back(fieldRule("domain", Json::array({"geosite:private", "geosite:cn"}), "direct"));
    rules.push_back(fieldRule("ip", Json::array({"geoip:private", "geoip:cn"}), "direct"));
  }
  return rules;
}

// The rules after the strategy's: the custom rules, then everything else to the proxy.
Json trailingRules(const std::vector<CustomRule>& customRules) {
  // Custom rules stand behind the strategy's, so where both match the same traffic the strategy's
  // rule wins.
  Json rules = Json::array();
  for (const CustomRule& rule : customRules) {
    if (auto r = customRuleToXray(rule)) rules.push_back(std::move(*r));
  }
  // Matches all TCP and UDP traffic, so a rule placed after it would never be reached. It also
  // keeps this list from being empty, which the text form relies on.
  Json last = Json::object();
  last["type"] = "field";
  last["network"] = "tcp,udp";
  last["outboundTag"] = "proxy";
  rules.push_back(std::move(last));
  return rules;
}

// shapeConfigurationText writes these two members by hand, so a change to the names, the value or
// their order belongs there too.
Json routingObject(Json rules) {
  Json routing = Json::object();
  routing["domainStrategy"] = "IPIfNonMatch";
  routing["rules"] = std::move(rules);
  return routing;
}

Json allRules(const QString& proxyMode, const JoinedStrategyRules* strategy,
              const std::vector<CustomRule>& customRules) {
  Json rules = leadingRules(proxyMode);
  if (strategy && !strategy->empty()) {
    for (Json& r : strategy->toJson()) rules.push_back(std::move(r));
  }
  for (Json& r : trailingRules(customRules)) rules.push_back(std::move(r));
  return rules;
}

void applyProxyModeAndRules(Json& config, const QString& proxyMode,
                            const std::vector<CustomRule>& customRules,
                            const JoinedStrategyRules* strategy) {
  // Comes before the routing so that the tags the rules name exist.
  ensureRuleOutbounds(config);
  config["routing"] = routingObject(allRules(proxyMode, strategy, customRules));
}

// The strategy of the settings, joined: the given joined form, or the rules joined now.
std::shared_ptr<const JoinedStrategyRules> joinedStrategyOf(const ShapingSettings& s) {
  // A ready joined form takes precedence over strategyRules and is shared, not joined again.
  if (s.joinedStrategy) return s.joinedStrategy;
  if (!s.strategyRules) return nullptr;
  return std::make_shared<const JoinedStrategyRules>(
      JoinedStrategyRules::fromItems(*s.strategyRules));
}

}  // namespace

void _applyProxyModeAndRules(Json& config, const QString& proxyMode,
                             const std::vector<CustomRule>& customRules,
                             const std::optional<std::vector<RuleItem>>& strategyRules) {
  std::optional<JoinedStrategyRules> joined;
  if (strategyRules) joined = JoinedStrategyRules::fromItems(*strategyRules);
  applyProxyModeAndRules(config, proxyMode, customRules, joined ? &*joined : nullptr);
}

namespace {

// The steps before the routing: the HTTP inbound, DNS, the IPv4-only stack.
void shapeInboundsAndDns(Json& config, const ShapingSettings& s) {
  _ensureHttpInbound10809(config);
  _applyCustomDns(config, s.dnsMode, s.customDns);
  _ensureXrayIpv4OnlyStack(config);
}

}  // namespace

void shape(Json& config, const ShapingSettings& s) {
  shapeInboundsAndDns(config, s);
  // Held here because applyProxyModeAndRules gets only a raw pointer.
  const auto strategy = joinedStrategyOf(s);
  applyProxyModeAndRules(config, s.proxyMode, s.customRules, strategy.get());
}

size_t ShapedText::size() const {
  const bool withStrategy = strategy && !strategy->empty();
  // The extra 1 is the comma toUtf8 and toQString put between head and strategy.
  return head.size() + (withStrategy ? strategy->text().size() + 1 : 0) + tail.size();
}

std::string ShapedText::toUtf8() const {
  std::string text;
  text.reserve(size());
  text += head;
  // The head ends without a comma and the tail starts with one, so a comma is needed only when a
  // strategy stands between them.
  if (strategy && !strategy->empty()) {
    text += ',';
    text += strategy->text();
  }
  text += tail;
  return text;
}

QString ShapedText::toQString() const {
  // Decoded piece by piece into one buffer: the strategy's text is never copied as UTF-8 first.
  QString text;
  text.resize(static_cast<qsizetype>(size()));  // UTF-8 never has fewer units than UTF-16
  // Stateless, so each piece must end on a whole character; the cuts lie at JSON punctuation.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  QChar* end = text.data();
  const auto decode = [&](std::string_view piece) {
    end = utf8.appendToBuffer(end,
                              QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
  };
  decode(head);
  if (strategy && !strategy->empty()) {
    decode(",");
    decode(strategy->text());
  }
  decode(tail);
  // Cuts off units that were reserved but not used: "é" takes two bytes in UTF-8 but one unit in
  // UTF-16.
  text.truncate(end - text.constData());
  return text;
}

ShapedText shapeConfigurationText(const V2RayURL& link, const ShapingSettings& settings) {
  // With exceptions turned off, invalid JSON gives a discarded value, which the object check below
  // rejects as well.
  Json config = Json::parse(link.getFullConfiguration().toStdString(), nullptr, false);
  if (!config.is_object()) throw std::runtime_error("xray config root is not a JSON object");
  ShapedText out;
  out.strategy = joinedStrategyOf(settings);
  if (!out.strategy || out.strategy->empty()) {
    // Without a strategy, head holds the whole document and tail stays empty, so the pieces still
    // add up to complete JSON.
    out.strategy.reset();
    shape(config, settings);
    out.head = dumpText(config);
    return out;
  }
  // The same steps, but the strategy's joined text goes between the pieces written here: for a
  // long strategy, a JSON value per list item would be most of the work.
  shapeInboundsAndDns(config, settings);
  ensureRuleOutbounds(config);
  config["routing"] = nullptr;  // keeps the member's place; its text is written below
  // Points at the piece being written: head up to the last leading rule, then tail for everything
  // after it, including members of config that follow routing.
  std::string* text = &out.head;
  // Member by member as Json::dump writes an object.
  *text += '{';
  bool firstMember = true;
  for (const auto& [key, value] : config.get_ref<const Json::object_t&>()) {
    if (!firstMember) *text += ',';
    firstMember = false;
    *text += dumpText(Json(key));
    *text += ':';
    if (key != "routing") {
      *text += dumpText(value);
      continue;
    }
    *text += R"({"domainStrategy":"IPIfNonMatch","rules":[)";
    bool firstRule = true;
    for (const Json& rule : leadingRules(settings.proxyMode)) {
      if (!firstRule) *text += ',';
      firstRule = false;
      *text += dumpText(rule);
    }
    // The strategy's rules come here; there are always rules before and after them.
    text = &out.tail;
    // Each of these rules starts with a comma, since the strategy's rules stand directly before
    // the first one.
    for (const Json& rule : trailingRules(settings.customRules)) {
      *text += ',';
      *text += dumpText(rule);
    }
    *text += "]}";
  }
  *text += '}';
  return out;
}

QString shapeConfiguration(const V2RayURL& link, const ShapingSettings& settings) {
  return shapeConfigurationText(link, settings).toQString();
}

QString shapeLink(const QString& link, const ShapingSettings& settings) {
  return shapeConfiguration(*parseV2RayFromURL(link), settings);
}

}  // namespace corvane::XrayConfigShaper
