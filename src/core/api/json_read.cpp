#include "core/api/json_read.h"

#include <cmath>
#include <cstdint>

namespace corvane {
namespace {

using Json = JsonRead::Json;

// Text form of a non-text value. Invalid UTF-8 cannot come out of the parser, but a value built
// in code might hold some; replacing it keeps dump() from throwing.
QString textForm(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<qint64> parseDecimal(const QString& text) {
  bool ok = false;
  const qint64 v = text.trimmed().toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<qint64> truncateDouble(double d) {
  // 2^63 is exactly representable; anything at or beyond it (or NaN) has no int64 value, and
  // casting it would be undefined.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(d) || d >= kLimit || d < -kLimit) return std::nullopt;
  return static_cast<qint64>(d);
}

}  // namespace

const Json& JsonRead::field(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

QString JsonRead::stringValue(const Json& value, const QString& fallback) {
  if (value.is_null()) return fallback;
  return textForm(value);
}

std::optional<QString> JsonRead::optString(const Json& value) {
  if (value.is_null()) return std::nullopt;
  QString text = textForm(value).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

qint64 JsonRead::intValue(const Json& value, qint64 fallback) {
  return optInt(value).value_or(fallback);
}

std::optional<qint64> JsonRead::optInt(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<qint64>(u);
    }
    case Json::value_t::number_float:
      return truncateDouble(value.get<double>());
    case Json::value_t::string:
      return parseDecimal(textForm(value));
    default:
      return std::nullopt;
  }
}

double JsonRead::doubleValue(const Json& value) {
  return optDouble(value).value_or(0.0);
}

std::optional<double> JsonRead::optDouble(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    bool ok = false;
    const double d = textForm(value).trimmed().toDouble(&ok);
    if (ok) return d;
  }
  return std::nullopt;
}

bool JsonRead::boolValue(const Json& value, bool fallback) {
  return optBool(value).value_or(fallback);
}

std::optional<bool> JsonRead::optBool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    const QString text = textForm(value).trimmed().toLower();
    if (text == u"true" || text == u"1" || text == u"yes") return true;
    if (text == u"false" || text == u"0" || text == u"no") return false;
  }
  return std::nullopt;
}

std::optional<Json> JsonRead::asMap(const Json& value) {
  if (value.is_object()) return value;
  return std::nullopt;
}

std::vector<Json> JsonRead::mapList(const Json& value) {
  std::vector<Json> maps;
  if (!value.is_array()) return maps;
  for (const Json& element : value) {
    if (element.is_object()) maps.push_back(element);
  }
  return maps;
}

std::optional<Json> JsonRead::unwrapPayload(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const Json& data = field(body, "data");
  if (_isTruthySuccess(field(body, "success")) && data.is_object()) return data;
  return body;
}

bool JsonRead::_isTruthySuccess(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() == 1.0;
  if (value.is_string()) {
    const QString text = textForm(value).trimmed().toLower();
    return text == u"true" || text == u"1";
  }
  return false;
}

}  // namespace corvane
