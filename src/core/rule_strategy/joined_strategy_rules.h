#pragma once

#include <QStringView>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "core/rule_strategy/rule_item.h"
#include "core/rule_strategy/stored_rules_reader.h"

namespace corvane {

// A strategy's rules as the proxy core's routing rules, already written as compact JSON text,
// so that every configuration built with the strategy only copies the text (a 77k-line list
// is about 2 MB of it and 74 rules).
//
// Each run of adjacent rules with the same matcher key ("domain" or "ip") and outbound becomes
// one field rule {type: "field", domain|ip: [values in order], outboundTag}. A rule matches when
// any value of its list does and the core takes the first matching rule, so every destination
// goes where one rule per line would send it. Lines the core has no matcher for, or whose value
// it would refuse, are left out (see appendXrayRuleValue).
class JoinedStrategyRules {
 public:
  // Adds rules one at a time, in strategy order.
  class Builder : public StoredRuleSink {
   public:
    void add(const RuleItem& item);
    void add(QStringView type, QStringView pattern, QStringView action);
    // A rule as its file holds it.
    void add(const StoredRule& rule) override;
    void restart() override;
    JoinedStrategyRules build() &&;

   private:
    // Opens a new rule unless the value continues the current run, then writes the value
    // waiting in value_.
    void take(const char* key, const char* outboundTag);
    void closeRun();

    std::string text_;
    std::string value_;  // the value being added, before it is written as a JSON string
    const char* runKey_ = nullptr;
    const char* runTag_ = nullptr;
    size_t rules_ = 0;
    size_t values_ = 0;
  };

  JoinedStrategyRules() = default;
  static JoinedStrategyRules fromItems(const std::vector<RuleItem>& items);

  // The field rules separated by ",", without brackets; empty when there is none.
  const std::string& text() const { return text_; }
  bool empty() const { return rules_ == 0; }
  size_t ruleCount() const { return rules_; }
  size_t valueCount() const { return values_; }
  // The same rules as a JSON list.
  nlohmann::ordered_json toJson() const;

 private:
  std::string text_;
  size_t rules_ = 0;
  size_t values_ = 0;
};

}  // namespace corvane
