/*
 * Checks how country codes and Chinese region labels are found in node names, and that the table
 * behind them is consistent. Sample names go through the code lookup, the label guess and the
 * primary code, which must be the first code found. A slow, literal version of the lookup rule
 * then serves as the reference for the real one, over texts made from each alias in the table. The
 * remaining tests cover the table's size and order, the way from code to label and back, and the
 * normalising of text before matching.
 */
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>

#include "core/utils/node_display_region.h"
#include "core/utils/region_flag.h"
#include "core/utils/region_table.h"

// Outside the namespace because GoogleTest finds it through QString's own, which is the global
// one. Without it, failures wouldn't show the text in readable form.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace corvane {
namespace {

struct NameCase {
  const char* name;
  QString text;
  QStringList codes;  // resolveRegionCountryCodes, in order
  QString label;      // guessNodeDisplayRegion
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.text.toStdString();
}

class RegionOfName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RegionOfName, CodesAndLabel) {
  const NameCase& c = GetParam();
  EXPECT_EQ(resolveRegionCountryCodes(c.text), c.codes);
  EXPECT_EQ(guessNodeDisplayRegion(c.text), c.label);
  const auto primary = primaryRegionCountryCode(c.text);
  // A name without codes has no primary code, even where a keyword still gives it a label.
  if (c.codes.isEmpty()) {
    EXPECT_FALSE(primary);
  } else {
    EXPECT_EQ(primary, c.codes.first());
  }
}

