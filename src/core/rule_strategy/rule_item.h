#pragma once

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace corvane {

// One routing rule of an imported strategy, as the Shadowrocket parser produced it.
struct RuleItem {
  // Upper case: DOMAIN, DOMAIN-SUFFIX, DOMAIN-KEYWORD, IP-CIDR, GEOIP, GEOSITE or URL-REGEX.
  QString type;
  // The rule's value, trimmed.
  QString pattern;
  // "direct", "proxy" or "block".
  QString action = QStringLiteral("proxy");
  // The rule carried the no-resolve option; kept for the record, routing ignores it.
  bool noResolve = false;

  // Keys in the stored order: type, pattern, action, then noResolve only when it is set.
  nlohmann::ordered_json toJson() const;
  // Tolerant read of a stored rule; none when `j` is not an object.
  static std::optional<RuleItem> fromJson(const nlohmann::ordered_json& j);

  bool operator==(const RuleItem&) const = default;
};

// Appends the stored form of a rule, the text RuleItem{type, pattern, action, noResolve}
// .toJson().dump() gives, without making the JSON object: imports write tens of thousands.
void appendRuleItemJson(std::string& out, QStringView type, QStringView pattern, QStringView action,
                        bool noResolve);

// Whether the proxy core accepts `pattern` (trimmed) as the value of a rule of `type` (upper
// case). The core refuses a whole configuration over one bad value, so such rules are skipped
// at import and again when converting strategies stored before this check:
// - IP-CIDR: an IPv4 or IPv6 address, optionally "/" and a prefix length within the family's
//   bits (32 for IPv4 and IPv4-mapped IPv6, which the core reads as IPv4; else 128). IPv4 is
//   dotted decimal without leading zeros, as the core parses it.
// - URL-REGEX: compiles as the core's regular expressions (RE2 syntax; no look-around, no
//   back-references, repeat counts up to 1000).
// - GEOIP, GEOSITE: a list name of ASCII letters, digits, "-", "_" and "!", optionally followed
//   by "@attribute" filters (geosite:category-ads-all@ads, geoip:!cn).
// - DOMAIN, DOMAIN-SUFFIX, DOMAIN-KEYWORD: any non-empty text.
// Other types are not rules the core can take at all.
bool isRuleValueUsable(QStringView type, QStringView pattern);

}  // namespace corvane
