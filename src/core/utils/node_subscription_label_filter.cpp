/*
 * Decides which nodes reach the screen by reading their names and tags. Two tests, one for
 * days-left and expiry notices and one for the premium-line advertisement, go through anyLabel, so
 * a hit on the name or on one tag hides the node. filterClientVisibleNodes drops those nodes,
 * passes the rest through applyDisplayRegionFromName and keeps the first of each region and name.
 * The compiled patterns are the shared state: built once on first use and only read afterwards.
 */
#include "core/utils/node_subscription_label_filter.h"

#include <QRegularExpression>
#include <QSet>

#include "core/utils/node_display_region.h"

namespace corvane {
namespace {

// White space as the patterns mean it: ASCII white space and the Unicode spaces (the
// ideographic space of Chinese text, no-break spaces, the BOM).
#define WS                                                                                     \
  "[\\s\\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{" \
  "FEFF}]"

QRegularExpression pattern(const QString& source, QRegularExpression::PatternOptions options = {}) {
  QRegularExpression re(source, options);
  re.optimize();
  return re;
}

struct BannerPatterns {
  QRegularExpression daysLeftSpaced = pattern(QStringLiteral(u"剩余" WS "*天数"));
  QRegularExpression leftDigit = pattern(QStringLiteral(u"剩余" WS "*\\d"));
  QRegularExpression leftNDays = pattern(QStringLiteral(u"剩" WS "*\\d+" WS "*天"));
  QRegularExpression planExpires = pattern(QStringLiteral(u"(订阅|套餐|会员|流量)" WS "*到期"));
  QRegularExpression expiresColon = pattern(QStringLiteral(u"到期" WS "*[:：]" WS "*"));
  QRegularExpression expiresInDays =
      pattern(QStringLiteral(u"\\d+" WS "*天" WS "*后" WS "*到期|将于" WS "*\\d+" WS "*天"));
  QRegularExpression yearMonth = pattern(QStringLiteral(u"\\d{4}" WS "*[-年/]" WS "*\\d{1,2}"));
  QRegularExpression daysLeftEnglish = pattern(QStringLiteral("days?" WS "*(left|remaining)"),
                                               QRegularExpression::CaseInsensitiveOption);
  QRegularExpression expiresEnglish = pattern(QStringLiteral("subscription.*expir|plan.*expir"),
                                              QRegularExpression::CaseInsensitiveOption);
  QRegularExpression highSpeedSpaced = pattern(QStringLiteral(u"高速" WS "*专业"));
};

const BannerPatterns& patterns() {
  static const BannerPatterns instance;
  return instance;
}

// Each label is tested by itself, so a notice split between the name and a tag is not recognised.
// Without tags the name alone decides.
bool anyLabel(const Node& node, bool (*test)(QStringView)) {
  if (test(node.name)) return true;
  if (node.tags) {
    for (const QString& tag : *node.tags) {
      if (test(tag)) return true;
    }
  }
  return false;
}

bool isMarketingLabel(QStringView label) {
  // Both spellings and the spaced form share the second character.
  if (!label.contains(u'速')) return false;
  const QString text = _normalizeMarketingScanText(label);
  return !text.isEmpty() && _textIsHighSpeedProfessionalLine(text);
}

}  // namespace

bool _labelLooksLikeExpiryOrDaysBanner(QStringView label) {
  const QString t = label.trimmed().toString();
  if (t.isEmpty()) return false;
  // Every test below needs one of these words; most names have none, and the patterns are
  // run for every node several times per load.
  const bool mayBeChinese = t.contains(u'剩') || t.contains(u"到期") || t.contains(u"将于");
  // This gate may pass too much but must not pass too little: "Holiday 01" gets in on "day" and
  // then fails the patterns, while a new pattern whose words are not listed here would not be
  // reached.
  const bool mayBeEnglish =
      t.contains(u"day", Qt::CaseInsensitive) || t.contains(u"expir", Qt::CaseInsensitive);
  if (!mayBeChinese && !mayBeEnglish) return false;
  const BannerPatterns& p = patterns();
  if (t.contains(u"剩余天数")) return true;
  if (t.contains(p.daysLeftSpaced)) return true;
  // The day word may stand anywhere: "剩余 12 天" matches, but "剩余5GB" has the digit without 天 and is
  // no banner.
  if (t.contains(p.leftDigit) && t.contains(u'天')) return true;
  if (t.contains(p.leftNDays)) return true;
  if (t.contains(p.planExpires)) return true;
  if (t.contains(p.expiresColon)) return true;
  if (t.contains(p.expiresInDays)) return true;
  // "到期 2025-01-31" has no colon and is caught here by its "2025-01"; a year and month without 到期
  // are not enough.
  if (t.contains(u"到期") && t.contains(p.yearMonth)) return true;
  const QString lower = t.toLower();
  return lower.contains(p.daysLeftEnglish) || lower.contains(p.expiresEnglish);
}

QString _normalizeMarketingScanText(QStringView text) {
  QString out = text.trimmed().toString();
  out.removeIf([](QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x200B && u <= 0x200D) || u == 0xFEFF;
  });
  return out;
}

bool _textIsHighSpeedProfessionalLine(QStringView text) {
  return text.contains(u"高速专业") || text.contains(u"髙速专业") ||
         text.toString().contains(patterns().highSpeedSpaced);
}

bool isSubscriptionExpiryOrDaysBannerNode(const Node& node) {
  return anyLabel(node, &_labelLooksLikeExpiryOrDaysBanner);
}

bool isClientHiddenHighSpeedProfessionalNode(const Node& node) {
  return anyLabel(node, &isMarketingLabel);
}

bool isHiddenNoticeNode(const Node& node) {
  return isSubscriptionExpiryOrDaysBannerNode(node) ||
         isClientHiddenHighSpeedProfessionalNode(node);
}

std::vector<Node> dedupeNodesByNameAndRegion(const std::vector<Node>& nodes) {
  std::vector<Node> out;
  out.reserve(nodes.size());
  QSet<QString> seen;
  seen.reserve(qsizetype(nodes.size()));
  for (const Node& node : nodes) {
    // The tab keeps region and name apart, so "A" with "bc" differs from "Ab" with "c". Case is
    // ignored for the name only: "HK 01" and "hk 01 " collide within one region.
    const QString key = node.region.trimmed() + u'\t' + node.name.trimmed().toLower();
    if (seen.contains(key)) continue;
    seen.insert(key);
    out.push_back(node);
  }
  return out;
}

std::vector<Node> filterClientVisibleNodes(const std::vector<Node>& nodes) {
  std::vector<Node> shown;
  shown.reserve(nodes.size());
  for (const Node& node : nodes) {
    // Hidden nodes go before the de-duplication; one hidden by a tag could otherwise take the
    // region and name of a real node and push it out.
    if (isSubscriptionExpiryOrDaysBannerNode(node)) continue;
    if (isClientHiddenHighSpeedProfessionalNode(node)) continue;
    // The de-duplication key contains the region as this call leaves it, so this step must stay
    // ahead of dedupeNodesByNameAndRegion.
    shown.push_back(applyDisplayRegionFromName(node));
  }
  return dedupeNodesByNameAndRegion(shown);
}

}  // namespace corvane