// A name can match several countries, and the first code settles the label. 巴布亚新几内亚 contains 几内亚,
// whose row comes earlier, so the codes are GN, PG and the label is 几内亚. "Tokyo 02" has no code at
// all and gets 日本 from a keyword, while a name that matches nothing gets 全球.
INSTANTIATE_TEST_SUITE_P(
    Names, RegionOfName,
    ::testing::Values(
        // A code counts where no Latin letter touches it; digits are no letters.
        NameCase{"ChineseName", "香港 01", {"HK"}, "香港"},
        NameCase{"CodeDash", "HK-01", {"HK"}, "香港"},
        NameCase{"CodeDigits", "HK01", {"HK"}, "香港"},
        NameCase{"EnglishWords", "Hong Kong 01", {"HK"}, "香港"},
        NameCase{"EnglishJoined", "hongkong", {"HK"}, "香港"},
        NameCase{"Singapore", "Singapore 01", {"SG"}, "新加坡"},
        NameCase{"Macau", "macau", {"MO"}, "澳门"},
        NameCase{"CodeCityNumber", "JP-Tokyo-02", {"JP"}, "日本"},
        NameCase{"BracketsAndDots", "[IPLC] 日本.东京(02)", {"JP"}, "日本"},
        // The table's order decides, not the order in the name.
        NameCase{"ChinaBeforeHongKong", "中国香港 01", {"CN", "HK"}, "中国"},
        NameCase{"LaosBeforeUs", "US-LA", {"LA", "US"}, "老挝"},
        NameCase{"NorthKorea", "North Korea", {"KP", "KR"}, "朝鲜"},
        NameCase{"Korea", "Korea", {"KR"}, "韩国"},
        NameCase{"GuineaInsidePapua", "巴布亚新几内亚", {"GN", "PG"}, "几内亚"},
        NameCase{"IndiaInsideIndonesia", "印度尼西亚 01", {"IN", "ID"}, "印度"},
        NameCase{"MaliInsideSomalia", "索马里 01", {"ML", "SO"}, "马里"},
        NameCase{"FourLetterWord", "IPLC 香港", {"HK"}, "香港"},
        // "uk" is two letters: only alone.
        NameCase{"UkAlone", "UK-London 03", {"GB"}, "英国"},
        NameCase{"UkInsideWord", "Ukraine", {"UA"}, "乌克兰"},
        NameCase{"CodeInsideWordIgnored", "Singapore Premium", {"SG"}, "新加坡"},
        // No code: keywords, then the global label.
        NameCase{"TokyoKeyword", "Tokyo 02", {}, "日本"},
        NameCase{"AmericaKeyword", "America", {}, "美国"}, NameCase{"Empty", "", {}, "全球"},
        NameCase{"Blank", "  \t ", {}, "全球"}, NameCase{"AutoSelect", "自动选择", {}, "全球"},
        NameCase{"Premium", "Premium 01", {}, "全球"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule written out plainly: every alias in map order, then the standalone letter pairs of
// the upper-cased text.
QStringList plainCodes(const QString& text) {
  QStringList codes;
  if (text.trimmed().isEmpty()) return codes;
  const QString normalized = _normalizeRegionText(text);
  // Exactly two Latin letters with no Latin letter on either side. "hk01" yields "hk", whereas
  // "ukuk" yields nothing, since each pair in it touches another letter.
  static const QRegularExpression kAlonePair(
      QStringLiteral("(?<![A-Za-z])([A-Za-z]{2})(?![A-Za-z])"));
  for (const auto& [key, code] : regionAliasMap()) {
    // The limit of 128 is needed because isLetter() is also true for Chinese characters; a
    // two-character Chinese alias may match anywhere in the text.
    const bool pair = key.size() == 2 && key[0].isLetter() && key[0].unicode() < 128 &&
                      key[1].isLetter() && key[1].unicode() < 128;
    bool matches = normalized.contains(key);
    if (matches && pair) {
      // A Latin pair must equal one of the standalone pairs; being contained isn't enough.
      // "ukraine" contains "uk" but has no standalone pair, so GB isn't added.
      matches = false;
      for (auto it = kAlonePair.globalMatch(normalized); it.hasNext();) {
        if (it.next().captured(1) == key) matches = true;
      }
    }
    // Several aliases can lead to one code, which is kept once, at the place of its first match.
    if (matches && !codes.contains(code)) codes.append(code);
  }
  // The second pass accepts standalone pairs that are known codes. It reads the original text in
  // upper case, as codes are stored that way, and adds what is new in the order of the text, after
  // the codes found by alias.
  QSet<QString> known;
  for (const auto& [key, code] : regionAliasMap()) known.insert(code);
  for (auto it = kAlonePair.globalMatch(text.toUpper()); it.hasNext();) {
    const QString pair = it.next().captured(1);
    if (known.contains(pair) && !codes.contains(pair)) codes.append(pair);
  }
  return codes;
}

// Every alias of the table, alone and inside made-up node names, against the plain rule.
TEST(RegionTable, FastLookupAgreesWithThePlainRule) {
  // Hand-picked edge cases: too short, digits or dashes next to a code, an emoji, a non-ASCII
  // letter, and pairs inside a longer word.
  QStringList texts{"", "a", "HK", "hk01", "us-la-sg", "🇯🇵 JP|Osaka", "Ça va", "x UK y", "ukuk"};
  for (std::string_view row : kRegionTable) {
    const QString line = QString::fromUtf8(row.data(), qsizetype(row.size()));
    // A row is the code, a bar, then the aliases separated by commas.
    for (const QString& alias : line.section(u'|', 1).split(u',')) {
      // Five texts per alias: alone, in upper case, between dashes, with a letter attached, which
      // must stop a two-letter alias from matching, and among Chinese text with the row's code in
      // brackets.
      texts << alias << alias.toUpper() << QStringLiteral("IPLC-%1-02").arg(alias)
            << QStringLiteral("%1x").arg(alias)
            << QStringLiteral("节点 %1 (%2)").arg(alias, line.left(2));
    }
  }
  for (const QString& text : texts) {
    EXPECT_EQ(resolveRegionCountryCodes(text), plainCodes(text)) << text.toStdString();
  }
}

TEST(RegionTable, HasTheRowsAndAliasesItShould) {
  QSet<QString> codes;
  for (std::string_view row : kRegionTable) {
    codes.insert(QString::fromUtf8(row.data(), qsizetype(row.size())).section(u'|', 0, 0));
  }
  // Distinct codes are counted, so a new row changes this number, and its aliases change the one
  // below.
  EXPECT_EQ(codes.size(), 198);
  EXPECT_EQ(regionAliasMap().size(), 661u);
  // The map is in table order, each code's own key first.
  EXPECT_EQ(regionAliasMap().front(), (std::pair<QString, QString>{"af", "AF"}));
  EXPECT_EQ(regionAliasMap().back(), (std::pair<QString, QString>{"macao", "MO"}));
}

// Every label maps back to its own code, except the four that contain an earlier country's
// alias. A mistyped row or a wrong order shows up here.
TEST(RegionTable, LabelsMapBackToTheirCode) {
  // From a label's own code to the code found for it. Somalia shows why: 索马里 contains 马里, so the
  // earlier ML wins over SO.
  const std::map<QString, QString> exceptions{
      {"ID", "IN"}, {"GW", "GN"}, {"PG", "GN"}, {"SO", "ML"}};
  for (std::string_view row : kRegionTable) {
    const QString code = QString::fromUtf8(row.data(), qsizetype(row.size())).left(2);
    const auto label = countryCodeToPrimaryZhLabel(code);
    // Stops here if there is no label, because the next check dereferences it.
    ASSERT_TRUE(label) << code.toStdString();
    const auto it = exceptions.find(code);
    EXPECT_EQ(primaryRegionCountryCode(*label), it == exceptions.end() ? code : it->second)
        << label->toStdString();
  }
}

struct LabelCase {
  QString code;
  std::optional<QString> label;
};

TEST(RegionTable, LabelOfCode) {
  // Case and surrounding blanks don't matter. An unknown pair, a wrong length, an empty text and a
  // digit all give no label.
  const LabelCase cases[] = {{"gb", "英国"},        {"SA", "沙特"},     {"BA", "波黑"},
                             {" hk ", "香港"},      {"Tw", "台湾"},     {"XX", std::nullopt},
                             {"USA", std::nullopt}, {"", std::nullopt}, {"U1", std::nullopt}};
  for (const LabelCase& c : cases) {
    EXPECT_EQ(countryCodeToPrimaryZhLabel(c.code), c.label) << c.code.toStdString();
  }
}

TEST(RegionTable, PrimaryCodeOfLabels) {
  EXPECT_FALSE(primaryRegionCountryCode(u"全球"));
  EXPECT_EQ(primaryRegionCountryCode(u"英国"), QStringLiteral("GB"));
  // South Sudan's row comes before Sudan's.
  EXPECT_EQ(primaryRegionCountryCode(u"南苏丹"), QStringLiteral("SS"));
  // 苏丹 doesn't contain 南苏丹, so the earlier row for South Sudan can't claim it.
  EXPECT_EQ(primaryRegionCountryCode(u"苏丹"), QStringLiteral("SD"));
}

TEST(RegionText, NormalisesSeparatorsAndSpacesButKeepsATrailingSpace) {
  EXPECT_EQ(_normalizeRegionText(u"  JP-Tokyo_02 "), QStringLiteral("jp tokyo 02"));
  // Trimming comes before separators are replaced: the text ends in ")." at that time, and this
  // run then becomes one space that stays. Trimming last would remove it.
  EXPECT_EQ(_normalizeRegionText(u"HK (IPLC)."), QStringLiteral("hk iplc "));
  // A run of mixed separators and blanks, such as the space, tab and "&" here, shrinks to a single
  // space.
  EXPECT_EQ(_normalizeRegionText(u"A \t& B/C|D,E'F"), QStringLiteral("a b c d e f"));
  EXPECT_EQ(_normalizeRegionText(u"   "), QString());
}

}  // namespace
}  // namespace corvane
