#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include "core/diagnostics/app_diagnostic_log.h"
#include "core/storage/app_preferences.h"
#include "manual_clock.h"
#include "temp_env.h"

using namespace corvane;

namespace {

QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

class DiagnosticLogTest : public ::testing::Test {
 protected:
  DiagnosticLogTest() {
    prefs_ = std::make_unique<AppPreferences>(
        std::make_unique<QSettings>(env_.path("prefs.ini"), QSettings::IniFormat), clock_);
    log_ = makeLog();
  }

  std::unique_ptr<AppDiagnosticLog> makeLog(const QString& supportDir = QString()) {
    return std::make_unique<AppDiagnosticLog>(
        *prefs_, clock_,
        AppDiagnosticLog::Options{supportDir.isEmpty() ? env_.path("support") : supportDir,
                                  env_.path("exports")});
  }

  QString logFile() const { return env_.path("support/dezezidade_diagnostic.log"); }
  QStringList exportLines() { return readAll(log_->writeExportFile()).split('\n'); }

  corvane::test::TempEnv env_;
  corvane::test::ManualClock clock_;
  std::unique_ptr<AppPreferences> prefs_;
  std::unique_ptr<AppDiagnosticLog> log_;
};

TEST_F(DiagnosticLogTest, RingKeepsTheLast400Lines) {
  for (int i = 0; i <= 400; ++i) log_->record(QStringLiteral("m%1").arg(i));
  const QStringList ring = log_->exportRingCopy();
  ASSERT_EQ(ring.size(), 400);
  EXPECT_TRUE(ring.first().endsWith(" m1")) << ring.first().toStdString();
  EXPECT_TRUE(ring.last().endsWith(" m400"));
}

TEST_F(DiagnosticLogTest, RecordFormat) {
  clock_.advance(1234);
  log_->record("bootstrapHomeData failed", "ClientApi", QStringLiteral("timeout"));
  log_->record("plain message");

  QStringList stack;
  for (int i = 0; i < 20; ++i)
    stack << QStringLiteral("#%1 frame").arg(i) << ""
          << "   ";
  log_->record("crash", "home_screen", std::nullopt, stack.join('\n'));

  const QStringList ring = log_->exportRingCopy();
  ASSERT_EQ(ring.size(), 2 + 21);
  EXPECT_EQ(ring[0], "2026-01-01T00:00:01.234Z [ClientApi] bootstrapHomeData failed | timeout");
  EXPECT_EQ(ring[1], "2026-01-01T00:00:01.234Z plain message") << "an empty tag has no brackets";
  EXPECT_EQ(ring[2], "2026-01-01T00:00:01.234Z [home_screen] crash");
  EXPECT_EQ(ring[3], "#0 frame") << "stack lines carry no time stamp; blank ones are dropped";
  EXPECT_EQ(ring[22], "#19 frame");
}

struct SanitizeCase {
  const char* in;
  const char* out;
};

void expectSanitized(std::initializer_list<SanitizeCase> cases) {
  for (const SanitizeCase& c : cases) {
    EXPECT_EQ(AppDiagnosticLog::_sanitize(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
        << c.in;
  }
}

TEST_F(DiagnosticLogTest, SanitisingBlanksBearerTokensAndTokenFields) {
  expectSanitized({
      {"Authorization: Bearer abc.def-123", "[redacted] [redacted]"},
      {"sent with bearer xyz789 twice", "sent with Bearer [redacted] twice"},
      {"url?access_token=abc123&x=1 end", "url?[redacted] end"},
      {"REFRESH_TOKEN : r-456 next", "[redacted] next"},
      {R"({"accessToken":"a-1","name":"n"})", R"({"accessToken": [redacted],"name":"n"})"},
      {R"({'refresh_token': 'r "2"', x})", R"({'refresh_token': [redacted], x})"},
      {"password=hunter2 and more", "password: [redacted] and more"},
      {"jwt eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0dXJl here", "jwt [redacted] here"},
      {"tokens expired at 12:00", "tokens expired at 12:00"},
      {"nothing secret here", "nothing secret here"},
  });

  log_->record("Authorization: Bearer m-secret", "tag", QStringLiteral("bearer e-secret"),
               QStringLiteral("at refresh\naccess_token=s-secret"));
  const QString all = log_->exportRingCopy().join('\n');
  for (const char* secret : {"m-secret", "e-secret", "s-secret"}) {
    EXPECT_FALSE(all.contains(secret)) << all.toStdString();
  }
}

// The user part of a share link is its credential; host, port and query stay for support.
TEST_F(DiagnosticLogTest, SanitisingBlanksShareLinkCredentials) {
  expectSanitized({
      // What the share-link parser says about a mistyped link: the whole text, lower-cased.
      {"不支持的链接格式: vless:/b831381d-6324-4d53-ad4f-8cda48b30811@h.example:443",
       "不支持的链接格式: vless:/[redacted]@h.example:443"},
      {"vless://b831381d-6324@h.example:443?security=tls#node",
       "vless://[redacted]@h.example:443?security=tls#node"},
      {"VLESS://YWJjZGVmZ2hAaDE6NDQz?security=tls", "VLESS://[redacted]?security=tls"},
      {"open trojan://p@ss-word@t.example:443#T failed",
       "open trojan://[redacted]@t.example:443#T failed"},
      {R"(link "trojan:pw@t.example" refused)", R"(link "trojan:[redacted]@t.example" refused)"},
      {"vmess://eyJ2IjoiMiIsImlkIjoic2VjcmV0In0= at 2", "vmess://[redacted] at 2"},
      {"vmess:/eyJ2IjoiMiJ9", "vmess:/[redacted]"},
      {"vless://h.example:443?type=ws", "vless://h.example:443?type=ws"},
      {"scheme vless: unsupported", "scheme vless: unsupported"},
  });
}

TEST_F(DiagnosticLogTest, FileLoggingFollowsTheSwitchAndKeepsTheFile) {
  log_->initAfterPreferences();
  EXPECT_FALSE(log_->logFilePath()) << "off by default";
  log_->record("before");

  log_->setFileLogEnabled(true);
  EXPECT_TRUE(prefs_->getDiagnosticFileLogEnabled());
  EXPECT_EQ(log_->logFilePath(), logFile());
  log_->record("one", "t", std::nullopt, QStringLiteral("s1\ns2"));
  log_->record("two");
  EXPECT_EQ(readAll(logFile()),
            "2026-01-01T00:00:00.000Z [t] one\ns1\ns2\n2026-01-01T00:00:00.000Z two\n");

  log_->setFileLogEnabled(false);
  EXPECT_FALSE(prefs_->getDiagnosticFileLogEnabled());
  log_->record("three");
  EXPECT_FALSE(readAll(logFile()).contains("three"));
  EXPECT_TRUE(QFile::exists(logFile())) << "turning the log off keeps the file";

  // A new process with the preference on starts appending after init, and init runs once.
  prefs_->setDiagnosticFileLogEnabled(true);
  auto next = makeLog();
  next->record("not yet");
  next->initAfterPreferences();
  next->record("four");
  prefs_->setDiagnosticFileLogEnabled(false);
  next->initAfterPreferences();
  next->record("five");
  const QString content = readAll(logFile());
  EXPECT_FALSE(content.contains("not yet"));
  EXPECT_TRUE(content.contains("four"));
  EXPECT_TRUE(content.contains("five"));
}

TEST_F(DiagnosticLogTest, ExportWithFileLoggingOffHasHeaderAndRingOnly) {
  writeBytes(logFile(), "old file line\n");
  log_->record("a");
  log_->record("b", "tag");
  clock_.advance(5);
  const QString path = log_->writeExportFile();
  EXPECT_EQ(path, QDir(env_.path("exports")).filePath("dezezidade_diag_export_1767225600005.txt"));
  EXPECT_EQ(
      readAll(path).split('\n'),
      (QStringList{"Dezezidade diagnostic export (sanitized)", "--- ring buffer (2 lines) ---",
                   "2026-01-01T00:00:00.000Z a", "2026-01-01T00:00:00.000Z [tag] b", ""}));
  EXPECT_EQ((QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup)).toInt(), 0);
}

TEST_F(DiagnosticLogTest, ExportAddsTheSanitisedTailOfTheFile) {
  log_->setFileLogEnabled(true);
  log_->record("ring line");
  QStringList lines = exportLines();
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(lines[3], "--- tail of file log ---");
  EXPECT_EQ(lines[4], "2026-01-01T00:00:00.000Z ring line");

  // Older content of the file is sanitised on the way out as well.
  writeBytes(logFile(), "Authorization: Bearer old-secret\n");
  lines = exportLines();
  EXPECT_EQ(lines[4], "[redacted] [redacted]");

  writeBytes(logFile(), "");
  EXPECT_EQ(exportLines().size(), 4) << "an empty file adds no tail section";
  QFile::remove(logFile());
  EXPECT_EQ(exportLines().size(), 4) << "nor does a missing one";
}

TEST_F(DiagnosticLogTest, TailIsTheLast122880BytesWithACutCharacterReplaced) {
  log_->setFileLogEnabled(true);
  const QByteArray head = "HEAD-MARKER\n";
  const QByteArray cut = QString::fromUtf8("中").toUtf8();  // three bytes
  ASSERT_EQ(cut.size(), 3);
  QByteArray rest = "after the cut\n";
  rest += QByteArray(AppDiagnosticLog::kExportTailBytes - 2 - rest.size() - 5, 'x');
  rest += "\nEND\n";
  writeBytes(logFile(), head + cut + rest);

  const QString content = readAll(log_->writeExportFile());
  const qsizetype at = content.indexOf("--- tail of file log ---\n");
  ASSERT_GE(at, 0);
  const QString tail = content.mid(at + 25);
  EXPECT_FALSE(content.contains("HEAD-MARKER"));
  EXPECT_FALSE(content.contains(QString::fromUtf8("中")));
  EXPECT_TRUE(tail.startsWith(QChar(0xFFFD))) << "the cut character is replaced";
  EXPECT_TRUE(tail.contains("\uFFFDafter the cut\n") ||
              tail.contains("\uFFFD\uFFFDafter the cut\n"));
  EXPECT_TRUE(tail.endsWith("x\nEND\n"));
}

// A file that cannot be written is skipped without a word: no record, no warning (which the
// framework hook would feed back into this log).
TEST_F(DiagnosticLogTest, FailingAppendsStaySilent) {
  writeBytes(env_.path("blocker"), "a file where a directory should be");
  log_ = makeLog(env_.path("blocker/support"));
  log_->setFileLogEnabled(true);

  static QStringList messages;
  messages.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& m) { messages << m; });
  log_->record("first");
  log_->record("second", "t", QStringLiteral("e"));
  qInstallMessageHandler(previous);

  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
  EXPECT_EQ(log_->exportRingCopy().size(), 2);
}

TEST_F(DiagnosticLogTest, ZoneErrorsAndFrameworkReportsAreRecordedWithTheirSource) {
  log_->recordZoneError("boom", "#0 main\n#1 start");
  log_->recordZoneError("late", "", "last-chance handler (detached task)");
  const QMessageLogContext context("widget.cpp", 42, "draw", "qt.qpa.fonts");
  log_->recordFrameworkDetails(
      FrameworkErrorReport::fromQtMessage(QtWarningMsg, context, "no font"));

  EXPECT_EQ(log_->exportRingCopy(),
            (QStringList{
                "2026-01-01T00:00:00.000Z [guarded start-up scope] boom | boom",
                "#0 main",
                "#1 start",
                "2026-01-01T00:00:00.000Z [last-chance handler (detached task)] late | late",
                "2026-01-01T00:00:00.000Z [qt.qpa.fonts] no font | warning at widget.cpp:42",
            }));
}

}  // namespace
