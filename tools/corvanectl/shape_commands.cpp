#include "shape_commands.h"

#include <QFile>

#include <optional>

#include "core/api/bounded_json.h"
#include "core/rule_strategy/shadowrocket_parser.h"
#include "core/services/xray_config_shaper.h"
#include "core/storage/app_preferences.h"
#include "core/v2ray_url/v2ray_url.h"
#include "link_commands.h"
#include "shape_options.h"

namespace corvane::ctl {
namespace {

using Json = nlohmann::ordered_json;

// The text of FILE, or of standard input for "-"; none (with a message) when unreadable.
std::optional<QString> readTextArgument(const QString& path, const char* command, CommandIo& io) {
  if (path == u"-") return io.in.readAll();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    fail(io, command, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return std::nullopt;
  }
  return QString::fromUtf8(file.readAll());
}

// Whether a strategy rule file is meant as JSON: it opens a map, or a list whose first element
// is a list, a map, a text, a number or nothing. A Shadowrocket list opens a section instead
// ("[General]", "[Rule]").
bool looksLikeJson(const QString& text) {
  const QString t = text.trimmed();
  if (t.startsWith(u'{')) return true;
  if (!t.startsWith(u'[')) return false;
  const QString rest = t.sliced(1).trimmed();
  if (rest.isEmpty()) return true;
  const QChar c = rest.front();
  return c == u'[' || c == u'{' || c == u']' || c == u'"' || c == u'-' || c.isDigit();
}

// A strategy rule file: either the stored form (a JSON array of rules) or a Shadowrocket list.
// None when the text is meant as JSON but is not an array within the bounded parse's limits.
std::optional<std::vector<RuleItem>> parseStrategyRules(const QString& text) {
  if (!looksLikeJson(text)) return parseShadowrocketRules(text);
  const std::optional<Json> doc = parseBoundedJson(text.toStdString());
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<RuleItem> rules;
  for (const Json& element : *doc) {
    if (auto item = RuleItem::fromJson(element)) rules.push_back(std::move(*item));
  }
  return rules;
}

}  // namespace

int runRulesParse(const QStringList& args, CommandIo& io) {
  if (args.size() != 1) return fail(io, "rules-parse", QStringLiteral("expected FILE or -"));
  const auto text = readTextArgument(args.first(), "rules-parse", io);
  if (!text) return kExitUsage;
  qsizetype skipped = 0;
  Json out = Json::array();
  for (const RuleItem& item : parseShadowrocketRules(*text, &skipped)) {
    out.push_back(item.toJson());
  }
  io.out << QString::fromStdString(out.dump(-1, ' ', false, Json::error_handler_t::replace))
         << '\n';
  if (skipped > 0) {
    io.err << "corvanectl rules-parse: skipped " << skipped
           << " rule line(s) with a value the proxy core refuses\n";
  }
  return kExitOk;
}

std::optional<ShapeOptions> parseShapeOptions(const QStringList& args, const char* command,
                                              CommandIo& io, bool allowKillSwitch,
                                              const char* positional) {
  ShapeOptions o;
  auto bad = [&](const QString& message) {
    fail(io, command, message);
    return std::nullopt;
  };
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (!a.startsWith(QLatin1String("--"))) {
      if (o.link) {
        return bad(
            QStringLiteral("expected exactly one %1 argument").arg(QLatin1String(positional)));
      }
      o.link = a;
      continue;
    }
    if (allowKillSwitch && a == u"--kill-switch") {
      o.killSwitch = true;
      continue;
    }
    if (i + 1 >= args.size()) return bad(QStringLiteral("%1 needs a value").arg(a));
    const QString value = args.at(++i);
    if (a == u"--proxy-mode") {
      if (value != u"global" && value != u"smart") {
        return bad(QStringLiteral("--proxy-mode is global or smart"));
      }
      o.proxyMode = value;
    } else if (a == u"--dns-mode") {
      if (value != u"system" && value != u"custom") {
        return bad(QStringLiteral("--dns-mode is system or custom"));
      }
      o.dnsMode = value;
    } else if (a == u"--custom-dns") {
      o.customDns = value;
    } else if (a == u"--custom-rules") {
      const auto text = readTextArgument(value, command, io);
      if (!text) return std::nullopt;
      auto rules = AppPreferences::parseCustomRules(text->trimmed());
      if (!rules) return bad(QStringLiteral("%1 is not a JSON array of custom rules").arg(value));
      o.customRules = std::move(*rules);
    } else if (a == u"--strategy-rules") {
      const auto text = readTextArgument(value, command, io);
      if (!text) return std::nullopt;
      auto rules = parseStrategyRules(*text);
      if (!rules) {
        return bad(QStringLiteral("%1 is neither a JSON array of rules (nested at most %2 levels) "
                                  "nor a Shadowrocket list")
                       .arg(value)
                       .arg(JsonLimits{}.maxDepth));
      }
      o.strategyRules = std::move(*rules);
    } else {
      return bad(QStringLiteral("unknown option %1").arg(a));
    }
  }
  if (!o.link) return bad(QStringLiteral("missing %1 argument").arg(QLatin1String(positional)));
  return o;
}

void ShapeOptions::applyTo(ShapingSettings& s) const {
  if (proxyMode) s.proxyMode = *proxyMode;
  if (dnsMode) s.dnsMode = *dnsMode;
  if (customDns) s.customDns = *customDns;
  if (customRules) s.customRules = *customRules;
  if (strategyRules) s.strategyRules = *strategyRules;
}

int runShape(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "shape";
  const auto options = parseShapeOptions(args, kCmd, io, /*allowKillSwitch=*/false);
  if (!options) return kExitUsage;
  ShapingSettings settings;
  options->applyTo(settings);
  const auto link = readLinkArgument({*options->link}, kCmd, io);
  if (!link) return kExitUsage;
  try {
    io.out << XrayConfigShaper::shapeLink(*link, settings) << '\n';
    return kExitOk;
  } catch (const ArgumentError& e) {
    return fail(io, kCmd, describeLinkError(e, *link));
  } catch (const std::exception& e) {
    return fail(io, kCmd, QString::fromUtf8(e.what()));
  }
}

}  // namespace corvane::ctl
