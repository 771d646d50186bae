#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvane {

// A user's own routing rule, as kept in the `custom_rules` preference.
struct CustomRule {
  QString id;
  QString pattern;
  QString action = QStringLiteral("proxy");  // "proxy", "direct" or "block"
  bool enabled = true;

  // Same rule with another pattern (and optionally another action); id and enabled stay.
  CustomRule copyWith(const QString& newPattern,
                      const std::optional<QString>& newAction = std::nullopt) const;

  // Keys in the stored order: id, pattern, action, enabled.
  nlohmann::ordered_json toJson() const;
  // Absent or null keys take their defaults; a present value of the wrong type throws
  // std::invalid_argument, which makes the whole stored list unreadable.
  static CustomRule fromJson(const nlohmann::ordered_json& j);

  bool operator==(const CustomRule&) const = default;
};

}  // namespace corvane
