// Backend bodies, feeds and stored files go through the one bounded parse and then through the
// tolerant readers. Whatever the text, both must answer without crashing.
#include <QByteArray>
#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "core/api/bounded_json.h"
#include "core/api/json_read.h"
#include "core/rule_strategy/rule_item.h"
#include "core/rule_strategy/rule_strategy.h"
#include "core/storage/custom_rule.h"

namespace {

using corvane::JsonRead;
using Json = nlohmann::ordered_json;

// Every reader on one value, the way record parsers use them.
void readValue(const Json& v) {
  (void)JsonRead::stringValue(v);
  (void)JsonRead::optString(v);
  (void)JsonRead::intValue(v, -1);
  (void)JsonRead::optInt(v);
  (void)JsonRead::doubleValue(v);
  (void)JsonRead::optDouble(v);
  (void)JsonRead::boolValue(v);
  (void)JsonRead::optBool(v);
  (void)JsonRead::asMap(v);
  (void)JsonRead::_isTruthySuccess(v);
}

// Records read from a map, and the readers on its members and on common backend keys.
void readMap(const Json& map) {
  (void)corvane::RuleItem::fromJson(map);
  (void)corvane::RuleStrategy::fromJson(map, QDateTime::fromMSecsSinceEpoch(0));
  try {
    (void)corvane::CustomRule::fromJson(map);
  } catch (const std::invalid_argument&) {
    // A stored custom rule of the wrong shape is refused as a whole, on purpose.
  }
  for (const char* key : {"success", "data", "message", "id", "name", "items", "code"}) {
    readValue(JsonRead::field(map, key));
  }
  for (const auto& [key, value] : map.items()) readValue(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto doc = corvane::parseBoundedJson(text);
  if (!doc) return 0;
  readValue(*doc);
  if (const auto payload = JsonRead::unwrapPayload(*doc)) {
    readMap(*payload);
    for (const auto& [key, value] : payload->items()) {
      for (const Json& element : JsonRead::mapList(value)) readMap(element);
    }
  }
  for (const Json& element : JsonRead::mapList(*doc)) readMap(element);
  // Record lists are written back (cache, strategy files): the dump must not throw either.
  (void)doc->dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
