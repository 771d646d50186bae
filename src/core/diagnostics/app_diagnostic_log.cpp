#include "core/diagnostics/app_diagnostic_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/storage/app_preferences.h"
#include "core/storage/private_files.h"
#include "core/time/clock.h"

namespace corvane {
namespace {

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

struct Redaction {
  QRegularExpression pattern;
  QString replacement;
};

const std::vector<Redaction>& redactions() {
  static const std::vector<Redaction> rules = [] {
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    std::vector<Redaction> r;
    // The two documented rules come first so their output stays exactly as support expects:
    // "Authorization: Bearer x" ends up as "[redacted] [redacted]".
    r.push_back({QRegularExpression(QStringLiteral(R"(Bearer\s+\S+)"), ci),
                 QStringLiteral("Bearer [redacted]")});
    r.push_back(
        {QRegularExpression(
             QStringLiteral(R"((access_token|refresh_token|Authorization)\s*[:=]\s*\S+)"), ci),
         QStringLiteral("[redacted]")});
    // The backend speaks camelCase JSON ("accessToken":"..."), which the two rules above miss
    // because of the quotes: blank the value of any quoted or bare key that names a token,
    // password, secret, cookie or authorisation. The key must start a word and is bounded, so
    // a long run of letters costs linear time, not quadratic.
    r.push_back({QRegularExpression(
                     QStringLiteral(R"((["']?)(?<![A-Za-z0-9_\-])([A-Za-z0-9_\-]{0,64}?)"
                                    R"((?:token|password|passwd|secret|authorization|cookie|)"
                                    R"(api[_\-]?key))\1\s*[:=]\s*)"
                                    R"(("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^\s,;&}\]]+))"),
                     ci),
                 QStringLiteral(R"(\1\2\1: [redacted])")});
    // A JSON web token wherever it stands on its own.
    r.push_back({QRegularExpression(QStringLiteral(
                     R"(eyJ[A-Za-z0-9_\-]{4,}\.[A-Za-z0-9_\-]{4,}\.[A-Za-z0-9_\-]*)")),
                 QStringLiteral("[redacted]")});
    return r;
  }();
  return rules;
}

// Share links carry their credentials in the link itself: the user id (vless), the password
// (trojan), or the whole base64 body (vmess). Mistyped links are caught as well: one slash or
// none after the scheme ("vless:/uuid@host" ends up whole in "不支持的链接格式: ..."). What
// identifies the server (host, port, query) stays readable for support.
QString redactShareLinks(const QString& text) {
  static const QRegularExpression link(QStringLiteral(R"((?<![A-Za-z0-9])(vmess|vless|trojan):)"
                                                      R"((/{0,2})([^\s"'<>]+))"),
                                       QRegularExpression::CaseInsensitiveOption);
  static const QString kBlank = QStringLiteral("[redacted]");
  QString out;
  qsizetype done = 0;
  for (auto it = link.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const QString body = m.captured(3);
    QString kept;  // what follows the blanked part
    if (m.captured(1).compare(QLatin1String("vmess"), Qt::CaseInsensitive) != 0) {
      // vless, trojan: everything before the last "@" of the part ahead of the query is the
      // user part. Without an "@", an authority with neither "." nor ":" is the base64 form
      // (user, host and port encoded together); a plain host stays.
      const qsizetype queryAt = body.indexOf(QRegularExpression(QStringLiteral("[?#]")));
      const QString head = queryAt < 0 ? body : body.left(queryAt);
      const qsizetype at = head.lastIndexOf(u'@');
      if (at >= 0) {
        kept = body.mid(at);
      } else if (head.contains(u'.') || head.contains(u':')) {
        kept = body;
      } else {
        kept = body.mid(head.size());
      }
    }
    out += QStringView(text).sliced(done, m.capturedStart(3) - done);
    if (kept.size() < body.size()) out += kBlank;
    out += kept;
    done = m.capturedEnd(3);
  }
  if (done == 0) return text;
  out += QStringView(text).sliced(done);
  return out;
}

QString isoUtc(const QDateTime& t) {
  return t.toUTC().toString(Qt::ISODateWithMs);
}

}  // namespace

FrameworkErrorReport FrameworkErrorReport::fromQtMessage(QtMsgType type,
                                                         const QMessageLogContext& context,
                                                         const QString& message) {
  FrameworkErrorReport r;
  r.summary = message;
  const QString category = QString::fromUtf8(context.category ? context.category : "");
  r.library =
      category.isEmpty() || category == QLatin1String("default") ? QStringLiteral("Qt") : category;
  QString severity;
  switch (type) {
    case QtWarningMsg:
      severity = QStringLiteral("warning");
      break;
    case QtCriticalMsg:
      severity = QStringLiteral("critical");
      break;
    case QtFatalMsg:
      severity = QStringLiteral("fatal");
      break;
    default:
      severity = QStringLiteral("info");
      break;
  }
  if (context.file && *context.file) {
    severity += QStringLiteral(" at %1:%2").arg(QString::fromUtf8(context.file)).arg(context.line);
  }
  r.error = severity;
  return r;
}

AppDiagnosticLog::AppDiagnosticLog(AppPreferences& preferences, const Clock& clock)
    : AppDiagnosticLog(preferences, clock, Options{}) {}

AppDiagnosticLog::AppDiagnosticLog(AppPreferences& preferences, const Clock& clock, Options options)
    : preferences_(preferences), clock_(clock), options_(std::move(options)) {}

QString AppDiagnosticLog::_sanitize(const QString& text) {
  QString out = redactShareLinks(text);
  for (const Redaction& r : redactions()) out.replace(r.pattern, r.replacement);
  return out;
}

