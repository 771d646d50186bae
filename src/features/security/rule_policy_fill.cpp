/*
 * Finds rule lines that name a type and a pattern but no policy, and writes one chosen policy into
 * them. Counting and filling share the same line splitter and the same position test, so the
 * number counted equals the number of lines rewritten. The position refers to the trimmed line, so
 * a caller must cut the trimmed view and not the raw one.
 */
#include "features/security/rule_policy_fill.h"

#include <array>

namespace corvane {
namespace {

constexpr std::array<QStringView, 7> kRuleTypes{
    u"DOMAIN", u"DOMAIN-SUFFIX", u"DOMAIN-KEYWORD", u"IP-CIDR", u"GEOIP", u"GEOSITE", u"URL-REGEX"};

// Where the policy belongs in `line` (trimmed): the offset just after the pattern, or -1 when
// the line is not a rule line that lacks its policy.
qsizetype policyInsertAt(QStringView line) {
  if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u'!')) return -1;
  const qsizetype firstComma = line.indexOf(u',');
  if (firstComma < 0) return -1;
  const QStringView type = line.first(firstComma).trimmed();
  bool known = false;
  for (QStringView t : kRuleTypes) known = known || type.compare(t, Qt::CaseInsensitive) == 0;
  if (!known) return -1;
  const qsizetype secondComma = line.indexOf(u',', firstComma + 1);
  const QStringView pattern =
      line.sliced(firstComma + 1, (secondComma < 0 ? line.size() : secondComma) - firstComma - 1);
  if (pattern.trimmed().isEmpty()) return -1;
  // "GEOIP,CN" gives 8, its length, so the policy goes at the end: "GEOIP,CN,PROXY".
  if (secondComma < 0) return line.size();
  // Only the option may follow the pattern ("IP-CIDR,1.2.3.0/24,no-resolve").
  const qsizetype thirdComma = line.indexOf(u',', secondComma + 1);
  const QStringView third =
      line.sliced(secondComma + 1, (thirdComma < 0 ? line.size() : thirdComma) - secondComma - 1);
  if (third.trimmed().compare(u"no-resolve", Qt::CaseInsensitive) != 0) return -1;
  return secondComma;
}

template <class Visit>
void forEachLine(QStringView text, Visit visit) {
  qsizetype start = 0;
  // The <= makes a text that ends in a newline yield a last empty line: "a\n" visits "a" with
  // true, then "" with false, so unchanged pieces join up to the exact input.
  while (start <= text.size()) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    visit(text.sliced(start, end - start), end < text.size());
    start = end + 1;
  }
}

}  // namespace

qsizetype countPolicylessRules(QStringView text) {
  qsizetype count = 0;
  forEachLine(text, [&](QStringView line, bool) {
    if (policyInsertAt(line.trimmed()) >= 0) ++count;
  });
  return count;
}

QString fillMissingPolicy(QStringView text, QStringView policy) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  forEachLine(text, [&](QStringView line, bool newline) {
    const QStringView trimmed = line.trimmed();
    const qsizetype at = policyInsertAt(trimmed);
    if (at < 0) {
      out += line;
    } else {
      out += trimmed.first(at);
      out += u',';
      out += policy;
      out += trimmed.sliced(at);
    }
    if (newline) out += u'\n';
  });
  return out;
}

}  // namespace corvane
