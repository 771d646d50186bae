/*
 * Points the desktop's proxy settings at given endpoints and later puts the user's own settings
 * back. GNOME-like desktops are changed one key at a time by running gsettings, KDE by rewriting
 * the kioslaverc text and then signalling running programs. The session's environment decides
 * which of the two fits. Both backends share one protocol: take a snapshot as JSON, apply, and
 * later hand that JSON to restore. Neither object keeps the old values itself, so the caller must
 * store the snapshot before the first apply, which overwrites them.
 */
#include "platform/linux/system_proxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/services/tunnel_channel.h"
#include "platform/linux/host_waits.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

const QString kProxyError = QStringLiteral("PROXY_ERROR");

// Being noreturn, it lets callers use a value right after the check that guards it.
[[noreturn]] void fail(const QString& message) {
  throw PlatformError(kProxyError, message);
}

struct GnomeKey {
  const char* schema;
  const char* key;
};

// Everything apply() touches. The mode comes first: restoring it first takes the desktop off
// our proxy before the addresses change back.
constexpr GnomeKey kGnomeKeys[] = {
    {"org.gnome.system.proxy", "mode"},       {"org.gnome.system.proxy.http", "host"},
    {"org.gnome.system.proxy.http", "port"},  {"org.gnome.system.proxy.https", "host"},
    {"org.gnome.system.proxy.https", "port"}, {"org.gnome.system.proxy.socks", "host"},
    {"org.gnome.system.proxy.socks", "port"},
};

// Names a setting in the snapshot, for example "org.gnome.system.proxy.http port". Restore looks
// entries up by the same string, so a changed format would make it skip everything in records
// already saved.
QString gnomeId(const GnomeKey& k) {
  return QLatin1String(k.schema) + QLatin1Char(' ') + QLatin1String(k.key);
}

// Wraps a string as the quoted literal gsettings expects for string keys: it's becomes 'it\'s'.
// Backslashes are doubled first; the other way round, the ones added before quotes would be
// doubled too.
QString quoted(const QString& s) {
  QString escaped = s;
  escaped.replace('\\', QStringLiteral("\\\\")).replace('\'', QStringLiteral("\\'"));
  return '\'' + escaped + '\'';
}

const QString kKdeGroup = QStringLiteral("Proxy Settings");
const char* const kKdeKeys[] = {"ProxyType", "httpProxy", "httpsProxy", "socksProxy"};

bool isGroupHeader(const QString& line) {
  const QString t = line.trimmed();
  return t.startsWith('[') && t.endsWith(']');
}

// Expects a line that isGroupHeader accepted, since it cuts the first and last character unseen.
QString groupName(const QString& line) {
  const QString t = line.trimmed();
  return t.mid(1, t.size() - 2);
}

// The key of a "key=value" line, or empty for comments, blanks and headers.
QString lineKey(const QString& line) {
  const QString t = line.trimmed();
  if (t.isEmpty() || t.startsWith('#') || isGroupHeader(t)) return {};
  const qsizetype eq = t.indexOf('=');
  return eq < 0 ? QString() : t.left(eq).trimmed();
}

// Removes the group [header, end) when nothing but blank lines is left in it, with the blank
// line that separated it from the group before, so a group we added leaves no trace.
void dropIfEmpty(QStringList& lines, qsizetype header, qsizetype end) {
  // A comment line counts as content, so a group in which the user left a note stays.
  for (qsizetype i = header + 1; i < end; ++i) {
    if (!lines[i].trimmed().isEmpty()) return;
  }
  lines.erase(lines.begin() + header, lines.begin() + end);
  // After the erase, header equals the size only if the group was the last one. With "[A]", "x=1",
  // "", "[Proxy Settings]" the header is 3, three lines remain, and the blank at 2 goes as well.
  // In the middle of the file the blank stays, to keep the neighbouring groups apart.
  if (header > 0 && header == lines.size() && lines[header - 1].trimmed().isEmpty()) {
    lines.removeAt(header - 1);
  }
}

// Ends the text with exactly one added newline, the counterpart of the empty last element
// withValue drops. No lines give empty text, not a lone newline.
QString joinLines(const QStringList& lines) {
  return lines.isEmpty() ? QString() : lines.join('\n') + '\n';
}

}  // namespace

