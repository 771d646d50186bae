#include "core/api/json_read.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace corvane {
namespace {

using Json = JsonRead::Json;

// Whether a list or map is small enough for a text form: nesting and weight (one per value plus
// the bytes of every key and text) within the limits. Walked with an explicit stack, so a value
// built in code, however deep, cannot exhaust the call stack here; the walk stops as soon as a
// limit is passed.
bool fitsTextForm(const Json& container) {
  struct Item {
    const Json* value;
    int depth;
  };
  std::vector<Item> stack{{&container, 1}};
  std::size_t weight = 0;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const Json& v = *item.value;
    if (v.is_string()) {
      weight += v.get_ref<const std::string&>().size();
    } else if (v.is_object() || v.is_array()) {
      if (item.depth > JsonRead::kTextFormMaxDepth) return false;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (v.is_object()) weight += it.key().size();
        weight += 1;
        if (weight > JsonRead::kTextFormMaxBytes) return false;
        stack.push_back({&it.value(), item.depth + 1});
      }
    } else {
      weight += 24;  // the longest number text
    }
    if (weight > JsonRead::kTextFormMaxBytes) return false;
  }
  return true;
}

// Text form of a value: a text as it is, anything else as compact JSON; none for a list or map
// beyond the text-form limits. Invalid UTF-8 cannot come out of the parser, but a value built in
// code might hold some; replacing it keeps dump() from throwing.
std::optional<QString> textForm(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
  if (value.is_structured() && !fitsTextForm(value)) return std::nullopt;
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The text of a value known to be a text.
QString textOf(const Json& text) {
  return QString::fromStdString(text.get_ref<const std::string&>());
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
  return textForm(value).value_or(fallback);
}

std::optional<QString> JsonRead::optString(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const std::optional<QString> form = textForm(value);
  if (!form) return std::nullopt;
  QString text = form->trimmed();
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
      return parseDecimal(textOf(value));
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
    const double d = textOf(value).trimmed().toDouble(&ok);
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
    const QString text = textOf(value).trimmed().toLower();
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
    const QString text = textOf(value).trimmed().toLower();
    return text == u"true" || text == u"1";
  }
  return false;
}

}  // namespace corvane