void AppDiagnosticLog::record(const QString& message, const QString& tag,
                              const std::optional<QString>& error,
                              const std::optional<QString>& stackTrace) {
  QString text = isoUtc(clock_.nowUtc());
  text += QLatin1Char(' ');
  const QString cleanTag = _sanitize(tag);
  if (!cleanTag.isEmpty()) text += QLatin1Char('[') + cleanTag + QStringLiteral("] ");
  text += _sanitize(message);
  if (error) text += QStringLiteral(" | ") + _sanitize(*error);
  if (stackTrace) text += QLatin1Char('\n') + _sanitize(*stackTrace);

  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  QStringList lines;
  for (const QString& piece : text.split(lineBreak)) {
    if (piece.trimmed().isEmpty()) continue;
    if (static_cast<int>(ring_.size()) >= kRingCapacity) ring_.pop_front();
    ring_.push_back(piece);
    lines << piece;
  }
  appendToFile(lines);
}

void AppDiagnosticLog::recordZoneError(const QString& error, const QString& stackTrace,
                                       const QString& library) {
  record(error, library, error, stackTrace);
}

void AppDiagnosticLog::recordFrameworkDetails(const FrameworkErrorReport& report) {
  record(report.summary, report.library, report.error, report.stackTrace);
}

QString AppDiagnosticLog::resolvedSupportDir() const {
  if (!options_.supportDir.isEmpty()) return options_.supportDir;
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void AppDiagnosticLog::initAfterPreferences() {
  if (initialised_) return;
  initialised_ = true;
  fileLogEnabled_ = preferences_.getDiagnosticFileLogEnabled();
  if (fileLogEnabled_) useLogFile();
  // A file left by earlier runs is tightened even while file logging is off.
  const QString dir = resolvedSupportDir();
  if (!dir.isEmpty()) tightenPrivateTree(QDir(dir).filePath(QString::fromLatin1(kLogFileName)));
}

void AppDiagnosticLog::setFileLogEnabled(bool enabled) {
  fileLogEnabled_ = enabled;
  preferences_.setDiagnosticFileLogEnabled(enabled);
  if (enabled) {
    useLogFile();
  } else {
    logFilePath_.reset();
  }
}

void AppDiagnosticLog::useLogFile() {
  const QString dir = resolvedSupportDir();
  if (dir.isEmpty()) return;
  logFilePath_ = QDir(dir).filePath(QString::fromLatin1(kLogFileName));
  // The log names accounts, nodes and addresses: the owner's only, like the file itself.
  makePrivateDir(dir);
  tightenPrivateTree(*logFilePath_);
}

// A failed append is dropped without a word: anything said here (a warning, a record) would
// come back through the framework hook into this very log and feed a broken file forever.
void AppDiagnosticLog::appendToFile(const QStringList& lines) {
  if (!fileLogEnabled_ || !logFilePath_ || lines.isEmpty()) return;
  const QFileInfo info(*logFilePath_);
  if (!makePrivateDir(info.absolutePath())) return;
  QFile file(*logFilePath_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kOwnerOnly)) return;
  QByteArray data;
  for (const QString& line : lines) {
    data += line.toUtf8();
    data += '\n';
  }
  file.write(data);
  file.flush();
  file.close();
}

QStringList AppDiagnosticLog::exportRingCopy() const {
  QStringList copy;
  copy.reserve(static_cast<qsizetype>(ring_.size()));
  for (const QString& line : ring_) copy << line;
  return copy;
}

std::optional<QString> AppDiagnosticLog::readSanitizedTail() const {
  QFile file(*logFilePath_);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) {
    throw DiagnosticExportError("the diagnostic log file could not be opened");
  }
  const qint64 size = file.size();
  if (size > kExportTailBytes && !file.seek(size - kExportTailBytes)) {
    file.close();
    throw DiagnosticExportError("the diagnostic log file could not be read");
  }
  const QByteArray data = file.read(kExportTailBytes);
  const bool failed = file.error() != QFileDevice::NoError;
  file.close();
  if (failed) throw DiagnosticExportError("the diagnostic log file could not be read");
  // A character cut at the start of the window decodes to a replacement character.
  return _sanitize(QString::fromUtf8(data));
}

QString AppDiagnosticLog::writeExportFile() {
  const QStringList ring = exportRingCopy();
  const QString dir = options_.exportDir.isEmpty() ? QDir::tempPath() : options_.exportDir;
  const QString path =
      QDir(dir).filePath(QString::fromLatin1(kExportFilePrefix) +
                         QString::number(clock_.nowMsSinceEpoch()) + QStringLiteral(".txt"));

  QStringList lines;
  lines << QStringLiteral("Dezezidade diagnostic export (sanitized)")
        << QStringLiteral("--- ring buffer (%1 lines) ---").arg(ring.size());
  lines << ring;
  if (fileLogEnabled_ && logFilePath_) {
    std::optional<QString> tail = readSanitizedTail();
    if (tail && !tail->isEmpty()) {
      if (tail->endsWith(QLatin1Char('\n'))) tail->chop(1);
      lines << QStringLiteral("--- tail of file log ---") << *tail;
    }
  }

  if (!QDir().mkpath(dir)) throw DiagnosticExportError("the export directory could not be created");
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    throw DiagnosticExportError("the export file could not be created");
  }
  // Sanitised, but still about this user's machine: readable by the owner only.
  file.setPermissions(kOwnerOnly);
  file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
  if (!file.commit()) throw DiagnosticExportError("the export file could not be written");
  return path;
}

}  // namespace corvane
