#include "core/rule_strategy/shadowrocket_parser.h"

#include <QString>

#include <array>
#include <functional>
#include <string_view>

namespace corvane {
namespace {

// Unicode white space plus the byte-order mark, which a file saved by some editors carries
// at the start of its first line.
inline bool isBlank(QChar c) {
  const char16_t u = c.unicode();
  if (u == u' ' || (u >= u'\t' && u <= u'\r')) return true;
  if (u < 0x80) return false;
  return u == 0xFEFF || c.isSpace();
}

inline QStringView trimmed(QStringView s) {
  qsizetype begin = 0;
  qsizetype end = s.size();
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  return s.sliced(begin, end - begin);
}

// ASCII-only case folding on purpose: rule keywords are ASCII, and a non-ASCII letter that
// happens to fold to an ASCII one must not turn a line into a rule.
inline char16_t upperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? c - 32 : c;
}

// `s` starts with `upperPrefix` (upper-case ASCII), ignoring ASCII case.
inline bool startsWithIgnoringCase(QStringView s, std::string_view upperPrefix) {
  if (s.size() < static_cast<qsizetype>(upperPrefix.size())) return false;
  for (size_t i = 0; i < upperPrefix.size(); ++i) {
    if (upperAscii(s[static_cast<qsizetype>(i)].unicode()) !=
        static_cast<char16_t>(upperPrefix[i])) {
      return false;
    }
  }
  return true;
}

inline bool equalsIgnoringCase(QStringView s, std::string_view upper) {
  return s.size() == static_cast<qsizetype>(upper.size()) && startsWithIgnoringCase(s, upper);
}

struct Vocabulary {
  // The kept rule types; every other type (USER-AGENT, RULE-SET, FINAL, AND, ...) is skipped.
  static constexpr std::array<std::string_view, 7> kTypeNames = {
      "DOMAIN", "DOMAIN-SUFFIX", "DOMAIN-KEYWORD", "IP-CIDR", "GEOIP", "GEOSITE", "URL-REGEX"};
  // Literal-backed texts: copying them into each rule touches no reference count, so only the
  // pattern of a rule costs an allocation.
  const std::array<QString, 7> types = {
      QStringLiteral("DOMAIN"),   QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("DOMAIN-KEYWORD"),
      QStringLiteral("IP-CIDR"),  QStringLiteral("GEOIP"),         QStringLiteral("GEOSITE"),
      QStringLiteral("URL-REGEX")};
  const QString direct = QStringLiteral("direct");
  const QString proxy = QStringLiteral("proxy");
  const QString block = QStringLiteral("block");

  const QString* type(QStringView field) const {
    for (size_t i = 0; i < kTypeNames.size(); ++i) {
      if (equalsIgnoringCase(field, kTypeNames[i])) return &types[i];
    }
    return nullptr;
  }

  const QString& action(QStringView policy) const {
    if (equalsIgnoringCase(policy, "DIRECT")) return direct;
    if (startsWithIgnoringCase(policy, "REJECT")) return block;
    return proxy;  // PROXY, and policy groups or node names we cannot route to
  }
};

const Vocabulary& vocabulary() {
  static const Vocabulary v;
  return v;
}

// Position of the next "," in `line` at or after `from`, or the line's length.
inline qsizetype nextComma(QStringView line, qsizetype from) {
  const qsizetype n = line.size();
  while (from < n && line[from] != u',') ++from;
  return from;
}

// Hands the rule of `line` to `onRule`. Returns false for a line of a kept type whose value the
// core cannot use (an empty pattern included); every other line is simply not a rule.
bool parseLine(QStringView line, const Vocabulary& vocab, const ShadowrocketRuleVisitor& onRule) {
  if (line.isEmpty()) return true;
  const QChar first = line.front();
  if (first == u'#' || first == u'!') return true;
  if (first == u'[' && line.back() == u']') return true;

  const qsizetype n = line.size();
  const qsizetype c1 = nextComma(line, 0);
  if (c1 == n) return true;
  const qsizetype c2 = nextComma(line, c1 + 1);
  if (c2 == n) return true;  // fewer than three fields
  const qsizetype c3 = nextComma(line, c2 + 1);

  const QString* type = vocab.type(trimmed(line.first(c1)));
  if (!type) return true;
  const QStringView pattern = trimmed(line.sliced(c1 + 1, c2 - c1 - 1));
  if (!isRuleValueUsable(*type, pattern)) return false;
  const QStringView policy = trimmed(line.sliced(c2 + 1, c3 - c2 - 1));

  bool noResolve = false;
  for (qsizetype start = c3 + 1; start <= n && !noResolve;) {
    const qsizetype end = nextComma(line, start);
    noResolve = equalsIgnoringCase(trimmed(line.sliced(start, end - start)), "NO-RESOLVE");
    start = end + 1;
  }

  onRule(ShadowrocketRule{*type, pattern, vocab.action(policy), noResolve});
  return true;
}

}  // namespace

qsizetype forEachShadowrocketRule(QStringView text, const ShadowrocketRuleVisitor& onRule,
                                  qsizetype* unusable) {
  const Vocabulary& vocab = vocabulary();
  qsizetype skipped = 0;
  qsizetype count = 0;
  const auto counted = [&](const ShadowrocketRule& rule) {
    ++count;
    onRule(rule);
  };
  const ShadowrocketRuleVisitor visit(std::cref(counted));
  const qsizetype n = text.size();
  qsizetype pos = 0;
  while (pos < n) {
    qsizetype end = text.indexOf(u'\n', pos);
    if (end < 0) end = n;
    if (!parseLine(trimmed(text.sliced(pos, end - pos)), vocab, visit)) ++skipped;
    pos = end + 1;
  }
  if (unusable) *unusable = skipped;
  return count;
}

std::vector<RuleItem> parseShadowrocketRules(QStringView text, qsizetype* unusable) {
  std::vector<RuleItem> rules;
  forEachShadowrocketRule(
      text,
      [&rules](const ShadowrocketRule& r) {
        rules.push_back(RuleItem{r.type, r.pattern.toString(), r.action, r.noResolve});
      },
      unusable);
  return rules;
}

}  // namespace corvane
