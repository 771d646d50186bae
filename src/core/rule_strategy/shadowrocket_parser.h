#pragma once

#include <QStringView>

#include <functional>
#include <vector>

#include "core/rule_strategy/rule_item.h"

namespace corvane {

// Reads the routing rules out of a Shadowrocket rule list or whole configuration.
//
// Every line is trimmed; blank lines, "#" and "!" comments and "[Section]" headers are skipped,
// as is every line that is not `TYPE,pattern,policy[,option...]` with one of the types
// DOMAIN, DOMAIN-SUFFIX, DOMAIN-KEYWORD, IP-CIDR, GEOIP, GEOSITE, URL-REGEX (any case) and a
// pattern the proxy core accepts for that type (isRuleValueUsable: an empty pattern, an
// IP-CIDR that is no address, a URL-REGEX the core cannot compile, a geo name with other
// characters). Lines of a kept type skipped for their pattern are counted in `unusable` when
// it is given, so an import can say how many rules it left out. The policy DIRECT gives "direct",
// PROXY "proxy", REJECT... "block" and anything else (proxy groups, node names) "proxy". A
// "no-resolve" option after the policy sets noResolve. Rules keep the order of the lines.
//
// Lists run to hundreds of thousands of lines, so this works on views of the text and allocates
// only the pattern of each kept rule.
std::vector<RuleItem> parseShadowrocketRules(QStringView text, qsizetype* unusable = nullptr);

// One rule as the parser reads it: the upper-case type and the action are shared texts, the
// pattern (trimmed) a view into the list's text.
struct ShadowrocketRule {
  const QString& type;
  QStringView pattern;
  const QString& action;
  bool noResolve;
};
using ShadowrocketRuleVisitor = std::function<void(const ShadowrocketRule&)>;

// The same rules, handed to `onRule` one at a time instead of being collected, so a caller that
// only writes them somewhere allocates nothing per line. Returns the number of rules.
qsizetype forEachShadowrocketRule(QStringView text, const ShadowrocketRuleVisitor& onRule,
                                  qsizetype* unusable = nullptr);

}  // namespace corvane
