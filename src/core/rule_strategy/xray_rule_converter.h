#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

#include "core/rule_strategy/rule_item.h"

namespace corvane {

// "block" and "direct" keep their names; every other action word means "proxy".
QString outboundTagForAction(const QString& action);

// One imported rule as an Xray field rule, or nothing for types the core has no matcher for
// and for values it would refuse (isRuleValueUsable).
std::optional<nlohmann::ordered_json> ruleItemToXray(const RuleItem& item);

// A pattern with "/" or a dotted quad of 0..255 goes into an ip matcher.
bool _looksLikeCidr(const QString& text);
// The bare host of a pattern typed as an address: no scheme, path, port or "www.".
QString _extractHostFromPattern(const QString& text);
// At least two non-empty labels, four characters or more, no wildcard.
bool _isValidDomainForRule(const QString& host);

}  // namespace corvane
