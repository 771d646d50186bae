#include "core/rule_strategy/rule_item.h"

#include "core/api/json_read.h"

namespace corvane {

nlohmann::ordered_json RuleItem::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["type"] = type.toStdString();
  j["pattern"] = pattern.toStdString();
  j["action"] = action.toStdString();
  if (noResolve) j["noResolve"] = true;
  return j;
}

std::optional<RuleItem> RuleItem::fromJson(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return std::nullopt;
  RuleItem r;
  r.type = JsonRead::stringValue(JsonRead::field(j, "type"));
  r.pattern = JsonRead::stringValue(JsonRead::field(j, "pattern"));
  r.action = JsonRead::optString(JsonRead::field(j, "action")).value_or(QStringLiteral("proxy"));
  r.noResolve = JsonRead::boolValue(JsonRead::field(j, "noResolve"));
  return r;
}

}  // namespace corvane
