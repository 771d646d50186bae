// Stored rule files: the streaming reader must give exactly what the bounded parse and
// RuleItem::fromJson give (the road it replaces), for the rules and for their joined form.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/api/bounded_json.h"
#include "core/rule_strategy/joined_strategy_rules.h"
#include "core/rule_strategy/stored_rules_reader.h"

namespace {

using Json = nlohmann::ordered_json;

// Gathers the reader's records as RuleItems. A restart drops what was gathered before it, so the
// comparison sees the records added after the last restart.
class ItemSink : public corvane::StoredRuleSink {
 public:
  std::vector<corvane::RuleItem> items;
  void restart() override { items.clear(); }
  void add(const corvane::StoredRule& rule) override { items.push_back(rule.toRuleItem()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  std::optional<std::vector<corvane::RuleItem>> expected;
  // A document that parses but is no array leaves an empty list, not an absent one: for {} the
  // reader must answer readable with no items.
  if (const auto doc = corvane::parseBoundedJson(text)) {
    expected.emplace();
    if (doc->is_array()) {
      for (const Json& element : *doc) {
        // An element fromJson refuses is left out and the rest of the list still counts.
        if (auto item = corvane::RuleItem::fromJson(element)) expected->push_back(*item);
      }
    }
  }
  ItemSink sink;
  const auto result = corvane::readStoredRules(text, sink, corvane::JsonLimits{});
  const bool readable = result != corvane::StoredRulesResult::Unreadable;
  // The first test proves both sides agree on readability, so *expected is dereferenced when it
  // holds a list.
  if (readable != expected.has_value() || (readable && sink.items != *expected)) std::abort();
  if (!readable) return 0;
  corvane::JoinedStrategyRules::Builder builder;
  corvane::readStoredRules(text, builder, corvane::JsonLimits{});
  if (std::move(builder).build().text() !=
      corvane::JoinedStrategyRules::fromItems(*expected).text()) {
    std::abort();
  }
  return 0;
}
