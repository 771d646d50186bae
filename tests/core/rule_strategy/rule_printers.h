#pragma once

#include <ostream>

#include "core/rule_strategy/rule_item.h"
#include "core/rule_strategy/rule_strategy.h"

// Readable gtest output for the rule types; every test file of this binary includes it so all
// of them print the same way.
namespace corvane {

inline void PrintTo(const RuleItem& r, std::ostream* os) {
  *os << r.type.toStdString() << ',' << r.pattern.toStdString() << ',' << r.action.toStdString()
      << (r.noResolve ? ",no-resolve" : "");
}

inline void PrintTo(const RuleStrategy& s, std::ostream* os) {
  *os << "{id=" << s.id.toStdString() << " name=" << s.name.toStdString()
      << " source=" << (s.source ? s.source->toStdString() : "(none)")
      << " importedAt=" << RuleStrategy::formatImportedAt(s.importedAt).toStdString()
      << " ruleCount=" << s.ruleCount << '}';
}

}  // namespace corvane
