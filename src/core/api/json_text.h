#pragma once

#include <QStringView>

#include <string>
#include <string_view>

namespace corvane {

// Compact JSON text written piece by piece, byte for byte as nlohmann's dump(-1) writes it (no
// ASCII escaping, invalid UTF-8 replaced). For long texts made of many small items (a strategy's
// rule file, the core's routing lists), where one JSON value per item would cost more than the
// text itself.
namespace JsonText {

// Appends `utf8` as a JSON string, quotes included. Printable ASCII without quotes or
// backslashes, nearly all a rule list holds, is copied as it is; anything else goes through
// nlohmann's own writer, so escapes and replacements are the same.
void appendString(std::string& out, std::string_view utf8);
// The same for UTF-16 text (converted as QString::toUtf8 converts it).
void appendString(std::string& out, QStringView text);

}  // namespace JsonText

}  // namespace corvane