DesktopKind detectDesktop(const QProcessEnvironment& env) {
  const QString desktops = env.value(QStringLiteral("XDG_CURRENT_DESKTOP")).toUpper();
  // The variable is a colon-separated list, so "ubuntu:GNOME" yields two names. KDE is tested
  // before the GNOME-like names and wins if both appear.
  const QStringList names = desktops.split(':', Qt::SkipEmptyParts);
  if (names.contains(QStringLiteral("KDE")) ||
      env.value(QStringLiteral("KDE_FULL_SESSION")) == QLatin1String("true")) {
    return DesktopKind::Kde;
  }
  static const QStringList gnomeLike{QStringLiteral("GNOME"),
                                     QStringLiteral("GNOME-CLASSIC"),
                                     QStringLiteral("GNOME-FLASHBACK"),
                                     QStringLiteral("UNITY"),
                                     QStringLiteral("BUDGIE"),
                                     QStringLiteral("X-CINNAMON"),
                                     QStringLiteral("CINNAMON"),
                                     QStringLiteral("PANTHEON"),
                                     QStringLiteral("MATE")};
  for (const QString& n : names) {
    if (gnomeLike.contains(n)) return DesktopKind::Gnome;
  }
  // Consulted only when the desktop list held no known name. Session names vary, so a substring is
  // enough here.
  const QString session = env.value(QStringLiteral("DESKTOP_SESSION")).toLower();
  if (session.contains(QLatin1String("gnome")) || session.contains(QLatin1String("ubuntu"))) {
    return DesktopKind::Gnome;
  }
  return DesktopKind::None;
}

// GNOME --------------------------------------------------------------------------------------

GnomeProxy::GnomeProxy(Clock& clock, QObject* context, QString gsettingsProgram)
    : clock_(clock), context_(context), program_(std::move(gsettingsProgram)) {}

// Tests by really reading the mode: a missing tool and a failed read both give false instead of an
// exception, so the caller can go on without a desktop proxy.
QCoro::Task<bool> GnomeProxy::available() {
  const QString program = findProgram(program_);
  if (program.isEmpty()) co_return false;
  const QStringList args{QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"),
                         QStringLiteral("mode")};
  const ProgramResult r = co_await runProgram(clock_, context_, program, args);
  co_return r.ok();
}

// Returns the value as gsettings prints it, quotes included ('none', not none). That is also the
// form set() takes, so recorded values go back without passing through quoted().
QCoro::Task<QString> GnomeProxy::get(QString schema, QString key) {
  const QString program = findProgram(program_);
  if (program.isEmpty()) fail(QStringLiteral("gsettings not found"));
  const QStringList args{QStringLiteral("get"), schema, key};
  const ProgramResult r = co_await runProgram(clock_, context_, program, args);
  if (!r.ok()) {
    fail(QStringLiteral("gsettings get %1 %2 failed: %3")
             .arg(schema, key, QString::fromUtf8(r.err).trimmed()));
  }
  co_return QString::fromUtf8(r.out).trimmed();
}

// The value must already be in gsettings' own notation: strings through quoted(), numbers as plain
// digits.
QCoro::Task<> GnomeProxy::set(QString schema, QString key, QString value) {
  const QString program = findProgram(program_);
  if (program.isEmpty()) fail(QStringLiteral("gsettings not found"));
  const QStringList args{QStringLiteral("set"), schema, key, value};
  const ProgramResult r = co_await runProgram(clock_, context_, program, args);
  if (!r.ok()) {
    fail(QStringLiteral("gsettings set %1 %2 failed: %3")
             .arg(schema, key, QString::fromUtf8(r.err).trimmed()));
  }
}

// One failed read throws out of the whole snapshot, so a caller never records a partial one.
QCoro::Task<Json> GnomeProxy::snapshot() {
  Json values = Json::object();
  for (const GnomeKey& k : kGnomeKeys) {
    const QString v = co_await get(QLatin1String(k.schema), QLatin1String(k.key));
    values[gnomeId(k).toStdString()] = v.toStdString();
  }
  co_return values;
}

