#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

// Tolerant readers for decoded JSON (backend answers, share-link bodies, stored files). None of
// them throws: a missing key, a null, a value of an unexpected type or an unparsable text gives
// the reader's fallback (or none), so one odd field never spoils a whole record.
//
// "Absent" means a null value; `field()` turns a missing key into one.
struct JsonRead {
  using Json = nlohmann::ordered_json;

  // The value under `key` when `object` is a map that holds it, else a (shared) null. Use it in
  // place of operator[], which is undefined for a missing key on a const value.
  static const Json& field(const Json& object, std::string_view key);

  // Lists and maps get a text form only while it stays small: at most kTextFormMaxDepth levels
  // of nesting and about kTextFormMaxBytes of keys, texts and values. A larger one counts as a
  // value of an unexpected type (the fallback, or none): a text form that large is nobody's
  // field value, and building it would copy the whole container. The check walks the value
  // without recursion and stops at the first limit passed.
  static constexpr int kTextFormMaxDepth = 16;
  static constexpr std::size_t kTextFormMaxBytes = 64 * 1024;

  // Absent gives `fallback`; a text comes back unchanged; any other value gives its text form
  // (compact JSON for numbers, booleans, lists and maps), or `fallback` for a list or map
  // beyond the text-form limits.
  static QString stringValue(const Json& value, const QString& fallback = QString());
  // Absent gives none; otherwise the text (form) trimmed, none when that is empty or when a list
  // or map is beyond the text-form limits.
  static std::optional<QString> optString(const Json& value);

  // Absent gives `fallback`; integers as they are; other numbers truncated toward zero (those
  // outside the 64-bit range give the fallback); texts trimmed and parsed as decimal integers.
  static qint64 intValue(const Json& value, qint64 fallback = 0);
  static std::optional<qint64> optInt(const Json& value);

  // Numbers as doubles; texts trimmed and parsed as numbers; anything else 0 (or none).
  static double doubleValue(const Json& value);
  static std::optional<double> optDouble(const Json& value);

  // Booleans as they are; numbers are true when non-zero; the texts "true"/"1"/"yes" and
  // "false"/"0"/"no" (any case, blanks around ignored); anything else gives the fallback.
  static bool boolValue(const Json& value, bool fallback = false);
  static std::optional<bool> optBool(const Json& value);

  // A map is returned as it is (JSON object keys are always texts); anything else gives none.
  static std::optional<Json> asMap(const Json& value);
  // The maps of a list, other elements dropped; not a list gives an empty list.
  static std::vector<Json> mapList(const Json& value);

  // Unwraps the backend envelope {success, data}: the `data` map when `success` is truthy and
  // `data` is a map, else the body map itself; none when the body is no map.
  static std::optional<Json> unwrapPayload(const Json& body);
  // true, 1, and the texts "true"/"1" (any case, blanks around ignored).
  static bool _isTruthySuccess(const Json& value);
};

}  // namespace corvane
