/*
 * Builds the routing rules as JSON text in one pass, merging neighbours that share a matcher key
 * and outbound. Each add() has the converter write the matcher value into value_, then take()
 * extends the open rule's list or closes it and starts another. The last rule stays open until
 * build(), so text_ is complete only after that call.
 */
#include "core/rule_strategy/joined_strategy_rules.h"

#include <cstring>
#include <utility>

#include "core/api/json_text.h"
#include "core/rule_strategy/xray_rule_converter.h"

namespace corvane {
namespace {

// outboundTagName of the action as RuleItem::fromJson would hold it (trimmed; "proxy" when
// absent or blank), without making a QString for the usual exact words.
const char* tagOfStoredAction(const std::optional<std::string_view>& action) {
  if (!action || *action == "proxy") return "proxy";
  if (*action == "block") return "block";
  if (*action == "direct") return "direct";
  const std::string_view a = *action;
  // Only a blank at either end could make the trimmed word "block" or "direct".
  const auto maybeBlank = [](char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || static_cast<unsigned char>(c) >= 0x80;
  };
  // "reject" ends here as "proxy", while " block" goes on to be trimmed and becomes "block".
  if (a.empty() || (!maybeBlank(a.front()) && !maybeBlank(a.back()))) return "proxy";
  return outboundTagName(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())).trimmed());
}

}  // namespace

void JoinedStrategyRules::Builder::closeRun() {
  if (!runKey_) return;
  text_ += R"(],"outboundTag":")";
  text_ += runTag_;
  text_ += R"("})";
  runKey_ = nullptr;
  runTag_ = nullptr;
}

void JoinedStrategyRules::Builder::take(const char* key, const char* outboundTag) {
  // Compares the words, not the pointers, but keeps only the pointers, so both strings must
  // outlive the run. Values a and b for domain/proxy, then c for ip/proxy, give two rules and
  // three values.
  if (runKey_ && std::strcmp(runKey_, key) == 0 && std::strcmp(runTag_, outboundTag) == 0) {
    text_ += ',';
  } else {
    closeRun();
    if (!text_.empty()) text_ += ',';
    text_ += R"({"type":"field",")";
    text_ += key;
    text_ += R"(":[)";
    runKey_ = key;
    runTag_ = outboundTag;
    ++rules_;
  }
  JsonText::appendString(text_, value_);
  ++values_;
}

void JoinedStrategyRules::Builder::add(QStringView type, QStringView pattern, QStringView action) {
  value_.clear();
  // A rule without a target leaves the run open, so the rules on either side of it can still
  // merge.
  if (const auto target = appendXrayRuleValue(type, pattern, action, value_)) {
    take(target->key, target->outboundTag);
  }
}

void JoinedStrategyRules::Builder::add(const RuleItem& item) {
  add(item.type, item.pattern, item.action);
}

void JoinedStrategyRules::Builder::add(const StoredRule& rule) {
  value_.clear();
  if (const auto target = appendXrayRuleValueUtf8(rule.type, rule.pattern,
                                                  tagOfStoredAction(rule.action), value_)) {
    take(target->key, target->outboundTag);
  }
}

void JoinedStrategyRules::Builder::restart() {
  // value_ needs no reset here because each add() clears it first.
  text_.clear();
  runKey_ = nullptr;
  runTag_ = nullptr;
  rules_ = 0;
  values_ = 0;
}

JoinedStrategyRules JoinedStrategyRules::Builder::build() && {
  // Must precede the move, or the last rule would lack its closing brackets and outbound.
  closeRun();
  JoinedStrategyRules joined;
  joined.text_ = std::move(text_);
  joined.rules_ = rules_;
  joined.values_ = values_;
  return joined;
}

JoinedStrategyRules JoinedStrategyRules::fromItems(const std::vector<RuleItem>& items) {
  Builder builder;
  for (const RuleItem& item : items) builder.add(item);
  return std::move(builder).build();
}

nlohmann::ordered_json JoinedStrategyRules::toJson() const {
  return nlohmann::ordered_json::parse("[" + text_ + "]");
}

}  // namespace corvane
