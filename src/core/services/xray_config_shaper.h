#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rule_strategy/joined_strategy_rules.h"
#include "core/rule_strategy/rule_item.h"
#include "core/storage/custom_rule.h"

namespace corvane {

class V2RayURL;

// The user's settings that shape a core configuration.
struct ShapingSettings {
  QString proxyMode = QStringLiteral("smart");  // "global" or "smart"
  std::vector<CustomRule> customRules;
  QString dnsMode = QStringLiteral("system");          // only "custom" changes the DNS servers
  QString customDns;                                   // comma-separated servers
  std::optional<std::vector<RuleItem>> strategyRules;  // the active strategy's rules, if any
  // The active strategy's rules already joined (the store keeps this form between connects).
  // When set it stands for the strategy and strategyRules is not looked at.
  std::shared_ptr<const JoinedStrategyRules> joinedStrategy;
};

// Turns the bare client configuration of a share link into the one the tunnel host runs: the
// local HTTP inbound for health checks, DNS, the auxiliary outbounds and the routing rules.
// Every step works in place and skips what it cannot use; none of them throws.
namespace XrayConfigShaper {

using Json = nlohmann::ordered_json;

inline constexpr int kHttpInboundPort = 10809;

void _ensureHttpInbound10809(Json& config);
void _applyCustomDns(Json& config, const QString& dnsMode, const QString& customDnsText);
void _ensureXrayIpv4OnlyStack(Json& config);
void _applyProxyModeAndRules(Json& config, const QString& proxyMode,
                             const std::vector<CustomRule>& customRules,
                             const std::optional<std::vector<RuleItem>>& strategyRules);

Json _normalizeDnsServersForTunSocks(const Json& servers);
Json _defaultTcpDnsServers();

// Folds each run of adjacent rules that carry nothing but a domain list (or nothing but an IP
// list) and lead to the same outbound into one rule whose list holds the run's items in order.
// A rule matches when any item of its list does and the first matching rule wins, so every
// destination takes the same outbound as before; only the number of rules the core has to build
// shrinks (a 77k-line strategy becomes a few hundred rules).
Json _mergeAdjacentListRules(Json rules);
// The same one rule at a time: appends `rule` to `rules`, or joins its list into the last rule.
void _appendJoiningListRules(Json& rules, Json rule);

// One custom rule as a routing rule, or nothing when it is disabled or unusable.
std::optional<Json> customRuleToXray(const CustomRule& rule);

// The four steps, in order, on a parsed configuration.
void shape(Json& config, const ShapingSettings& settings);

// The compact JSON text of a shaped configuration in pieces: head, then "," and the strategy's
// joined rules when there are any, then tail. The strategy's text is shared, not copied, so a
// connect with a long cached strategy only writes the short pieces around it.
struct ShapedText {
  std::string head;
  std::shared_ptr<const JoinedStrategyRules> strategy;
  std::string tail;

  size_t size() const;
  std::string toUtf8() const;
  QString toQString() const;
};

// A parsed link's configuration, shaped, as the compact JSON text the tunnel host receives.
// Throws std::runtime_error when the configuration is unusable.
ShapedText shapeConfigurationText(const V2RayURL& link, const ShapingSettings& settings);
QString shapeConfiguration(const V2RayURL& link, const ShapingSettings& settings);

// The same from the share link's text; a bad link raises its argument error.
QString shapeLink(const QString& link, const ShapingSettings& settings);

}  // namespace XrayConfigShaper

}  // namespace corvane
