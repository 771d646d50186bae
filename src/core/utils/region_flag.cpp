#include "core/utils/region_flag.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <bitset>

#include "core/utils/region_table.h"

namespace corvane {
namespace {

bool isAsciiLetter(QChar c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isRegionSeparator(QChar c) {
  switch (c.unicode()) {
    case u'-':
    case u'_':
    case u'/':
    case u'|':
    case u'(':
    case u')':
    case u',':
    case u'.':
    case u'\'':
    case u'&':
      return true;
    default:
      return false;
  }
}

bool hasCjkIdeograph(QStringView text) {
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

bool isAsciiUpperPair(QStringView text) {
  return text.size() == 2 && text[0] >= u'A' && text[0] <= u'Z' && text[1] >= u'A' &&
         text[1] <= u'Z';
}

struct RegionRow {
  QString code;                  // upper case, two characters
  std::optional<QString> label;  // first alias with a CJK ideograph
};

struct Alias {
  QString key;
  QString code;
  bool twoLatinLetters;  // matches only where it stands alone
};

quint32 leadingPair(QStringView text, qsizetype at) {
  return (quint32(text[at].unicode()) << 16) | text[at + 1].unicode();
}

struct RegionTables {
  std::vector<RegionRow> rows;
  std::vector<Alias> aliases;  // insertion order of the alias map
  std::vector<std::pair<QString, QString>> aliasPairs;
  std::bitset<26 * 26> knownCodes;
  std::array<qint16, 26 * 26> firstRowOfCode;  // -1 for codes not in the table
  QSet<QString> entered;                       // keys of `aliases`
  // Positions in `aliases` by the key's first two UTF-16 units: a text can only contain the
  // keys that start with a pair of its own, which leaves a handful of 661 to search.
  QHash<quint32, std::vector<quint16>> byLeadingPair;
  std::vector<quint16> shortKeys;  // keys of one unit, searched always

  static std::size_t codeIndex(QChar a, QChar b) {
    return std::size_t(a.unicode() - u'A') * 26 + std::size_t(b.unicode() - u'A');
  }
  bool isKnown(QStringView upperPair) const {
    return isAsciiUpperPair(upperPair) && knownCodes.test(codeIndex(upperPair[0], upperPair[1]));
  }

  RegionTables() {
    firstRowOfCode.fill(-1);
    rows.reserve(kRegionTable.size());
    for (std::string_view line : kRegionTable) {
      const QString row = QString::fromUtf8(line.data(), qsizetype(line.size()));
      const qsizetype bar = row.indexOf(u'|');
      const QString code = row.left(bar < 0 ? row.size() : bar).trimmed().toUpper();
      if (code.size() != 2) continue;
      RegionRow entry{code, std::nullopt};
      addAlias(code.toLower(), code);
      if (bar >= 0) {
        for (const QString& alias : row.mid(bar + 1).split(u',')) {
          const QString trimmed = alias.trimmed();
          if (!entry.label && !trimmed.isEmpty() && hasCjkIdeograph(trimmed)) entry.label = trimmed;
          const QString key = _normalizeRegionText(alias);
          if (!key.isEmpty()) addAlias(key, code);
        }
      }
      if (isAsciiUpperPair(code)) {
        const std::size_t index = codeIndex(code[0], code[1]);
        knownCodes.set(index);
        if (firstRowOfCode[index] < 0) firstRowOfCode[index] = qint16(rows.size());
      }
      rows.push_back(std::move(entry));
    }
    aliasPairs.reserve(aliases.size());
    for (const Alias& a : aliases) aliasPairs.emplace_back(a.key, a.code);
  }

  void addAlias(const QString& key, const QString& code) {
    // An alias already entered keeps its place and its code.
    if (entered.contains(key)) return;
    entered.insert(key);
    const bool pair = key.size() == 2 && isAsciiLetter(key[0]) && isAsciiLetter(key[1]);
    const auto index = quint16(aliases.size());
    if (key.size() < 2) {
      shortKeys.push_back(index);
    } else {
      byLeadingPair[leadingPair(key, 0)].push_back(index);
    }
    aliases.push_back({key, code, pair});
  }
};

const RegionTables& tables() {
  static const RegionTables instance;
  return instance;
}

// `key` occurs in `text` with no Latin letter directly before or after it.
bool containsStandalone(QStringView text, QStringView key) {
  for (qsizetype from = 0;;) {
    const qsizetype at = text.indexOf(key, from);
    if (at < 0) return false;
    const qsizetype end = at + key.size();
    const bool letterBefore = at > 0 && isAsciiLetter(text[at - 1]);
    const bool letterAfter = end < text.size() && isAsciiLetter(text[end]);
    if (!letterBefore && !letterAfter) return true;
    from = at + 1;
  }
}

void appendOnce(QStringList& list, const QString& code) {
  if (!list.contains(code)) list.append(code);
}

}  // namespace

QString _normalizeRegionText(QStringView text) {
  const QString lower = text.trimmed().toString().toLower();
  QString out;
  out.reserve(lower.size());
  // Separator runs become one space and white-space runs become one space, so any run mixing
  // the two ends up as a single space.
  bool inGap = false;
  for (const QChar c : lower) {
    if (isRegionSeparator(c) || c.isSpace()) {
      if (!inGap) out.append(u' ');
      inGap = true;
    } else {
      out.append(c);
      inGap = false;
    }
  }
  return out;
}

const std::vector<std::pair<QString, QString>>& regionAliasMap() {
  return tables().aliasPairs;
}

QStringList resolveRegionCountryCodes(QStringView text) {
  QStringList codes;
  if (text.trimmed().isEmpty()) return codes;
  const RegionTables& t = tables();
  const QString normalized = _normalizeRegionText(text);
  std::vector<quint16> candidates = t.shortKeys;
  for (qsizetype i = 0; i + 1 < normalized.size(); ++i) {
    const auto bucket = t.byLeadingPair.constFind(leadingPair(normalized, i));
    if (bucket != t.byLeadingPair.cend()) {
      candidates.insert(candidates.end(), bucket->begin(), bucket->end());
    }
  }
  // Table order decides which code comes first.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (const quint16 index : candidates) {
    const Alias& alias = t.aliases[index];
    const bool matches = alias.twoLatinLetters ? containsStandalone(normalized, alias.key)
                                               : normalized.contains(alias.key);
    if (matches) appendOnce(codes, alias.code);
  }
  // Codes written as such ("HK01", "US-LA"): runs of exactly two Latin letters in the text.
  const QString upper = text.toString().toUpper();
  for (qsizetype i = 0; i < upper.size();) {
    if (!isAsciiLetter(upper[i])) {
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < upper.size() && isAsciiLetter(upper[end])) ++end;
    const QStringView run = QStringView(upper).mid(i, end - i);
    if (run.size() == 2 && t.isKnown(run)) appendOnce(codes, run.toString());
    i = end;
  }
  return codes;
}

std::optional<QString> primaryRegionCountryCode(QStringView text) {
  const QStringList codes = resolveRegionCountryCodes(text);
  if (codes.isEmpty()) return std::nullopt;
  return codes.first();
}

std::optional<QString> countryCodeToPrimaryZhLabel(QStringView code) {
  const QString wanted = code.trimmed().toString().toUpper();
  if (!isAsciiUpperPair(wanted)) return std::nullopt;
  const RegionTables& t = tables();
  const qint16 row = t.firstRowOfCode[RegionTables::codeIndex(wanted[0], wanted[1])];
  if (row < 0) return std::nullopt;
  return t.rows[std::size_t(row)].label;
}

}  // namespace corvane
