// Rule lists are imported from files, URLs and pasted text, and stored rule files can be edited
// by hand. Parsing and conversion must never crash, and every rule the parser keeps must be one
// the conversion to core rules accepts (a kept rule the core refuses breaks every connection).
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/rule_strategy/rule_item.h"
#include "core/rule_strategy/shadowrocket_parser.h"
#include "core/rule_strategy/xray_rule_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvane::RuleItem;
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  qsizetype skipped = 0;
  for (const RuleItem& rule : corvane::parseShadowrocketRules(text, &skipped)) {
    if (!corvane::ruleItemToXray(rule)) std::abort();
    // What is stored reads back as the same rule.
    const auto stored = RuleItem::fromJson(rule.toJson());
    if (!stored || !(*stored == rule)) std::abort();
  }
  if (skipped < 0) std::abort();

  // A stored rule of any type may carry any pattern.
  static const std::array<QString, 8> kTypes = {
      QStringLiteral("DOMAIN"),         QStringLiteral("DOMAIN-SUFFIX"),
      QStringLiteral("DOMAIN-KEYWORD"), QStringLiteral("IP-CIDR"),
      QStringLiteral("GEOIP"),          QStringLiteral("GEOSITE"),
      QStringLiteral("URL-REGEX"),      text};
  for (const QString& type : kTypes) {
    (void)corvane::ruleItemToXray(RuleItem{type, text, QStringLiteral("direct"), false});
  }
  return 0;
}