QCoro::Task<> GnomeProxy::apply(ProxyEndpoints endpoints) {
  const QString http = QStringLiteral("org.gnome.system.proxy.http");
  const QString https = QStringLiteral("org.gnome.system.proxy.https");
  const QString socks = QStringLiteral("org.gnome.system.proxy.socks");
  const QString host = QStringLiteral("host");
  const QString port = QStringLiteral("port");
  co_await set(http, host, quoted(endpoints.host));
  co_await set(http, port, QString::number(endpoints.httpPort));
  // HTTPS traffic goes to the same port as HTTP; only SOCKS has its own.
  co_await set(https, host, quoted(endpoints.host));
  co_await set(https, port, QString::number(endpoints.httpPort));
  co_await set(socks, host, quoted(endpoints.host));
  co_await set(socks, port, QString::number(endpoints.socksPort));
  // Last, so the desktop switches over only once every address is in place.
  co_await set(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
               QStringLiteral("'manual'"));
}

QCoro::Task<> GnomeProxy::restore(Json previous) {
  if (!previous.is_object()) fail(QStringLiteral("no recorded GNOME proxy settings"));
  // Only the keys this class changes are written back, whatever else the record holds.
  std::optional<QString> firstError;
  for (const GnomeKey& k : kGnomeKeys) {
    const auto it = previous.find(gnomeId(k).toStdString());
    // An entry that is missing or not a string is skipped, and the desktop's present value for it
    // stays.
    if (it == previous.end() || !it->is_string()) continue;
    try {
      co_await set(QLatin1String(k.schema), QLatin1String(k.key),
                   QString::fromStdString(it->get<std::string>()));
    } catch (const PlatformError& e) {
      // Keep going: every key put back is one less left pointing at a dead proxy.
      if (!firstError) firstError = e.message();
    }
  }
  // Reported only after every key was tried. The throw tells the caller that the record is still
  // needed for another attempt.
  if (firstError) fail(*firstError);
}

// KDE ----------------------------------------------------------------------------------------

KdeProxy::KdeProxy(Clock& clock, QObject* context, QString configDir, QString notifyProgram)
    : clock_(clock),
      context_(context),
      configDir_(std::move(configDir)),
      notifyProgram_(std::move(notifyProgram)) {}

QString KdeProxy::filePath() const {
  const QString dir = configDir_.isEmpty()
                          ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                          : configDir_;
  return dir + QStringLiteral("/kioslaverc");
}

// Tells an absent key (nullopt) from one with an empty value (an empty string), which restore
// depends on. The value starts after the first '=', so later ones belong to it.
std::optional<QString> KdeProxy::readValue(const QString& text, const QString& group,
                                           const QString& key) {
  bool inGroup = false;
  for (const QString& line : text.split('\n')) {
    if (isGroupHeader(line)) {
      inGroup = groupName(line) == group;
      continue;
    }
    if (inGroup && lineKey(line) == key) {
      const QString t = line.trimmed();
      return t.mid(t.indexOf('=') + 1).trimmed();
    }
  }
  return std::nullopt;
}

// Sets one key in the text, or removes it when value is nullopt, and leaves the other entries and
// comments as they were. It touches no file, so edits can be chained.
QString KdeProxy::withValue(const QString& text, const QString& group, const QString& key,
                            const std::optional<QString>& value) {
  QStringList lines = text.split('\n');
  const bool endsWithNewline = text.isEmpty() || text.endsWith('\n');
  // Splitting "a\n" gives "a" and an empty string. Without dropping the latter, each edit would
  // add a blank line at the end.
  if (endsWithNewline && !lines.isEmpty()) lines.removeLast();

  qsizetype header = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (isGroupHeader(lines[i]) && groupName(lines[i]) == group) {
      header = i;
      break;
    }
  }
  const QString newLine = value ? key + '=' + *value : QString();
  if (header < 0) {
    if (!value) return text;
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
    lines << '[' + group + ']' << newLine;
    return joinLines(lines);
  }
  // One past the group's last line: the next header, or the number of lines.
  qsizetype end = header + 1;
  while (end < lines.size() && !isGroupHeader(lines[end])) ++end;
  // Starts at the header so that a group without entries gets its first one directly below it.
  // With the header at 0, an entry at 1, a blank at 2 and the next header at 3, it ends as 1, and
  // the new line goes in at 2, before the blank.
  qsizetype lastEntry = header;
  for (qsizetype i = header + 1; i < end; ++i) {
    if (lineKey(lines[i]) == key) {
      if (value) {
        lines[i] = newLine;
      } else {
        lines.removeAt(i);
        // The removal moved the following lines up; with the old end, dropIfEmpty would take the
        // next group's header for content of this one.
        --end;
        dropIfEmpty(lines, header, end);
      }
      return joinLines(lines);
    }
    if (!lines[i].trimmed().isEmpty()) lastEntry = i;
  }
  if (value) lines.insert(lastEntry + 1, newLine);
  return joinLines(lines);
}

