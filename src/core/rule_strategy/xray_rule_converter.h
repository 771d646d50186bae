#pragma once

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/rule_strategy/rule_item.h"

namespace corvane {

// "block" and "direct" keep their names; every other action word means "proxy".
QString outboundTagForAction(const QString& action);
// The same as a static text.
const char* outboundTagName(QStringView action);

// What one imported rule matches and where it leads, before it becomes a field rule: the
// matcher key ("domain" or "ip"), the core's value ("domain:example.com", "geoip:cn", a CIDR)
// and the outbound tag. Cheap to make, so a long strategy can be joined without building one
// JSON object per line.
struct XrayRuleMatcher {
  const char* key = "domain";
  std::string value;
  const char* outboundTag = "proxy";
};

// The matcher of one imported rule, or nothing for types the core has no matcher for and for
// values it would refuse (isRuleValueUsable).
std::optional<XrayRuleMatcher> ruleItemToXrayMatcher(const RuleItem& item);

// Where one imported rule leads: its matcher key and outbound tag (static texts).
struct XrayRuleTarget {
  const char* key = "domain";
  const char* outboundTag = "proxy";
};

// The same as ruleItemToXrayMatcher, but the value is appended to `out` (nothing is appended
// when the rule has no matcher). A long strategy's values then share one buffer instead of
// one allocation each.
std::optional<XrayRuleTarget> appendXrayRuleValue(const RuleItem& item, std::string& out);
// The same for a rule given by its parts, without a RuleItem.
std::optional<XrayRuleTarget> appendXrayRuleValue(QStringView type, QStringView pattern,
                                                  QStringView action, std::string& out);
// The same for a rule as a rule file holds it: type and pattern in UTF-8, untrimmed, and the
// outbound tag already chosen (outboundTagName of the trimmed action).
std::optional<XrayRuleTarget> appendXrayRuleValueUtf8(std::string_view type,
                                                      std::string_view pattern,
                                                      const char* outboundTag, std::string& out);

// One imported rule as an Xray field rule {type, domain|ip: [value], outboundTag}.
std::optional<nlohmann::ordered_json> ruleItemToXray(const RuleItem& item);

// A pattern with "/" or a dotted quad of 0..255 goes into an ip matcher.
bool _looksLikeCidr(const QString& text);
// The bare host of a pattern typed as an address: no scheme, path, port or "www.".
QString _extractHostFromPattern(const QString& text);
// At least two non-empty labels, four characters or more, no wildcard.
bool _isValidDomainForRule(const QString& host);

}  // namespace corvane
