/*
 * Turns imported routing rules into the matcher key, value text and outbound tag that Xray field
 * rules are built from. Each conversion first maps the type text to a Kind, then appends the value
 * to a buffer the caller owns, and returns static texts for key and tag. The forms giving a
 * matcher or a JSON rule are built on the appending one. A refused rule leaves the buffer as it
 * was, so the caller can go on with the next rule. The pattern helpers at the end share no state
 * with the conversion.
 */
#include "core/rule_strategy/xray_rule_converter.h"

#include <QStringList>

#include <algorithm>
#include <string_view>
#include <utility>

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

enum class Kind { Domain, Keyword, Regex, Cidr, GeoIp, GeoSite };

// DOMAIN and DOMAIN-SUFFIX share one Kind, so both get the "domain:" prefix. Names must be upper
// case here, because the fallback lookups upper-case the input and then compare exactly.
constexpr std::pair<std::string_view, Kind> kKinds[] = {
    {"DOMAIN-SUFFIX", Kind::Domain},   {"DOMAIN", Kind::Domain}, {"IP-CIDR", Kind::Cidr},
    {"DOMAIN-KEYWORD", Kind::Keyword}, {"GEOIP", Kind::GeoIp},   {"GEOSITE", Kind::GeoSite},
    {"URL-REGEX", Kind::Regex},
};

// This runs once per strategy line: stored types are upper case, so an exact comparison finds
// them; only files written by older versions pay for a case-blind one.
std::optional<Kind> exactKind(QStringView type) {
  for (const auto& [name, kind] : kKinds) {
    if (type == QLatin1StringView(name.data(), static_cast<qsizetype>(name.size()))) return kind;
  }
  return std::nullopt;
}

std::optional<Kind> kindOf(QStringView type) {
  if (auto kind = exactKind(type)) return kind;
  return exactKind(type.toString().toUpper());
}

std::optional<Kind> kindOf(std::string_view utf8Type) {
  // Comparing the bytes first means a type stored in upper case needs no QString.
  for (const auto& [name, kind] : kKinds) {
    if (utf8Type == name) return kind;
  }
  return exactKind(
      QString::fromUtf8(utf8Type.data(), static_cast<qsizetype>(utf8Type.size())).toUpper());
}

// Appends the core's value for a trimmed pattern of `kind`; returns its matcher key, or null
// (appending nothing) when the core would refuse the value.
const char* appendValue(Kind kind, QStringView pattern, std::string& out) {
  // Domain and Keyword values get no other check, so this is what keeps a bare "domain:" out of
  // the buffer.
  if (pattern.isEmpty()) return nullptr;
  const auto append = [&out](std::string_view prefix, QStringView text) {
    const size_t start = out.size();
    // Sized for one byte per UTF-16 unit, which is exact for ASCII: "domain:" and "a.com" take 7 +
    // 5 = 12 bytes.
    out.resize(start + prefix.size() + static_cast<size_t>(text.size()));
    char* d = std::copy(prefix.begin(), prefix.end(), out.data() + start);
    for (const QChar c : text) {
      if (c.unicode() >= 0x80) {
        // Cuts back to the prefix, dropping the characters copied so far, then appends the whole
        // text as UTF-8; "bücher.de" has 9 units but needs 10 bytes.
        out.resize(start + prefix.size());
        out.append(text.toUtf8().toStdString());
        return;
      }
      *d++ = static_cast<char>(c.unicode());
    }
  };
  // Strategies stored before import checked their values may hold one the core refuses.
  switch (kind) {
    case Kind::Domain:
      append("domain:", pattern);
      return "domain";
    case Kind::Keyword:
      append("keyword:", pattern);
      return "domain";
    case Kind::Regex:
      if (!isRuleValueUsable(u"URL-REGEX", pattern)) return nullptr;
      append("regexp:", pattern);
      return "domain";
    case Kind::Cidr:
      if (!isRuleValueUsable(u"IP-CIDR", pattern)) return nullptr;
      append("", pattern);
      return "ip";
    case Kind::GeoIp:
      if (!isRuleValueUsable(u"GEOIP", pattern)) return nullptr;
      // Geo names are lower-cased, so "CN" gives "geoip:cn".
      append("geoip:", pattern.toString().toLower());
      return "ip";
    case Kind::GeoSite:
      if (!isRuleValueUsable(u"GEOSITE", pattern)) return nullptr;
      append("geosite:", pattern.toString().toLower());
      return "domain";
  }
  return nullptr;
}