QCoro::Task<Json> KdeProxy::snapshot() {
  QString text;
  QFile file(filePath());
  if (file.exists()) {
    if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot read kioslaverc"));
    text = QString::fromUtf8(file.readAll());
  }
  Json values = Json::object();
  for (const char* key : kKdeKeys) {
    const auto v = readValue(text, kKdeGroup, QLatin1String(key));
    // Null records that the key was absent, so restore removes it rather than writing an empty
    // value. Without a file all four are null.
    values[key] = v ? Json(v->toStdString()) : Json(nullptr);
  }
  co_return values;
}

QCoro::Task<> KdeProxy::writeValues(
    const std::vector<std::pair<QString, std::optional<QString>>>& values) {
  const QString path = filePath();
  QString text;
  {
    QFile file(path);
    if (file.exists()) {
      if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot read kioslaverc"));
      text = QString::fromUtf8(file.readAll());
    }
  }
  // Each edit works on the result of the one before, so all values reach the file in a single
  // write.
  for (const auto& [key, value] : values) text = withValue(text, kKdeGroup, key, value);
  QDir().mkpath(QFileInfo(path).absolutePath());
  // QSaveFile replaces the target only on commit, so a failed write leaves the user's old file
  // whole.
  QSaveFile out(path);
  const QByteArray bytes = text.toUtf8();
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    fail(QStringLiteral("cannot write kioslaverc"));
  }
  // Running KDE programs read the file again on this signal; without a session bus nothing
  // listens, and that is fine.
  const QString notify = findProgram(notifyProgram_);
  if (!notify.isEmpty()) {
    const QStringList args{QStringLiteral("--session"), QStringLiteral("--type=signal"),
                           QStringLiteral("/KIO/Scheduler"),
                           QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"),
                           QStringLiteral("string:")};
    co_await runProgram(clock_, context_, notify, args, QByteArray(), 2000);
  }
}

QCoro::Task<> KdeProxy::apply(ProxyEndpoints endpoints) {
  // KDE writes "scheme://host port" for manual proxies.
  const QString http = QStringLiteral("http://%1 %2").arg(endpoints.host).arg(endpoints.httpPort);
  const QString socks =
      QStringLiteral("socks://%1 %2").arg(endpoints.host).arg(endpoints.socksPort);
  const std::vector<std::pair<QString, std::optional<QString>>> values{
      {QStringLiteral("httpProxy"), http},
      {QStringLiteral("httpsProxy"), http},
      {QStringLiteral("socksProxy"), socks},
      {QStringLiteral("ProxyType"), QStringLiteral("1")}};
  co_await writeValues(values);
}

QCoro::Task<> KdeProxy::restore(Json previous) {
  if (!previous.is_object()) fail(QStringLiteral("no recorded KDE proxy settings"));
  std::vector<std::pair<QString, std::optional<QString>>> values;
  for (const char* key : kKdeKeys) {
    const auto it = previous.find(key);
    // A key the record does not mention is left alone; only a recorded null removes one.
    if (it == previous.end()) continue;
    std::optional<QString> v;
    if (it->is_string()) v = QString::fromStdString(it->get<std::string>());
    values.emplace_back(QLatin1String(key), v);
  }
  // If the file held nothing before apply, removing the fourth key also drops the group, and an
  // empty file remains.
  co_await writeValues(values);
}

}  // namespace corvane
