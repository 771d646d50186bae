#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <deque>
#include <optional>
#include <stdexcept>

namespace corvane {

class AppPreferences;
class Clock;

// The export file could not be written; the profile screen shows the reason.
class DiagnosticExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A UI framework error report as the framework hook hands it over.
struct FrameworkErrorReport {
  QString summary;
  QString library;
  std::optional<QString> error;
  std::optional<QString> stackTrace;

  // A Qt warning, critical or fatal message: its text is the summary, its logging category the
  // reporting library, and severity plus source location the error.
  static FrameworkErrorReport fromQtMessage(QtMsgType type, const QMessageLogContext& context,
                                            const QString& message);
};

// The client's own log, kept for support: a ring of the last 400 lines in memory, optionally
// appended to a file in the application support directory, exportable as a sanitised text file.
// Bearer tokens and token-like fields are blanked before anything is stored.
class AppDiagnosticLog {
 public:
  static constexpr int kRingCapacity = 400;
  static constexpr qint64 kExportTailBytes = 122880;
  static constexpr char kLogFileName[] = "dezezidade_diagnostic.log";
  static constexpr char kExportFilePrefix[] = "dezezidade_diag_export_";
  // Tag of errors that escaped the guarded start-up scope when the caller names none.
  static constexpr char kDefaultZoneLabel[] = "guarded start-up scope";

  struct Options {
    // Where the log file goes; empty means the platform's application support directory.
    QString supportDir;
    // Where exports go; empty means the platform's temporary directory.
    QString exportDir;
  };

  AppDiagnosticLog(AppPreferences& preferences, const Clock& clock);
  AppDiagnosticLog(AppPreferences& preferences, const Clock& clock, Options options);
  AppDiagnosticLog(const AppDiagnosticLog&) = delete;
  AppDiagnosticLog& operator=(const AppDiagnosticLog&) = delete;

  // One record: time stamp, "[tag] " when the tag is non-empty, the message, " | " and the
  // error, then the stack trace on the following lines. Each non-blank line becomes a ring line.
  void record(const QString& message, const QString& tag = QString(),
              const std::optional<QString>& error = std::nullopt,
              const std::optional<QString>& stackTrace = std::nullopt);
  void recordZoneError(const QString& error, const QString& stackTrace,
                       const QString& library = QString::fromLatin1(kDefaultZoneLabel));
  void recordFrameworkDetails(const FrameworkErrorReport& report);

  // Reads the file logging preference and prepares the file path; effective once.
  void initAfterPreferences();
  // Stores the preference and starts or stops appending. The file itself is kept.
  void setFileLogEnabled(bool enabled);
  bool fileLogEnabled() const { return fileLogEnabled_; }
  std::optional<QString> logFilePath() const { return logFilePath_; }

  QStringList exportRingCopy() const;
  // Writes the export file (header, ring, sanitised tail of the file log) and returns its path.
  // Throws DiagnosticExportError when it cannot be written or the log file cannot be read.
  QString writeExportFile();

  // Blanks bearer tokens, token, password and authorisation fields, and the credentials of
  // vmess, vless and trojan share links (mistyped ones with a single slash included). The
  // console reports of the last-chance handlers print through it as well.
  static QString _sanitize(const QString& text);

 private:
  void appendToFile(const QStringList& lines);
  // Sets the log file's path and makes its folder and an existing file private.
  void useLogFile();
  QString resolvedSupportDir() const;
  std::optional<QString> readSanitizedTail() const;

  AppPreferences& preferences_;
  const Clock& clock_;
  Options options_;
  std::deque<QString> ring_;
  bool fileLogEnabled_ = false;
  bool initialised_ = false;
  std::optional<QString> logFilePath_;
};

}  // namespace corvane
