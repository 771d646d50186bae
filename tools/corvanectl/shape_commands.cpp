#include "shape_commands.h"

#include <QFile>

#include <optional>

#include "core/rule_strategy/shadowrocket_parser.h"
#include "core/services/xray_config_shaper.h"
#include "core/storage/app_preferences.h"
#include "core/v2ray_url/v2ray_url.h"
#include "link_commands.h"

namespace corvane::ctl {
namespace {

using Json = nlohmann::ordered_json;

int fail(CommandIo& io, const char* command, const QString& message) {
  io.err << "corvanectl " << command << ": " << message << '\n';
  return kExitUsage;
}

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

// A strategy rule file: either the stored form (a JSON array of rules) or a Shadowrocket list.
std::vector<RuleItem> parseStrategyRules(const QString& text) {
  const Json doc = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_array()) return parseShadowrocketRules(text);
  std::vector<RuleItem> rules;
  for (const Json& element : doc) {
    if (auto item = RuleItem::fromJson(element)) rules.push_back(std::move(*item));
  }
  return rules;
}

}  // namespace

int runRulesParse(const QStringList& args, CommandIo& io) {
  if (args.size() != 1) return fail(io, "rules-parse", QStringLiteral("expected FILE or -"));
  const auto text = readTextArgument(args.first(), "rules-parse", io);
  if (!text) return kExitUsage;
  Json out = Json::array();
  for (const RuleItem& item : parseShadowrocketRules(*text)) out.push_back(item.toJson());
  io.out << QString::fromStdString(out.dump(-1, ' ', false, Json::error_handler_t::replace))
         << '\n';
  return kExitOk;
}

int runShape(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "shape";
  ShapingSettings settings;
  std::optional<QString> linkArg;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (!a.startsWith(QLatin1String("--"))) {
      if (linkArg) return fail(io, kCmd, QStringLiteral("expected exactly one LINK argument"));
      linkArg = a;
      continue;
    }
    if (i + 1 >= args.size()) return fail(io, kCmd, QStringLiteral("%1 needs a value").arg(a));
    const QString value = args.at(++i);
    if (a == u"--proxy-mode") {
      if (value != u"global" && value != u"smart") {
        return fail(io, kCmd, QStringLiteral("--proxy-mode is global or smart"));
      }
      settings.proxyMode = value;
    } else if (a == u"--dns-mode") {
      if (value != u"system" && value != u"custom") {
        return fail(io, kCmd, QStringLiteral("--dns-mode is system or custom"));
      }
      settings.dnsMode = value;
    } else if (a == u"--custom-dns") {
      settings.customDns = value;
    } else if (a == u"--custom-rules") {
      const auto text = readTextArgument(value, kCmd, io);
      if (!text) return kExitUsage;
      const auto rules = AppPreferences::parseCustomRules(text->trimmed());
      if (!rules) {
        return fail(io, kCmd,
                    QStringLiteral("%1 is not a JSON array of custom rules").arg(value));
      }
      settings.customRules = *rules;
    } else if (a == u"--strategy-rules") {
      const auto text = readTextArgument(value, kCmd, io);
      if (!text) return kExitUsage;
      settings.strategyRules = parseStrategyRules(*text);
    } else {
      return fail(io, kCmd, QStringLiteral("unknown option %1").arg(a));
    }
  }
  if (!linkArg) return fail(io, kCmd, QStringLiteral("missing LINK argument"));
  const auto link = readLinkArgument({*linkArg}, kCmd, io);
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
