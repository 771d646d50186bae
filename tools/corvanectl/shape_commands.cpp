#include "shape_commands.h"

#include <QFile>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/bounded_json.h"
#include "core/rule_strategy/joined_strategy_rules.h"
#include "core/rule_strategy/shadowrocket_parser.h"
#include "core/rule_strategy/stored_rules_reader.h"
#include "core/services/xray_config_shaper.h"
#include "core/storage/app_preferences.h"
#include "core/v2ray_url/v2ray_url.h"
#include "link_commands.h"
#include "shape_options.h"

namespace corvane::ctl {
namespace {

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

// The bytes of FILE, or of standard input for "-", with room after them for the stored-rule
// reader; none (with a message) when unreadable.
std::optional<QByteArray> readBytesArgument(const QString& path, const char* command,
                                            CommandIo& io) {
  if (path == u"-") return io.in.readAll().toUtf8();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    fail(io, command, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return std::nullopt;
  }
  const qint64 size = file.size();
  if (size <= 0) return file.readAll();  // a pipe or a device: its size is not known before
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(size) + kStoredRulesPadding);
  bytes.resize(static_cast<qsizetype>(size));
  const qint64 read = file.read(bytes.data(), size);
  bytes.resize(static_cast<qsizetype>(std::max<qint64>(read, 0)));
  return bytes;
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

// The same on UTF-8 bytes, without decoding megabytes for it: only its first characters count.
bool looksLikeJson(const QByteArray& bytes) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  qsizetype i = 0;
  while (i < bytes.size() && blank(bytes[i])) ++i;
  if (i < bytes.size() && bytes[i] == '[') {
    ++i;
    while (i < bytes.size() && blank(bytes[i])) ++i;
  }
  // Past the ASCII blanks: a non-ASCII character may still be a blank to trim.
  if (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x80) {
    return looksLikeJson(QString::fromUtf8(bytes));
  }
  return looksLikeJson(QString::fromLatin1(bytes.first(std::min<qsizetype>(i + 1, bytes.size()))));
}

// A strategy rule file, joined for the core: either the stored form (a JSON array of rules) or
// a Shadowrocket list. None when the text is meant as JSON but is not an array within the
// bounded parse's limits.
std::shared_ptr<const JoinedStrategyRules> joinStrategyRules(const QByteArray& bytes) {
  JoinedStrategyRules::Builder builder;
  if (looksLikeJson(bytes)) {
    if (readStoredRules(bytes, builder, JsonLimits{}) != StoredRulesResult::Rules) return nullptr;
  } else {
    forEachShadowrocketRule(QString::fromUtf8(bytes), [&builder](const ShadowrocketRule& r) {
      builder.add(r.type, r.pattern, r.action);
    });
  }
  return std::make_shared<const JoinedStrategyRules>(std::move(builder).build());
}

// Writes UTF-8 text to the stream's device as it is (no round trip through UTF-16), or through
// the stream when it has no device.
void writeUtf8(QTextStream& stream, std::string_view text) {
  if (QIODevice* device = stream.device()) {
    stream.flush();
    device->write(text.data(), static_cast<qint64>(text.size()));
  } else {
    stream << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
}

// Hands the rules of the list in `file` to `onRule` a block of whole lines at a time, so a long
// list is never held whole, neither as bytes nor as text. Lines never straddle blocks, so the
// rules and the count of unusable lines are those of the whole text. False when unreadable.
bool forEachRuleInFile(QIODevice& file, const ShadowrocketRuleVisitor& onRule,
                       qsizetype& unusable) {
  constexpr qsizetype kBlock = qsizetype(1) << 20;
  QByteArray pending;  // the start of a line whose end is still to come, then the next block
  for (;;) {
    const qsizetype kept = pending.size();
    pending.resize(kept + kBlock);
    const qint64 read = file.read(pending.data() + kept, kBlock);
    if (read < 0) return false;
    pending.resize(kept + static_cast<qsizetype>(read));
    const bool atEnd = read == 0;
    const qsizetype lines = atEnd ? pending.size() : pending.lastIndexOf('\n') + 1;
    if (lines > 0) {
      qsizetype skipped = 0;
      forEachShadowrocketRule(QString::fromUtf8(pending.constData(), lines), onRule, &skipped);
      unusable += skipped;
      pending.remove(0, lines);
    }
    if (atEnd) return true;
  }
}

}  // namespace

int runRulesParse(const QStringList& args, CommandIo& io) {
  constexpr const char* kCmd = "rules-parse";
  if (args.size() != 1) return fail(io, kCmd, QStringLiteral("expected FILE or -"));
  // Written as the store writes a rule file, rule by rule, without a JSON value per rule, and
  // passed on in blocks.
  std::string out = "[";
  bool first = true;
  const auto writeRule = [&](const ShadowrocketRule& r) {
    if (!first) out += ',';
    first = false;
    appendRuleItemJson(out, r.type, r.pattern, r.action, r.noResolve);
    if (out.size() >= (size_t(1) << 20)) {
      writeUtf8(io.out, out);
      out.clear();
    }
  };
  qsizetype skipped = 0;
  const QString& path = args.first();
  if (path == u"-") {
    forEachShadowrocketRule(io.in.readAll(), writeRule, &skipped);
  } else {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !forEachRuleInFile(file, writeRule, skipped)) {
      return fail(io, kCmd, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
  }
  out += "]\n";
  writeUtf8(io.out, out);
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
      const auto bytes = readBytesArgument(value, command, io);
      if (!bytes) return std::nullopt;
      auto rules = joinStrategyRules(*bytes);
      if (!rules) {
        return bad(QStringLiteral("%1 is neither a JSON array of rules (nested at most %2 levels) "
                                  "nor a Shadowrocket list")
                       .arg(value)
                       .arg(JsonLimits{}.maxDepth));
      }
      o.strategy = std::move(rules);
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
  if (strategy) {
    s.joinedStrategy = strategy;
    s.strategyRules.reset();
  }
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
    const auto text = XrayConfigShaper::shapeConfigurationText(*parseV2RayFromURL(*link), settings);
    writeUtf8(io.out, text.head);
    if (text.strategy && !text.strategy->empty()) {
      writeUtf8(io.out, ",");
      writeUtf8(io.out, text.strategy->text());
    }
    writeUtf8(io.out, text.tail);
    writeUtf8(io.out, "\n");
    return kExitOk;
  } catch (const ArgumentError& e) {
    return fail(io, kCmd, describeLinkError(e, *link));
  } catch (const std::exception& e) {
    return fail(io, kCmd, QString::fromUtf8(e.what()));
  }
}

}  // namespace corvane::ctl
