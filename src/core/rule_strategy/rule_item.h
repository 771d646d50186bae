#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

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

}  // namespace corvane
