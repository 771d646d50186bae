#pragma once

// Country codes and Chinese region labels from free text (node names, region labels), over the
// built-in region table. Everything here is pure and synchronous; the lookup tables are built
// once, on first use, and shared by all threads.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace corvane {

// Upper-case codes found in `text`, each once, ordered by the table (aliases) and then by the
// standalone two-letter codes of the text itself; empty when none.
QStringList resolveRegionCountryCodes(QStringView text);

// The first code of resolveRegionCountryCodes, or none.
std::optional<QString> primaryRegionCountryCode(QStringView text);

// The Chinese label of a two-letter code in any case ("gb" gives "英国"), or none.
std::optional<QString> countryCodeToPrimaryZhLabel(QStringView code);

// The text as the alias matching sees it: trimmed, lower case, each run of separators
// (- _ / | ( ) , . ' &) and then each run of white space made one space. Not trimmed again.
QString _normalizeRegionText(QStringView text);

// The alias map in match order: (normalised alias or lower-case code, upper-case code).
const std::vector<std::pair<QString, QString>>& regionAliasMap();

}  // namespace corvane
