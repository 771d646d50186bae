/*
 * Turns a routing rule into an ordered JSON object and back, and makes edited copies of it. The
 * text fields are read through one helper, and a value of the wrong type throws before a rule is
 * returned, so a caller gets a whole rule or none.
 */
#include "core/storage/custom_rule.h"

#include <stdexcept>

namespace corvane {
namespace {

QString readString(const nlohmann::ordered_json& j, const char* key, const QString& fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw std::invalid_argument(std::string("custom rule field ") + key);
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

CustomRule CustomRule::copyWith(const QString& newPattern,
                                const std::optional<QString>& newAction) const {
  CustomRule r = *this;
  r.pattern = newPattern;
  // An absent action keeps the current one, whereas an empty string that was passed in replaces
  // it.
  if (newAction) r.action = *newAction;
  return r;
}

nlohmann::ordered_json CustomRule::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id.toStdString();
  j["pattern"] = pattern.toStdString();
  j["action"] = action.toStdString();
  j["enabled"] = enabled;
  return j;
}

CustomRule CustomRule::fromJson(const nlohmann::ordered_json& j) {
  if (!j.is_object()) throw std::invalid_argument("custom rule is not an object");
  CustomRule r;
  r.id = readString(j, "id", QString());
  r.pattern = readString(j, "pattern", QString());
  r.action = readString(j, "action", QStringLiteral("proxy"));
  auto it = j.find("enabled");
  // A missing or null key leaves the struct's initial true; 1 or "true" throws.
  if (it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) throw std::invalid_argument("custom rule field enabled");
    r.enabled = it->get<bool>();
  }
  return r;
}

}  // namespace corvane
