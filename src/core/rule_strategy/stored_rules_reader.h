#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

#include "core/api/bounded_json.h"
#include "core/rule_strategy/rule_item.h"

namespace corvane {

// One rule of a strategy's rule file as the file holds it, before RuleItem's tolerant reading:
// UTF-8 texts exactly as stored (not trimmed). The views live as long as the reader's call.
struct StoredRule {
  std::string_view type;                   // "" when absent
  std::string_view pattern;                // "" when absent
  std::optional<std::string_view> action;  // none when absent
  bool noResolve = false;

  // The rule as RuleItem::fromJson reads the same object.
  RuleItem toRuleItem() const;
};

// Receives the rules of a rule file, in file order.
class StoredRuleSink {
 public:
  virtual ~StoredRuleSink() = default;
  // Drops every rule received so far: the reader starts over from the first rule.
  virtual void restart() = 0;
  virtual void add(const StoredRule& rule) = 0;
};

enum class StoredRulesResult {
  Rules,       // the sink holds the rules of the file (possibly none)
  NotAList,    // valid JSON whose root is not a list: no rules
  Unreadable,  // not JSON, too large or nested too deep
};

// Reads a strategy's rule file: a JSON array of rule objects. The outcome is exactly that of
// the bounded parse (parseBoundedJson with `limits`) followed by RuleItem::fromJson on every
// element, elements that are not objects left out; but a file in the form the store writes
// (flat objects of the keys type, pattern, action holding texts and noResolve holding a
// boolean) is read straight from its text, without a document of 77k objects. Anything else
// (other keys or values, escaped keys, whatever the fast reader does not take) makes the sink
// start over and the whole text go through the bounded parse.
//
// The fast reader needs kStoredRulesPadding readable bytes after the text; a text without that
// capacity is copied once.
StoredRulesResult readStoredRules(const QByteArray& text, StoredRuleSink& sink, JsonLimits limits);

// The same for a file; Unreadable when it is missing, cannot be read or is larger than
// `limits.maxBytes`.
StoredRulesResult readStoredRuleFile(const QString& path, StoredRuleSink& sink, JsonLimits limits);

// Bytes the fast reader may read past the end of a text (they need not hold anything).
extern const qsizetype kStoredRulesPadding;

// The rules of a rule file as RuleItem values: none when Unreadable, an empty list when the
// root is not a list.
std::optional<std::vector<RuleItem>> readStoredRuleItems(const QString& path, JsonLimits limits);

}  // namespace corvane
