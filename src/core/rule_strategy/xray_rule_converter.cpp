#include "core/rule_strategy/xray_rule_converter.h"

#include <QStringList>

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

Json fieldRule(const char* matcherKey, const std::string& value, const QString& tag) {
  Json rule = Json::object();
  rule["type"] = "field";
  rule[matcherKey] = Json::array({value});
  rule["outboundTag"] = tag.toStdString();
  return rule;
}

}  // namespace

QString outboundTagForAction(const QString& action) {
  if (action == QLatin1String("block")) return QStringLiteral("block");
  if (action == QLatin1String("direct")) return QStringLiteral("direct");
  return QStringLiteral("proxy");
}

std::optional<Json> ruleItemToXray(const RuleItem& item) {
  const QString tag = outboundTagForAction(item.action);
  const QString pattern = item.pattern.trimmed();
  if (pattern.isEmpty()) return std::nullopt;
  const QString type = item.type.toUpper();
  // Strategies stored before import checked their values may hold one the core refuses.
  if (!isRuleValueUsable(type, pattern)) return std::nullopt;
  const std::string p = pattern.toStdString();
  if (type == QLatin1String("DOMAIN") || type == QLatin1String("DOMAIN-SUFFIX")) {
    return fieldRule("domain", "domain:" + p, tag);
  }
  if (type == QLatin1String("DOMAIN-KEYWORD")) return fieldRule("domain", "keyword:" + p, tag);
  if (type == QLatin1String("URL-REGEX")) return fieldRule("domain", "regexp:" + p, tag);
  if (type == QLatin1String("IP-CIDR")) return fieldRule("ip", p, tag);
  if (type == QLatin1String("GEOIP")) {
    return fieldRule("ip", "geoip:" + pattern.toLower().toStdString(), tag);
  }
  if (type == QLatin1String("GEOSITE")) {
    return fieldRule("domain", "geosite:" + pattern.toLower().toStdString(), tag);
  }
  return std::nullopt;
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