// Printable ASCII without blanks: nothing to trim, nothing to convert.
bool isPlainAscii(std::string_view text) {
  // UTF-8 bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7e).
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

const char* outboundTagName(QStringView action) {
  // The comparison is exact, so the action must arrive trimmed and in lower case; " direct" would
  // give "proxy".
  if (action == QLatin1String("block")) return "block";
  if (action == QLatin1String("direct")) return "direct";
  return "proxy";
}

QString outboundTagForAction(const QString& action) {
  return QString::fromLatin1(outboundTagName(action));
}

std::optional<XrayRuleTarget> appendXrayRuleValue(QStringView type, QStringView pattern,
                                                  QStringView action, std::string& out) {
  const auto kind = kindOf(type);
  if (!kind) return std::nullopt;
  const char* key = appendValue(*kind, pattern.trimmed(), out);
  if (!key) return std::nullopt;
  return XrayRuleTarget{key, outboundTagName(action)};
}

std::optional<XrayRuleTarget> appendXrayRuleValue(const RuleItem& item, std::string& out) {
  return appendXrayRuleValue(item.type, item.pattern, item.action, out);
}

std::optional<XrayRuleTarget> appendXrayRuleValueUtf8(std::string_view type,
                                                      std::string_view pattern,
                                                      const char* outboundTag, std::string& out) {
  const auto kind = kindOf(type);
  if (!kind) return std::nullopt;
  const char* key = nullptr;
  // The other kinds need isRuleValueUsable, so they go through appendValue. So does an empty
  // pattern, which is refused there.
  if (isPlainAscii(pattern) && (*kind == Kind::Domain || *kind == Kind::Keyword)) {
    // Nearly every line of a long list: copied as it is.
    out += *kind == Kind::Domain ? "domain:" : "keyword:";
    out += pattern;
    key = "domain";
  } else {
    const QString text =
        QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size())).trimmed();
    key = appendValue(*kind, text, out);
  }
  if (!key) return std::nullopt;
  return XrayRuleTarget{key, outboundTag};
}

std::optional<XrayRuleMatcher> ruleItemToXrayMatcher(const RuleItem& item) {
  std::string value;
  const auto target = appendXrayRuleValue(item, value);
  if (!target) return std::nullopt;
  return XrayRuleMatcher{target->key, std::move(value), target->outboundTag};
}

std::optional<Json> ruleItemToXray(const RuleItem& item) {
  auto m = ruleItemToXrayMatcher(item);
  if (!m) return std::nullopt;
  Json rule = Json::object();
  rule["type"] = "field";
  // Xray takes a list of values even for one rule: GEOIP, "cn", "direct" gives
  // {"type":"field","ip":["geoip:cn"],"outboundTag":"direct"}.
  rule[m->key] = Json::array({std::move(m->value)});
  rule["outboundTag"] = m->outboundTag;
  return rule;
}

bool _looksLikeCidr(const QString& text) {
  if (text.contains('/')) return true;
  // split keeps empty parts, so "1.2.3." also has four; its last one then fails toInt.
  const QStringList parts = text.split('.');
  if (parts.size() != 4) return false;
  for (const QString& part : parts) {
    bool ok = false;
    const int v = part.toInt(&ok, 10);
    if (!ok || v < 0 || v > 255) return false;
  }
  return true;
}

QString _extractHostFromPattern(const QString& text) {
  QString s = text.trimmed();
  if (s.isEmpty()) return QString();
  if (s.startsWith(QLatin1String("https://"))) s = s.mid(8);
  if (s.startsWith(QLatin1String("http://"))) s = s.mid(7);
  const qsizetype slash = s.indexOf('/');
  if (slash >= 0) s.truncate(slash);
  s = s.trimmed();
  if (s.isEmpty()) return QString();
  const qsizetype colon = s.indexOf(':');
  if (colon >= 0) s.truncate(colon);
  if (s.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) s = s.mid(4);
  return s;
}

bool _isValidDomainForRule(const QString& host) {
  if (host.size() < 4 || host.contains('*') || !host.contains('.')) return false;
  const QStringList labels = host.split('.');
  if (labels.size() < 2) return false;
  for (const QString& l : labels) {
    // An empty label comes from a leading, trailing or doubled dot, as in "a..com".
    if (l.isEmpty()) return false;
  }
  return true;
}

}  // namespace corvane
