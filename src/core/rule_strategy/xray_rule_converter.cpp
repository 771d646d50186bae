#include "core/rule_strategy/xray_rule_converter.h"

#include <QStringList>

#include <algorithm>
#include <string_view>
#include <utility>

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

const char* tagForAction(QStringView action) {
  if (action == QLatin1String("block")) return "block";
  if (action == QLatin1String("direct")) return "direct";
  return "proxy";
}

}  // namespace

QString outboundTagForAction(const QString& action) {
  return QString::fromLatin1(tagForAction(action));
}

std::optional<XrayRuleTarget> appendXrayRuleValue(const RuleItem& item, std::string& out) {
  enum class Kind { Domain, Keyword, Regex, Cidr, GeoIp, GeoSite };
  static constexpr std::pair<QLatin1StringView, Kind> kKinds[] = {
      {QLatin1StringView("DOMAIN-SUFFIX"), Kind::Domain},
      {QLatin1StringView("DOMAIN"), Kind::Domain},
      {QLatin1StringView("IP-CIDR"), Kind::Cidr},
      {QLatin1StringView("DOMAIN-KEYWORD"), Kind::Keyword},
      {QLatin1StringView("GEOIP"), Kind::GeoIp},
      {QLatin1StringView("GEOSITE"), Kind::GeoSite},
      {QLatin1StringView("URL-REGEX"), Kind::Regex},
  };
  // This runs once per strategy line: stored types are upper case, so an exact comparison
  // finds them; only files written by older versions pay for a case-blind one.
  const auto kindOf = [](QStringView type) -> std::optional<Kind> {
    for (const auto& [name, kind] : kKinds) {
      if (type == name) return kind;
    }
    return std::nullopt;
  };
  auto kind = kindOf(item.type);
  if (!kind) kind = kindOf(item.type.toUpper());
  if (!kind) return std::nullopt;

  const QString pattern = item.pattern.trimmed();
  if (pattern.isEmpty()) return std::nullopt;
  const auto append = [&out](std::string_view prefix, QStringView text) {
    const size_t start = out.size();
    out.resize(start + prefix.size() + static_cast<size_t>(text.size()));
    char* d = std::copy(prefix.begin(), prefix.end(), out.data() + start);
    for (const QChar c : text) {
      if (c.unicode() >= 0x80) {
        out.resize(start + prefix.size());
        out.append(text.toUtf8().toStdString());
        return;
      }
      *d++ = static_cast<char>(c.unicode());
    }
  };
  const char* tag = tagForAction(item.action);
  // Strategies stored before import checked their values may hold one the core refuses.
  switch (*kind) {
    case Kind::Domain:
      append("domain:", pattern);
      return XrayRuleTarget{"domain", tag};
    case Kind::Keyword:
      append("keyword:", pattern);
      return XrayRuleTarget{"domain", tag};
    case Kind::Regex:
      if (!isRuleValueUsable(u"URL-REGEX", pattern)) return std::nullopt;
      append("regexp:", pattern);
      return XrayRuleTarget{"domain", tag};
    case Kind::Cidr:
      if (!isRuleValueUsable(u"IP-CIDR", pattern)) return std::nullopt;
      append("", pattern);
      return XrayRuleTarget{"ip", tag};
    case Kind::GeoIp:
      if (!isRuleValueUsable(u"GEOIP", pattern)) return std::nullopt;
      append("geoip:", pattern.toLower());
      return XrayRuleTarget{"ip", tag};
    case Kind::GeoSite:
      if (!isRuleValueUsable(u"GEOSITE", pattern)) return std::nullopt;
      append("geosite:", pattern.toLower());
      return XrayRuleTarget{"domain", tag};
  }
  return std::nullopt;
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
  rule[m->key] = Json::array({std::move(m->value)});
  rule["outboundTag"] = m->outboundTag;
  return rule;
}

bool _looksLikeCidr(const QString& text) {
  if (text.contains('/')) return true;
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
    if (l.isEmpty()) return false;
  }
  return true;
}

}  // namespace corvane
