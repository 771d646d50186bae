/*
 * Converts a strategy's descriptive record to and from JSON, keeping the import time as local
 * wall-clock text. Only a non-object or an invalid id makes reading give up.
 */
#include "core/rule_strategy/rule_strategy.h"

#include "core/api/json_read.h"

namespace corvane {

nlohmann::ordered_json RuleStrategy::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id.toStdString();
  j["name"] = name.toStdString();
  j["source"] = source ? nlohmann::ordered_json(source->toStdString()) : nullptr;
  j["importedAt"] = formatImportedAt(importedAt).toStdString();
  j["ruleCount"] = ruleCount;
  return j;
}

std::optional<RuleStrategy> RuleStrategy::fromJson(const nlohmann::ordered_json& j,
                                                   const QDateTime& now) {
  if (!j.is_object()) return std::nullopt;
  const std::optional<QString> id = JsonRead::optString(JsonRead::field(j, "id"));
  if (!id || !isValidId(*id)) return std::nullopt;
  RuleStrategy s;
  s.id = *id;
  s.name = JsonRead::stringValue(JsonRead::field(j, "name"));
  s.source = JsonRead::optString(JsonRead::field(j, "source"));
  const QDateTime at = parseImportedAt(JsonRead::stringValue(JsonRead::field(j, "importedAt")));
  // A missing or unreadable time falls back to the caller's `now` instead of rejecting the
  // strategy.
  s.importedAt = at.isValid() ? at : now.toLocalTime();
  s.ruleCount = JsonRead::intValue(JsonRead::field(j, "ruleCount"), 0);
  return s;
}

bool RuleStrategy::isValidId(QStringView id) {
  // ASCII digits only, at most 19: "0042" passes, "-5" and a 20-digit id do not.
  if (id.isEmpty() || id.size() > 19) return false;
  for (QChar c : id) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

QString RuleStrategy::formatImportedAt(const QDateTime& time) {
  // The text carries no UTC offset, so parseImportedAt reads it back as local time.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

QDateTime RuleStrategy::parseImportedAt(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return {};
  QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!dt.isValid()) return {};
  // Matters for text with "Z" or an offset, which is parsed in that zone first.
  return dt.toLocalTime();
}

}  // namespace corvane
