#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvane {

// One imported strategy as listed in the strategy index. The rules themselves live in the
// strategy's own file, named after its id.
struct RuleStrategy {
  // Import time in ms since the Unix epoch, decimal digits only; also the rule file's name.
  QString id;
  QString name;
  // "paste", "base64", the URL, or the imported file's name; none when unknown.
  std::optional<QString> source;
  // Local time of the import.
  QDateTime importedAt;
  qint64 ruleCount = 0;
  // Rule lines the import left out because the core could not use their value (see
  // parseShadowrocketRules). Only on the value an import returns; not stored in the index.
  qint64 skippedRuleCount = 0;

  // Keys in the stored order: id, name, source (null when none), importedAt, ruleCount.
  nlohmann::ordered_json toJson() const;
  // Tolerant read of an index entry. None when `j` is not an object or its id is not a valid
  // strategy id (the id becomes a file name, so nothing else may pass). An unreadable
  // importedAt reads as `now`.
  static std::optional<RuleStrategy> fromJson(const nlohmann::ordered_json& j,
                                              const QDateTime& now);

  // Ids are decimal digits only (at most 19, so they fit a 64-bit count of milliseconds). This
  // is what keeps an id from naming a file outside the strategy directory.
  static bool isValidId(QStringView id);

  // Local ISO-8601 without zone, with milliseconds: 2024-05-01T09:30:00.123.
  static QString formatImportedAt(const QDateTime& time);
  // Reads an ISO-8601 date-time (fraction and zone optional) as local time; invalid when it
  // cannot be read.
  static QDateTime parseImportedAt(const QString& text);

  bool operator==(const RuleStrategy&) const = default;
};

}  // namespace corvane
