/*
 * Chooses the region label shown for a node from its name alone. The country code lookup goes
 * first, and keyword tests run only when it finds no code or the first code has no label. The last
 * keyword fallback is a fixed label, so the result is never empty.
 */
#include "core/utils/node_display_region.h"

#include <QStringList>

#include <initializer_list>

#include "core/utils/region_flag.h"

namespace corvane {
namespace {

bool containsAny(const QString& text, std::initializer_list<const char16_t*> words) {
  for (const char16_t* w : words) {
    // The search is case-sensitive, so Latin words must be given in capitals together with an
    // upper-cased text.
    if (text.contains(QStringView(w))) return true;
  }
  return false;
}

// Names the table cannot place ("Tokyo 02", "America"), tested in this order.
QString keywordRegion(const QString& name) {
  const QString upper = name.toUpper();
  // The two words are tested separately, so "Hong Kong 1", "HONG-KONG" and "HongKong" all match.
  if (name.contains(u"香港") || (upper.contains(u"HONG") && upper.contains(u"KONG"))) {
    return QStringLiteral("香港");
  }
  if (name.contains(u"台湾") || upper.contains(u"TAIWAN")) return QStringLiteral("台湾");
  if (name.contains(u"澳门") || containsAny(upper, {u"MACAU", u"MACAO"})) {
    return QStringLiteral("澳门");
  }
  if (name.contains(u"日本") || containsAny(upper, {u"JAPAN", u"TOKYO"})) {
    return QStringLiteral("日本");
  }
  // A name such as "North Korea 1" is turned away here and, matching nothing below, ends as "全球".
  if (containsAny(name, {u"韩国", u"南韩"}) ||
      (upper.contains(u"KOREA") && !containsAny(upper, {u"NORTH", u"DPRK"}))) {
    return QStringLiteral("韩国");
  }
  if (name.contains(u"美国") || containsAny(upper, {u"USA", u"AMERICA"})) {
    return QStringLiteral("美国");
  }
  if (name.contains(u"新加坡") || upper.contains(u"SINGAPORE")) return QStringLiteral("新加坡");
  if (name.contains(u"马来西亚") || upper.contains(u"MALAYSIA")) return QStringLiteral("马来西亚");
  return QStringLiteral("全球");
}

}  // namespace

QString guessNodeDisplayRegion(QStringView name) {
  const QString trimmed = name.trimmed().toString();
  if (trimmed.isEmpty()) return QStringLiteral("全球");
  const QStringList codes = resolveRegionCountryCodes(trimmed);
  if (!codes.isEmpty()) {
    // Only the first code counts: a name that mentions two countries gets the label of the one
    // listed first.
    const auto label = countryCodeToPrimaryZhLabel(codes.first());
    if (label && !label->isEmpty()) return *label;
  }
  return keywordRegion(trimmed);
}

Node applyDisplayRegionFromName(const Node& node) {
  Node out = node;
  // Overwrites the region in the copy even when the name yields only the fallback label.
  out.region = guessNodeDisplayRegion(node.name);
  return out;
}

}  // namespace corvane
